#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

/** Keeps windows drawing where their display sends no vertical blanks.

    On Windows the framework only records the areas a component repaints; it
    hands them to the window system on the next vertical blank of the window's
    display, which a thread waits for through DXGI. Where that wait fails
    (Wine, some remote-desktop sessions, virtual machines without a display
    adapter) no blank ever comes, and a window keeps its first frame while
    everything in it goes on running.

    The owner calls check() regularly on the message thread. It watches every
    window of the process (every ComponentPeer, so also the framework's window
    around an editor, menus and dialogs, and whatever is added to them later)
    for blanks, and flushes the pending repaints of each window that has seen
    none during the last checksWithoutVBlank checks. Where blanks arrive, the
    cost is a counter reset on each blank and a counter step on each check.

    A window with transparency is painted whole on every flush, so such a
    window is flushed only when it is new or has moved or changed size (the
    drop shadows around windows change only then).
*/
class VBlankFallback
{
public:
    VBlankFallback() = default;
    ~VBlankFallback();

    /** Flushes the windows without blanks; returns how many it flushed.
        Call it last in a timer callback: a flush paints at once and may let
        the window system deliver messages. */
    int check();

    /** A window is flushed after this many checks in a row without a blank in
        between: at 30 checks a second, 100 ms, longer than one frame of any
        display. */
    static constexpr int checksWithoutVBlank = 3;

private:
    struct Watch : public juce::ComponentPeer::VBlankListener
    {
        Watch (juce::ComponentPeer& peerToWatch)
            : peer (&peerToWatch)
            , peerId (peerToWatch.getUniqueID())
        {
        }

        void onVBlank() override { checksSinceVBlank = 0; }

        /** Whether the peer still exists (a new peer may reuse its address). */
        bool isLive() const noexcept;

        juce::ComponentPeer* peer;
        juce::uint32 peerId;
        int checksSinceVBlank = 0;
        juce::Rectangle<int> flushedBounds;
        bool flushed = false;
    };

    std::vector<std::unique_ptr<Watch>> watches;

    JUCE_DECLARE_NON_COPYABLE (VBlankFallback)
};
