#include "core/ParameterValues.h"

#include "core/EngineSettings.h"
#include "core/FactoryPresets.h"
#include "core/ParameterTable.h"
#include "core/StateTree.h"

namespace
{
const juce::NormalisableRange<float>& rangeOf (int index)
{
    return QuP::parameterTable()[(size_t) index].range;
}

bool isToggle (int index)
{
    return QuP::parameterTable()[(size_t) index].kind == QuP::Kind::toggle;
}
} // namespace

// The conversions below are the framework's: a parameter normalises a value
// through its range after snapping it to a legal value, and denormalises a
// clamped normalised value through its range, then snaps the result.

float ParameterValues::normalise (int index, float value) const noexcept
{
    const auto& range = rangeOf (index);
    return range.convertTo0to1 (range.snapToLegalValue (value));
}

float ParameterValues::denormalise (int index, float normalised) const noexcept
{
    const auto& range = rangeOf (index);
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}

float ParameterValues::defaultNormalised (int index) const noexcept
{
    const auto& p = QuP::parameterTable()[(size_t) index];
    return isToggle (index) ? (p.defaultValue > 0.5f ? 1.0f : 0.0f) : normalise (index, p.defaultValue);
}

ParameterValues::ParameterValues()
{
    for (int i = 0; i < QuP::numParameters; ++i)
    {
        // A new parameter stores its default as given, and reports it
        // through its range without snapping.
        stored[(size_t) i] = QuP::parameterTable()[(size_t) i].defaultValue;
        values[(size_t) i] = rangeOf (i).convertFrom0to1 (defaultNormalised (i));
    }
}

float ParameterValues::getNormalised (int index) const noexcept
{
    const float s = stored[(size_t) index];

    // A switch reads back 0 or 1, whatever it was given.
    if (isToggle (index))
        return s >= 0.5f ? 1.0f : 0.0f;

    return normalise (index, s);
}

void ParameterValues::setNormalised (int index, float normalised) noexcept
{
    stored[(size_t) index] = isToggle (index) ? normalised : denormalise (index, normalised);
    values[(size_t) index] = denormalise (index, getNormalised (index));
}

void ParameterValues::set (int index, float value) noexcept
{
    setNormalised (index, normalise (index, value));
}

void ParameterValues::applyFactoryPreset (int index)
{
    for (int i = 0; i < QuP::numParameters; ++i)
    {
        // Kept as they are, reported with the value they hold.
        if (i == QuP::bypassIndex || i == QuP::matchIndex || i == QuP::osIndex)
        {
            values[(size_t) i] = denormalise (i, getNormalised (i));
            continue;
        }

        setNormalised (i, defaultNormalised (i));
    }

    for (const auto& v : factoryPresets()[(size_t) index].values)
    {
        const int i = QuP::indexOfParameter (v.id);

        if (i >= 0)
            set (i, v.value);
    }
}

void ParameterValues::restore (const juce::ValueTree& source)
{
    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");

    if (!source.isValid())
        return;

    std::array<float, QuP::numParameters> before{};

    for (int i = 0; i < QuP::numParameters; ++i)
        before[(size_t) i] = getNormalised (i);

    // As the framework's parameter tree takes a new state: each child sets
    // its parameter to its value (or the default when it has none), unless
    // the parameter holds that value already.
    const auto tree = QuP::completedParameterTree (source, values.data());

    for (const auto& child : tree)
    {
        const int i = QuP::indexOfParameter (child.getProperty (idProperty).toString());

        if (i < 0)
            continue;

        const auto value = (float) child.getProperty (valueProperty, denormalise (i, defaultNormalised (i)));

        if (value != values[(size_t) i])
            setNormalised (i, normalise (i, value));
    }

    // Every parameter that kept its value is reported with the value it holds.
    for (int i = 0; i < QuP::numParameters; ++i)
        if (getNormalised (i) == before[(size_t) i])
            values[(size_t) i] = denormalise (i, before[(size_t) i]);
}

void ParameterValues::restorePreset (const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;

    const bool wasBypassed = values[(size_t) QuP::bypassIndex] > 0.5f;
    restore (tree);
    setNormalised (QuP::bypassIndex, wasBypassed ? 1.0f : 0.0f);
}

EngineParams ParameterValues::engineParams() const noexcept
{
    return makeEngineParams (values.data());
}
