// The file player: samples handed out exactly (looping, seeking, the end),
// resampling to the device's rate, refused files, a file that goes away
// while it plays, and an audio path that never allocates.

#include "PlayerTestSupport.h"

#include "app/AudioRoute.h"
#include "core/QuelaraProcessor.h"
#include "support/AllocationCounter.h"

#include <cmath>

using namespace playertest;

namespace
{
/** Checks that the frames of OUTPUT that are not silent are FILE's samples
    from START on, one after another (wrapping round when LOOPING), so that
    starvation gaps are allowed but no sample is stale, skipped or changed.
    Returns how many frames matched. */
int expectStreamFrom (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& file, juce::int64 start,
                      bool looping = false)
{
    const auto length = file.getNumSamples();
    auto position = start;
    int matched = 0;

    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        const float left = output.getSample (0, i), right = output.getSample (1, i);

        if (left == 0.0f && right == 0.0f)
            continue;

        if (looping)
            position %= length;

        if (position >= length)
        {
            ADD_FAILURE() << "sound after the end of the file at output " << i;
            return matched;
        }

        const float wantLeft = file.getSample (0, (int) position);
        const float wantRight = file.getSample (file.getNumChannels() - 1, (int) position);

        if (left != wantLeft || right != wantRight)
        {
            ADD_FAILURE() << "output " << i << " is (" << left << ", " << right << "), file position " << position
                          << " is (" << wantLeft << ", " << wantRight << ")";
            return matched;
        }

        ++position;
        ++matched;
    }

    return matched;
}

/** The audio of a file exactly as the player reads it (24-bit and float WAVs are exact). */
juce::AudioBuffer<float> contentOf (const juce::File& file) { return rendertest::readAudio (file).audio; }
} // namespace

//==============================================================================
struct LoopCase
{
    int numChannels;
    int blockSize;
};

class FilePlayerLoop : public PlayerTest, public ::testing::WithParamInterface<LoopCase>
{
};

// After the last sample comes the first, in whatever blocks the device asks
// for; a mono file plays on both channels.
TEST_P (FilePlayerLoop, RepeatsTheFileWithoutAGap)
{
    const auto c = GetParam();
    const int length = 1000, total = 7919;
    const auto file = write ("ramp.wav", countingSamples (c.numChannels, length), 48000.0);
    const auto audio = contentOf (file);

    qapp::FilePlayer player;
    open (player, file);
    player.prepare (48000.0, c.blockSize);
    player.setLooping (true);
    ASSERT_TRUE (waitForReadAhead (player, total));
    player.setPlaying (true);

    const auto out = take (player, total, c.blockSize);

    for (int i = 0; i < total; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), audio.getSample (0, i % length)) << "left at " << i;
        ASSERT_EQ (out.getSample (1, i), audio.getSample (c.numChannels - 1, i % length)) << "right at " << i;
    }

    EXPECT_TRUE (player.isPlaying());
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), (total % length) / 48000.0);
}

INSTANTIATE_TEST_SUITE_P (FilePlayerBlockSizes, FilePlayerLoop,
                          ::testing::Values (LoopCase{ 2, 64 }, LoopCase{ 2, 333 }, LoopCase{ 2, 480 }, LoopCase{ 2, 1024 },
                                             LoopCase{ 1, 480 }, LoopCase{ 1, 997 }),
                          [] (const auto& testInfo)
                          { return (testInfo.param.numChannels == 1 ? std::string ("Mono") : std::string ("Stereo")) + std::to_string (testInfo.param.blockSize); });

//==============================================================================
struct SeekCase
{
    const char* name;
    bool playing;
    double seconds;
};

class FilePlayerSeek : public PlayerTest, public ::testing::WithParamInterface<SeekCase>
{
};

