#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QuUI
{
/** How a live view brings the screen up to date on each tick. */
enum class RepaintMode
{
    /** Repaints only the areas whose pixels differ from what it last asked for,
        and keeps what it computed (analyses, curve paths, text layouts) until
        its inputs change. */
    changedAreas,

    /** Repaints the whole view and computes everything again on every tick and
        every paint. The same pictures at a much higher cost: the reference the
        other mode is checked against. */
    everything
};

/** Whether a component sits in a window that is minimised, or in a window or
    parent that is not visible. A component in no window at all (painted into
    an image) counts as shown.

    Asking the window system whether a window is minimised takes a round trip
    to it (on X11), so the answer for each window is kept for a quarter of a
    second. */
bool isHiddenOnScreen (const juce::Component& component);

/** The area a line of text drawn into box can touch, its overhang and
    antialiasing included. */
inline juce::Rectangle<int> textInk (juce::Rectangle<int> box, int margin = 4)
{
    return box.expanded (margin);
}
} // namespace QuUI
