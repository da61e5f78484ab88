#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace qrender
{
/** The input file, opened and checked. */
struct InputFile
{
    juce::File file;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    int numChannels = 0;
    double sampleRate = 0.0;
    juce::int64 length = 0;

    /** Opens INPUT; throws a Failure naming the problem. Only a regular file
        is opened, and a file that holds less audio than its header promises
        is refused (the framework's readers would fill the rest with silence).
        Returns early, without a Failure, once `cancelled` is set; the caller
        checks it. */
    void open (const juce::String& path, const std::atomic<bool>& cancelled);

    juce::String describe() const;
};
} // namespace qrender