// After a seek the next samples are the file's from the new point: nothing
// read for the old position comes out, playing or paused.
TEST_P (FilePlayerSeek, ContinuesFromTheNewPointWithoutStaleSamples)
{
    const auto c = GetParam();
    const double rate = 48000.0;
    const auto file = write ("counting.wav", countingSamples (2, 96000), rate, 24);
    const auto audio = contentOf (file);
    const auto target = (juce::int64) std::llround (c.seconds * rate);

    qapp::FilePlayer player;
    open (player, file);
    player.prepare (rate, 512);
    ASSERT_TRUE (waitForReadAhead (player, 30000));

    if (c.playing)
    {
        player.setPlaying (true);
        const auto before = take (player, 3000, 500);
        ASSERT_EQ (expectStreamFrom (before, audio, 0), 3000);

        player.seek (c.seconds);

        // Straight after the seek, before the reader has caught up: silence
        // or the new point's samples, never the old.
        juce::AudioBuffer<float> after (2, 512 + 4096);
        player.read (after.getWritePointer (0), after.getWritePointer (1), 512);

        const auto rest = take (player, 4096, 512);

        for (int ch = 0; ch < 2; ++ch)
            after.copyFrom (ch, 512, rest, ch, 0, 4096);

        EXPECT_GE (expectStreamFrom (after, audio, target), 4096);
        EXPECT_TRUE (player.isPlaying());
    }
    else
    {
        // Paused, the device keeps asking and gets silence; the position
        // moves at once.
        const auto idle = take (player, 2048, 512);
        EXPECT_EQ (idle.getMagnitude (0, 2048), 0.0f);

        player.seek (c.seconds);
        EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), (double) target / rate);
        EXPECT_FALSE (player.isPlaying());

        ASSERT_TRUE (waitForReadAhead (player, 4096));
        player.setPlaying (true);
        const auto out = take (player, 4096, 512);
        EXPECT_EQ (expectStreamFrom (out, audio, target), 4096);
        EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), (double) (target + 4096) / rate);
    }
}

INSTANTIATE_TEST_SUITE_P (FilePlayerPoints, FilePlayerSeek,
                          ::testing::Values (SeekCase{ "PausedForward", false, 1.25 }, SeekCase{ "PausedBack", false, 0.001 },
                                             SeekCase{ "PlayingForward", true, 0.5 }, SeekCase{ "PlayingBack", true, 0.01 },
                                             SeekCase{ "PlayingNearTheEnd", true, 1.9 }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
using FilePlayerEnd = PlayerTest;

// Without looping, playback stops at the end and stays silent there; playing
// again starts from the beginning.
TEST_F (FilePlayerEnd, StopsAtTheEndAndPlayStartsAgain)
{
    const double rate = 44100.0;
    const int length = 3000;
    const auto file = write ("short.wav", countingSamples (2, length), rate);
    const auto audio = contentOf (file);

    qapp::FilePlayer player;
    open (player, file);
    player.prepare (rate, 256);
    ASSERT_TRUE (waitForReadAhead (player, length));
    player.setPlaying (true);

    const auto out = take (player, 4096, 500);
    EXPECT_EQ (expectStreamFrom (out, audio, 0), length);

    for (int i = 0; i < length; ++i)
        ASSERT_NE (out.getSample (0, i), 0.0f) << "a gap at " << i;

    EXPECT_FALSE (player.isPlaying());
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), player.getLengthInSeconds());

    const auto later = take (player, 1024, 256, false);
    EXPECT_EQ (later.getMagnitude (0, 1024), 0.0f);
    EXPECT_FALSE (player.isPlaying());

    player.setPlaying (true);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), 0.0);

    const auto again = take (player, 1000, 250);
    EXPECT_EQ (expectStreamFrom (again, audio, 0), 1000);
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), 1000.0 / rate);
}

