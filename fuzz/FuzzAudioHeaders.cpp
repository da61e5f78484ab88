// The render tool's input on a file with arbitrary contents: the framework's
// WAV, AIFF, FLAC and Ogg Vorbis readers and the tool's own checks of what
// the file holds (sample data against the file size, a libFLAC decode of
// every frame, the last Ogg page). A bad file ends in a Failure (the tool's
// exit path); nothing may crash or hang, and a file that passes is read from
// its start as the tool reads it.
//
// The first byte of an input picks the file's extension, and so the reader
// that is tried; the rest is the file.

#include "FuzzSupport.h"

#include "Console.h"
#include "InputFile.h"

#include <atomic>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    static const char* const names[] = { "input.wav", "input.aiff", "input.flac", "input.ogg" };
    const auto file = qfuzz::scratchFolder().getChildFile (names[data[0] % 4]);

    if (!file.replaceWithData (data + 1, size - 1))
        return 0;

    static const std::atomic<bool> notCancelled{ false };

    try
    {
        qrender::InputFile input;
        input.open (file.getFullPathName(), notCancelled);
        input.describe();

        // The tool reads a file from its start, block after block; the
        // framework's FLAC reader seeks only when a read jumps, which the
        // tool never does. Long files are read up to a bound.
        constexpr int blockSize = 4096;
        const auto end = juce::jmin (input.length, (juce::int64) 256 * blockSize);
        juce::AudioBuffer<float> block (input.numChannels, blockSize);

        for (juce::int64 at = 0; at < end; at += blockSize)
            if (!input.reader->read (&block, 0, (int) juce::jmin ((juce::int64) blockSize, end - at), at, true, true))
                return 0;
    }
    catch (const qrender::Failure&)
    {
    }

    return 0;
}
