#include "core/Parameters.h"

#include <cmath>

namespace QuP
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               float minimum, float maximum, float defaultValue, float centre,
               const juce::String& unit, int decimals)
{
    const auto range = continuousRange (minimum, maximum, centre);
    auto attributes = juce::AudioParameterFloatAttributes()
                          .withLabel (unit)
                          .withStringFromValueFunction ([decimals, unit] (float value, int)
                                                        { return formatValue (value, decimals, unit); });

    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{ id, 1 }, name, range,
                                                             defaultValue, attributes));
}

void addChoice (Layout& layout, const juce::String& id, const juce::String& name,
                const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{ id, 1 }, name,
                                                              choices, defaultIndex));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<SwitchParameter> (juce::ParameterID{ id, 1 }, name, defaultValue));
}

struct BandDefaults
{
    float threshold, ratio, attack, release;
    int mode;
};
} // namespace

float SwitchParameter::getValue() const
{
    return get() ? 1.0f : 0.0f;
}

juce::NormalisableRange<float> continuousRange (float minimum, float maximum, float centre)
{
    juce::NormalisableRange<float> skewed (minimum, maximum, 0.0f, 1.0f);

    if (centre > 0.0f)
        skewed.setSkewForCentre (centre);

    const auto skew = (double) skewed.skew;

    auto fromNormalised = [skew] (float start, float end, float normalised)
    {
        auto proportion = juce::jlimit (0.0, 1.0, (double) normalised);

        if (skew != 1.0 && proportion > 0.0)
            proportion = std::exp (std::log (proportion) / skew);

        return (float) juce::jlimit ((double) start, (double) end, start + ((double) end - start) * proportion);
    };

    auto toNormalised = [skew] (float start, float end, float value)
    {
        auto proportion = juce::jlimit (0.0, 1.0, ((double) value - start) / ((double) end - start));

        if (skew != 1.0)
            proportion = std::pow (proportion, skew);

        return (float) proportion;
    };

    juce::NormalisableRange<float> range (minimum, maximum, fromNormalised, toNormalised);

    // The skew the conversions use, for whoever inspects the range.
    range.skew = skewed.skew;
    range.symmetricSkew = false;
    return range;
}

juce::String formatNumber (double value, int decimals)
{
    const juce::String text (value, decimals);

    // A small negative value rounds to "-0.0"; only the digits say whether it is zero.
    if (text.startsWithChar ('-') && text.substring (1).containsOnly ("0."))
        return text.substring (1);

    return text;
}

juce::String formatValue (float value, int decimals, const juce::String& unit)
{
    juce::String text ((double) value, decimals);

    if (unit.isNotEmpty())
        text << " " << unit;

    return text;
}

Layout layout()
{
    Layout layout;

    addChoice (layout, "bands", "Bands", { "2 BANDS", "3 BANDS" }, 1);
    addFloat (layout, "x1", "Split Low", 30.0f, 1000.0f, 160.0f, 180.0f, "Hz", 0);
    addFloat (layout, "x2", "Split High", 800.0f, 12000.0f, 2800.0f, 3000.0f, "Hz", 0);
    addChoice (layout, "stereo", "Stereo Mode", { "STEREO", "MID/SIDE" }, 0);
    addFloat (layout, "scHpf", "Detector HPF", 20.0f, 400.0f, 20.0f, 90.0f, "Hz", 0);
    addFloat (layout, "inGain", "Input", -24.0f, 24.0f, 0.0f, 0.0f, "dB", 1);

    const BandDefaults defaults[3] = { { -18.0f, 2.5f, 20.0f, 180.0f, 1 },
                                       { -16.0f, 2.0f, 10.0f, 120.0f, 0 },
                                       { -20.0f, 2.0f, 5.0f, 90.0f, 0 } };

    for (int band = 0; band < 3; ++band)
    {
        const juce::String id (bandIdPrefixes[band]);
        const juce::String name = juce::String (bandNamePrefixes[band]) + " ";
        const auto& d = defaults[band];

        addFloat (layout, id + "Thr", name + "Threshold", -60.0f, 0.0f, d.threshold, 0.0f, "dB", 1);
        addFloat (layout, id + "Ratio", name + "Ratio", 1.0f, 20.0f, d.ratio, 4.0f, ":1", 1);
        addFloat (layout, id + "Att", name + "Attack", 0.1f, 200.0f, d.attack, 15.0f, "ms", 1);
        addFloat (layout, id + "Rel", name + "Release", 5.0f, 2000.0f, d.release, 200.0f, "ms", 0);
        addFloat (layout, id + "Knee", name + "Knee", 0.0f, 24.0f, 6.0f, 0.0f, "dB", 1);
        addFloat (layout, id + "Makeup", name + "Makeup", -12.0f, 24.0f, 0.0f, 0.0f, "dB", 1);
        addChoice (layout, id + "Mode", name + "Mode", { "CLEAN", "OPTO", "PUNCH", "GLUE" }, d.mode);
        addChoice (layout, id + "Focus", name + "Focus", { "ALL", "MID", "SIDE" }, 0);
        addBool (layout, id + "Solo", name + "Solo", false);
        addBool (layout, id + "Byp", name + "Bypass", false);
    }

    addFloat (layout, "drive", "Color Drive", 0.0f, 24.0f, 0.0f, 0.0f, "dB", 1);
    addChoice (layout, "character", "Color Character", { "WARM", "TAPE" }, 0);
    addFloat (layout, "driveGr", "Drive on GR", 0.0f, 100.0f, 0.0f, 0.0f, "%", 0);
    addBool (layout, "limOn", "Limiter", true);
    addFloat (layout, "push", "Limiter Push", 0.0f, 18.0f, 0.0f, 0.0f, "dB", 1);
    addFloat (layout, "ceiling", "Ceiling", -12.0f, 0.0f, -0.1f, 0.0f, "dB", 1);
    addFloat (layout, "limRel", "Limiter Release", 1.0f, 1000.0f, 80.0f, 80.0f, "ms", 0);
    addBool (layout, "softClip", "Soft Clip", false);
    addFloat (layout, "mix", "Mix", 0.0f, 100.0f, 100.0f, 0.0f, "%", 0);
    addFloat (layout, "outGain", "Output Trim", -24.0f, 0.0f, 0.0f, 0.0f, "dB", 1);
    addChoice (layout, "os", "Oversampling", { "OFF", "2X", "4X" }, 0);
    addBool (layout, "bypass", "Bypass", false);
    addBool (layout, "match", "Gain-Matched Bypass", true);

    return layout;
}

const juce::StringArray& parameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray result{ "bands", "x1", "x2", "stereo", "scHpf", "inGain" };

        for (auto* prefix : bandIdPrefixes)
            for (auto* suffix : bandSuffixes)
                result.add (juce::String (prefix) + suffix);

        result.addArray (juce::StringArray{ "drive", "character", "driveGr", "limOn", "push", "ceiling",
                                            "limRel", "softClip", "mix", "outGain", "os", "bypass", "match" });
        return result;
    }();

    return ids;
}
} // namespace QuP