// Switching looping on near the end, after the reader has already read up to
// the end, still loops; switching it off lets playback stop at the end.
TEST_F (FilePlayerEnd, LoopingSwitchedWhilePlayingTakesEffect)
{
    const double rate = 48000.0;
    const int length = 2000;
    const auto file = write ("short.wav", countingSamples (2, length), rate);
    const auto audio = contentOf (file);

    qapp::FilePlayer player;
    open (player, file);
    player.prepare (rate, 256);
    ASSERT_TRUE (waitForReadAhead (player, length));
    player.setPlaying (true);

    auto first = take (player, 1000, 250);
    ASSERT_EQ (expectStreamFrom (first, audio, 0), 1000);

    player.setLooping (true);
    const auto looped = take (player, 5000, 250);
    EXPECT_EQ (expectStreamFrom (looped, audio, 1000, true), 5000) << "not looped";
    EXPECT_TRUE (player.isPlaying());

    player.setLooping (false);
    const auto stopped = take (player, 6000, 250);
    EXPECT_EQ (expectStreamFrom (stopped, audio, (1000 + 5000) % length), length);
    EXPECT_FALSE (player.isPlaying());
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), player.getLengthInSeconds());
}

//==============================================================================
struct RateCase
{
    double fileRate, deviceRate;
};

class FilePlayerRate : public PlayerTest, public ::testing::WithParamInterface<RateCase>
{
};

namespace
{
/** Frequency and amplitude of a sine, from its rising zero crossings and the
    RMS over the whole periods between them. */
struct SineFit
{
    double frequency = 0.0, amplitude = 0.0;
};

SineFit fitSine (const float* x, int from, int to, double sampleRate)
{
    std::vector<double> crossings;

    for (int i = from; i + 1 < to; ++i)
        if (x[i] < 0.0f && x[i + 1] >= 0.0f)
            crossings.push_back (i + (double) -x[i] / (double) (x[i + 1] - x[i]));

    SineFit fit;

    if (crossings.size() < 3)
        return fit;

    fit.frequency = (double) (crossings.size() - 1) * sampleRate / (crossings.back() - crossings.front());
    double sum = 0.0;
    const int a = (int) std::ceil (crossings.front()), b = (int) std::ceil (crossings.back());

    for (int i = a; i < b; ++i)
        sum += (double) x[i] * (double) x[i];

    fit.amplitude = std::sqrt (2.0 * sum / (double) (b - a));
    return fit;
}
} // namespace

// A 1 kHz sine file played at another device rate comes out at 1 kHz with its
// level, as long in seconds as the file, in phase with the file's own time.
TEST_P (FilePlayerRate, KeepsPitchLevelAndDuration)
{
    const auto c = GetParam();
    const double seconds = 0.5, frequency = 1000.0, amplitude = 0.5;
    const int length = (int) (seconds * c.fileRate);
    juce::AudioBuffer<float> sine (1, length);

    for (int i = 0; i < length; ++i)
        sine.setSample (0, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / c.fileRate)));

    qapp::FilePlayer player;
    open (player, write ("sine.wav", sine, c.fileRate));
    EXPECT_TRUE (player.describe().contains ("mono"));
    player.prepare (c.deviceRate, 512);
    ASSERT_TRUE (waitForReadAhead (player, (int) (seconds * c.deviceRate) + 100));
    player.setPlaying (true);

    const int expectedLength = (int) std::ceil (length * c.deviceRate / c.fileRate);
    const auto out = take (player, expectedLength + 2048, 512);
    EXPECT_FALSE (player.isPlaying());

    int last = out.getNumSamples() - 1;

    while (last > 0 && out.getSample (0, last) == 0.0f)
        --last;

    EXPECT_NEAR (last + 1, expectedLength, 2) << "duration";

    const auto* left = out.getReadPointer (0);
    const auto* right = out.getReadPointer (1);

    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (left[i], right[i]) << "a mono file plays the same on both channels (" << i << ")";

    // Away from the abrupt start and end of the file.
    const int margin = (int) (0.005 * c.deviceRate);
    const auto fit = fitSine (left, margin, expectedLength - margin, c.deviceRate);
    EXPECT_NEAR (fit.frequency, frequency, frequency * 0.001);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (fit.amplitude / amplitude), 0.0, 0.1);

    float worst = 0.0f;

    for (int i = margin; i < expectedLength - margin; ++i)
    {
        const auto want = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / c.deviceRate));
        worst = juce::jmax (worst, std::abs (left[i] - want));
    }

    EXPECT_LT (worst, 1.0e-4f) << "the output is not the file's sine at the file's own time";
}

