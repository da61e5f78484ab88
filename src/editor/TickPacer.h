#pragma once

/** Paces the editor's ticks on a window's vertical blanks.

    The framework calls a window's blank listeners on every vertical blank of
    its display and then draws what was repainted. A tick taken in that call is
    drawn in the same message, and the framework's timer thread has one timer
    less to wake for. Blanks come at the display's rate (60 Hz and more on
    most displays; some timers round it), so a tick is taken on the blank
    nearest each point of an even grid with the period of the editor's timer:
    in the long run as many ticks as the timer gives, each within half a blank
    of its point.

    Blanks may be too slow for that, or stop altogether (no display adapter,
    a display asleep, a window moved to a display that sends none), so the
    owner keeps its own timer for the ticks until blanks come quickly, and
    returns to it when they stop or slow down. The owner asks blank() on every
    blank, asks blanksStopped() from a slow watchdog timer while onBlanks()
    holds, and tells ticked() of the ticks its timer takes. All times are in
    milliseconds on one clock.

    Plain logic without the framework, so that it can be tested with made-up
    times.
*/
class TickPacer
{
public:
    /** The period of the editor's timer (startTimerHz (30) runs every 33 ms):
        the ticks keep its pace on blanks, so that the animation runs at one
        speed either way. */
    static constexpr double tickMs = 33.0;

    /** Blanks further apart than this cannot pace the ticks evenly; two such
        gaps in a row hand the ticks back to the timer. A single long gap is a
        busy message thread, not a slow display. */
    static constexpr double slowestBlankMs = 25.0;

    /** With no blank for this long the ticks go back to the timer. */
    static constexpr double blankTimeoutMs = 100.0;

    /** A vertical blank at nowMs; returns whether the owner ticks now. */
    bool blank (double nowMs) noexcept;

    /** The watchdog's question; returns true when blanks have stopped and the
        owner's timer takes the ticks again. */
    bool blanksStopped (double nowMs) noexcept;

    /** A tick the owner took (from its timer or on a blank): where the grid
        carries on from when blanks take over. */
    void ticked (double nowMs) noexcept { lastTickMs = nowMs; }

    /** Whether the ticks come from the blanks (the owner's timer is stopped). */
    bool onBlanks() const noexcept { return pacing; }

private:
    bool pacing = false;
    bool hadBlank = false;
    int slowGaps = 0;
    double lastBlankMs = 0.0;
    double lastTickMs = -1.0e9;
    double nextTickMs = 0.0;
};
