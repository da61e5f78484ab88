/*
 * Turns a Problem into the English sentence the command-line tool shows for it. toolText()
 * prepares the file name once, then chooses the wording by the code and fills in the other fields.
 * What those fields mean depends on the code: found is a channel count in one case, and a rate, a
 * byte count or a length in seconds in others. Two small helpers word durations and channel
 * layouts. No state is kept between calls.
 */
#include "Problem.h"

#include "Console.h"
#include "Resampler.h"

namespace qrender
{
namespace
{
// Fixed at three decimals, so 7.5 becomes "7.500 s" and two lengths in one message can be compared
// digit by digit.
juce::String seconds (double value)
{
    return juce::String (value, 3) + " s";
}

// Anything but 1 comes out as "stereo", 0 and 6 included, so it suits only counts already known to
// be 1 or 2.
juce::String channelName (int numChannels)
{
    return numChannels == 1 ? "mono" : "stereo";
}
} // namespace

// A new code needs its own case here that reads the fields as the code's creator filled them;
// without one, the text is just detail, which is empty unless it was set.
juce::String toolText (const Problem& p)
{
    using Code = Problem::Code;
    const auto file = quoted (p.file);
    const auto input = "input " + file;

    // There is no default label, so a compiler that checks switches over enums can report a code
    // left without wording.
    switch (p.code)
    {
        case Code::inputMissing:
            return input + " does not exist";
        case Code::inputIsFolder:
            return input + " is a folder, not an audio file";
        case Code::inputNotRegular:
            return input + " is not a regular file (a device, FIFO or socket)";
        case Code::inputUnopenable:
            return "cannot open " + input + ": " + p.detail;
        case Code::inputNotAudio:
            return "cannot read " + file + ": not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file";
        case Code::inputChannels:
            return input + " has " + juce::String ((int) p.found) + " channels; only mono and stereo files can be rendered";
        case Code::inputSampleRate:
            return input + " has an unusable sample rate (" + juce::String (p.found) + " Hz)";
        case Code::inputNoLength:
            return input + " has no readable length";
        case Code::inputSampleBits:
            return "cannot read " + file + ": its samples have " + juce::String ((int) p.found) + " bits (8, 16, 24 and 32 can be read)";
        case Code::inputNoSoundData:
            return "cannot read " + file + ": the file has no sound data chunk";
        case Code::inputNoSampleLayout:
            return "cannot read " + file + ": its header gives no usable layout of the samples";
        case Code::inputChunkTooLong:
            // The sizes are stored as doubles; the cast prints them as whole numbers, and 64 bits
            // hold chunk sizes above 2147483647. With expected 1000 and found 600 it claims 1000
            // bytes and only 600 follow.
            return input + " is damaged: its " + quoted (p.name) + " chunk claims " + juce::String ((juce::int64) p.expected) + " bytes, and only " + juce::String ((juce::int64) p.found) + " follow it";
        case Code::inputChunkEntries:
            // The two numbers have different units here, entries against bytes, so they can't be
            // compared directly.
            return input + " is damaged: its " + quoted (p.name) + " chunk claims " + juce::String ((juce::int64) p.expected) + " entries in " + juce::String ((juce::int64) p.found) + " bytes";
        case Code::inputFlacSeekTable:
            return input + " is damaged: its FLAC seek table points outside the stream";
        case Code::inputFlacFrame:
            // Both numbers describe the stream's layout, not a wanted and an actual value:
            // expected 2 and found 16 give "stereo 16-bit".
            return input + " is damaged: a FLAC frame does not have the stream's " + channelName ((int) p.expected) + " " + juce::String ((int) p.found) + "-bit layout";
        case Code::inputTruncated:
            // The parentheses around the conditional are needed, as + binds tighter than ?:. The
            // hint is added only when flag is set.
            return input + " is truncated: its header promises " + seconds (p.expected) + ", the file holds " + seconds (p.found) + (p.flag ? " (if it is a recording that was never finished, 'sox --ignore-length' can rewrite its header)" : "");
        case Code::inputOggTruncated:
            return input + " is truncated: its Ogg stream breaks off without its last page; the file holds " + seconds (p.found);
        case Code::inputMp3Damaged:
            return input + " is damaged: its MP3 stream breaks off after " + seconds (p.found) + " and something else follows";
        case Code::inputMp3Truncated:
            return input + " is truncated: its MP3 stream ends inside a frame; the file holds " + seconds (p.found);
        case Code::inputReadFailed:
            return "cannot read " + file + " at sample " + juce::String ((juce::int64) p.found);

        case Code::outputUnknownType:
            // An empty name would leave empty quotes, so a placeholder takes its place.
            return "cannot write " + file + ": unknown output type " + quoted (p.name.isEmpty() ? juce::String ("(no extension)") : p.name) + " (use .wav, .aif, .aiff or .flac)";
        case Code::outputIsFolder:
            return "output " + file + " is a folder";
        case Code::outputFolderMissing:
            return "output folder " + file + " does not exist";
        case Code::outputIsInput:
            return "output " + file + " is the input file itself";
        case Code::outputExists:
            return "output " + file + " already exists (use -y or --overwrite to replace it)";
        case Code::outputNoFloat:
            return "--bits 32f: " + p.name + " files hold 16 or 24-bit samples only; use --bits 16 or 24";
        case Code::outputCannotCreate:
            return "cannot create a file in " + file + ": " + p.detail;
        case Code::outputWriteFailed:
            return "cannot write " + file + " (disk full or removed?)";
        case Code::outputMoveFailed:
            return "cannot move the rendered file to " + file;
        case Code::outputWriterFailed:
            return "cannot start a " + p.name + " writer for " + juce::String (p.expected) + " Hz, " + juce::String ((int) p.found) + " bits";

        case Code::plotWriteFailed:
            return "cannot write the loudness plot " + file;

        case Code::rateUnavailable:
            return "--rate is not available in this build (it has no libsoxr)";
        case Code::rateOutOfRange:
            // The limits come from the Resampler's own constants, so the message follows if they
            // change.
            return "--rate: " + quoted (formatNumber (p.found)) + " is not a sample rate the resampler takes (a whole number of Hz from " + juce::String (Resampler::lowestRate, 0) + " to " + juce::String (Resampler::highestRate, 0) + ")";
        case Code::rateRefused:
            // found is the output rate and appears twice, as the option's value and as the
            // conversion's target; expected is the input rate.
            return "--rate " + juce::String (p.found, 0) + ": the resampler refuses " + juce::String (p.expected, 0) + " Hz to " + juce::String (p.found, 0) + " Hz (" + p.detail + ")";

        case Code::stateBlockInvalid:
            return "state " + file + " is not a QUELARA state block";
        case Code::targetNotANumber:
            return "--target-lufs: " + quoted (formatNumber (p.found)) + " is not a number";

        case Code::interrupted:
            return "interrupted; " + file + " was not written";

        case Code::commandLine:
        case Code::internal:
            return p.detail;
    }

    // Reached only if code holds a value outside the enumerators, since every case above returns;
    // it also keeps the function from ending without a value.
    return p.detail;
}
} // namespace qrender
