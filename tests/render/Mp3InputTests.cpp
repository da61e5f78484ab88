// MP3 input, through the framework's decoder: files encoded here with LAME
// are read at their rate, channels, level and length as the decoder gives
// them (the encoder's delay of 1105 samples in front); truncated, damaged
// and random files are refused with one line.

#include "RenderToolSupport.h"

#include "InputFile.h"
#include "Mp3Check.h"

#include <cmath>

using namespace rendertest;

namespace
{
/** LAME's delay: its encoder's 576 samples and the decoder's 529. */
constexpr int lameDelay = 1105;

// Gives an empty File when neither path exists; the fixtures compare with that to skip their
// tests.
juce::File lameExecutable()
{
    for (const auto* path : { "/usr/bin/lame", "/usr/local/bin/lame" })
        if (juce::File (path).existsAsFile())
            return juce::File (path);

    return {};
}

/** Encodes a WAV with LAME; false when it fails. */
bool encode (const juce::File& wav, const juce::File& mp3, const juce::StringArray& options)
{
    // The arguments are passed as a list and not as one command line, so a path with spaces needs
    // no quoting.
    juce::StringArray command{ lameExecutable().getFullPathName(), "--quiet" };
    command.addArray (options);
    command.add (wav.getFullPathName());
    command.add (mp3.getFullPathName());

    juce::ChildProcess lame;
    // The order matters: the exit code counts only once the process has ended, and a run of more
    // than 60 s is a failure.
    return lame.start (command) && lame.waitForProcessToFinish (60000) && lame.getExitCode() == 0 && mp3.existsAsFile();
}

// Together 3.0 s. The refusal texts further down rest on it: "promises 3.0" for the whole file and
// "1." for about half of it.
constexpr double silentSeconds = 0.5, toneSeconds = 2.5;
constexpr float amplitude = 0.5f;

/** Half a second of silence, then a 1 kHz tone. */
juce::AudioBuffer<float> source (int numChannels, double rate)
{
    // At 44.1 kHz this is 22050 silent samples out of 132300.
    const int silent = (int) (silentSeconds * rate);
    const int length = silent + (int) (toneSeconds * rate);
    juce::AudioBuffer<float> audio (numChannels, length);
    audio.clear();

    // The phase counts from the end of the silence, so the tone starts at zero and rises at once,
    // alike in every channel. The search for its onset depends on that.
    for (int i = silent; i < length; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            audio.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (i - silent) / rate));

    return audio;
}

struct Mp3Case
{
    const char* name;
    double rate;
    int channels;
    juce::StringArray lameOptions;
    int samplesPerFrame; // 1152 for MPEG-1, 576 for MPEG-2 Layer III
};

// Makes GoogleTest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo (const Mp3Case& c, std::ostream* os) { *os << c.name; }

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation.
const Mp3Case mp3Cases[] = {
    { "Stereo44k1Cbr192", 44100.0, 2, { "-b", "192" }, 1152 },
    { "Mono48kVbr", 48000.0, 1, { "-V", "2" }, 1152 },
    { "Stereo22k05Mpeg2", 22050.0, 2, { "-b", "64" }, 576 },
    { "Stereo32kWithoutVbrTag", 32000.0, 2, { "-t", "-b", "128" }, 1152 },
};

class Mp3Input : public RenderToolTest, public ::testing::WithParamInterface<Mp3Case>
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first. A skip in SetUp keeps the test body from running, so
        // no test tries to encode without LAME.
        RenderToolTest::SetUp();

        if (lameExecutable() == juce::File())
            GTEST_SKIP() << "LAME is not installed (scripts/setup installs it)";
    }
};
} // namespace

