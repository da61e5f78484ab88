#pragma once

#include <juce_events/juce_events.h>

#include <memory>
#include <mutex>

namespace qrender
{
/** Held while a render makes, sets up or destroys a processor.

    Renders running side by side take turns here: the framework's parameter
    and state code is not meant to be entered from several threads at once.
    Processing itself runs in parallel.

    In an application whose message loop runs (see setMessageLoopRuns), the
    lock also holds the message manager's lock, taken first: the framework
    runs every processor's timers and asynchronous updates on the message
    thread, and they must not meet a processor that a render's thread is
    making or destroying. A render thread that is a juce::Thread stops
    waiting for the message manager once it is told to exit, and goes on
    without it: the one who tells it, the owner of the thread, does so from
    the message thread and then waits for the thread, so the message loop
    runs nothing meanwhile. */
class ProcessorLock
{
public:
    ProcessorLock();
    ~ProcessorLock();

    /** Releases the lock before the end of the scope. */
    void unlock();

private:
    std::unique_ptr<juce::MessageManagerLock> messageManagerLock;
    std::unique_lock<std::mutex> lock;

    JUCE_DECLARE_NON_COPYABLE (ProcessorLock)
};

/** Tells the render engine that a message loop runs processors' timers on
    the message thread (the standalone application); the tool runs none. */
void setMessageLoopRuns (bool runs);
} // namespace qrender