INSTANTIATE_TEST_SUITE_P (FilePlayerRates, FilePlayerRate,
                          ::testing::Values (RateCase{ 44100.0, 48000.0 }, RateCase{ 44100.0, 96000.0 },
                                             RateCase{ 96000.0, 44100.0 }, RateCase{ 48000.0, 44100.0 }),
                          [] (const auto& testInfo)
                          { return std::to_string ((int) testInfo.param.fileRate) + "To" + std::to_string ((int) testInfo.param.deviceRate); });

// Downsampling filters: a tone above the device's Nyquist frequency does not
// fold back into the audible range.
TEST_F (FilePlayerRate, DownsamplingRemovesWhatTheDeviceCannotCarry)
{
    const double fileRate = 96000.0, deviceRate = 44100.0;
    const int length = 48000;
    juce::AudioBuffer<float> tone (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            tone.setSample (ch, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * 30000.0 * i / fileRate)));

    qapp::FilePlayer player;
    open (player, write ("high.wav", tone, fileRate));
    player.prepare (deviceRate, 512);
    ASSERT_TRUE (waitForReadAhead (player, 22050));
    player.setPlaying (true);
    const auto out = take (player, 22050, 512);

    // Away from the abrupt start and end of the file.
    const int margin = 1000;
    const double rms = out.getRMSLevel (0, margin, 22050 - 2 * margin - 100);
    EXPECT_LT (juce::Decibels::gainToDecibels (rms / (0.5 / std::sqrt (2.0))), -80.0);
}

// A new device rate while a file plays: the reader resamples for it and goes
// on from where playback was, in phase.
TEST_F (FilePlayerRate, NewDeviceRateContinuesFromThePosition)
{
    const double fileRate = 44100.0, frequency = 1000.0, amplitude = 0.5;
    const int length = 44100;
    juce::AudioBuffer<float> sine (2, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < 2; ++ch)
            sine.setSample (ch, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / fileRate)));

    qapp::FilePlayer player;
    open (player, write ("sine.wav", sine, fileRate));
    player.prepare (48000.0, 480);
    player.setPlaying (true);
    take (player, 12000, 480);
    const double before = player.getPositionInSeconds();
    EXPECT_NEAR (before, 0.25, 1.0 / fileRate);

    player.prepare (96000.0, 960);
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), before);
    const auto out = take (player, 9600, 960);
    EXPECT_NEAR (player.getPositionInSeconds(), before + 0.1, 1.0 / fileRate);

    float worst = 0.0f;

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const double time = before + i / 96000.0;
        const auto want = (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * time));
        worst = juce::jmax (worst, std::abs (out.getSample (0, i) - want), std::abs (out.getSample (1, i) - want));
    }

    EXPECT_LT (worst, 1.0e-4f);
}

//==============================================================================
struct BadInput
{
    const char* name;
    std::function<juce::File (const juce::File& folder)> make;
    const char* says;
};

class FilePlayerRefuses : public PlayerTest, public ::testing::WithParamInterface<BadInput>
{
};

namespace
{
juce::File writeRaw (const juce::File& file, const juce::String& text)
{
    file.replaceWithText (text);
    return file;
}

juce::File writeWav (const juce::File& file, int numChannels, int length)
{
    juce::AudioBuffer<float> audio (numChannels, length);
    audio.clear();
    rendertest::writeAudio (file, audio, 48000.0, 24);
    return file;
}
} // namespace

