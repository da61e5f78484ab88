#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reading settings from outside: state blocks and preset files, checked and
    parsed into the tree the parameters are restored from, with the same
    checks for the processor and for tools that work without one. */
namespace QuP
{
/** The root element's type of state blocks and preset files. */
inline constexpr const char* stateType = "QUELARA";

/** The tree of a state block (the framework's binary wrapper around a UTF-8
    XML document whose root is QUELARA, in any case); an invalid tree when the
    block is no such thing. */
juce::ValueTree stateTreeFromBlock (const void* data, int sizeInBytes);

/** The tree of a preset file (a regular file of at most a megabyte: UTF-8, or
    UTF-16 with its byte-order mark, whose root is QUELARA); an invalid tree
    when the file cannot be read or is no preset. presetName is the root's
    presetName attribute, or else the file's name without its extension. */
juce::ValueTree presetTreeFromFile (const juce::File& file, juce::String& presetName);

/** The tree to hand to the parameters when restoring from source, given the
    parameters' current values (layout order): only PARAM children take part,
    and every parameter without a PARAM child gets one holding its current
    value, so that it keeps that value instead of falling back to its default.

    A stored value outside the parameter's range or between its steps is
    rewritten as the value the parameter will hold (clamped, snapped; a value
    inside a continuous range is kept as it is written), and a second PARAM
    for the same id is dropped (the parameter follows the first). Otherwise a
    value the parameter cannot hold stays in the tree whenever the parameter
    already had the value it clamps to, and the next saved state would differ
    from the setting. */
juce::ValueTree completedParameterTree (const juce::ValueTree& source, const float* currentValues);
} // namespace QuP
