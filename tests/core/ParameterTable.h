/*
 * Keeps one row of expected facts for each of the 49 parameters, with helpers that turn a row into
 * test input. A row's position is the parameter's index in the processor, so tests can pair the
 * two by index as well as by ID. The table is built once and handed out by reference, which lets
 * callers keep pointers to its rows. From a row the helpers derive a value that is not the default
 * and the error allowed when a value is read back.
 */
#pragma once

// The expected parameter set, written out row by row so that the tests compare
// the processor against an independent table rather than against its own code.

#include <juce_core/juce_core.h>

#include <vector>

namespace qtest
{
enum class Kind
{
    floating,
    choice,
    boolean
};

struct ExpectedParameter
{
    // Looked up exactly, with case, and also used as the name of the parameter's test, so it has
    // to be unique and made of letters and digits.
    const char* id;
    const char* name;
    Kind kind;
    float minimum;
    float maximum;
    float defaultValue; // a float's value, a choice's index, or 0/1 for a bool
    float centre;       // the value at normalised 0.5 for a skewed range; 0 means linear
    // Compared with the label of float parameters only; the other rows leave it empty.
    const char* unit;
    int decimals;
    // Filled for choice rows only, in index order: the maximum is the last index, so four texts go
    // with a maximum of 3.
    std::vector<const char*> choices;
};

inline const std::vector<ExpectedParameter>& expectedParameters()
{
    using K = Kind;
    // Rows are in processor order. Inserting one shifts every index after it, and some tests name
    // an index directly, such as 6 for loThr and 44 for mix.
    static const std::vector<ExpectedParameter> table{
        { "bands", "Bands", K::choice, 0, 1, 1, 0, "", 0, { "2 BANDS", "3 BANDS" } },
        { "x1", "Split Low", K::floating, 30, 1000, 160, 180, "Hz", 0, {} },
        { "x2", "Split High", K::floating, 800, 12000, 2800, 3000, "Hz", 0, {} },
        { "stereo", "Stereo Mode", K::choice, 0, 1, 0, 0, "", 0, { "STEREO", "MID/SIDE" } },
        { "scHpf", "Detector HPF", K::floating, 20, 400, 20, 90, "Hz", 0, {} },
        { "inGain", "Input", K::floating, -24, 24, 0, 0, "dB", 1, {} },

        { "loThr", "LOW Threshold", K::floating, -60, 0, -18, 0, "dB", 1, {} },
        { "loRatio", "LOW Ratio", K::floating, 1, 20, 2.5f, 4, ":1", 1, {} },
        { "loAtt", "LOW Attack", K::floating, 0.1f, 200, 20, 15, "ms", 1, {} },
        { "loRel", "LOW Release", K::floating, 5, 2000, 180, 200, "ms", 0, {} },
        { "loKnee", "LOW Knee", K::floating, 0, 24, 6, 0, "dB", 1, {} },
        { "loMakeup", "LOW Makeup", K::floating, -12, 24, 0, 0, "dB", 1, {} },
        { "loMode", "LOW Mode", K::choice, 0, 3, 1, 0, "", 0, { "CLEAN", "OPTO", "PUNCH", "GLUE" } },
        { "loFocus", "LOW Focus", K::choice, 0, 2, 0, 0, "", 0, { "ALL", "MID", "SIDE" } },
        { "loSolo", "LOW Solo", K::boolean, 0, 1, 0, 0, "", 0, {} },
        { "loByp", "LOW Bypass", K::boolean, 0, 1, 0, 0, "", 0, {} },

        { "midThr", "MID Threshold", K::floating, -60, 0, -16, 0, "dB", 1, {} },
        { "midRatio", "MID Ratio", K::floating, 1, 20, 2, 4, ":1", 1, {} },
        { "midAtt", "MID Attack", K::floating, 0.1f, 200, 10, 15, "ms", 1, {} },
        { "midRel", "MID Release", K::floating, 5, 2000, 120, 200, "ms", 0, {} },
        { "midKnee", "MID Knee", K::floating, 0, 24, 6, 0, "dB", 1, {} },
        { "midMakeup", "MID Makeup", K::floating, -12, 24, 0, 0, "dB", 1, {} },
        { "midMode", "MID Mode", K::choice, 0, 3, 0, 0, "", 0, { "CLEAN", "OPTO", "PUNCH", "GLUE" } },
        { "midFocus", "MID Focus", K::choice, 0, 2, 0, 0, "", 0, { "ALL", "MID", "SIDE" } },
        { "midSolo", "MID Solo", K::boolean, 0, 1, 0, 0, "", 0, {} },
        { "midByp", "MID Bypass", K::boolean, 0, 1, 0, 0, "", 0, {} },

        { "hiThr", "HIGH Threshold", K::floating, -60, 0, -20, 0, "dB", 1, {} },
        { "hiRatio", "HIGH Ratio", K::floating, 1, 20, 2, 4, ":1", 1, {} },
        { "hiAtt", "HIGH Attack", K::floating, 0.1f, 200, 5, 15, "ms", 1, {} },
        { "hiRel", "HIGH Release", K::floating, 5, 2000, 90, 200, "ms", 0, {} },
        { "hiKnee", "HIGH Knee", K::floating, 0, 24, 6, 0, "dB", 1, {} },
        { "hiMakeup", "HIGH Makeup", K::floating, -12, 24, 0, 0, "dB", 1, {} },
        { "hiMode", "HIGH Mode", K::choice, 0, 3, 0, 0, "", 0, { "CLEAN", "OPTO", "PUNCH", "GLUE" } },
        { "hiFocus", "HIGH Focus", K::choice, 0, 2, 0, 0, "", 0, { "ALL", "MID", "SIDE" } },
        { "hiSolo", "HIGH Solo", K::boolean, 0, 1, 0, 0, "", 0, {} },
        { "hiByp", "HIGH Bypass", K::boolean, 0, 1, 0, 0, "", 0, {} },

        { "drive", "Color Drive", K::floating, 0, 24, 0, 0, "dB", 1, {} },
        { "character", "Color Character", K::choice, 0, 1, 0, 0, "", 0, { "WARM", "TAPE" } },
        { "driveGr", "Drive on GR", K::floating, 0, 100, 0, 0, "%", 0, {} },
        { "limOn", "Limiter", K::boolean, 0, 1, 1, 0, "", 0, {} },
        { "push", "Limiter Push", K::floating, 0, 18, 0, 0, "dB", 1, {} },
        { "ceiling", "Ceiling", K::floating, -12, 0, -0.1f, 0, "dB", 1, {} },
        { "limRel", "Limiter Release", K::floating, 1, 1000, 80, 80, "ms", 0, {} },
        { "softClip", "Soft Clip", K::boolean, 0, 1, 0, 0, "", 0, {} },
        { "mix", "Mix", K::floating, 0, 100, 100, 0, "%", 0, {} },
        { "outGain", "Output Trim", K::floating, -24, 0, 0, 0, "dB", 1, {} },
        { "os", "Oversampling", K::choice, 0, 2, 0, 0, "", 0, { "OFF", "2X", "4X" } },
        { "bypass", "Bypass", K::boolean, 0, 1, 0, 0, "", 0, {} },
        { "match", "Gain-Matched Bypass", K::boolean, 0, 1, 1, 0, "", 0, {} },
    };

    return table;
}

inline const ExpectedParameter* findExpected (const juce::String& id)
{
    // IDs are compared with case, so "MIX" does not find "mix". The row returned stays valid for
    // the whole run because the table is static.
    for (const auto& row : expectedParameters())
        if (id == row.id)
            return &row;

    return nullptr;
}

/** A value inside the parameter's range that differs from its default. */
inline float nonDefaultValue (const ExpectedParameter& row)
{
    // A choice or switch goes to one end: bands, with default 1, becomes 0, and stereo, with
    // default 0, becomes 1.
    if (row.kind != Kind::floating)
        return row.defaultValue > row.minimum ? row.minimum : row.maximum;

    // A point 37 % up the range in plain units: loThr gets -60 + 0.37 * 60 = -37.8. If that
    // happened to be the default, the maximum is used instead.
    const auto candidate = row.minimum + 0.37f * (row.maximum - row.minimum);
    return juce::approximatelyEqual (candidate, row.defaultValue) ? row.maximum : candidate;
}

/** Tolerance for comparing a value that went through the parameter's normalised form. */
inline float valueTolerance (const ExpectedParameter& row)
{
    // Scales with the larger end of the range, as float error does, but is at least 1e-5: x2
    // allows 12000 * 1e-5 = 0.12 Hz, a switch 0.00001.
    return 1.0e-5f * juce::jmax (1.0f, std::abs (row.maximum), std::abs (row.minimum));
}
} // namespace qtest
