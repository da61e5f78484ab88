#pragma once

// Running the message loop by hand in tests, robustly on a loaded machine.

#include <juce_events/juce_events.h>

namespace juce
{
// The framework's own single-step message dispatch: true when it delivered something.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace qtest
{
/** Delivers every message already posted, however long that takes (within a
    bound of 5 s, in case something keeps posting), then whatever arrives in the
    given time: async updates, timer callbacks, modal callbacks, window events.
    A slow or descheduled test process can thus never skip a message that was
    posted before the call. */
inline void pumpMessages (int milliseconds)
{
    const auto drainEnd = juce::Time::getMillisecondCounter() + 5000;

    while (juce::dispatchNextMessageOnSystemQueue (true) && juce::Time::getMillisecondCounter() < drainEnd)
    {
    }

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Delivers messages until done() holds or the timeout passes; returns done().
    For what needs time to pass, such as a timer's first tick. */
template <typename Predicate>
bool pumpUntil (Predicate&& done, int timeoutMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return done();

        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }

    return true;
}
} // namespace qtest
