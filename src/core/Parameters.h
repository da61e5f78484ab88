#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace QuP
{
/** Builds the 49 parameters of the processor, in host index order. */
juce::AudioProcessorValueTreeState::ParameterLayout layout();

/** The parameter IDs in layout order. */
const juce::StringArray& parameterIds();

/** Number of parameters in the layout. */
constexpr int numParameters = 49;

/** Band ID prefixes and display-name prefixes, low to high. */
inline constexpr const char* bandIdPrefixes[3] = { "lo", "mid", "hi" };
inline constexpr const char* bandNamePrefixes[3] = { "LOW", "MID", "HIGH" };

/** The ten per-band ID suffixes, in layout order. */
inline constexpr const char* bandSuffixes[10] = { "Thr", "Ratio", "Att", "Rel", "Knee",
                                                  "Makeup", "Mode", "Focus", "Solo", "Byp" };

/** Formats a float parameter value: fixed decimals (or the general format for
    zero decimals), then one space and the unit when there is one. */
juce::String formatValue (float value, int decimals, const juce::String& unit);
} // namespace QuP
