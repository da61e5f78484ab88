#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qapp
{
/** The tooltip of an editor control, found by its component ID (the
    parameter ID, or the preset row's role), naming the control and, where
    the application has one, its shortcut; empty for an unknown ID. */
juce::String controlTooltip (const juce::String& componentId);

/** Gives every control of the editor that has no tooltip yet its tooltip.
    Nothing is drawn differently: the framework's tooltip window, which
    the application owns, shows them. */
void addControlTooltips (juce::Component& editor);
} // namespace qapp
