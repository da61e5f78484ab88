#include "Interruption.h"

#include "Console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace qrender
{
namespace
{
// How long the run gets to end by itself after a signal.
constexpr auto grace = std::chrono::milliseconds (500);

// Written by the signal handler: lock-free atomics only.
std::atomic<bool> requested{ false };
std::atomic<int> firstSignal{ 0 };
std::atomic<int> signalCount{ 0 };

static_assert (std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

struct Registry
{
    struct Entry
    {
        juce::File temporary, target;
    };

    std::mutex lock;
    std::vector<Entry> entries;
    bool runEnded = false;
};

// Never destroyed: the watcher may still use it while the process exits.
Registry& registry()
{
    static auto* instance = new Registry();
    return *instance;
}

extern "C" void onSignal (int signalNumber);

extern "C" void onSignal (int signalNumber)
{
#if JUCE_WINDOWS
    std::signal (signalNumber, onSignal); // the handler is reset at every delivery there
#endif
    int none = 0;
    firstSignal.compare_exchange_strong (none, signalNumber);
    signalCount.fetch_add (1);
    requested.store (true);
}

void sleepFor (std::chrono::milliseconds time)
{
    std::this_thread::sleep_for (time);
}

/** Waits for a signal, gives the run its grace time, and then ends the
    process unless the run has ended by itself. */
void watch()
{
    using Clock = std::chrono::steady_clock;

    while (!requested.load())
        sleepFor (std::chrono::milliseconds (20));

    const auto deadline = Clock::now() + grace;

    while (Clock::now() < deadline && signalCount.load() < 2)
        sleepFor (std::chrono::milliseconds (5));

    auto& r = registry();
    std::unique_lock<std::mutex> lock (r.lock);

    if (r.runEnded)
    {
        // The run has printed its own last line and is on its way out;
        // only a second signal or a stall in leaving cuts it short.
        lock.unlock();
        const auto last = Clock::now() + 4 * grace;

        while (Clock::now() < last && signalCount.load() < 2)
            sleepFor (std::chrono::milliseconds (5));

        std::_Exit (interruption::exitStatus());
    }

    // The lock stays taken: nothing creates or moves a temporary file after this.
    juce::String message ("interrupted");
    juce::StringArray targets;

    for (const auto& entry : r.entries)
    {
        entry.temporary.deleteFile();
        targets.addIfNotAlreadyThere (entry.target.getFullPathName());
    }

    for (const auto& target : targets)
        message << "; " << quoted (target) << " was not written";

    printError (message);
    std::_Exit (interruption::exitStatus());
}
} // namespace

namespace interruption
{
void install()
{
    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);
    std::thread (watch).detach();
}

const std::atomic<bool>& flag()
{
    return requested;
}

int exitStatus()
{
    const int signalNumber = firstSignal.load();
    return signalNumber == 0 ? 0 : 128 + signalNumber;
}

void throwIfRequested (const juce::File& output)
{
    if (requested.load())
        throw Failure (exitStatus(), Problem::about (Problem::Code::interrupted, output.getFullPathName()));
}

void runEnds()
{
    std::lock_guard<std::mutex> lock (registry().lock);
    registry().runEnded = true;
}
} // namespace interruption

//==============================================================================
TemporaryOutput::TemporaryOutput (const juce::File& target)
    : temporary (target, juce::TemporaryFile::useHiddenFile)
{
    std::lock_guard<std::mutex> lock (registry().lock);
    registry().entries.push_back ({ temporary.getFile(), target });
}

TemporaryOutput::~TemporaryOutput()
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock (r.lock);
    temporary.deleteTemporaryFile();

    const auto file = temporary.getFile();
    r.entries.erase (std::remove_if (r.entries.begin(), r.entries.end(), [&] (const auto& entry)
                                     { return entry.temporary == file; }),
                     r.entries.end());
}

std::unique_ptr<juce::FileOutputStream> TemporaryOutput::createStream()
{
    std::lock_guard<std::mutex> lock (registry().lock);
    return std::make_unique<juce::FileOutputStream> (temporary.getFile());
}

bool TemporaryOutput::moveOverTarget()
{
    auto& r = registry();
    std::lock_guard<std::mutex> lock (r.lock);

    if (requested.load() || !temporary.overwriteTargetFileWithTemporary())
        return false;

    const auto file = temporary.getFile();
    r.entries.erase (std::remove_if (r.entries.begin(), r.entries.end(), [&] (const auto& entry)
                                     { return entry.temporary == file; }),
                     r.entries.end());
    return true;
}
} // namespace qrender
