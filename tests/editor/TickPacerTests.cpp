// The editor's ticks paced on its window's vertical blanks: the timer's even
// 33 ms on displays of every common rate, the timer kept where blanks are too slow and
// taken back when they stop, no burst of ticks after a stall; and the real
// editor on a real window, which stops its timer while the blanks pace it.

#include "EditorTestUtils.h"

#include "editor/QuelaraEditor.h"
#include "editor/TickPacer.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double tickMs = TickPacer::tickMs;

/** Blanks every periodMs from startMs to endMs, each off its point by up to
    jitterMs (a fixed pseudo-random pattern); returns the times of the ticks. */
std::vector<double> runBlanks (TickPacer& pacer, double periodMs, double startMs, double endMs, double jitterMs = 0.0)
{
    std::vector<double> ticks;
    juce::Random random (7);

    for (double t = startMs; t < endMs; t += periodMs)
    {
        const auto now = t + jitterMs * (2.0 * random.nextDouble() - 1.0);

        if (pacer.blank (now))
            ticks.push_back (now);
    }

    return ticks;
}

struct Display
{
    const char* name;
    double periodMs;
};
} // namespace

TEST (TickPacer, TicksAtTheTimersPaceOnEveryCommonDisplayRate)
{
    const Display displays[] = {
        { "50 Hz", 20.0 },
        { "60 Hz", 1000.0 / 60.0 },
        { "60 Hz through a 16 ms timer", 16.0 },
        { "75 Hz", 1000.0 / 75.0 },
        { "100 Hz (the fallback rate)", 10.0 },
        { "120 Hz", 1000.0 / 120.0 },
        { "144 Hz", 1000.0 / 144.0 },
        { "240 Hz", 1000.0 / 240.0 },
    };

    for (const auto& display : displays)
    {
        SCOPED_TRACE (display.name);

        for (const auto jitter : { 0.0, 1.5 })
        {
            SCOPED_TRACE (jitter);
            TickPacer pacer;
            pacer.ticked (0.0); // the timer's last tick before the first blank
            const auto ticks = runBlanks (pacer, display.periodMs, 5.0, 10005.0, jitter);

            EXPECT_TRUE (pacer.onBlanks());
            ASSERT_FALSE (ticks.empty());

            // Ten seconds: as many ticks as the timer's, give or take the one at either end.
            EXPECT_NEAR ((double) ticks.size(), 10000.0 / tickMs, 1.5);

            // Each tick on the blank nearest its point of the grid, so two
            // ticks are never more than a blank (and the jitter of the blanks
            // on either side) off 33 ms.
            for (size_t i = 1; i < ticks.size(); ++i)
                EXPECT_NEAR (ticks[i] - ticks[i - 1], tickMs, display.periodMs + 4.0 * jitter + 1.0e-9) << "tick " << i;
        }
    }
}

TEST (TickPacer, LeavesTheTicksToTheTimerWhereBlanksAreTooSlow)
{
    for (const auto periodMs : { 1000.0 / 40.0 + 0.5, 1000.0 / 30.0, 1000.0 / 24.0, 250.0 })
    {
        SCOPED_TRACE (periodMs);
        TickPacer pacer;
        EXPECT_TRUE (runBlanks (pacer, periodMs, 0.0, 3000.0).empty());
        EXPECT_FALSE (pacer.onBlanks());
    }

    // A display that slows down: the second slow gap hands the ticks back.
    TickPacer pacer;
    runBlanks (pacer, 1000.0 / 60.0, 0.0, 1000.0);
    ASSERT_TRUE (pacer.onBlanks());
    pacer.blank (1030.0);
    EXPECT_TRUE (pacer.onBlanks());
    EXPECT_FALSE (pacer.blank (1060.0));
    EXPECT_FALSE (pacer.onBlanks());
}

