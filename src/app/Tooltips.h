#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qapp
{
/** The framework's tooltip window, as it looks and behaves, but told of
    clicks and wheel moves (which dismiss a tip) by a listener on each of the
    program's windows instead of by the desktop's global listeners. Any
    global listener keeps a desktop timer running that asks the window
    system for the pointer ten times a second, for as long as it is there. */
class Tooltips : public juce::TooltipWindow
{
public:
    /** DELAYMS: how long the pointer rests on a control before its tip shows. */
    explicit Tooltips (int delayMs);
    ~Tooltips() override;

    /** Listens to every window open now, from now on (message thread). Call
        it as often as windows may open: the application does on each of the
        editor's ticks. */
    static void watchWindows();
};
} // namespace qapp
