#pragma once

#include <juce_core/juce_core.h>

class QuelaraProcessor;

/** Writes the parameter values and the preset name as the host's state block. */
void writeStateBlock (QuelaraProcessor& processor, juce::MemoryBlock& destData);

/** Restores a state block; a malformed block changes nothing. */
void restoreStateBlock (QuelaraProcessor& processor, const void* data, int sizeInBytes);