// Looks at one encoded file in three ways that must agree: the walk over its frames, the opened
// input, and the audio that the tool renders from it.
TEST_P (Mp3Input, IsReadAtItsRateLengthAndLevel)
{
    const auto& c = GetParam();
    const auto wav = work.getChildFile ("source.wav");
    const auto mp3 = work.getChildFile ("in.mp3");
    const auto original = source (c.channels, c.rate);
    writeAudio (wav, original, c.rate, 16);
    ASSERT_TRUE (encode (wav, mp3, c.lameOptions));

    // What the input check finds: every frame whole, and the decoder's length
    // counted from them.
    const auto frames = qrender::walkMp3Frames (mp3);
    EXPECT_EQ (frames.verdict, qrender::Mp3Frames::Verdict::whole);
    EXPECT_EQ (frames.samplesPerFrame, c.samplesPerFrame);
    // The number of frames is promised by the VBR tag, which "-t" tells LAME to leave out.
    EXPECT_EQ (frames.framesPromised.has_value(), !c.lameOptions.contains ("-t"));

    qrender::InputFile input;
    const std::atomic<bool> notCancelled{ false };
    input.open (mp3.getFullPathName(), notCancelled);
    EXPECT_EQ (input.sampleRate, c.rate);
    EXPECT_EQ (input.numChannels, c.channels);
    EXPECT_EQ (input.length, frames.frames * c.samplesPerFrame);
    // The decoder gives whole frames, so the length is a range. In the 44.1 kHz case the source
    // and the delay make 133405 samples, and up to two frames of padding make 135709: 116 or 117
    // frames of 1152 fit.
    EXPECT_GE (input.length, original.getNumSamples() + lameDelay);
    EXPECT_LE (input.length, original.getNumSamples() + lameDelay + 2 * c.samplesPerFrame);

    // Rendered bypassed: the decoded audio, as long as the decoder says.
    const auto result = run ({ "-q", "--set", "bypass=on", "--set", "match=off", "--bits", "32f", "in.mp3", "out.wav" });
    // ASSERT, because everything after this reads out.wav.
    ASSERT_EQ (result.status, 0) << result.err;
    const auto decoded = readAudio (work.getChildFile ("out.wav"));
    EXPECT_EQ (decoded.sampleRate, c.rate);
    EXPECT_EQ (decoded.audio.getNumChannels(), c.channels);
    EXPECT_EQ ((juce::int64) decoded.audio.getNumSamples(), input.length);

    // The tone starts the encoder's delay late ...
    const int silent = (int) (silentSeconds * c.rate);
    // Stays -1 when no sample passes the threshold, and then the check below fails. The threshold
    // is a tenth of the amplitude, which a 1 kHz tone starting at zero passes within a sample or
    // so; hence the tolerance of only 3.
    int onset = -1;

    for (int i = 0; i < decoded.audio.getNumSamples() && onset < 0; ++i)
        if (std::abs (decoded.audio.getSample (0, i)) > 0.05f)
            onset = i;

    EXPECT_NEAR (onset - silent, lameDelay, 3);

    // ... at its level (LAME itself loses up to half a decibel of a 1 kHz
    // tone at 64 kbit/s and at 32 kHz; its own decoder reads the same).
    const int from = onset + (int) (0.5 * c.rate), count = (int) (1.5 * c.rate);
    const double rms = decoded.audio.getRMSLevel (0, from, count);
    // A sine of amplitude 0.5 has an RMS of 0.354, or about -9.0 dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (rms), juce::Decibels::gainToDecibels (amplitude / std::sqrt (2.0)), 0.6);
}

// The player jumps (a loop, a new play position): a read that jumps gives the
// samples a read from the start gives there.
TEST_P (Mp3Input, ReadsThatJumpGiveTheSamplesOfAReadThrough)
{
    const auto& c = GetParam();
    const auto wav = work.getChildFile ("source.wav");
    const auto mp3 = work.getChildFile ("in.mp3");
    writeAudio (wav, makeMusic (c.channels, c.rate, 3.0, 0.4f), c.rate, 16);
    ASSERT_TRUE (encode (wav, mp3, c.lameOptions));

    const std::atomic<bool> notCancelled{ false };
    qrender::InputFile through;
    through.open (mp3.getFullPathName(), notCancelled);
    juce::AudioBuffer<float> whole (c.channels, (int) through.length);
    // One read from the first sample to the last, which serves as the reference for the jumps.
    ASSERT_TRUE (through.reader->read (&whole, 0, (int) through.length, 0, true, true));

    // A second input with its own reader, so that its position comes only from the jumps below.
    qrender::InputFile jumping;
    jumping.open (mp3.getFullPathName(), notCancelled);
    const int count = 3000;
    juce::AudioBuffer<float> part (c.channels, count);

    // Far forward, back, forward again and back to the very start, so both directions are covered.
    // The latest read ends well inside the 3 s, even at 22.05 kHz, where it stops at sample 51510
    // of more than 66150.
    for (const auto start : { (juce::int64) (2.2 * c.rate), (juce::int64) (0.7 * c.rate), (juce::int64) (1.9 * c.rate), (juce::int64) 0 })
    {
        SCOPED_TRACE (start);
        ASSERT_TRUE (jumping.reader->read (&part, 0, count, start, true, true));
        float largest = 0.0f;

        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < count; ++i)
                largest = juce::jmax (largest, std::abs (part.getSample (ch, i) - whole.getSample (ch, (int) start + i)));

        // About -80 dB of full scale. This allows for rounding, while a read that is off by some
        // samples would differ by far more.
        EXPECT_LT (largest, 1.0e-4f);
    }
}

INSTANTIATE_TEST_SUITE_P (Table, Mp3Input, ::testing::ValuesIn (mp3Cases),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
// One way to spoil a good file and the words that the tool must answer with.
struct BadMp3
{
    const char* name;
    std::function<void (const juce::File& mp3, const juce::File& noTag)> damage; // makes in.mp3 out of the two
    // Only has to occur somewhere in the message. Several texts stop after the decimal point or
    // the first decimal, so the exact duration is left open.
    const char* says;
};

void PrintTo (const BadMp3& c, std::ostream* os) { *os << c.name; }

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // EXPECT, because ASSERT returns without a value and can only be used in a function returning
    // void. The damage functions below do return void and use ASSERT.
    EXPECT_TRUE (file.loadFileAsData (bytes));
    return bytes;
}

