// Finished music, as users master it, for as long as a session runs: the
// recordings that Debian's game music packages ship (installed by
// scripts/setup), played one after another into more than half an hour of
// programme and rendered through the whole processor with limiting presets.
// The true peak of every two-minute segment (libebur128) stays within the
// ceiling + 0.05 dB from the first segment to the last.

#include "core/FactoryPresets.h"
#include "support/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Tracks are chosen by this rate and the processor is prepared with it, so nothing is resampled.
constexpr double musicRate = 44100.0;
constexpr int blockSize = 512;
constexpr double segmentSeconds = 120.0;
// A shorter set of tracks is looped until it reaches this length.
constexpr double minimumMinutes = 30.0;

/** The packaged recordings at 44.1 kHz, stereo and longer than 15 s, in a
    fixed order: the folders of scripts/setup's music packages. */
juce::Array<juce::File> musicTracks()
{
    const char* folders[] = {
        "/usr/share/games/xmoto/Textures/Musics",
        "/usr/share/games/etr/music",
        "/usr/share/games/frozen-bubble/snd",
        "/usr/share/games/lincity-ng/music/default",
    };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::Array<juce::File> tracks;

    for (const char* folder : folders)
    {
        // The search gives no fixed order, so the names are sorted within each folder. A folder
        // that does not exist adds nothing, which the track count in the tests then shows.
        auto files = juce::File (folder).findChildFiles (juce::File::findFiles, false, "*.ogg");
        files.sort();

        for (const auto& file : files)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

            // Files that cannot be decoded give no reader and are passed over. Playlist copies
            // samples without converting them, so it relies on the rate and the two channels
            // checked here.
            if (reader != nullptr && reader->sampleRate == musicRate && reader->numChannels == 2 && (double) reader->lengthInSamples > 15.0 * musicRate)
                tracks.add (file);
        }
    }

    return tracks;
}

/** The tracks one after another, looped until asked to stop, read a block at
    a time. */
class Playlist
{
public:
    // The list must not be empty, since read takes an index modulo its size. Both tests check the
    // number of tracks before they rely on it.
    explicit Playlist (juce::Array<juce::File> files)
        : tracks (std::move (files))
    {
        formats.registerBasicFormats();
    }

    void read (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        // Fills the block across track borders. With 100 samples left in a track and 512 wanted,
        // the first pass copies 100, and the second opens the next track and copies 412.
        for (int done = 0; done < numSamples;)
        {
            // Also true on the very first call, when there is no reader yet, so playback starts
            // with track 0.
            if (reader == nullptr || position >= reader->lengthInSamples)
            {
                reader.reset (formats.createReaderFor (tracks[next]));
                next = (next + 1) % tracks.size();
                position = 0;
            }

            const int n = (int) std::min<juce::int64> (numSamples - done, reader->lengthInSamples - position);
            reader->read (&buffer, done, n, position, true, true);
            position += n;
            done += n;
        }
    }

    // Opens a reader of its own for each file, so the playing position is not touched.
    double totalSeconds()
    {
        double seconds = 0.0;

        for (const auto& file : tracks)
        {
            std::unique_ptr<juce::AudioFormatReader> r (formats.createReaderFor (file));
            seconds += (double) r->lengthInSamples / r->sampleRate;
        }

        return seconds;
    }

private:
    juce::AudioFormatManager formats;
    juce::Array<juce::File> tracks;
    std::unique_ptr<juce::AudioFormatReader> reader;
    // The track to open after the current one; position counts the samples already taken from the
    // current one.
    int next = 0;
    juce::int64 position = 0;
};

struct Ebur128Deleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};

// Compares the whole name, case included. -1 means there is no such preset, which the test checks
// before it uses the index.
int presetIndex (const std::string& name)
{
    for (int i = 0; i < numFactoryPresets; ++i)
        if (name == factoryPresets()[(size_t) i].name)
            return i;

    return -1;
}

class LongMusicRender : public testing::TestWithParam<const char*>
{
};
} // namespace

TEST (LongMusic, TheMusicPackagesGiveTenTracksAndHalfAnHour)
{
    const auto tracks = musicTracks();
    ASSERT_GE (tracks.size(), 10) << "scripts/setup installs the music packages";
    EXPECT_GE (Playlist (tracks).totalSeconds(), minimumMinutes * 60.0);
}

