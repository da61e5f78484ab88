/*
 * Classifies paths through the file system's status query and reads small files into memory.
 * readSettingFile runs checkSettingFile, which builds on kindOfFile, so only a regular file within
 * the limit gets opened. Failures come back as enum values.
 */
#include "core/FileChecks.h"

#include <filesystem>

FileKind kindOfFile (const juce::File& file)
{
    if (file == juce::File())
        return FileKind::missing;

#if JUCE_WINDOWS
    const std::filesystem::path path (file.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path path (file.getFullPathName().toStdString());
#endif

    // Given an error_code, status() does not throw; a failed query that yields type none counts as
    // missing below.
    std::error_code error;
    const auto status = std::filesystem::status (path, error);

    const auto type = status.type();

    if (type == std::filesystem::file_type::regular)
        return FileKind::regular;

    if (type == std::filesystem::file_type::directory)
        return FileKind::folder;

    if (type == std::filesystem::file_type::none || type == std::filesystem::file_type::not_found)
        return FileKind::missing;

    return FileKind::other;
}

SettingFileStatus checkSettingFile (const juce::File& file)
{
    switch (kindOfFile (file))
    {
        case FileKind::missing:
            return SettingFileStatus::missing;
        case FileKind::folder:
            return SettingFileStatus::folder;
        case FileKind::other:
            return SettingFileStatus::notRegular;
        case FileKind::regular:
            break;
    }

    return file.getSize() > maxSettingFileBytes ? SettingFileStatus::tooLarge : SettingFileStatus::ok;
}

SettingFileStatus readSettingFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    // readIntoMemoryBlock appends, so old contents must go first; the early returns then leave the
    // block empty too.
    bytes.reset();
    const auto status = checkSettingFile (file);

    if (status != SettingFileStatus::ok)
        return status;

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return SettingFileStatus::unreadable;

    // Asking for one byte over the limit tells a file of exactly 1048576 bytes, which is accepted,
    // from a longer one.
    if (in.readIntoMemoryBlock (bytes, (ssize_t) maxSettingFileBytes + 1) > (size_t) maxSettingFileBytes)
    {
        bytes.reset();
        return SettingFileStatus::tooLarge;
    }

    return SettingFileStatus::ok;
}
