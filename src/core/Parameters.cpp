/*
 * Turns the parameter table into the framework's parameter objects and supplies the text that
 * readouts and hosts show. Both the layout and the ID list walk the table front to back, so a
 * place in either equals the layout index.
 */
#include "core/Parameters.h"

#include <cmath>

namespace QuP
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
} // namespace

float SwitchParameter::getValue() const
{
    return get() ? 1.0f : 0.0f;
}

juce::String formatNumber (double value, int decimals)
{
    const juce::String text (value, decimals);

    // A small negative value rounds to "-0.0"; only the digits say whether it is zero.
    if (text.startsWithChar ('-') && text.substring (1).containsOnly ("0."))
        return text.substring (1);

    return text;
}

// Unlike formatNumber, this keeps the sign of a rounded zero: -0.04 with one decimal and "dB"
// reads "-0.0 dB", where formatNumber gives "0.0".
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

    for (const auto& p : parameterTable())
    {
        const juce::ParameterID id{ p.id, 1 };

        switch (p.kind)
        {
            case Kind::continuous:
            {
                const juce::String unit (p.unit);
                const int decimals = p.decimals;
                // The function is kept by the parameter and runs long after this loop, so it
                // captures the decimals and unit by value.
                auto attributes = juce::AudioParameterFloatAttributes()
                                      .withLabel (unit)
                                      .withStringFromValueFunction ([decimals, unit] (float value, int)
                                                                    { return formatValue (value, decimals, unit); });
                layout.add (std::make_unique<juce::AudioParameterFloat> (id, p.name, p.range, p.defaultValue, attributes));
                break;
            }
            // The framework derives the range from the choices itself, so p.range isn't passed on.
            case Kind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, p.name, p.choices, (int) p.defaultValue));
                break;
            case Kind::toggle:
                layout.add (std::make_unique<SwitchParameter> (id, p.name, p.defaultValue > 0.5f));
                break;
        }
    }

    return layout;
}

// Built once; the strings are copies of the table's IDs.
const juce::StringArray& parameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray result;

        for (const auto& p : parameterTable())
            result.add (p.id);

        return result;
    }();

    return ids;
}
} // namespace QuP
