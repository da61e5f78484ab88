// quelara-render against the processor driven directly: the same setting,
// block size, rate and channel count must give the same samples.

#include "RenderToolSupport.h"

#include "core/UserPresets.h"

#include <cmath>

using namespace rendertest;

namespace
{
// Positions in the factory preset list, as applyFactoryPreset takes them. The tool is given names
// instead, so position 4 has to be the preset called "Club Master" and position 3 the one matched
// by "LOUD edm", or tool and reference would render different presets.
constexpr int clubMaster = 4;
constexpr int loudEdm = 3;
constexpr int synthwaveHaze = 8;

/** Writes a preset file the way the plug-in does: the parameter tree as XML with the preset name. */
void writePresetFile (const juce::File& file, const ProcessorSetup& setup, const juce::String& name)
{
    QuelaraProcessor source;
    setup (source);
    auto xml = source.apvts.copyState().createXml();
    // A failed ASSERT leaves only this helper, not the test that called it. The test then carries
    // on and runs the tool without a usable preset file.
    ASSERT_NE (xml, nullptr);
    xml->setAttribute ("presetName", name);
    ASSERT_TRUE (xml->writeTo (file));
}

// Stores the exact bytes getStateInformation hands to a host, with no wrapper of its own, so the
// tool's --state option has to read the processor's native state format.
void writeStateFile (const juce::File& file, const ProcessorSetup& setup)
{
    QuelaraProcessor source;
    setup (source);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
}

// One row of the comparison: what the tool is told on its command line, and the same setting
// expressed as calls on the processor. The two must describe the same result, because the test
// demands identical samples.
struct SettingCase
{
    const char* name;
    int channels;
    double sampleRate;
    // Options only; the test appends the output depth and the two file names after them.
    juce::StringArray args;
    int blockSize; // the block the reference uses (the tool's --block, or 512)
    // Runs in the work folder before the tool starts, to create files that args refers to. Null
    // when the case needs none.
    std::function<void (const juce::File& folder)> prepareFiles;
    // Brings the reference processor to the state args should produce. Null leaves it at its
    // defaults.
    ProcessorSetup setup;
    // True asks for a second reference without the setting, to show that the case would notice a
    // tool that ignored its options.
    bool changesTheSound;
    // Text that standard error must contain. Null is strict here: standard error must then be
    // empty.
    const char* warning;
};

// Builds the rows. The setup lambdas are captured by value where a file is to be written, since
// these locals are gone by the time the tests call them.
std::vector<SettingCase> settingCases()
{
    const ProcessorSetup presetFileSetting = [] (QuelaraProcessor& p)
    {
        // The preset comes first, so the single values set after it stand whichever parameters the
        // preset writes.
        p.applyFactoryPreset (synthwaveHaze);
        setParameter (p, "drive", 10.0f);
        setParameter (p, "os", 2.0f);
        setParameter (p, "hiFocus", 2.0f);
    };

    const ProcessorSetup stateSetting = [] (QuelaraProcessor& p)
    {
        p.applyFactoryPreset (clubMaster);
        setParameter (p, "stereo", 1.0f);
        setParameter (p, "midThr", -40.0f);
    };

    // Each row follows the field order of SettingCase. The fifth value has to repeat the number
    // given to --block, or be 512 where that option is absent, because the reference is fed in
    // blocks of that size.
    return {
        { "DefaultStereo44k", 2, 44100.0, {}, 512, nullptr, nullptr, false, nullptr },
        { "DefaultMono96k", 1, 96000.0, {}, 512, nullptr, nullptr, false, nullptr },
        { "FactoryPresetByNameIgnoringCase", 2, 48000.0, { "--preset", "LOUD edm" }, 512, nullptr, [] (QuelaraProcessor& p)
          { p.applyFactoryPreset (loudEdm); },
          true,
          nullptr },
        { "PresetFileMono44k", 1, 44100.0, { "--preset-file", "mine.quelara" }, 512, [presetFileSetting] (const juce::File& folder)
          { writePresetFile (folder.getChildFile ("mine.quelara"), presetFileSetting, "Mine"); },
          nullptr, // replaced by loading the same file in the test
          true,
          nullptr },
        { "StateBlockStereo96k", 2, 96000.0, { "--state", "saved.state" }, 512, [stateSetting] (const juce::File& folder)
          { writeStateFile (folder.getChildFile ("saved.state"), stateSetting); },
          stateSetting,
          true,
          nullptr },
        { "SetValuesAndTextsWithOddBlock", 2, 48000.0, { "--set", "ceiling=-3", "--set", "os=2", "--set", "loFocus=mid", "--set", "softClip=on", "--set", "bands=2 bands", "--set", "inGain=4.5", "--block", "100" }, 100, nullptr, [] (QuelaraProcessor& p)
          {
              setParameter (p, "ceiling", -3.0f);
              setParameter (p, "os", 2.0f);
              // Choices are set by index in the reference and by text on the command line: "mid"
              // has to resolve to index 1.
              setParameter (p, "loFocus", 1.0f);
              setParameter (p, "softClip", 1.0f);
              // The text "2 bands" stands for index 0, so a tool that took the leading digit as
              // the value would fail here.
              setParameter (p, "bands", 0.0f);
              setParameter (p, "inGain", 4.5f);
          },
          true,
          nullptr },
        { "PresetThenSetMonoBigBlock", 1, 48000.0, { "--set", "push=9", "--preset", "Club Master", "--set", "limOn=off", "--block", "1000" }, 1000, nullptr, [] (QuelaraProcessor& p)
          {
              // On the command line --set push=9 stands before --preset, yet the reference applies
              // the preset first. The tool must therefore apply single values after the preset,
              // whatever the order of the options.
              p.applyFactoryPreset (clubMaster);
              setParameter (p, "push", 9.0f);
              setParameter (p, "limOn", 0.0f);
          },
          true,
          nullptr },
        { "ValueOutsideRangeIsClamped", 2, 48000.0, { "--set", "loThr=-80", "--set", "loFocus=7" }, 512, nullptr, [] (QuelaraProcessor& p)
          {
              // The command line asks for -80 and 7; the reference uses -60 and 2, the nearest
              // ends of the ranges. The tool has to clamp, warn and still render.
              setParameter (p, "loThr", -60.0f);
              setParameter (p, "loFocus", 2.0f);
          },
          true,
          "outside" },
    };
}

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it the
// struct would be printed as raw bytes.
void PrintTo (const SettingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the private folder to the parameter, so that every case can use the names in.wav and
// out.wav without meeting another case's files.
class RenderSetting : public RenderToolTest, public ::testing::WithParamInterface<SettingCase>
{
};
} // namespace

// Renders the same input twice, once through the tool and its files and once in this process with
// renderDirectly, and compares the samples.
TEST_P (RenderSetting, EqualsTheProcessorDrivenDirectly)
{
    const auto& c = GetParam();
    const auto input = makeMusic (c.channels, c.sampleRate, 2.5);
    // Float samples pass through the WAV unrounded, so the tool starts from the very values the
    // reference gets.
    writeAudio (work.getChildFile ("in.wav"), input, c.sampleRate, 32);

    if (c.prepareFiles)
        c.prepareFiles (work);

    auto args = c.args;
    // Float output avoids rounding and dither on the way out, which is what makes the exact
    // comparison further down possible.
    args.addArray (juce::StringArray{ "--bits", "32f", "in.wav", "out.wav" });
    const auto result = run (args);
    // Stops here on failure, as there would be no output worth reading; the tool's own message is
    // shown with it.
    ASSERT_EQ (result.status, 0) << result.err;

    if (c.warning != nullptr)
    {
        EXPECT_TRUE (result.err.contains (c.warning)) << result.err;
    }
    else
    {
        EXPECT_TRUE (result.err.isEmpty()) << result.err;
    }

    const auto output = readAudio (work.getChildFile ("out.wav"));
    EXPECT_EQ (output.sampleRate, c.sampleRate);
    EXPECT_TRUE (output.isFloat);

    // A copy, because the preset-file case replaces it while the parameter itself is const.
    ProcessorSetup setup = c.setup;

    // The preset-file case loads the very file the tool was given.
    if (c.args.contains ("--preset-file"))
        setup = [this] (QuelaraProcessor& p)
        { loadUserPreset (p, work.getChildFile ("mine.quelara")); };

    const auto expected = renderDirectly (input, c.sampleRate, c.blockSize, setup);
    // No tolerance: both sides run the same processor on the same blocks, so a different block
    // size, order of settings or latency cut would show up as a difference.
    EXPECT_EQ (maxDifference (output.audio, expected), 0.0f);

    if (c.changesTheSound)
    {
        // Same input, rate and block size with default settings, so any difference from expected
        // comes from the setting alone.
        const auto plain = renderDirectly (input, c.sampleRate, c.blockSize);
        // The threshold is about -60 dBFS. Together with the equality above it proves that the
        // setting reached the processor inside the tool.
        EXPECT_GT (maxDifference (expected, plain), 1.0e-3f) << "the setting should change the sound";
    }
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P (Settings, RenderSetting, ::testing::ValuesIn (settingCases()),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
// With bypass on and match off the processor plays the input delayed by its
// latency, so after the tool's alignment the output is the input itself.
struct AlignmentCase
{
    int channels;
    // Index of the oversampling choice, passed to the tool as text. The latency to be cut may
    // differ with it, so it is varied here.
    int os;
};

static void PrintTo (const AlignmentCase& c, std::ostream* os)
{
    *os << c.channels << " channel(s), os " << c.os;
}

class RenderAlignment : public RenderToolTest, public ::testing::WithParamInterface<AlignmentCase>
{
};

// Checks the tool's alignment without using renderDirectly, which cuts the latency itself. If the
// cut were one sample off, neighbouring samples would be compared and the music would differ by
// far more than the tolerance.
TEST_P (RenderAlignment, BypassedOutputIsTheInputSampleForSample)
{
    const auto c = GetParam();
    const double rate = 44100.0;
    const auto input = makeMusic (c.channels, rate, 1.5);
    writeAudio (work.getChildFile ("in.wav"), input, rate, 32);

    const auto result = run ({ "--set", "bypass=on", "--set", "match=off", "--set", "os=" + juce::String (c.os),
                               "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;

    const auto output = readAudio (work.getChildFile ("out.wav"));
    // 1.0e-6 is -120 dBFS, far below what a shift by one sample would cause.
    EXPECT_LT (maxDifference (output.audio, input), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Oversampling, RenderAlignment,
                          ::testing::Values (AlignmentCase{ 2, 0 }, AlignmentCase{ 2, 1 }, AlignmentCase{ 2, 2 },
                                             AlignmentCase{ 1, 0 }, AlignmentCase{ 1, 2 }),
                          [] (const auto& testInfo)
                          {
                              // Builds names such as MonoOs2 from the two values, so a pair of
                              // values may be listed only once.
                              return (testInfo.param.channels == 1 ? std::string ("Mono") : std::string ("Stereo")) + "Os" + std::to_string (testInfo.param.os);
                          });

//==============================================================================
struct FormatCase
{
    const char* name;
    // The extension selects the format in which writeAudio creates the input.
    const char* inputName;
    int inputBits;
    const char* outputName;
    // An empty string leaves --bits out altogether, so the tool has to choose the depth itself.
    const char* bitsOption;
    int expectedBits;
    bool expectedFloat;
    // Unlike in SettingCase, null means that standard error is not checked.
    const char* warning;
};

static void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderFormats : public RenderToolTest, public ::testing::WithParamInterface<FormatCase>
{
};

// Checks the depth and sample type of the written file, then that its samples are the reference to
// within the rounding of that depth.
TEST_P (RenderFormats, WritesTheChosenFormatAndDepth)
{
    const auto& c = GetParam();
    const double rate = 48000.0;
    writeAudio (work.getChildFile (c.inputName), makeMusic (2, rate, 1.5), rate, c.inputBits);

    // The reference starts from the samples as the input file holds them.
    const auto decoded = readAudio (work.getChildFile (c.inputName));

    // Dither adds noise before rounding, which could push a sample further than half a step from
    // the reference and break the bound below.
    juce::StringArray args{ "--dither", "off" };

    if (juce::String (c.bitsOption).isNotEmpty())
        args.addArray (juce::StringArray{ "--bits", c.bitsOption });

    args.addArray (juce::StringArray{ c.inputName, c.outputName });
    const auto result = run (args);
    ASSERT_EQ (result.status, 0) << result.err;

    if (c.warning != nullptr)
    {
        EXPECT_TRUE (result.err.contains (c.warning)) << result.err;
    }

    const auto output = readAudio (work.getChildFile (c.outputName));
    EXPECT_EQ (output.bitsPerSample, c.expectedBits);
    EXPECT_EQ (output.isFloat, c.expectedFloat);
    // The buffers must have the same shape before maxDifference may compare them. Equal length
    // also shows that the latency fed in as extra input was cut off again.
    ASSERT_EQ (output.audio.getNumSamples(), decoded.audio.getNumSamples());

    // 512 is the block size the tool uses without --block.
    const auto expected = renderDirectly (decoded.audio, rate, 512);
    // Without dither an integer sample is the reference rounded to its code.
    const float step = c.expectedFloat ? 0.0f : 0.5f / (float) (1 << (c.expectedBits - 1));
    // For 16 bits the bound is 0.5 / 32768, about 0.000015; for 24 bits it is 0.5 / 8388608, about
    // 0.00000006; for float it is 0, so the samples must be equal. A value exactly halfway between
    // two codes meets the bound, hence "less or equal".
    EXPECT_LE (maxDifference (output.audio, expected), step);
}

// The rows with OUT.WAV and out.FlAc need the tool to recognise extensions whatever their case.
// Those with an empty option expect the input's depth to be kept, except for float into FLAC,
// which drops to 24 bits with a warning.
INSTANTIATE_TEST_SUITE_P (
    Formats, RenderFormats,
    ::testing::Values (
        FormatCase{ "Wav24KeepsDepth", "in.wav", 24, "out.wav", "", 24, false, nullptr },
        FormatCase{ "Wav16To24UpperCaseExtension", "in.wav", 16, "OUT.WAV", "24", 24, false, nullptr },
        FormatCase{ "AiffToFlac", "in.aiff", 24, "out.flac", "", 24, false, nullptr },
        FormatCase{ "FlacToAif16", "in.flac", 16, "out.aif", "", 16, false, nullptr },
        FormatCase{ "FloatWavToFlacFallsBackTo24", "in.wav", 32, "out.FlAc", "", 24, false, "at most 24-bit" },
        FormatCase{ "Wav24ToFlac16", "in.wav", 24, "out.flac", "16", 16, false, nullptr },
        FormatCase{ "OggToFloatWav", "in.ogg", 32, "out.wav", "32f", 32, true, nullptr }),
    [] (const auto& testInfo)
    { return std::string (testInfo.param.name); });

//==============================================================================
struct TargetCase
{
    const char* name;
    int channels;
    double sampleRate;
    // Integrated loudness in LUFS, given to the tool as text.
    double target;
    // Adds -q, which must silence the report without changing the search.
    bool quiet;
};

static void PrintTo (const TargetCase& c, std::ostream* os)
{
    *os << c.name << " " << c.target << " LUFS";
}

class RenderTarget : public RenderToolTest, public ::testing::WithParamInterface<TargetCase>
{
};

// Lets the tool search for the setting that meets the target, then measures the written file
// independently instead of relying on the figures the tool prints.
TEST_P (RenderTarget, LandsWithinATenthOfALoudnessUnit)
{
    const auto& c = GetParam();
    writeAudio (work.getChildFile ("in.wav"), makeMusic (c.channels, c.sampleRate, 3.0, 0.2f), c.sampleRate, 24);

    juce::StringArray args{ "--target-lufs", juce::String (c.target), "in.wav", "out.wav" };

    if (c.quiet)
        args.insert (0, "-q");

    const auto result = run (args);
    ASSERT_EQ (result.status, 0) << result.err;

    if (c.quiet)
    {
        EXPECT_TRUE (result.out.isEmpty()) << result.out;
    }
    else
    {
        EXPECT_TRUE (result.out.contains ("push")) << result.out;
        EXPECT_TRUE (result.out.contains ("reaches")) << result.out;
    }

    const auto output = readAudio (work.getChildFile ("out.wav"));
    EXPECT_NEAR (integratedLoudness (output.audio, c.sampleRate), c.target, 0.1);
    // A trial pass left behind in the work folder would appear as an extra name in this list.
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav" })) << "only the chosen pass may remain";
}

INSTANTIATE_TEST_SUITE_P (Targets, RenderTarget,
                          ::testing::Values (TargetCase{ "StereoGentle", 2, 48000.0, -18.0, false },
                                             TargetCase{ "StereoLoud", 2, 48000.0, -10.5, false },
                                             TargetCase{ "MonoQuiet", 1, 44100.0, -14.0, true }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

// Asks for +10 LUFS, beyond what the processor can deliver, and expects a render at the upper end
// of push instead of an error.
TEST_F (RenderToolTest, UnreachableLoudTargetRendersWithTheMostPush)
{
    const double rate = 48000.0;
    const auto input = makeMusic (2, rate, 2.0, 0.2f);
    writeAudio (work.getChildFile ("in.wav"), input, rate, 32);

    const auto result = run ({ "--target-lufs", "10", "--bits", "32f", "in.wav", "out.wav" });
    // An unreachable target is a warning, not a failure: the status stays 0 and the file is still
    // written.
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.err.contains ("cannot be reached")) << result.err;
    EXPECT_TRUE (result.err.contains ("18")) << result.err;

    const auto output = readAudio (work.getChildFile ("out.wav"));
    const auto expected = renderDirectly (input, rate, 512, [] (QuelaraProcessor& p)
                                          { setParameter (p, "push", 18.0f); });
    // Only push is set in the reference, so the equality also shows that the search left the other
    // parameters, the output trim included, at their defaults.
    EXPECT_EQ (maxDifference (output.audio, expected), 0.0f);
}

TEST_F (RenderToolTest, UnreachableQuietTargetRendersWithoutPushAndTheLowestTrim)
{
    const double rate = 48000.0;
    const auto input = makeMusic (1, rate, 2.0, 0.2f);
    writeAudio (work.getChildFile ("in.wav"), input, rate, 32);

    // The preset's own push (2 dB) is where the search starts; it has to go
    // down to 0, and the trim then down to its lowest, -24 dB.
    const auto result = run ({ "--preset", "Master Glue", "--target-lufs", "-70", "--bits", "32f", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.err.contains ("cannot be reached: even push 0 dB with trim -24 dB gives")) << result.err;
    EXPECT_TRUE (result.err.contains ("rendering with push 0.00 dB and trim -24.00 dB")) << result.err;

    const auto output = readAudio (work.getChildFile ("out.wav"));
    const auto expected = renderDirectly (input, rate, 512, [] (QuelaraProcessor& p)
                                          {
                                              // Position 1 has to be the preset named "Master
                                              // Glue" on the command line. It is applied before
                                              // push and trim, so that its own push cannot replace
                                              // the 0 dB set next.
                                              p.applyFactoryPreset (1);
                                              setParameter (p, "push", 0.0f);
                                              setParameter (p, "outGain", -24.0f); });
    EXPECT_EQ (maxDifference (output.audio, expected), 0.0f);
}

// A mix already louder than the target with no push at all: the search
// lowers the output trim, after the limiter, until the target is met.
TEST_F (RenderToolTest, TargetBelowTheMixLowersTheTrim)
{
    const double rate = 48000.0;
    const auto input = makeMusic (2, rate, 3.0, 0.7f);
    writeAudio (work.getChildFile ("in.wav"), input, rate, 32);

    // A first render without a target gives the loudness of the mix at default settings, from
    // which a target that is certain to lie below it can be worked out.
    const auto loud = run ({ "-q", "--bits", "32f", "in.wav", "plain.wav" });
    ASSERT_EQ (loud.status, 0) << loud.err;
    const double mixLoudness = integratedLoudness (readAudio (work.getChildFile ("plain.wav")).audio, rate);
    // A whole number survives the trip through the command line exactly. With a mix at -11.3 LUFS,
    // rounding gives -11 and the target is -17, so the expected trim is -5.7 dB. Rounding moves it
    // by half a dB at most, which keeps the trim between -6.5 and -5.5, well inside its range.
    const double target = std::round (mixLoudness) - 6.0;

    const auto result = run ({ "--target-lufs", juce::String (target), "--bits", "32f", "--report", "r.json", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.err.isEmpty()) << result.err;
    EXPECT_TRUE (result.out.contains ("push    0.00 dB and trim -")) << result.out;
    // The wording is plural when push and trim are both named; RenderTarget looks for "reaches",
    // where push is named.
    EXPECT_TRUE (result.out.contains (" reach ")) << result.out;

    juce::var report;
    // Stops if the report is not valid JSON, before the fields are looked up.
    ASSERT_TRUE (juce::JSON::parse (work.getChildFile ("r.json").loadFileAsString(), report).wasOk());
    const double push = report["files"][0]["pushDb"];
    const double trim = report["files"][0]["trimDb"];
    EXPECT_EQ (push, 0.0);
    // The trim acts after the limiter as a plain gain, so loudness should move with it dB for dB.
    EXPECT_NEAR (trim, target - mixLoudness, 0.15) << "the trim is the distance to the target";

    const auto output = readAudio (work.getChildFile ("out.wav"));
    EXPECT_NEAR (integratedLoudness (output.audio, rate), target, 0.1);

    // Exactly the processor with that trim, so the limiter and its ceiling work as without it.
    const auto expected = renderDirectly (input, rate, 512, [trim] (QuelaraProcessor& p)
                                          { setParameter (p, "outGain", (float) trim); });
    // The trim comes from the report, so the equality also requires the report to hold it
    // precisely enough to repeat the render.
    EXPECT_EQ (maxDifference (output.audio, expected), 0.0f);
    // The list is in name order; plain.wav comes from the first run and r.json from --report.
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav", "plain.wav", "r.json" }));
}

// Silence has no integrated loudness, so no gain can bring it to a target. The tool has to say so
// and still write a file of full length.
TEST_F (RenderToolTest, SilentInputCannotReachATarget)
{
    juce::AudioBuffer<float> silence (2, 48000);
    // A new AudioBuffer holds undefined samples until it is cleared.
    silence.clear();
    writeAudio (work.getChildFile ("in.wav"), silence, 48000.0, 24);

    const auto result = run ({ "--target-lufs", "-14", "in.wav", "out.wav" });
    EXPECT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.err.contains ("no measurable loudness")) << result.err;
    EXPECT_EQ (readAudio (work.getChildFile ("out.wav")).audio.getNumSamples(), 48000);
}

//==============================================================================
TEST_F (RenderToolTest, ReportMatchesTheWrittenFile)
{
    const double rate = 48000.0;
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, rate, 2.0), rate, 24);

    const auto result = run ({ "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.err.isEmpty()) << "no progress bar when standard error is not a terminal: " << result.err;

    // The 2.0 s of input must be shown as 0:02.000; the other texts are the units and labels of
    // the report.
    for (auto expected : { "0:02.000", "LUFS", "LRA", "true peak", "dBTP", "real time" })
        EXPECT_TRUE (result.out.contains (expected)) << expected << " missing from:\n"
                                                     << result.out;

    // The output line carries the integrated loudness of the file written.
    juce::StringArray lines;
    lines.addLines (result.out);
    juce::String outputLine;

    // Several lines may begin with "output"; the one that also has a LUFS figure is wanted.
    for (const auto& line : lines)
        if (line.startsWith ("output") && line.contains ("LUFS"))
            outputLine = line;

    // An empty line would be read as 0.0 below and give a misleading failure.
    ASSERT_TRUE (outputLine.isNotEmpty()) << result.out;
    // Takes what follows the word "output", trims the padding and reads the leading number,
    // ignoring the rest: "output  -14.3 LUFS" gives -14.3.
    const double reported = outputLine.fromFirstOccurrenceOf ("output", false, false).trim().getDoubleValue();
    const auto output = readAudio (work.getChildFile ("out.wav"));
    // A figure printed to one decimal can be 0.05 away from the measured value, so the tolerance
    // is just above that.
    EXPECT_NEAR (reported, integratedLoudness (output.audio, rate), 0.06);
}

TEST_F (RenderToolTest, QuietPrintsNothing)
{
    writeAudio (work.getChildFile ("in.wav"), makeMusic (1, 44100.0, 1.0), 44100.0, 16);

    const auto result = run ({ "-q", "in.wav", "out.flac" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.out.isEmpty()) << result.out;
    EXPECT_TRUE (result.err.isEmpty()) << result.err;
    // Shows that nothing was printed although the render did take place.
    EXPECT_TRUE (work.getChildFile ("out.flac").existsAsFile());
}

TEST_F (RenderToolTest, OverwriteReplacesAnExistingOutput)
{
    const double rate = 44100.0;
    const auto input = makeMusic (2, rate, 1.0);
    writeAudio (work.getChildFile ("in.wav"), input, rate, 32);
    // Plain text in place of audio: if the tool left the old file alone, reading it back as a WAV
    // would fail.
    ASSERT_TRUE (work.getChildFile ("out.wav").replaceWithText ("old"));

    const auto result = run ({ "-y", "--bits", "32f", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (maxDifference (readAudio (work.getChildFile ("out.wav")).audio, renderDirectly (input, rate, 512)), 0.0f);
    // The replacement must leave no temporary or backup file beside the output.
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST_F (RenderToolTest, EmptyInputGivesAnEmptyOutput)
{
    // Two channels without a single sample: the file has a valid header and no audio.
    juce::AudioBuffer<float> nothing (2, 0);
    writeAudio (work.getChildFile ("in.wav"), nothing, 48000.0, 24);

    const auto result = run ({ "-q", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    const auto output = readAudio (work.getChildFile ("out.wav"));
    EXPECT_EQ (output.audio.getNumSamples(), 0);
    // The channel count has to be carried over from the input's header, as there are no samples to
    // show it.
    EXPECT_EQ (output.audio.getNumChannels(), 2);
}
