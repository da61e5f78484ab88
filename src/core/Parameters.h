#pragma once

#include "core/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace QuP
{
/** Builds the 49 parameters of the processor, in host index order. */
juce::AudioProcessorValueTreeState::ParameterLayout layout();

/** The parameter IDs in layout order. */
const juce::StringArray& parameterIds();

/** A switch that reads back exactly 0 or 1. The framework's switch keeps
    whatever normalised value a host sets (0.7 is on, but getValue() returned
    0.7), while the state stores 0 or 1 and a restore writes nothing to a
    switch that is already on the restored side; a host would then read a
    value no state ever held. The value read here is the one a save stores,
    and the same side as get(). Costs one atomic load and a compare; allocates
    nothing and takes no lock (hosts call it on the audio thread). */
class SwitchParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValue() const override;
};

/** A number as every readout writes it: fixed decimals (or the general format
    for zero decimals). A value that rounds to zero at that precision reads
    without a minus sign ("0.0", never "-0.0"); any other sign is kept. */
juce::String formatNumber (double value, int decimals);

/** Formats a float parameter value: fixed decimals (or the general format for
    zero decimals), then one space and the unit when there is one. The text
    hosts show and read back; it keeps the sign of a value that rounds to zero. */
juce::String formatValue (float value, int decimals, const juce::String& unit);
} // namespace QuP
