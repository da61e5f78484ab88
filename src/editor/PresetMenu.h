#pragma once

#include "core/QuelaraProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** Applies the factory preset delta steps away from the current program, wrapping around. */
void stepFactoryPreset (QuelaraProcessor& processor, int delta);

/** The preset menu: one sub-menu per factory category (item ID = index + 1,
    ticked when its name equals currentName), a separator, the USER sub-menu
    (item ID = 1000 + position) and "Open presets folder" (ID 999). */
juce::PopupMenu buildPresetMenu (const juce::String& currentName, const juce::Array<juce::File>& userFiles);

/** Acts on a menu result; 0 (dismissed) and unknown IDs do nothing. */
void handlePresetMenuResult (QuelaraProcessor& processor, int result, const juce::Array<juce::File>& userFiles);

/** Opens the "SAVE PRESET" dialog; it deletes itself when dismissed. */
juce::AlertWindow* showSavePresetDialog (QuelaraProcessor& processor);

/** What the save dialog does when it is dismissed with a result and the typed name. */
void handleSaveDialogResult (QuelaraProcessor& processor, int result, const juce::String& name);