// The fixed seed gives the same bytes in every run, so a failure can be repeated.
juce::MemoryBlock randomBytes (size_t count, juce::int64 seed)
{
    juce::MemoryBlock bytes (count);
    juce::Random random (seed);

    for (size_t i = 0; i < count; ++i)
        static_cast<juce::uint8*> (bytes.getData())[i] = (juce::uint8) random.nextInt (256);

    return bytes;
}

const BadMp3 badMp3s[] = {
    { "CutWithVbrTag", [] (const juce::File& mp3, const juce::File&)
      {
          // Keeps the first 60 per cent. The tag at the front survives and still promises the full
          // length, which is how the cut is noticed.
          const auto bytes = bytesOf (mp3);
          ASSERT_TRUE (mp3.replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10));
      },
      "input 'in.mp3' is truncated: its header promises 3.0" },
    { "CutInsideAFrameWithoutVbrTag", [] (const juce::File& mp3, const juce::File& noTag)
      {
          // Starts from the file without a tag, so no promised length can give the cut away; only
          // the unfinished last frame does.
          const auto bytes = bytesOf (noTag);
          ASSERT_TRUE (mp3.replaceWithData (bytes.getData(), bytes.getSize() / 2 + 7));
      },
      "input 'in.mp3' is truncated: its MP3 stream ends inside a frame; the file holds 1." },
    { "RandomBytes", [] (const juce::File& mp3, const juce::File&)
      {
          const auto bytes = randomBytes (30000, 11);
          ASSERT_TRUE (mp3.replaceWithData (bytes.getData(), bytes.getSize()));
      },
      "cannot read 'in.mp3': not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
    { "TextNamedMp3", [] (const juce::File& mp3, const juce::File&)
      { ASSERT_TRUE (mp3.replaceWithText ("ID3 and then nothing at all")); },
      "cannot read 'in.mp3': not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
    { "RandomBytesInTheMiddle", [] (const juce::File& mp3, const juce::File&)
      {
          const auto bytes = bytesOf (mp3);
          // The foreign bytes go between the two halves and nothing of the stream is removed, so
          // good frames follow the damage as well.
          juce::MemoryBlock damaged (bytes.getData(), bytes.getSize() / 2);
          damaged.append (randomBytes (5000, 12).getData(), 5000);
          // Taking the half from the full size keeps the last byte of an odd length: 101 bytes are
          // split into 50 and 51.
          damaged.append (static_cast<const char*> (bytes.getData()) + bytes.getSize() / 2, bytes.getSize() - bytes.getSize() / 2);
          ASSERT_TRUE (mp3.replaceWithData (damaged.getData(), damaged.getSize()));
      },
      "input 'in.mp3' is damaged: its MP3 stream breaks off after 1." },
};

class Mp3Refused : public RenderToolTest, public ::testing::WithParamInterface<BadMp3>
{
protected:
    void SetUp() override
    {
        RenderToolTest::SetUp();

        if (lameExecutable() == juce::File())
            GTEST_SKIP() << "LAME is not installed (scripts/setup installs it)";
    }
};
} // namespace

// Spoils a freshly encoded file and runs the tool on it, then checks the exit status, the message
// and the folder.
TEST_P (Mp3Refused, WithOneLineAndNothingWritten)
{
    const auto& c = GetParam();
    const auto wav = work.getChildFile ("source.wav");
    writeAudio (wav, source (2, 44100.0), 44100.0, 16);
    const auto mp3 = work.getChildFile ("in.mp3");
    const auto noTag = work.getChildFile ("notag.mp3");
    ASSERT_TRUE (encode (wav, mp3, { "-b", "192" }));
    ASSERT_TRUE (encode (wav, noTag, { "-t", "-b", "192" }));
    // The helper files are deleted before the tool runs, so the list of files at the end shows
    // only what the tool left behind.
    wav.deleteFile();
    c.damage (mp3, noTag);
    noTag.deleteFile();

    // A tool that hangs on the damaged stream is killed after 60 s and then fails the status check
    // instead of blocking the test run.
    const auto result = runTool ({ "in.mp3", "out.wav" }, work, "timeout -s KILL 60 ");
    EXPECT_EQ (result.status, 2);
    EXPECT_TRUE (result.err.startsWith ("quelara-render: error: ")) << result.err;
    EXPECT_TRUE (result.err.contains (c.says)) << "expected '" << c.says << "' in: " << result.err;
    // The final line break is trimmed first, so any line break that remains means a second line.
    EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
    // Neither an output nor a temporary file may remain beside the input.
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.mp3" }));
}

INSTANTIATE_TEST_SUITE_P (Table, Mp3Refused, ::testing::ValuesIn (badMp3s),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
