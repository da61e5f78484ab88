#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qapp
{
/** Adds LISTENER to every window on the desktop now, for the window and
    everything inside it (once each: a component never holds a listener
    twice). LISTENER must outlive the windows.

    The program listens this way, window by window, rather than through the
    desktop's global listeners: while any of those is there, the desktop
    runs a timer that asks the window system for the pointer ten times a
    second. */
void listenToEveryWindow (juce::MouseListener& listener);
} // namespace qapp
