#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace qrender
{
/** Ctrl-C (SIGINT) and SIGTERM.

    A signal sets a flag that every phase of a run polls (between phases, and
    per chunk while rendering), so the run ends through its own error path:
    its temporary files are removed, an existing OUTPUT stays as it was, and
    the status is 128 + the signal number (130 for Ctrl-C, 143 for SIGTERM).

    A run that cannot poll (a wait inside the system, a long call into a
    library) is cut short by a watcher thread: when the process is still
    running half a second after the signal, or at a second signal, the
    watcher removes every temporary file that is still registered, prints
    the same message and ends the process with that status. Any number of
    renders can share the flag and register their files. */
namespace interruption
{
/** Installs the signal handlers and starts the watcher; once, at the start. */
void install();

/** Set by the first signal. */
const std::atomic<bool>& flag();

/** 128 + the number of the first signal, or 0 before any. */
int exitStatus();

/** Throws the Failure that ends an interrupted run, naming the output it
    has not written. */
void throwIfRequested (const juce::File& output);

/** Tells the watcher that the run ends by itself now (with its own message),
    so that a signal arriving meanwhile does not cut it short. */
void runEnds();
} // namespace interruption

/** A temporary file beside a target, registered so that a forced exit
    removes it. Creating the file and moving it over the target happen under
    the lock the watcher takes, so the file is always either removed or in
    place, never left behind. */
class TemporaryOutput
{
public:
    explicit TemporaryOutput (const juce::File& target);
    ~TemporaryOutput();

    /** Creates the file and opens it for writing; nullptr if it cannot be created. */
    std::unique_ptr<juce::FileOutputStream> createStream();

    /** Moves the file over the target, unless a signal came first; false if
        it was not moved. */
    bool moveOverTarget();

    const juce::File& getFile() const { return temporary.getFile(); }
    const juce::File& getTarget() const { return temporary.getTargetFile(); }

private:
    juce::TemporaryFile temporary;

    JUCE_DECLARE_NON_COPYABLE (TemporaryOutput)
};
} // namespace qrender
