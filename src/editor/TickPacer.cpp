#include "editor/TickPacer.h"

#include <algorithm>

bool TickPacer::blank (double nowMs) noexcept
{
    const auto gap = nowMs - lastBlankMs;
    const auto first = !hadBlank;
    hadBlank = true;
    lastBlankMs = nowMs;

    if (first)
        return false;

    if (!pacing)
    {
        if (gap <= 0.0 || gap > slowestBlankMs)
            return false;

        // The grid carries on from the timer's last tick.
        pacing = true;
        slowGaps = 0;
        nextTickMs = lastTickMs + tickMs;
    }
    else if (gap > slowestBlankMs)
    {
        if (++slowGaps >= 2)
        {
            pacing = false;
            return false;
        }
    }
    else
    {
        slowGaps = 0;
    }

    // The blank nearest the grid point takes the tick: the first one no more
    // than half a blank before it.
    if (nowMs < nextTickMs - 0.5 * std::min (gap, slowestBlankMs))
        return false;

    nextTickMs += tickMs;

    // Late by more than half a tick (the message thread was busy): the grid
    // starts again from here instead of catching up with ticks in a row.
    if (nextTickMs < nowMs + 0.5 * tickMs)
        nextTickMs = nowMs + tickMs;

    return true;
}

bool TickPacer::blanksStopped (double nowMs) noexcept
{
    if (!pacing || nowMs - lastBlankMs <= blankTimeoutMs)
        return false;

    pacing = false;
    return true;
}