TEST_P (LongMusicRender, EverySegmentStaysWithinTheCeiling)
{
    const auto tracks = musicTracks();
    ASSERT_GE (tracks.size(), 10) << "scripts/setup installs the music packages";
    Playlist playlist (tracks);
    // A playlist longer than the minimum is played through once; a shorter one starts again from
    // its first track.
    const double seconds = std::max (playlist.totalSeconds(), minimumMinutes * 60.0);

    auto processor = qtest::makeProcessor();
    const int preset = presetIndex (GetParam());
    ASSERT_GE (preset, 0) << GetParam();
    processor->setCurrentProgram (preset);
    // The ceiling only says something about the output while the limiter runs and the bypass is
    // off, so a preset that changes either stops the test here.
    ASSERT_GT (qtest::getParam (*processor, "limOn"), 0.5f);
    ASSERT_LT (qtest::getParam (*processor, "bypass"), 0.5f);
    // The output gain shifts the level that may be reached. A ceiling of -1.0 dB with a gain of
    // -0.5 dB would give -1.5 dB, or about 0.841 as a sample value.
    const double ceilingDb = qtest::getParam (*processor, "ceiling") + qtest::getParam (*processor, "outGain");
    const float ceiling = (float) std::pow (10.0, ceilingDb / 20.0);

    processor->setRateAndBufferSizeDetails (musicRate, blockSize);
    processor->prepareToPlay (musicRate, blockSize);
    // Asked for after prepareToPlay, when the preset, rate and block size are all in place.
    const int latency = processor->getLatencySamples();

    std::unique_ptr<ebur128_state, Ebur128Deleter> meter (ebur128_init (2, (unsigned long) musicRate, EBUR128_MODE_TRUE_PEAK));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> frames (2 * blockSize);

    const auto total = (juce::int64) (seconds * musicRate);
    const auto segmentLength = (juce::int64) (segmentSeconds * musicRate);
    // Rounded up, so a remainder gets a segment of its own: 1800 s make exactly 15 segments, and
    // one sample more makes 16.
    const auto segments = (size_t) ((total + segmentLength - 1) / segmentLength);
    std::vector<double> truePeakDb (segments, -HUGE_VAL);
    std::vector<juce::int64> atCeiling (segments, 0);

    // Output sample n is input sample n - latency: segments are counted on the input's clock.
    for (juce::int64 done = 0; done < total + latency; done += blockSize)
    {
        // The loop runs on for the latency after the last counted sample. The playlist keeps
        // giving music there, which pushes the delayed end out of the processor.
        playlist.read (buffer, blockSize);
        processor->processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            frames[(size_t) (2 * i)] = buffer.getSample (0, i);
            frames[(size_t) (2 * i + 1)] = buffer.getSample (1, i);
        }

        ebur128_add_frames_float (meter.get(), frames.data(), (size_t) blockSize);
        double peak = 0.0;

        for (unsigned int c = 0; c < 2; ++c)
        {
            double channelPeak = 0.0;
            // Gives the peak of the frames added last, as a linear value, so each block can be
            // booked to its own segment.
            ebur128_prev_true_peak (meter.get(), c, &channelPeak);
            peak = std::max (peak, channelPeak);
        }

        // A block belongs as a whole to the segment of its first sample. The clamp puts the blocks
        // from before the latency has passed into segment 0 and keeps the index from running past
        // the last segment.
        const auto segment = (size_t) std::clamp<juce::int64> ((done - latency) / segmentLength, 0, (juce::int64) segments - 1);
        // The floor keeps silence from becoming the logarithm of 0; it reads as -600 dB.
        truePeakDb[segment] = std::max (truePeakDb[segment], 20.0 * std::log10 (std::max (peak, 1.0e-30)));

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                atCeiling[segment] += std::abs (buffer.getSample (c, i)) >= ceiling ? 1 : 0;
    }

    std::printf ("\"%s\" (ceiling %.1f dB) on %d tracks, %.1f min, true peak and samples at the ceiling per %.0f s segment:\n",
                 GetParam(), ceilingDb, tracks.size(), seconds / 60.0, segmentSeconds);

    for (size_t s = 0; s < segments; ++s)
        std::printf ("  %2zu  %7.3f dBTP  %6lld\n", s + 1, truePeakDb[s], (long long) atCeiling[s]);

    // EXPECT rather than ASSERT, so one run names every segment that is too loud.
    for (size_t s = 0; s < segments; ++s)
        EXPECT_LE (truePeakDb[s], ceilingDb + 0.05) << "segment " << s + 1;

    // Guards against an empty pass: output far below the ceiling would meet the limit above
    // without the limiter having done anything.
    EXPECT_GT (*std::max_element (truePeakDb.begin(), truePeakDb.end()), ceilingDb - 1.0) << "the music reached the limiter";
}

INSTANTIATE_TEST_SUITE_P (Presets, LongMusicRender,
                          testing::Values ("Streaming Safe", "Loud EDM", "Transparent Limit", "Master Glue"),
                          [] (const auto& param)
                          {
                              // GoogleTest allows no spaces in test names, so "Loud EDM" becomes
                              // "LoudEDM".
                              auto name = std::string (param.param);
                              name.erase (std::remove (name.begin(), name.end(), ' '), name.end());
                              return name;
                          });
