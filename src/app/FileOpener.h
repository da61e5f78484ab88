#pragma once

#include "app/FilePlayer.h"

#include <functional>
#include <memory>

namespace qapp
{
/** Checks files for the player on a thread of its own, so that the window
    stays responsive while a long file is checked (a FLAC file is decoded
    whole). One check at a time: starting another cancels the one running,
    whose result is then never delivered.

    Message thread: everything, and the DONE callbacks. */
class FileOpener
{
public:
    /** Called on the message thread with the checked file, or with null and
        the reason it cannot be played. */
    using Done = std::function<void (FilePlayer::Checked checked, const juce::String& problem)>;

    FileOpener();
    ~FileOpener(); // cancels a check in progress and waits for the thread

    /** Checks FILE, then calls DONE; cancels an earlier check. */
    void start (const juce::File& file, Done done);

    /** Cancels the check in progress; its DONE is not called. */
    void cancel();

    /** True from start() until DONE has been called or the check cancelled. */
    bool isChecking() const;

    /** The file being checked, while isChecking(). */
    juce::File getFile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (FileOpener)
};
} // namespace qapp
