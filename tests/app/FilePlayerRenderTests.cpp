// The file player feeding the processor through the application's audio
// route gives the same samples as quelara-render writes for the same file
// and setting: the tool removes the latency and flushes the tail, the
// route's output is the same audio, the processor's latency later.

#include "PlayerTestSupport.h"

#include "app/AudioRoute.h"
#include "core/QuelaraProcessor.h"

#include <cstdlib>

using namespace playertest;

namespace
{
// One parameter change written twice, once for the tool's command line and once for the processor.
// Both forms must mean the same setting, or the test compares two different renders.
struct Setting
{
    const char* id;
    const char* text; // as the tool takes it
    float value;      // in the parameter's own units
};

// One run of the comparison. The name becomes part of the test's name, so it must be unique and
// made of letters and digits only.
struct RenderCase
{
    const char* name;
    // Frames per call to the route. The tool is not told this number, so the result must not
    // depend on it.
    int blockSize;
    std::vector<Setting> settings;
};

class FilePlayerThroughProcessor : public rendertest::RenderToolTest, public ::testing::WithParamInterface<RenderCase>
{
protected:
    void SetUp() override
    {
        // Run by hand rather than by ctest: the tool is in the build folder
        // this program was built in.
        if (juce::SystemStats::getEnvironmentVariable ("QUELARA_BUILD_DIR", {}).isEmpty())
        {
            // The first parent is the folder holding the executable, the second is the folder
            // above it.
            const auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
#if JUCE_WINDOWS
            _putenv_s ("QUELARA_BUILD_DIR", build.getFullPathName().toRawUTF8());
#else
            setenv ("QUELARA_BUILD_DIR", build.getFullPathName().toRawUTF8(), 0);
#endif
        }

        // Runs last, so that the variable is already in the environment during the base set-up.
        rendertest::RenderToolTest::SetUp();
    }
};
} // namespace

TEST_P (FilePlayerThroughProcessor, MatchesTheRenderTool)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    const auto music = rendertest::makeMusic (2, rate, 1.0, 0.7f);
    const int length = music.getNumSamples();
    const auto input = work.getChildFile ("mix.wav");
    rendertest::writeAudio (input, music, rate, 24);

    // Float output keeps the tool's samples from being rounded to integers, which the exact
    // comparison below relies on.
    juce::StringArray args{ "mix.wav", "master.wav", "--bits", "32f" };

    for (const auto& s : c.settings)
        args.addArray ({ "--set", juce::String (s.id) + "=" + s.text });

    const auto tool = run (args);
    ASSERT_EQ (tool.status, 0) << tool.err;
    const auto render = rendertest::readAudio (work.getChildFile ("master.wav")).audio;
    ASSERT_EQ (render.getNumSamples(), length);
    ASSERT_EQ (render.getNumChannels(), 2);

    QuelaraProcessor processor;

    for (const auto& s : c.settings)
        rendertest::setParameter (processor, s.id, s.value);

    qapp::FilePlayer player;
    qapp::AudioRoute route (processor, player);
    route.setSource (qapp::Source::file);
    ASSERT_TRUE (player.open (input).isEmpty());
    route.prepareToPlay (rate, c.blockSize);
    // Read after the settings and the prepare call, so that it is the figure for this case's
    // configuration.
    const int latency = processor.getLatencySamples();
    player.setPlaying (true);

    // Input sample i comes out at i + latency, so the last one needs latency extra frames after
    // the file's end.
    juce::AudioBuffer<float> output (2, length + latency);
    juce::MidiBuffer midi;

    for (int position = 0; position < output.getNumSamples(); position += c.blockSize)
    {
        const int count = juce::jmin (c.blockSize, output.getNumSamples() - position);
        // Without this wait a late reader would put silence into the output and shift everything
        // after it.
        ASSERT_TRUE (waitForReadAhead (player, count));
        // Refers to output's own memory from position on, so the route writes its result in place;
        // the last block may be shorter.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, position, count);
        route.processBlock (block, midi);
    }

    EXPECT_FALSE (player.isPlaying());

    int differing = 0;
    float worst = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < length; ++i)
        {
            const float got = output.getSample (ch, i + latency), want = render.getSample (ch, i);

            // Compared without tolerance. Differences are counted rather than asserted one by one,
            // so a failure gives their number and the largest.
            if (got != want)
            {
                ++differing;
                worst = juce::jmax (worst, std::abs (got - want));
            }
        }
    }

    EXPECT_EQ (differing, 0) << "largest difference " << worst << " (latency " << latency << ")";
    // Two silent renders would also match, so the tool's must be audible.
    EXPECT_GT (render.getMagnitude (0, length), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (
    FilePlayerSettings, FilePlayerThroughProcessor,
    ::testing::Values (RenderCase{ "Default64", 64, {} }, RenderCase{ "Default480", 480, {} },
                       RenderCase{ "Default512", 512, {} },
                       RenderCase{ "Push6Block480", 480, { { "push", "6", 6.0f } } },
                       RenderCase{ "Push6Oversampled4xBlock333", 333, { { "push", "6", 6.0f }, { "os", "2", 2.0f } } }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });
