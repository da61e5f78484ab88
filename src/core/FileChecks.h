#pragma once

#include <juce_core/juce_core.h>

/** What a path names, found without opening it: opening a FIFO waits for a
    writer that may never come, and a device can deliver bytes without end.
    Links are followed. */
enum class FileKind
{
    missing,
    folder,
    regular,
    other // a device, FIFO or socket
};

FileKind kindOfFile (const juce::File& file);

/** Preset and state files hold a few kilobytes; larger ones are not read. */
constexpr juce::int64 maxSettingFileBytes = 1024 * 1024;

/** Whether a preset or state file can be read, and if not, why. */
enum class SettingFileStatus
{
    ok,
    missing,
    folder,
    notRegular,
    tooLarge,
    unreadable
};

/** The checks made before a preset or state file is opened: a regular file
    of at most maxSettingFileBytes. */
SettingFileStatus checkSettingFile (const juce::File& file);

/** Reads a whole preset or state file after checkSettingFile; a file that
    grows past the limit while it is read is refused too. */
SettingFileStatus readSettingFile (const juce::File& file, juce::MemoryBlock& bytes);
