#pragma once

#include "core/QuelaraProcessor.h"

#include <memory>
#include <vector>

namespace qtest
{
/** A new processor with every parameter at its default. */
std::unique_ptr<QuelaraProcessor> makeProcessor();

/** Sets a parameter by ID to a value in its own units (through the host path). */
void setParam (QuelaraProcessor& processor, const juce::String& id, float value);

/** Reads a parameter's value in its own units. */
float getParam (QuelaraProcessor& processor, const juce::String& id);

/** The processor's current parameter values in layout order. */
std::vector<float> snapshot (QuelaraProcessor& processor);

/** Sets every parameter of a processor to an arbitrary normalised value in
    [0, 1], as a host may: switches and choices mostly between their steps. */
void setEveryParameterFromHost (juce::AudioProcessor& processor, juce::Random& random);

/** Every parameter's normalised value, as a host reads it, in index order. */
std::vector<float> normalisedValues (juce::AudioProcessor& processor);

/** The user's home folder for this test run (a private temporary folder). */
juce::File testHome();
} // namespace qtest
