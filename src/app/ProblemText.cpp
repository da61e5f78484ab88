/*
 * Turns a render problem into one line of text for the user, chosen by its code and filled in from
 * its file, name, detail and numbers. The two public functions hand codes to each other:
 * describeForApp() puts the file's name around the reason for an input problem, and
 * reasonForOpening() passes on whatever is not an input problem. This ends only because each input
 * code is answered in reasonForOpening() and the others in describeForApp(). A new code has to
 * keep to that split, or the two would call each other without end.
 */
#include "app/ProblemText.h"

#include "Console.h"
#include "Resampler.h"

namespace qapp
{
namespace
{
juce::String nameOf (const juce::String& path)
{
    // A relative path is resolved against the working directory, since juce::File wants an
    // absolute one; an absolute path is taken as it is. Both "/music/a.wav" and "a.wav" give
    // 'a.wav', quotes included.
    return "'" + juce::File::getCurrentWorkingDirectory().getChildFile (path).getFileName() + "'";
}

juce::String seconds (double value)
{
    // Three decimals at all times: 2.5 becomes "2.500 s".
    return juce::String (value, 3) + " s";
}

juce::String wholeNumber (double value)
{
    // The problem carries its numbers as doubles. The cast drops the fraction, so 6.0 reads "6",
    // and 64 bits leave room for large byte counts.
    return juce::String ((juce::int64) value);
}
} // namespace

// Gives a clause without the file's name, so that the caller can put its own opening before it.
juce::String reasonForOpening (const qrender::Problem& p)
{
    using Code = qrender::Problem::Code;

    // There is no default case, so a compiler with that warning on points out a code that is not
    // listed.
    switch (p.code)
    {
        case Code::inputMissing:
            return "the file does not exist";
        case Code::inputIsFolder:
            return "it is a folder, not an audio file";
        case Code::inputNotRegular:
            return "it is not a regular file";
        case Code::inputUnopenable:
            return "it cannot be read: " + p.detail;
        case Code::inputNotAudio:
            return "not an audio file QUELARA can read (WAV, AIFF, FLAC, Ogg Vorbis or MP3)";
        case Code::inputChannels:
            return "it has " + wholeNumber (p.found) + " channels; only mono and stereo files can be played";
        case Code::inputSampleRate:
            return "it has an unusable sample rate (" + qrender::formatNumber (p.found) + " Hz)";
        case Code::inputNoLength:
            return "it has no readable length";
        case Code::inputSampleBits:
            return "its samples have " + wholeNumber (p.found) + " bits (8, 16, 24 and 32 can be read)";
        case Code::inputNoSoundData:
            return "it is damaged: it has no sound data chunk";
        case Code::inputNoSampleLayout:
            return "it is damaged: its header gives no usable layout of the samples";
        case Code::inputChunkTooLong:
            // Here both numbers are bytes: expected is what the chunk claims and found is what
            // follows it. With 5000 and 1200 the text says it claims 5000 bytes, and only 1200
            // follow.
            return "it is damaged: its '" + p.name + "' chunk claims " + wholeNumber (p.expected) + " bytes, and only " + wholeNumber (p.found) + " follow it";
        case Code::inputChunkEntries:
            // The units differ here: expected counts entries, while found is the size in bytes
            // that should hold them.
            return "it is damaged: its '" + p.name + "' chunk claims " + wholeNumber (p.expected) + " entries in " + wholeNumber (p.found) + " bytes";
        case Code::inputFlacSeekTable:
            return "it is damaged: its FLAC seek table points outside the stream";
        case Code::inputFlacFrame:
            return "it is damaged: a FLAC frame does not match the rest of the stream";
        case Code::inputTruncated:
            // Both values are seconds: 10 and 7.25 read "promises 10.000 s, the file holds 7.250
            // s".
            return "it is truncated: its header promises " + seconds (p.expected) + ", the file holds " + seconds (p.found);
        case Code::inputOggTruncated:
            return "it is truncated: its Ogg stream breaks off without its last page";
        case Code::inputMp3Damaged:
            return "it is damaged: its MP3 stream breaks off after " + seconds (p.found);
        case Code::inputMp3Truncated:
            return "it is truncated: its MP3 stream ends inside a frame";
        case Code::inputReadFailed:
            return "it could not be read at sample " + wholeNumber (p.found);

        // Not problems of an input file. They are listed one by one and leave the switch for
        // describeForApp(), which has their texts.
        case Code::outputUnknownType:
        case Code::outputIsFolder:
        case Code::outputFolderMissing:
        case Code::outputIsInput:
        case Code::outputExists:
        case Code::outputNoFloat:
        case Code::outputCannotCreate:
        case Code::outputWriteFailed:
        case Code::outputMoveFailed:
        case Code::outputWriterFailed:
        case Code::plotWriteFailed:
        case Code::rateUnavailable:
        case Code::rateOutOfRange:
        case Code::rateRefused:
        case Code::stateBlockInvalid:
        case Code::targetNotANumber:
        case Code::interrupted:
        case Code::commandLine:
        case Code::internal:
            break;
    }

    return describeForApp (p);
}

juce::String describeForApp (const qrender::Problem& p)
{
    using Code = qrender::Problem::Code;
    // Worked out before the switch for every code, though only some of the texts use it.
    const auto name = nameOf (p.file);

    switch (p.code)
    {
        // The reason follows the name, for example: the input 'a.wav' cannot be used: the file
        // does not exist.
        case Code::inputMissing:
        case Code::inputIsFolder:
        case Code::inputNotRegular:
        case Code::inputUnopenable:
        case Code::inputNotAudio:
        case Code::inputChannels:
        case Code::inputSampleRate:
        case Code::inputNoLength:
        case Code::inputSampleBits:
        case Code::inputNoSoundData:
        case Code::inputNoSampleLayout:
        case Code::inputChunkTooLong:
        case Code::inputChunkEntries:
        case Code::inputFlacSeekTable:
        case Code::inputFlacFrame:
        case Code::inputTruncated:
        case Code::inputOggTruncated:
        case Code::inputMp3Damaged:
        case Code::inputMp3Truncated:
        case Code::inputReadFailed:
            return "the input " + name + " cannot be used: " + reasonForOpening (p);

        case Code::outputUnknownType:
            // With an empty name there is no type to quote, and the sentence ends after the list.
            return "the master must be a .wav, .aif, .aiff or .flac file" + (p.name.isEmpty() ? juce::String() : ", not " + p.name);
        case Code::outputIsFolder:
            return name + " is a folder; give the master a file name";
        case Code::outputFolderMissing:
            // Shows the path as given, because the last part alone would not tell which folder is
            // meant.
            return "the folder '" + p.file + "' does not exist";
        case Code::outputIsInput:
            return "the master would replace its own input file " + name + "; choose another name";
        case Code::outputExists:
            return name + " already exists";
        case Code::outputNoFloat:
            return p.name + " files hold 16 or 24-bit samples only; choose 16 or 24-bit, or a WAV file for 32-bit float";
        case Code::outputCannotCreate:
            return "no file can be made in '" + p.file + "': " + p.detail;
        case Code::outputWriteFailed:
            return "writing into '" + p.file + "' failed (disk full or removed?)";
        case Code::outputMoveFailed:
            return "the finished master could not be moved to " + name;
        case Code::outputWriterFailed:
            // For this code expected is the sample rate and found the sample size in bits.
            return "a " + p.name + " cannot be written at " + qrender::formatNumber (p.expected) + " Hz with " + wholeNumber (p.found) + "-bit samples";

        case Code::plotWriteFailed:
            return "the loudness plot " + name + " could not be written";

        case Code::rateUnavailable:
            return "this build cannot change the sample rate (it has no resampler); export at the input's rate";
        case Code::rateOutOfRange:
            // The limits come from the resampler's own constants, so the text follows when they
            // change.
            return qrender::formatNumber (p.found) + " Hz is not a sample rate the export writes (a whole number of Hz from " + juce::String (qrender::Resampler::lowestRate, 0) + " to " + juce::String (qrender::Resampler::highestRate, 0) + ")";
        case Code::rateRefused:
            // Expected is the rate converted from, found the rate converted to.
            return "the resampler cannot convert " + qrender::formatNumber (p.expected) + " Hz to " + qrender::formatNumber (p.found) + " Hz (" + p.detail + ")";

        case Code::stateBlockInvalid:
            return "the current setting cannot be read back: it is not a QUELARA state block";
        case Code::targetNotANumber:
            return "the target loudness is not a number";
        case Code::interrupted:
            return "stopped; " + name + " was not written";
        case Code::commandLine:
            return p.detail;
        case Code::internal:
            return "something went wrong inside the render: " + p.detail;
    }

    // Reached only by a value that none of the cases lists; the detail is then all there is to
    // show.
    return p.detail;
}
} // namespace qapp