// A file that cannot be played is refused with one line naming it, and the
// file that plays goes on playing.
TEST_P (FilePlayerRefuses, WithOneLineAndTheCurrentFilePlaysOn)
{
    const auto c = GetParam();
    const auto good = write ("good.wav", countingSamples (2, 96000), 48000.0);
    const auto audio = contentOf (good);

    qapp::FilePlayer player;
    open (player, good);
    const auto description = player.describe();
    player.prepare (48000.0, 512);
    player.setPlaying (true);
    const auto before = take (player, 2048, 512);
    ASSERT_EQ (expectStreamFrom (before, audio, 0), 2048);

    const auto bad = c.make (work);
    const auto message = player.open (bad);

    EXPECT_TRUE (message.startsWith ("Cannot open '" + bad.getFileName() + "': ")) << message;
    EXPECT_TRUE (message.contains (c.says)) << message;
    EXPECT_FALSE (message.containsAnyOf ("\r\n")) << message;
    EXPECT_FALSE (message.contains (work.getFullPathName())) << "the full path: " << message;

    EXPECT_EQ (player.getFile(), good);
    EXPECT_EQ (player.describe(), description);
    EXPECT_TRUE (player.isPlaying());
    const auto after = take (player, 2048, 512);
    EXPECT_EQ (expectStreamFrom (after, audio, 2048), 2048);
    EXPECT_DOUBLE_EQ (player.getPositionInSeconds(), 4096 / 48000.0);
}

