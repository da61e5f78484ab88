#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qapp
{
/** The framework's tooltip window, as it looks and behaves, but told of
    clicks and wheel moves (which dismiss a tip) by a listener on each of the
    program's windows instead of as one of the desktop's global listeners
    (see listenToEveryWindow). */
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
