#pragma once

#include <juce_core/juce_core.h>

class QuelaraProcessor;

/** The folder that holds the user's preset files. Creates nothing. */
juce::File getPresetFolder();

/** Saves the current setting under a name; an empty name or a failed write changes nothing. */
void saveUserPreset (QuelaraProcessor& processor, juce::String name);

/** The preset files in the preset folder, sorted by path without regard to case. */
juce::Array<juce::File> listUserPresets();

/** Loads a preset file, keeping the bypass state; a file that is not a preset changes nothing. */
void loadUserPreset (QuelaraProcessor& processor, const juce::File& file);
