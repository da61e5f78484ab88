#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class QuelaraProcessor;

/** Writes the parameter values and the preset name as the host's state block. */
void writeStateBlock (QuelaraProcessor& processor, juce::MemoryBlock& destData);

/** Restores a state block; a malformed block changes nothing. */
void restoreStateBlock (QuelaraProcessor& processor, const void* data, int sizeInBytes);

/** Hands a parameter tree (a QUELARA root with PARAM children) to the
    processor's parameters: PARAM children set their parameters (clamped),
    other children are ignored, and parameters without a PARAM child keep
    their current values. */
void replaceParameterState (QuelaraProcessor& processor, const juce::ValueTree& tree);
