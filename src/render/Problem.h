#pragma once

#include <juce_core/juce_core.h>

namespace qrender
{
/** Why a render cannot go on, as data: what kind of problem it is and the
    facts its wording needs. The command-line tool words a problem with
    toolText(); the application words the same codes in its own terms. The
    words are made from the fields, never the other way round. */
struct Problem
{
    enum class Code
    {
        // The input file; `file` is its path as given.
        inputMissing,
        inputIsFolder,
        inputNotRegular,
        inputUnopenable,     // detail: the system's reason
        inputNotAudio,       // no reader takes it
        inputChannels,       // found: its number of channels
        inputSampleRate,     // found: its rate in Hz
        inputNoLength,       // the reader gives no length
        inputSampleBits,     // found: bits per sample the readers do not convert
        inputNoSoundData,    // an AIFF file without its sound data chunk
        inputNoSampleLayout, // the header gives no usable layout of the samples
        inputChunkTooLong,   // name: the chunk; expected: the bytes it claims; found: the bytes after its header
        inputChunkEntries,   // name: the chunk; expected: the entries it claims; found: its length in bytes
        inputFlacSeekTable,  // a FLAC seek table that points outside the stream
        inputFlacFrame,      // a FLAC frame without the stream's layout; expected: channels; found: bits
        inputTruncated,      // expected: the seconds the header promises; found: the seconds held; flag: a WAV header
        inputOggTruncated,   // found: the seconds the file holds
        inputMp3Damaged,     // an MP3 stream the decoder cannot read through; found: the seconds it can read
        inputMp3Truncated,   // an MP3 stream that ends inside a frame; found: the seconds the file holds
        inputReadFailed,     // found: the sample where reading failed

        // The output file; `file` is its path as given.
        outputUnknownType, // name: its extension, empty without one
        outputIsFolder,
        outputFolderMissing, // file: the folder
        outputIsInput,
        outputExists,
        outputNoFloat,      // name: the format (WAV, AIFF, FLAC)
        outputCannotCreate, // file: the folder; detail: the system's reason
        outputWriteFailed,  // file: the folder
        outputMoveFailed,
        outputWriterFailed, // name: the format; expected: the rate; found: the bits
        plotWriteFailed,    // file: the loudness plot

        // The output rate.
        rateUnavailable, // this build has no resampler
        rateOutOfRange,  // found: the rate asked for
        rateRefused,     // expected: the input rate; found: the output rate; detail: the resampler's reason

        // The setting and the loudness target.
        stateBlockInvalid, // file: the state's name
        targetNotANumber,

        interrupted, // file: the output that was not written

        // Problems only the command line meets (its own options and files),
        // worded where they arise: detail holds the words.
        commandLine,
        // Something went wrong inside; detail says what.
        internal
    };

    Code code = Code::internal;
    juce::String file;
    juce::String name;
    double expected = 0.0;
    double found = 0.0;
    bool flag = false;
    juce::String detail;

    static Problem about (Code code, const juce::String& file)
    {
        Problem problem;
        problem.code = code;
        problem.file = file;
        return problem;
    }
};

/** The problem as the command-line tool words it: one line, without the
    "quelara-render: error: " in front. */
juce::String toolText (const Problem& problem);
} // namespace qrender
