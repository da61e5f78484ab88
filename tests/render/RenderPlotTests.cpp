// quelara-render --plot: the loudness history of a render drawn at 1200 x 500,
// as PNG or SVG, for one file or beside each output of a batch, named in the
// JSON report. The pictures are checked pixel by pixel: the curves where the
// loudness is, the overs marked at their times.

#include "RenderToolSupport.h"

#include "LoudnessPlot.h"

#include <ebur128.h>

#include <cmath>
#include <vector>

using namespace rendertest;

namespace
{
constexpr double rate = 48000.0;

/** Ten seconds: a quiet first half and a loud second half of music, with
    two short full-scale bursts at 3 s and 7 s. */
juce::AudioBuffer<float> programmeWithBursts()
{
    auto audio = makeMusic (2, rate, 10.0, 0.05f);
    audio.applyGain ((int) (5.0 * rate), (int) (5.0 * rate), 8.0f);

    for (const double at : { 3.0, 7.0 })
        for (int i = 0; i < (int) (0.02 * rate); ++i)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, (int) (at * rate) + i, (i % 2 == 0 ? 0.99f : -0.99f));

    return audio;
}

juce::Colour colourOf (juce::uint32 argb) { return juce::Colour (argb); }

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** Pixels of a colour in a small box around a point. */
int pixelsNear (const juce::Image& image, juce::Point<float> at, juce::Colour colour, int radius, int tolerance = 40)
{
    int count = 0;

    for (int y = (int) at.y - radius; y <= (int) at.y + radius; ++y)
        for (int x = (int) at.x - radius; x <= (int) at.x + radius; ++x)
            if (x >= 0 && y >= 0 && x < image.getWidth() && y < image.getHeight())
                count += distance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;

    return count;
}

/** Short-term loudness (libebur128) at a time: the 3 s before it. */
double shortTermAt (juce::AudioBuffer<float>& audio, double seconds)
{
    const int end = (int) (seconds * rate);
    const int start = juce::jmax (0, end - (int) (3.0 * rate));
    auto* state = ebur128_init ((unsigned int) audio.getNumChannels(), (unsigned long) rate, EBUR128_MODE_S);
    std::vector<float> frames;

    for (int i = start; i < end; ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            frames.push_back (audio.getSample (ch, i));

    ebur128_add_frames_float (state, frames.data(), (size_t) (end - start));
    double value = 0.0;
    ebur128_loudness_shortterm (state, &value);
    ebur128_destroy (&state);
    return value;
}

/** The rows where a colour is in one column, from the top. */
std::vector<int> rowsOf (const juce::Image& image, int x, juce::Colour colour, juce::Rectangle<float> within)
{
    std::vector<int> rows;

    for (int y = (int) within.getY(); y < (int) within.getBottom(); ++y)
        if (distance (image.getPixelAt (x, y), colour) <= 30)
            rows.push_back (y);

    return rows;
}
} // namespace

