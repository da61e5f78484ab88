// The waveform overview: the lowest and highest sample of each column over
// both channels, computed in the background, and a computation that stops
// at once when it is no longer wanted.

#include "PlayerTestSupport.h"

#include "app/WaveformOverview.h"

#include <chrono>
#include <optional>

using namespace playertest;

namespace
{
constexpr int numColumns = qapp::WaveformOverview::numColumns;

class WaveformOverviewTest : public PlayerTest
{
protected:
    /** Starts OVERVIEW on FILE and waits until it is ready. */
    static const std::vector<qapp::WaveformOverview::Column>& compute (qapp::WaveformOverview& overview, const juce::File& file)
    {
        overview.start (file);
        EXPECT_TRUE (waitFor ([&]
                              { return overview.isReady(); }));
        EXPECT_EQ (overview.getColumns().size(), (size_t) numColumns);
        return overview.getColumns();
    }

    /** A 16-bit stereo WAV of a thousand million silent frames (four
        gigabytes, almost all a hole in the file, so nothing is written):
        reading it all takes many seconds. */
    juce::File writeHugeSilence()
    {
        const auto file = work.getChildFile ("huge.wav");
        const juce::uint32 dataBytes = 4000000000u;
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        out.write ("RIFF", 4);
        out.writeInt ((int) (36u + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1); // integer samples
        out.writeShort (2);
        out.writeInt (48000);
        out.writeInt (48000 * 4);
        out.writeShort (4);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        out.setPosition (44 + (juce::int64) dataBytes);
        EXPECT_TRUE (out.truncate().wasOk());
        return file;
    }
};
} // namespace

// Silence for the first half, then a square wave whose channels differ: the
// columns show nothing, then the lowest of one channel and the highest of
// the other.
TEST_F (WaveformOverviewTest, ColumnsFollowTheShapeOverBothChannels)
{
    const int length = numColumns * 64;
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();

    for (int i = length / 2; i < length; ++i)
    {
        const bool up = (i / 8) % 2 == 0;
        audio.setSample (0, i, up ? 0.75f : 0.25f);
        audio.setSample (1, i, up ? -0.1f : -0.625f);
    }

    qapp::WaveformOverview overview;
    EXPECT_FALSE (overview.isReady());
    EXPECT_TRUE (overview.getColumns().empty());

    const auto& columns = compute (overview, write ("shape.wav", audio, 48000.0));
    ASSERT_EQ (columns.size(), (size_t) numColumns);

    for (int c = 0; c < numColumns; ++c)
    {
        const bool loud = c >= numColumns / 2;
        EXPECT_EQ (columns[(size_t) c].low, loud ? -0.625f : 0.0f) << "column " << c;
        EXPECT_EQ (columns[(size_t) c].high, loud ? 0.75f : 0.0f) << "column " << c;
    }
}

struct PeakCase
{
    int length, numChannels, at;
};

class WaveformOverviewPeak : public WaveformOverviewTest, public ::testing::WithParamInterface<PeakCase>
{
};

// One sample out of silence shows in the one column at its place in the
// file, whatever the file's length; none is lost between reading blocks.
TEST_P (WaveformOverviewPeak, ShowsInTheColumnAtItsPlace)
{
    const auto c = GetParam();
    juce::AudioBuffer<float> audio (c.numChannels, c.length);
    audio.clear();
    audio.setSample (c.numChannels - 1, c.at, -0.5f);

    qapp::WaveformOverview overview;
    const auto& columns = compute (overview, write ("peak.wav", audio, 44100.0));
    ASSERT_EQ (columns.size(), (size_t) numColumns);
    std::vector<int> marked;

    for (int column = 0; column < numColumns; ++column)
    {
        EXPECT_EQ (columns[(size_t) column].high, 0.0f);

        if (columns[(size_t) column].low != 0.0f)
        {
            EXPECT_EQ (columns[(size_t) column].low, -0.5f);
            marked.push_back (column);
        }
    }

    ASSERT_EQ (marked.size(), 1u);
    EXPECT_NEAR (marked.front(), (double) c.at * numColumns / c.length, 1.0);
}

INSTANTIATE_TEST_SUITE_P (WaveformOverviewPlaces, WaveformOverviewPeak,
                          ::testing::Values (PeakCase{ 131072, 2, 0 }, PeakCase{ 131072, 2, 131071 },
                                             PeakCase{ 100003, 1, 50001 }, PeakCase{ 100003, 1, 100002 },
                                             PeakCase{ 100003, 2, 32768 }, PeakCase{ 100003, 2, 32767 },
                                             PeakCase{ 4099, 2, 2049 }),
                          [] (const auto& testInfo)
                          {
                              const auto& p = testInfo.param;
                              return (p.numChannels == 1 ? std::string ("Mono") : std::string ("Stereo")) + std::to_string (p.length) + "At" + std::to_string (p.at);
                          });

// A file of fewer samples than columns: each column shows the sample it
// falls on, so the overview has no holes.
TEST_F (WaveformOverviewTest, ShortFileFillsEveryColumn)
{
    juce::AudioBuffer<float> audio (1, 10);

    for (int i = 0; i < 10; ++i)
        audio.setSample (0, i, 0.125f * (float) (i + 1));

    qapp::WaveformOverview overview;
    const auto& columns = compute (overview, write ("short.wav", audio, 48000.0));
    ASSERT_EQ (columns.size(), (size_t) numColumns);

    for (int c = 0; c < numColumns; ++c)
    {
        const auto expected = 0.125f * (float) (c * 10 / numColumns + 1);
        EXPECT_EQ (columns[(size_t) c].low, expected) << "column " << c;
        EXPECT_EQ (columns[(size_t) c].high, expected) << "column " << c;
    }
}

// A file that cannot be read gives no overview, and clear() drops one.
TEST_F (WaveformOverviewTest, UnreadableFileNeverBecomesReady)
{
    qapp::WaveformOverview overview;
    compute (overview, write ("song.wav", countingSamples (2, 48000), 48000.0));
    overview.clear();
    EXPECT_FALSE (overview.isReady());
    EXPECT_TRUE (overview.getColumns().empty());

    const auto text = work.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");

    for (const auto& file : { text, work.getChildFile ("missing.wav"), work })
    {
        overview.start (file);
        EXPECT_FALSE (waitFor ([&]
                               { return overview.isReady(); },
                               0.2))
            << file.getFullPathName();
        EXPECT_TRUE (overview.getColumns().empty());
    }
}

//==============================================================================
struct CancelCase
{
    const char* name;
    bool startAnother, clear, destroy;
};

class WaveformOverviewCancel : public WaveformOverviewTest, public ::testing::WithParamInterface<CancelCase>
{
};

// A computation that is no longer wanted stops at once, rather than reading
// the rest of a long file: start() on another file, clear() and the
// destructor return within moments, where finishing would take seconds.
TEST_P (WaveformOverviewCancel, StopsPromptly)
{
    const auto c = GetParam();
    const auto huge = writeHugeSilence();
    juce::AudioBuffer<float> audio (2, 4096);
    audio.clear();
    audio.setSample (0, 4095, 1.0f);
    const auto small = write ("small.wav", audio, 48000.0);

    std::optional<qapp::WaveformOverview> overview;
    overview.emplace();
    overview->start (huge);

    // Let the computation get under way.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_FALSE (overview->isReady());

    const auto began = std::chrono::steady_clock::now();

    if (c.startAnother)
        overview->start (small);
    else if (c.clear)
        overview->clear();
    else
        overview.reset();

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_LT (took.count(), 2.0) << "it waited for the computation to finish";

    if (c.startAnother)
    {
        ASSERT_TRUE (waitFor ([&]
                              { return overview->isReady(); }));
        const auto& columns = overview->getColumns();
        ASSERT_EQ (columns.size(), (size_t) numColumns);
        EXPECT_EQ (columns.back().high, 1.0f) << "the overview is not the new file's";
        EXPECT_EQ (columns.front().high, 0.0f);
    }
    else if (c.clear)
    {
        EXPECT_FALSE (overview->isReady());
        EXPECT_TRUE (overview->getColumns().empty());
    }
}

INSTANTIATE_TEST_SUITE_P (WaveformOverviewActions, WaveformOverviewCancel,
                          ::testing::Values (CancelCase{ "StartAnother", true, false, false },
                                             CancelCase{ "Clear", false, true, false },
                                             CancelCase{ "Destroy", false, false, true }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
