/*
 * Builds the table of parameters on first use and gives the rest of the program shared, read-only
 * access to it. Three small helpers turn an ID, limits and a default into a full entry, including
 * the range that maps values to and from 0..1. Entries are appended in layout order, and that
 * order is a contract: the Index enum and bandIndex address them by position. The table stores
 * band IDs as raw pointers, so the strings behind them are kept in a static of their own.
 */
#include "core/ParameterTable.h"

#include <cmath>

namespace QuP
{
// The skew is worked out once here and captured by both conversions, which are inverses of each
// other. The minimum must lie below the maximum, because toNormalised divides by their difference.
juce::NormalisableRange<float> continuousRange (float minimum, float maximum, float centre)
{
    // This temporary range only serves to obtain the framework's skew. For 30..1000 with centre
    // 180 the centre lies at 150 / 970 = 0.155 of the span, so the skew is log (0.5) / log
    // (0.155), about 0.371.
    juce::NormalisableRange<float> skewed (minimum, maximum, 0.0f, 1.0f);

    // A centre of 0 leaves the skew at 1, which is how a linear range is asked for.
    if (centre > 0.0f)
        skewed.setSkewForCentre (centre);

    const auto skew = (double) skewed.skew;

    auto fromNormalised = [skew] (float start, float end, float normalised)
    {
        auto proportion = juce::jlimit (0.0, 1.0, (double) normalised);

        // Raises the proportion to 1 / skew. In the 30..1000 example 0.5 becomes about 0.155,
        // which gives back 180. Zero skips the step, so the logarithm never sees it.
        if (skew != 1.0 && proportion > 0.0)
            proportion = std::exp (std::log (proportion) / skew);

        // The limits are applied before the one rounding to float, so an arithmetic error in the
        // last digit can't carry the result past either end.
        return (float) juce::jlimit ((double) start, (double) end, start + ((double) end - start) * proportion);
    };

    auto toNormalised = [skew] (float start, float end, float value)
    {
        auto proportion = juce::jlimit (0.0, 1.0, ((double) value - start) / ((double) end - start));

        // The inverse power. Zero needs no special case here, since pow gives 0 for it with a
        // positive skew.
        if (skew != 1.0)
            proportion = std::pow (proportion, skew);

        return (float) proportion;
    };

    // With no snapping function and an interval of 0, snapping to a legal value only clamps to the
    // limits.
    juce::NormalisableRange<float> range (minimum, maximum, fromNormalised, toNormalised);

    // The skew the conversions use, for whoever inspects the range.
    range.skew = skewed.skew;
    range.symmetricSkew = false;
    return range;
}

namespace
{
/** The framework's range of a choice parameter with this many choices. */
juce::NormalisableRange<float> choiceRange (int numChoices)
{
    // The first two functions convert without rounding; only the third picks a whole index. With
    // four choices end is 3, so 0.4 converts to 1.2 and snaps to 1, which normalises to 1/3. There
    // must be at least two choices, or end is 0 and the division has no meaning.
    juce::NormalisableRange<float> range{ 0.0f, (float) numChoices - 1.0f, [] (float, float end, float v)
                                          { return juce::jlimit (0.0f, end, v * end); },
                                          [] (float, float end, float v)
                                          { return juce::jlimit (0.0f, 1.0f, v / end); },
                                          [] (float start, float end, float v)
                                          { return (float) juce::roundToInt (juce::jlimit (start, end, v)); } };
    range.interval = 1.0f;
    return range;
}

// The entry keeps the id and unit pointers as given, so both must outlive the table. The name is
// copied.
ParameterInfo continuous (const char* id, const juce::String& name, float minimum, float maximum, float defaultValue,
                          float centre, const char* unit, int decimals)
{
    return { id, name, Kind::continuous, minimum, maximum, defaultValue, centre, unit, decimals, {}, continuousRange (minimum, maximum, centre) };
}

// The default is a zero-based index into choices, stored as a float like every other default.
ParameterInfo choice (const char* id, const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    return { id, name, Kind::choice, 0.0f, (float) choices.size() - 1.0f, (float) defaultIndex, 0.0f, "", 0, choices, choiceRange (choices.size()) };
}

ParameterInfo toggle (const char* id, const juce::String& name, bool defaultValue)
{
    return { id, name, Kind::toggle, 0.0f, 1.0f, defaultValue ? 1.0f : 0.0f, 0.0f, "", 0, {}, juce::NormalisableRange<float> (0.0f, 1.0f, 1.0f) };
}

// Holds just the defaults that differ from band to band; knee, makeup, focus, solo and bypass
// start the same in all three. The mode is an index into the mode choices, so 1 is OPTO.
struct BandDefaults
{
    float threshold, ratio, attack, release;
    int mode;
};

/** The band parameters' IDs, which the table points into. */
const std::array<std::array<juce::String, 10>, 3>& bandIds()
{
    // Static, because the table holds pointers into these strings: they must neither move nor be
    // freed while the table is in use.
    static const auto ids = []
    {
        std::array<std::array<juce::String, 10>, 3> result;

        // Band 1 with suffix 3, for example, gives "midRel".
        for (int band = 0; band < 3; ++band)
            for (int suffix = 0; suffix < 10; ++suffix)
                result[(size_t) band][(size_t) suffix] = juce::String (bandIdPrefixes[band]) + bandSuffixes[suffix];

        return result;
    }();

    return ids;
}
} // namespace

const std::array<ParameterInfo, numParameters>& parameterTable()
{
    static const std::array<ParameterInfo, numParameters> table = []
    {
        std::vector<ParameterInfo> list;

        list.push_back (choice (ID::bands, "Bands", { "2 BANDS", "3 BANDS" }, 1));
        list.push_back (continuous (ID::x1, "Split Low", 30.0f, 1000.0f, 160.0f, 180.0f, "Hz", 0));
        list.push_back (continuous (ID::x2, "Split High", 800.0f, 12000.0f, 2800.0f, 3000.0f, "Hz", 0));
        list.push_back (choice (ID::stereo, "Stereo Mode", { "STEREO", "MID/SIDE" }, 0));
        list.push_back (continuous (ID::scHpf, "Detector HPF", 20.0f, 400.0f, 20.0f, 90.0f, "Hz", 0));
        list.push_back (continuous (ID::inGain, "Input", -24.0f, 24.0f, 0.0f, 0.0f, "dB", 1));

        const BandDefaults defaults[3] = { { -18.0f, 2.5f, 20.0f, 180.0f, 1 },
                                           { -16.0f, 2.0f, 10.0f, 120.0f, 0 },
                                           { -20.0f, 2.0f, 5.0f, 90.0f, 0 } };

        // The ten entries must follow the order of BandSuffix, because bandIndex computes places
        // from it: the mid release is at 6 + 10 * 1 + 3 = 19.
        for (int band = 0; band < 3; ++band)
        {
            const auto& id = bandIds()[(size_t) band];
            const juce::String name = juce::String (bandNamePrefixes[band]) + " ";
            const auto& d = defaults[band];

            list.push_back (continuous (id[thrSuffix].toRawUTF8(), name + "Threshold", -60.0f, 0.0f, d.threshold, 0.0f, "dB", 1));
            list.push_back (continuous (id[ratioSuffix].toRawUTF8(), name + "Ratio", 1.0f, 20.0f, d.ratio, 4.0f, ":1", 1));
            list.push_back (continuous (id[attSuffix].toRawUTF8(), name + "Attack", 0.1f, 200.0f, d.attack, 15.0f, "ms", 1));
            list.push_back (continuous (id[relSuffix].toRawUTF8(), name + "Release", 5.0f, 2000.0f, d.release, 200.0f, "ms", 0));
            list.push_back (continuous (id[kneeSuffix].toRawUTF8(), name + "Knee", 0.0f, 24.0f, 6.0f, 0.0f, "dB", 1));
            list.push_back (continuous (id[makeupSuffix].toRawUTF8(), name + "Makeup", -12.0f, 24.0f, 0.0f, 0.0f, "dB", 1));
            list.push_back (choice (id[modeSuffix].toRawUTF8(), name + "Mode", { "CLEAN", "OPTO", "PUNCH", "GLUE" }, d.mode));
            list.push_back (choice (id[focusSuffix].toRawUTF8(), name + "Focus", { "ALL", "MID", "SIDE" }, 0));
            list.push_back (toggle (id[soloSuffix].toRawUTF8(), name + "Solo", false));
            list.push_back (toggle (id[bypSuffix].toRawUTF8(), name + "Bypass", false));
        }

        // Six entries and three bands of ten come before this one, which puts it at place 36, the
        // value of driveIndex.
        list.push_back (continuous (ID::drive, "Color Drive", 0.0f, 24.0f, 0.0f, 0.0f, "dB", 1));
        list.push_back (choice (ID::character, "Color Character", { "WARM", "TAPE" }, 0));
        list.push_back (continuous (ID::driveGr, "Drive on GR", 0.0f, 100.0f, 0.0f, 0.0f, "%", 0));
        list.push_back (toggle (ID::limOn, "Limiter", true));
        list.push_back (continuous (ID::push, "Limiter Push", 0.0f, 18.0f, 0.0f, 0.0f, "dB", 1));
        list.push_back (continuous (ID::ceiling, "Ceiling", -12.0f, 0.0f, -0.1f, 0.0f, "dB", 1));
        list.push_back (continuous (ID::limRel, "Limiter Release", 1.0f, 1000.0f, 80.0f, 80.0f, "ms", 0));
        list.push_back (toggle (ID::softClip, "Soft Clip", false));
        list.push_back (continuous (ID::mix, "Mix", 0.0f, 100.0f, 100.0f, 0.0f, "%", 0));
        list.push_back (continuous (ID::outGain, "Output Trim", -24.0f, 0.0f, 0.0f, 0.0f, "dB", 1));
        list.push_back (choice (ID::os, "Oversampling", { "OFF", "2X", "4X" }, 0));
        list.push_back (toggle (ID::bypass, "Bypass", false));
        list.push_back (toggle (ID::match, "Gain-Matched Bypass", true));

        // The copy below writes as many entries as the list has into an array of fixed size, so
        // numParameters has to change together with the list.
        jassert (list.size() == (size_t) numParameters);
        std::array<ParameterInfo, numParameters> result;
        std::copy (list.begin(), list.end(), result.begin());
        return result;
    }();

    return table;
}

// A linear search that compares the text of the IDs, case included. Callers must check for -1
// before they index with the result.
int indexOfParameter (const juce::String& id)
{
    const auto& table = parameterTable();

    for (int i = 0; i < numParameters; ++i)
        if (id == table[(size_t) i].id)
            return i;

    return -1;
}
} // namespace QuP