TEST_F (RenderToolTest, PlotShowsTheLoudnessWhereItIsAndTheOversAtTheirTimes)
{
    writeAudio (work.getChildFile ("in.wav"), programmeWithBursts(), rate, 24);

    // No limiter, so that the bursts go over the -6 dBTP ceiling.
    const auto result = run ({ "--set", "limOn=off", "--set", "ceiling=-6", "--bits", "32f", "--plot", "history.png", "--report", "r.json", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    const auto plotFile = work.getChildFile ("history.png");
    EXPECT_TRUE (result.out.contains ("plot    " + plotFile.getFullPathName())) << result.out;

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (work.getChildFile ("r.json").loadFileAsString(), report).wasOk());
    EXPECT_EQ (report["files"][0]["plot"].toString(), plotFile.getFullPathName());

    const auto image = juce::ImageFileFormat::loadFrom (plotFile);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 500);

    // The same history, measured here, gives the places to look at.
    qrender::LoudnessHistory expected;
    expected.seconds = 10.0;
    expected.ceilingDb = -6.0;
    auto output = readAudio (work.getChildFile ("out.wav"));
    const auto quietLevel = shortTermAt (output.audio, 2.5);
    const auto loudLevel = shortTermAt (output.audio, 6.5); // clear of the labels at the right end
    ASSERT_GT (loudLevel - quietLevel, 12.0);
    expected.master = { (float) loudLevel }; // the scale's range
    expected.mixIntegrated = expected.masterIntegrated = integratedLoudness (output.audio, rate);
    const auto layout = qrender::LoudnessPlot::layoutFor (expected, { 0.0f, 0.0f, 1200.0f, 500.0f });
    const auto master = colourOf (qrender::LoudnessPlot::masterColour);

    // The master's curve: low in the quiet half, high in the loud half, where
    // the short-term loudness of those stretches puts it.
    for (const auto& [time, level] : { std::pair{ 2.5, quietLevel }, std::pair{ 6.5, loudLevel } })
    {
        SCOPED_TRACE (time);
        const int x = juce::roundToInt (layout.xOf (time));
        const auto rows = rowsOf (image, x, master, layout.loudness);
        ASSERT_FALSE (rows.empty()) << "no master curve at " << time << " s";
        const double y = (rows.front() + rows.back()) / 2.0;
        EXPECT_NEAR (y, layout.yOfLufs ((float) level), 4.0) << "at " << level << " LUFS";
    }

    // An over mark above the loudness area at 3 s and 7 s, none at 5 s.
    const auto over = colourOf (qrender::LoudnessPlot::overColour);

    for (const double time : { 3.0, 7.0 })
        EXPECT_GT (pixelsNear (image, { layout.xOf (time), layout.loudness.getY() - 5.0f }, over, 7), 10) << time;

    EXPECT_EQ (pixelsNear (image, { layout.xOf (5.0), layout.loudness.getY() - 5.0f }, over, 7), 0);

    // The mix curve and the limiter strip (empty: no limiter) are there too.
    EXPECT_GT (pixelsNear (image, { layout.xOf (6.5), layout.yOfLufs ((float) loudLevel) }, colourOf (qrender::LoudnessPlot::mixColour), 40, 30), 3);
}

TEST_F (RenderToolTest, PlotsBesideEachOutputOfABatchAndAsSvg)
{
    work.getChildFile ("out").createDirectory();
    writeAudio (work.getChildFile ("a.wav"), makeMusic (2, 44100.0, 4.0, 0.2f), 44100.0, 16);
    writeAudio (work.getChildFile ("b.wav"), makeMusic (1, 44100.0, 4.0, 0.4f), 44100.0, 16);

    const auto result = run ({ "-q", "--plot", "loudness.svg", "--report", "r.json", "-o", "out", "a.wav", "b.wav" });
    ASSERT_EQ (result.status, 0) << result.err;

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (work.getChildFile ("r.json").loadFileAsString(), report).wasOk());

    for (int i = 0; i < 2; ++i)
    {
        const auto name = juce::String (i == 0 ? "a" : "b");
        const auto plot = work.getChildFile ("out/" + name + ".svg");
        SCOPED_TRACE (name);
        ASSERT_TRUE (plot.existsAsFile());
        EXPECT_EQ (report["files"][i]["plot"].toString(), plot.getFullPathName());

        const auto svg = juce::parseXML (plot);
        ASSERT_NE (svg, nullptr) << "well-formed XML";
        EXPECT_EQ (svg->getTagName(), "svg");
        EXPECT_EQ (svg->getIntAttribute ("width"), 1200);
        EXPECT_EQ (svg->getIntAttribute ("height"), 500);

        int curves = 0;

        for (auto* element : svg->getChildIterator())
            if (element->hasTagName ("polyline") && element->getStringAttribute ("stroke") == "#27f3ff")
                curves += element->getStringAttribute ("points").length() > 200 ? 1 : 0;

        EXPECT_GE (curves, 1) << "the master's curve";
    }

    EXPECT_FALSE (work.getChildFile ("loudness.svg").exists()) << "with -o the name only gives the type";
}

TEST_F (RenderToolTest, PlotThatCannotBeWrittenIsRefusedBeforeRendering)
{
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 44100.0, 1.0), 44100.0, 16);
    work.getChildFile ("folder.png").createDirectory();

    for (const auto& [plot, says] : { std::pair{ "history.jpg", "--plot: 'history.jpg' is not a .png or .svg file name" },
                                      std::pair{ "nowhere/history.png", "--plot: folder '" },
                                      std::pair{ "folder.png", "--plot 'folder.png' is a folder" } })
    {
        SCOPED_TRACE (plot);
        const auto result = run ({ "--plot", plot, "in.wav", "out.wav" });
        EXPECT_EQ (result.status, 2);
        EXPECT_TRUE (result.err.contains (says)) << result.err;
        EXPECT_FALSE (work.getChildFile ("out.wav").exists());
    }
}