INSTANTIATE_TEST_SUITE_P (
    FilePlayerFiles, FilePlayerRefuses,
    ::testing::Values (
        BadInput{ "Missing", [] (const juce::File& f)
                  { return f.getChildFile ("missing.wav"); },
                  "does not exist" },
        BadInput{ "Folder", [] (const juce::File& f)
                  {
                       auto folder = f.getChildFile ("album.wav");
                       folder.createDirectory();
                       return folder; },
                  "folder" },
        BadInput{ "Text", [] (const juce::File& f)
                  { return writeRaw (f.getChildFile ("notes.txt"), "these are not samples\n"); },
                  "not an audio file" },
        BadInput{ "TextNamedWav", [] (const juce::File& f)
                  { return writeRaw (f.getChildFile ("fake.wav"), "this is no wave\n"); },
                  "not an audio file" },
        BadInput{ "DamagedHeader", [] (const juce::File& f)
                  { return writeRaw (f.getChildFile ("broken.wav"), "RIFF but not really\n"); },
                  "damaged" },
        BadInput{ "ZeroBytes", [] (const juce::File& f)
                  { return writeRaw (f.getChildFile ("zero.wav"), {}); },
                  "not an audio file" },
        BadInput{ "ThreeChannels", [] (const juce::File& f)
                  { return writeWav (f.getChildFile ("surround.wav"), 3, 4800); },
                  "3 channels" },
        BadInput{ "NoSamples", [] (const juce::File& f)
                  { return writeWav (f.getChildFile ("empty.wav"), 2, 0); },
                  "no samples" },
        BadInput{ "Truncated", [] (const juce::File& f)
                  {
                       auto file = writeWav (f.getChildFile ("cut.wav"), 2, 48000);
                       juce::MemoryBlock bytes;
                       file.loadFileAsData (bytes);
                       file.replaceWithData (bytes.getData(), bytes.getSize() / 2);
                       return file; },
                  "truncated" }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
struct Vanishing
{
    const char* name;
    std::function<void (const juce::File&)> act;
    const char* says;
};

class FilePlayerFailure : public PlayerTest, public ::testing::WithParamInterface<Vanishing>
{
};

// The file goes away or changes while it plays: playback stops with a
// message, and the audio thread gets silence.
TEST_P (FilePlayerFailure, StopsWithAMessage)
{
    const auto c = GetParam();
    const auto file = write ("mix.wav", countingSamples (2, 480000), 48000.0, 24);

    qapp::FilePlayer player;
    open (player, file);
    player.prepare (48000.0, 512);
    player.setPlaying (true);
    take (player, 4096, 512);
    EXPECT_TRUE (player.takeFailure().isEmpty());

    c.act (file);

    juce::AudioBuffer<float> block (2, 512);
    ASSERT_TRUE (waitFor ([&]
                          {
                              player.read (block.getWritePointer (0), block.getWritePointer (1), 512);
                              return !player.isPlaying(); }));

    const auto message = player.takeFailure();
    EXPECT_EQ (message, "'mix.wav' " + juce::String (c.says) + "; playback stopped");
    EXPECT_TRUE (player.takeFailure().isEmpty()) << "told once";

    player.read (block.getWritePointer (0), block.getWritePointer (1), 512);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (player.hasFile());

    // Asked to play again, it looks at the file again and stops again.
    player.setPlaying (true);
    ASSERT_TRUE (waitFor ([&]
                          {
                              player.read (block.getWritePointer (0), block.getWritePointer (1), 512);
                              return !player.isPlaying(); }));
    EXPECT_EQ (player.takeFailure(), message);
}

INSTANTIATE_TEST_SUITE_P (
    FilePlayerChanges, FilePlayerFailure,
    ::testing::Values (
        Vanishing{ "Deleted", [] (const juce::File& f)
                   { ASSERT_TRUE (f.deleteFile()); },
                   "can no longer be read" },
        Vanishing{ "Truncated", [] (const juce::File& f)
                   {
                        juce::MemoryBlock bytes;
                        f.loadFileAsData (bytes);
                        ASSERT_TRUE (f.replaceWithData (bytes.getData(), 1000)); },
                   "changed on disk" },
        Vanishing{ "ReplacedByGarbage", [] (const juce::File& f)
                   { ASSERT_TRUE (f.replaceWithText ("garbage")); },
                   "changed on disk" }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
using FilePlayerFile = PlayerTest;

TEST_F (FilePlayerFile, DescribesItselfAndForgetsOnClose)
{
    const auto file = write ("song.wav", countingSamples (2, 44100), 44100.0, 24);

    qapp::FilePlayer player;
    EXPECT_FALSE (player.hasFile());
    open (player, file);
    EXPECT_TRUE (player.hasFile());
    EXPECT_EQ (player.getFile(), file);
    EXPECT_EQ (player.describe(), "WAV, 44.1 kHz, 24-bit, stereo");
    EXPECT_EQ (player.getLengthInSamples(), 44100);
    EXPECT_DOUBLE_EQ (player.getLengthInSeconds(), 1.0);
    EXPECT_DOUBLE_EQ (player.getFileSampleRate(), 44100.0);

    player.prepare (44100.0, 512);
    player.setPlaying (true);
    take (player, 1024, 512);

    player.close();
    EXPECT_FALSE (player.hasFile());
    EXPECT_FALSE (player.isPlaying());
    const auto out = take (player, 1024, 512, false);
    EXPECT_EQ (out.getMagnitude (0, 1024), 0.0f);

    // Playing without a file stays silent.
    player.setPlaying (true);
    EXPECT_FALSE (player.isPlaying());
}

//==============================================================================
using qtest::CountAllocations;

TEST (FilePlayerRealTime, CounterSeesAllocations)
{
    // Through a volatile pointer, so that the compiler cannot leave out the
    // allocation (an optimised sanitizer build otherwise does).
    static std::vector<float>* volatile kept = nullptr;
    CountAllocations counter;
    kept = new std::vector<float> (100);
    delete kept;
    EXPECT_GE (counter.count(), 1);
}

// The audio path in file mode allocates nothing: playing, paused, after
// seeks, across the loop point, at the end, and starved.
TEST_F (FilePlayerFile, AudioPathNeverAllocates)
{
    const double rate = 48000.0;
    const int length = 24000;
    const auto file = write ("loop.wav", countingSamples (2, length), rate, 24);

    for (const double deviceRate : { rate, 44100.0 })
    {
        auto processor = std::make_unique<QuelaraProcessor>();
        qapp::FilePlayer player;
        qapp::AudioRoute route (*processor, player);
        route.setSource (qapp::Source::file);
        open (player, file);
        route.prepareToPlay (deviceRate, 512);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        long allocations = 0;
        float loudest = 0.0f;

        // Blocks straight after a request may find the reader behind (and
        // get silence); the others wait for it, as real time would.
        auto process = [&] (int blocks, bool waitForReader = true)
        {
            for (int b = 0; b < blocks; ++b)
            {
                if (waitForReader && b > 0)
                    waitForReadAhead (player, 512);

                CountAllocations counter;
                route.processBlock (buffer, midi);
                allocations += counter.count();
                loudest = juce::jmax (loudest, buffer.getMagnitude (0, 512));
            }
        };

        // The processor's first block may queue its latency message, once.
        route.processBlock (buffer, midi);

        process (4);
        player.setPlaying (true);
        process (20);
        player.seek (0.4);
        process (20);
        player.setLooping (true);
        process (60); // past the loop point
        player.seek (0.1);
        process (5);
        player.setPlaying (false);
        process (5);
        player.setLooping (false);
        player.setPlaying (true);
        process (80); // to the end and beyond
        EXPECT_FALSE (player.isPlaying());

        EXPECT_EQ (allocations, 0) << "at " << deviceRate << " Hz";
        EXPECT_GT (loudest, 0.01f) << "the file was never heard";
    }
}

//==============================================================================
// An audio thread reads while the message thread opens, seeks, loops, plays
// and pauses at random: every frame that comes out is a whole frame of one of
// the files, and nothing crashes or hangs (the sanitizer builds watch the
// threads here).
TEST_F (FilePlayerFile, RequestsWhileTheAudioThreadReads)
{
    const double rate = 48000.0;
    const auto stereo = write ("stereo.wav", countingSamples (2, 30000), rate, 24);
    juce::AudioBuffer<float> monoAudio (1, 7000);

    for (int i = 0; i < 7000; ++i)
        monoAudio.setSample (0, i, 0.75f + (float) i / 1048576.0f);

    const auto mono = write ("mono.wav", monoAudio, 44100.0);

    qapp::FilePlayer player;
    open (player, stereo);
    player.prepare (rate, 256);

    std::atomic<bool> stop{ false };
    std::atomic<long> frames{ 0 }, torn{ 0 };

    std::thread audio ([&]
                       {
                           std::vector<float> left (256), right (256);

                           while (!stop.load())
                           {
                               player.read (left.data(), right.data(), 256);

                               for (int i = 0; i < 256; ++i)
                               {
                                   const double l = left[(size_t) i] * 1048576.0, r = right[(size_t) i] * 1048576.0;

                                   if (l == 0.0 && r == 0.0)
                                       continue;

                                   ++frames;
                                   // The stereo file's right channel runs 7 samples ahead of its left,
                                   // negated; the mono file (resampled, so any value near its ends) is
                                   // the same on both sides.
                                   const bool stereoFrame = l >= 1.0 && std::fmod (-r - l + 500000.0, 500000.0) == 7.0;
                                   const bool monoFrame = left[(size_t) i] == right[(size_t) i];

                                   if (!stereoFrame && !monoFrame)
                                       ++torn;
                               }

                               std::this_thread::sleep_for (std::chrono::microseconds (500));
                           } });

    juce::Random random (12);

    for (int step = 0; step < 300; ++step)
    {
        switch (random.nextInt (7))
        {
            case 0:
                player.seek (random.nextDouble() * player.getLengthInSeconds());
                break;
            case 1:
                player.setLooping (random.nextBool());
                break;
            case 2:
                player.setPlaying (random.nextBool());
                break;
            case 3:
                player.open (random.nextBool() ? stereo : mono);
                player.setPlaying (true);
                break;
            case 4:
                if (random.nextInt (10) == 0)
                    player.close();
                break;
            default:
                player.setPlaying (true);
                break;
        }

        player.getPositionInSeconds();
        player.takeFailure();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    stop.store (true);
    audio.join();

    EXPECT_GT (frames.load(), 1000) << "hardly anything was played";
    EXPECT_EQ (torn.load(), 0);
}
