/*
 * Runs FilePlayer::check on one long-lived worker thread and hands the outcome back on the message
 * thread. A request is left under the lock, the worker checks it with the lock released, and an
 * async update delivers the stored result. Each start or cancel raises the generation, so an
 * outcome carrying an older number is dropped, and sets the old request's flag so that its check
 * can stop early.
 */
#include "FileOpener.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>

namespace qapp
{
struct FileOpener::Impl : private juce::AsyncUpdater
{
    Impl()
    {
        // Started in the constructor's body, when the members that run() uses already exist.
        worker = std::thread ([this]
                              { run(); });
    }

    ~Impl() override
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            quitting = true;
            cancelled->store (true);
        }

        wakeUp.notify_all();
        worker.join();
        // Comes after the join, since until then the worker could still trigger another update.
        cancelPendingUpdate();
    }

    //==============================================================================
    // Message thread.

    void start (const juce::File& file, Done doneToCall)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            cancelled->store (true);
            // A new flag instead of clearing the old one, which would bring the cancelled check
            // back to life; the worker still holds the old flag.
            cancelled = std::make_shared<std::atomic<bool>> (false);
            // Replaces a request the worker has not taken up yet, so only the latest is checked.
            requested = file;
            hasRequest = true;
            result.reset();
            ++generation;
        }

        checking = true;
        checkedFile = file;
        done = std::move (doneToCall);
        wakeUp.notify_all();
    }

    void cancel()
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            cancelled->store (true);
            hasRequest = false;
            result.reset();
            // Also outdates a check that is just finishing and no longer looks at its flag.
            ++generation;
        }

        checking = false;
        done = nullptr;
    }

    void handleAsyncUpdate() override
    {
        std::optional<Result> finished;

        {
            std::lock_guard<std::mutex> guard (lock);

            // After two starts the generation is 2, so a result tagged 1 is discarded and the
            // second request stays pending.
            if (result.has_value() && result->generation == generation)
                finished = std::move (result);

            result.reset();
        }

        if (!finished.has_value())
            return;

        // The state is cleared before the call, and the lock is already released, so the callback
        // may itself call start() without a deadlock or losing its new callback.
        checking = false;
        auto callback = std::move (done);
        done = nullptr;

        if (callback)
            callback (std::move (finished->checked), finished->problem);
    }

    bool checking = false;
    juce::File checkedFile;
    Done done;

    //==============================================================================
    // Worker thread.

    void run()
    {
        for (;;)
        {
            juce::File file;
            std::shared_ptr<std::atomic<bool>> flag;
            std::uint64_t forGeneration = 0;

            {
                std::unique_lock<std::mutex> guard (lock);
                // The condition also covers a request made before the wait began, and spurious
                // wake-ups.
                wakeUp.wait (guard, [this]
                             { return quitting || hasRequest; });

                if (quitting)
                    return;

                file = requested;
                flag = cancelled;
                forGeneration = generation;
                hasRequest = false;
            }

            Result checkedResult;
            checkedResult.generation = forGeneration;
            // Runs without the lock, so start() and cancel() do not wait for a long check.
            checkedResult.checked = FilePlayer::check (file, *flag, checkedResult.problem);

            if (flag->load())
                continue; // a newer request, a cancel or the end: nobody waits for this one

            {
                std::lock_guard<std::mutex> guard (lock);

                // Catches a start or cancel that came between the flag test and taking the lock.
                if (forGeneration != generation)
                    continue;

                result = std::move (checkedResult);
            }

            triggerAsyncUpdate();
        }
    }

    struct Result
    {
        std::uint64_t generation = 0;
        FilePlayer::Checked checked;
        juce::String problem;
    };

    std::mutex lock;
    std::condition_variable wakeUp;
    bool quitting = false;
    bool hasRequest = false;
    juce::File requested;
    std::uint64_t generation = 0;
    // Shared, so the worker's copy stays valid when start() puts a new flag here.
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>> (false);
    std::optional<Result> result;
    std::thread worker;
};

FileOpener::FileOpener()
    : impl (std::make_unique<Impl>())
{
}

// Defined here because deleting Impl needs its complete type.
FileOpener::~FileOpener() = default;

void FileOpener::start (const juce::File& file, Done done) { impl->start (file, std::move (done)); }

void FileOpener::cancel() { impl->cancel(); }

bool FileOpener::isChecking() const { return impl->checking; }

juce::File FileOpener::getFile() const { return impl->checking ? impl->checkedFile : juce::File(); }
} // namespace qapp
