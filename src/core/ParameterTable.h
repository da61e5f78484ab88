#pragma once

#include "core/ParameterIds.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace QuP
{
/** What kind of control a parameter is. */
enum class Kind
{
    continuous,
    choice,
    toggle
};

/** One parameter of the layout: the processor's parameter tree is built from
    these, and tools read settings through them without a processor. */
struct ParameterInfo
{
    const char* id;
    juce::String name;
    Kind kind;
    float minimum, maximum;
    float defaultValue; // a continuous value, a choice's index, or 0/1 for a switch
    float centre;       // the value at the middle of a skewed range; 0 means linear
    const char* unit;
    int decimals;
    juce::StringArray choices;

    /** The range the parameter maps its normalised values through: for a
        continuous parameter continuousRange, for a choice the framework's
        choice range (0 .. choices - 1, whole steps), for a switch 0..1 in
        whole steps. */
    juce::NormalisableRange<float> range;
};

/** The 49 parameters in layout order. */
const std::array<ParameterInfo, numParameters>& parameterTable();

/** The layout index of an ID (exactly as written), or -1. */
int indexOfParameter (const juce::String& id);

/** The range of a continuous parameter from minimum to maximum, skewed so
    that centre sits at the middle (linear when centre is 0). The mapping is
    the framework's power law with the framework's skew, computed in double
    precision and rounded once, so that value and normalised form map back to
    each other exactly: for every normalised n in single precision,
    value (normalised (value (n))) == value (n). So a host reads back exactly
    the normalised form of what a save stores, and a restored value stays the
    same value. (In single precision a few percent of the values of a skewed
    range moved by a step of the last digit on every pass.) The conversions
    allocate nothing and take no lock. */
juce::NormalisableRange<float> continuousRange (float minimum, float maximum, float centre);
} // namespace QuP
