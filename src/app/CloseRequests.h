#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qapp
{
/** Lets the system's close request (the close button, Alt+F4, the taskbar)
    close WINDOW also while a menu or a dialog of the program is open.

    The framework's Windows window ignores WM_CLOSE while any modal component
    (the "Options" menu, the audio settings, a message box) is up, so a close
    request then did nothing. Here such a request closes the window as its
    close button does, dismissing them first (under Wine the process ends
    with them on the screen, which is quicker there). Elsewhere the framework passes every
    close request on already; this does nothing there. Call it once the
    window is on the desktop. */
void passCloseRequestsPastModalComponents (juce::Component& window);
} // namespace qapp
