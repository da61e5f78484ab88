#pragma once

#include "core/ParameterIds.h"
#include "dsp/EngineParams.h"

#include <juce_data_structures/juce_data_structures.h>

/** The values of the 49 parameters without a processor: each parameter's
    value in its own units exactly as the processor's parameter holds it after
    the same operations (the framework's normalisation, snapping and rounding
    included), so that an engine run from these values sounds exactly like the
    processor with the same setting. Tools that render without a processor
    start here. */
class ParameterValues
{
public:
    /** Every parameter at its default, as in a new processor. */
    ParameterValues();

    /** The value of the parameter at a layout index, in its own units. */
    float operator[] (int index) const noexcept { return values[(size_t) index]; }

    /** All 49 values in layout order. */
    const float* data() const noexcept { return values.data(); }

    /** The normalised value (0..1) the parameter reports to a host. */
    float getNormalised (int index) const noexcept;

    /** Sets a value in the parameter's own units, as a host or a preset does
        (through the normalised form; clamped and snapped as the parameter does). */
    void set (int index, float value) noexcept;

    /** Sets a normalised value (0..1), as a host does. */
    void setNormalised (int index, float normalised) noexcept;

    /** Applies a factory preset: every parameter but bypass, match and os to
        its default, then the preset's values. */
    void applyFactoryPreset (int index);

    /** Restores the parameters from a state or preset tree (a QUELARA root
        with PARAM children): PARAM children set their parameters (clamped),
        other children are ignored, and parameters without a PARAM child keep
        their values. An invalid tree changes nothing. */
    void restore (const juce::ValueTree& tree);

    /** Restores a preset tree and keeps the bypass as it was, as loading a
        preset file does. */
    void restorePreset (const juce::ValueTree& tree);

    /** The engine's settings from these values. */
    EngineParams engineParams() const noexcept;

private:
    // Per parameter: what the parameter object stores (a continuous or choice
    // parameter its snapped value, a switch the normalised value it was given)
    // and the value it reports in its own units.
    std::array<float, QuP::numParameters> stored{}, values{};

    float defaultNormalised (int index) const noexcept;
    float denormalise (int index, float normalised) const noexcept;
    float normalise (int index, float value) const noexcept;
};