TEST (TickPacer, HandsTheTicksBackToTheTimerWhenBlanksStopAndTakesThemAgainWhenTheyReturn)
{
    TickPacer pacer;
    EXPECT_FALSE (pacer.blanksStopped (0.0)); // not on blanks: nothing to watch

    runBlanks (pacer, 10.0, 0.0, 1000.0);
    ASSERT_TRUE (pacer.onBlanks());

    // The last blank was at 990 ms.
    EXPECT_FALSE (pacer.blanksStopped (990.0 + TickPacer::blankTimeoutMs));
    EXPECT_TRUE (pacer.onBlanks());
    EXPECT_TRUE (pacer.blanksStopped (990.0 + TickPacer::blankTimeoutMs + 1.0));
    EXPECT_FALSE (pacer.onBlanks());
    EXPECT_FALSE (pacer.blanksStopped (2000.0)); // reported once

    // The timer ticks meanwhile; the blanks come back and carry on its grid.
    for (int k = 0; k <= 5; ++k)
        pacer.ticked (1100.0 + k * tickMs);

    const auto lastTimerTick = 1100.0 + 5.0 * tickMs;
    const auto ticks = runBlanks (pacer, 10.0, 1290.0, 2290.0);
    EXPECT_TRUE (pacer.onBlanks());
    ASSERT_FALSE (ticks.empty());
    EXPECT_NEAR (ticks.front() - lastTimerTick, tickMs, 10.0);
    EXPECT_NEAR ((double) ticks.size(), 1000.0 / tickMs, 1.0);
}

TEST (TickPacer, TicksOnceAfterAStallAndThenAtItsRateAgain)
{
    TickPacer pacer;
    auto ticks = runBlanks (pacer, 1000.0 / 60.0, 0.0, 1000.0);
    const auto before = ticks.size();

    // The message thread was busy for 300 ms: one late blank, then the display's rate.
    const auto after = runBlanks (pacer, 1000.0 / 60.0, 1300.0, 2300.0);
    ASSERT_FALSE (after.empty());
    EXPECT_TRUE (pacer.onBlanks());
    EXPECT_DOUBLE_EQ (after.front(), 1300.0);

    // No ticks in a row to catch up: the next one a whole tick later.
    ASSERT_GT (after.size(), 1u);
    EXPECT_NEAR (after[1] - after[0], tickMs, 1000.0 / 60.0);
    EXPECT_NEAR ((double) after.size(), 1000.0 / tickMs, 1.0);
    EXPECT_GT (before, 0u);
}

TEST (TickPacer, TheEditorTicksOnItsWindowsBlanksWithItsTimerStoppedAndWithoutThemOnTheTimer)
{
    if (!etest::hasDisplay())
        GTEST_SKIP() << "no display";

    etest::tolerateXErrors();
    auto processor = qtest::makeProcessor();
    QuelaraEditor editor (*processor);
    std::vector<double> ticks;
    editor.onTick = [&]
    { ticks.push_back (juce::Time::getMillisecondCounterHiRes()); };

    EXPECT_TRUE (editor.isTimerRunning());
    editor.addToDesktop (0);
    editor.setVisible (true);

    // The window's blanks take over from the timer.
    ASSERT_TRUE (etest::pumpUntil ([&]
                                   { return !editor.isTimerRunning(); }));

    ticks.clear();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    etest::pumpMessages (1000);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    // Never faster than the timer (a 100 Hz display would tick on every blank),
    // and ticking; a loaded machine may drop some.
    EXPECT_FALSE (editor.isTimerRunning());
    EXPECT_LE ((double) ticks.size(), elapsed / tickMs + 2.0);
    EXPECT_GE (ticks.size(), 5u);

    // Off the screen no blanks come: the timer ticks again, every 33 ms.
    editor.removeFromDesktop();
    ASSERT_TRUE (etest::pumpUntil ([&]
                                   { return editor.isTimerRunning(); }));
    EXPECT_EQ (editor.getTimerInterval(), 33);

    ticks.clear();
    etest::pumpMessages (500);
    EXPECT_GE (ticks.size(), 3u);
    EXPECT_TRUE (editor.isTimerRunning());
}
