#include "ProcessorLock.h"

#include <atomic>

namespace qrender
{
namespace
{
std::atomic<bool> messageLoopRuns{ false };

std::mutex& processorMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

ProcessorLock::ProcessorLock()
{
    // The message manager's lock first, always: a thread holding the mutex
    // holds that lock too, so two renders never wait on each other crosswise.
    if (messageLoopRuns.load() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        messageManagerLock = std::make_unique<juce::MessageManagerLock> (juce::Thread::getCurrentThread());

    lock = std::unique_lock<std::mutex> (processorMutex());
}

ProcessorLock::~ProcessorLock()
{
    unlock();
}

void ProcessorLock::unlock()
{
    if (lock.owns_lock())
        lock.unlock();

    messageManagerLock.reset();
}

void setMessageLoopRuns (bool runs)
{
    messageLoopRuns.store (runs);
}
} // namespace qrender
