// quelara-render on bad input: one clear line, exit status 2, and nothing
// written or damaged. Also the listing and information options.

#include "RenderToolSupport.h"

#include "core/FactoryPresets.h"
#include "core/Parameters.h"

using namespace rendertest;

namespace
{
struct BadCase
{
    const char* name;
    juce::StringArray args;
    const char* fragment;
};

std::vector<BadCase> badCases()
{
    return {
        { "MissingInput", { "gone.wav", "out.wav" }, "input 'gone.wav' does not exist" },
        { "InputIsAFolder", { "folder", "out.wav" }, "'folder' is a folder" },
        { "InputNotAudio", { "notes.txt", "out.wav" }, "cannot read 'notes.txt': not a WAV, AIFF, FLAC or Ogg Vorbis file" },
        { "ThreeChannels", { "three.wav", "out.wav" }, "has 3 channels" },
        { "UnknownPreset", { "--preset", "Nope", "in.wav", "out.wav" }, "unknown preset 'Nope'" },
        { "MissingPresetFile", { "--preset-file", "none.quelara", "in.wav", "out.wav" }, "preset file 'none.quelara' does not exist" },
        { "PresetFileNotXml", { "--preset-file", "broken.quelara", "in.wav", "out.wav" }, "'broken.quelara' is not an XML document" },
        { "PresetFileOtherRoot", { "--preset-file", "other.quelara", "in.wav", "out.wav" }, "'other.quelara' is not a QUELARA preset (root element <SOMETHING>)" },
        { "StateNotABlock", { "--state", "notes.txt", "in.wav", "out.wav" }, "'notes.txt' is not a QUELARA state block" },
        { "UnknownParameter", { "--set", "loThreshold=-20", "in.wav", "out.wav" }, "unknown parameter ID 'loThreshold'" },
        { "UnknownChoiceText", { "--set", "loFocus=SIDEWAYS", "in.wav", "out.wav" }, "'SIDEWAYS' is not one of ALL, MID, SIDE" },
        { "ChoiceIndexNotWhole", { "--set", "os=1.5", "in.wav", "out.wav" }, "'1.5' is not a choice index" },
        { "NotANumber", { "--set", "ceiling=loud", "in.wav", "out.wav" }, "--set ceiling: 'loud' is not a number" },
        { "NumberWithJunk", { "--set", "push=3dBx", "in.wav", "out.wav" }, "'3dBx' is not a number" },
        { "NotASwitchValue", { "--set", "softClip=maybe", "in.wav", "out.wav" }, "'maybe' is not a switch value" },
        { "SetWithoutEquals", { "--set", "ceiling", "in.wav", "out.wav" }, "--set needs ID=VALUE, not 'ceiling'" },
        { "SetWithoutValue", { "--set", "ceiling=", "in.wav", "out.wav" }, "the value is missing" },
        { "TwoSettingSources", { "--preset", "Init", "--state", "x", "in.wav", "out.wav" }, "only one of --preset, --preset-file and --state" },
        { "UnwritableExtension", { "in.wav", "out.mp3" }, "unknown output type '.mp3'" },
        { "NoExtension", { "in.wav", "out" }, "unknown output type '(no extension)'" },
        { "OutputFolderMissing", { "in.wav", "nowhere/out.wav" }, "does not exist" },
        { "OutputIsInput", { "-y", "in.wav", "folder/../in.wav" }, "'folder/../in.wav' is the input file itself" },
        { "OutputIsInputThroughLink", { "-y", "in.wav", "link.wav" }, "'link.wav' is the input file itself" },
        { "OutputExists", { "in.wav", "existing.wav" }, "'existing.wav' already exists (use -y or --overwrite" },
        { "Float32ForFlac", { "--bits", "32f", "in.wav", "out.flac" }, "--bits 32f: FLAC files hold 16 or 24-bit samples only" },
        { "Float32ForAiff", { "--bits", "32f", "in.wav", "out.aiff" }, "--bits 32f: AIFF files hold 16 or 24-bit" },
        { "BadBits", { "--bits", "20", "in.wav", "out.wav" }, "--bits: '20' is not one of 16, 24, 32f" },
        { "BlockZero", { "--block", "0", "in.wav", "out.wav" }, "--block: '0' is not a block size from 1 to 65536" },
        { "BlockTooBig", { "--block=70000", "in.wav", "out.wav" }, "--block: '70000' is not a block size" },
        { "TargetNotANumber", { "--target-lufs", "loud", "in.wav", "out.wav" }, "--target-lufs: 'loud' is not a number" },
        { "UnknownOption", { "--louder", "in.wav", "out.wav" }, "unknown option '--louder'" },
        { "OptionWithoutValue", { "in.wav", "out.wav", "--preset" }, "option --preset needs a value" },
        { "NoArguments", {}, "missing INPUT and OUTPUT" },
        { "OnlyInput", { "in.wav" }, "missing OUTPUT" },
        { "ThreeArguments", { "in.wav", "out.wav", "more.wav" }, "unexpected argument 'more.wav'" },
    };
}

void PrintTo (const BadCase& c, std::ostream* os)
{
    *os << c.args.joinIntoString (" ");
}

class BadInput : public RenderToolTest, public ::testing::WithParamInterface<BadCase>
{
protected:
    void SetUp() override
    {
        RenderToolTest::SetUp();
        writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 44100.0, 0.5), 44100.0, 24);
        juce::AudioBuffer<float> three (3, 4410);
        three.clear();
        writeAudio (work.getChildFile ("three.wav"), three, 44100.0, 16);
        work.getChildFile ("folder").createDirectory();
        work.getChildFile ("notes.txt").replaceWithText ("not audio at all");
        work.getChildFile ("broken.quelara").replaceWithText ("<QUELARA presetName=\"x\"><PARAM id=");
        work.getChildFile ("other.quelara").replaceWithText ("<?xml version=\"1.0\"?>\n<SOMETHING/>");
        work.getChildFile ("existing.wav").replaceWithText ("precious bytes");
        work.getChildFile ("in.wav").createSymbolicLink (work.getChildFile ("link.wav"), true);
    }
};
} // namespace

TEST_P (BadInput, OneLineExitTwoAndNothingWritten)
{
    const auto& c = GetParam();
    const auto before = workFiles();
    const auto result = run (c.args);

    EXPECT_EQ (result.status, 2);
    EXPECT_TRUE (result.out.isEmpty()) << result.out;
    EXPECT_TRUE (result.err.startsWith ("quelara-render: error: ")) << result.err;
    EXPECT_TRUE (result.err.contains (c.fragment)) << "expected '" << c.fragment << "' in: " << result.err;
    EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << "one line only: " << result.err;

    // No output, no temporary file, and the existing file untouched.
    EXPECT_EQ (workFiles(), before);
    EXPECT_EQ (work.getChildFile ("existing.wav").loadFileAsString(), "precious bytes");
}

INSTANTIATE_TEST_SUITE_P (Table, BadInput, ::testing::ValuesIn (badCases()),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

TEST_F (RenderToolTest, FailedRenderLeavesAnExistingOutputByteIdentical)
{
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 44100.0, 0.5), 44100.0, 24);
    const auto existing = work.getChildFile ("out.wav");
    writeAudio (existing, makeMusic (1, 22050.0, 0.3, 0.1f), 22050.0, 16);
    juce::MemoryBlock original;
    ASSERT_TRUE (existing.loadFileAsData (original));

    for (const auto& args : { juce::StringArray{ "-y", "--set", "nope=1", "in.wav", "out.wav" },
                              juce::StringArray{ "-y", "--preset-file", "missing.quelara", "in.wav", "out.wav" },
                              juce::StringArray{ "-y", "missing.wav", "out.wav" } })
    {
        const auto result = run (args);
        EXPECT_EQ (result.status, 2) << args.joinIntoString (" ");

        juce::MemoryBlock now;
        ASSERT_TRUE (existing.loadFileAsData (now));
        EXPECT_TRUE (now == original) << args.joinIntoString (" ");
    }

    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav" }));
}

#if !JUCE_WINDOWS
TEST_F (RenderToolTest, InterruptedRenderLeavesNothingBehind)
{
    // Long enough that the interrupt arrives while it renders.
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 96000.0, 40.0, 0.3f), 96000.0, 16);
    ASSERT_TRUE (work.getChildFile ("out.wav").replaceWithText ("precious bytes"));

    const auto result = runTool ({ "-y", "--set", "os=2", "in.wav", "out.wav" }, work, "timeout --preserve-status -s INT 0.5 ");
    EXPECT_EQ (result.status, 130) << result.err;
    EXPECT_TRUE (result.err.contains ("interrupted")) << result.err;

    EXPECT_EQ (work.getChildFile ("out.wav").loadFileAsString(), "precious bytes");
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav" }));
}
#endif

//==============================================================================
TEST_F (RenderToolTest, ListsEveryFactoryPresetInOrder)
{
    const auto result = run ({ "--list-presets" });
    ASSERT_EQ (result.status, 0) << result.err;

    juce::StringArray lines;
    lines.addLines (result.out.trimEnd());
    ASSERT_EQ (lines.size(), numFactoryPresets);

    for (int i = 0; i < numFactoryPresets; ++i)
    {
        const auto& preset = factoryPresets()[(size_t) i];
        auto fields = juce::StringArray::fromTokens (lines[i], false);
        fields.removeEmptyStrings();
        EXPECT_EQ (fields[0].getIntValue(), i) << lines[i];
        EXPECT_EQ (fields[1], juce::String (preset.category)) << lines[i];
        EXPECT_TRUE (lines[i].endsWith (preset.name)) << lines[i];
    }
}

TEST_F (RenderToolTest, ListsEveryParameterWithRangeDefaultAndChoices)
{
    const auto result = run ({ "--list-params" });
    ASSERT_EQ (result.status, 0) << result.err;

    juce::StringArray lines;
    lines.addLines (result.out.trimEnd());
    ASSERT_EQ (lines.size(), QuP::numParameters);

    for (int i = 0; i < QuP::numParameters; ++i)
        EXPECT_TRUE (lines[i].startsWith (QuP::parameterIds()[i] + " ")) << lines[i];

    const auto line = [&] (const juce::String& id)
    {
        return lines[QuP::parameterIds().indexOf (id)];
    };

    EXPECT_TRUE (line ("ceiling").contains ("-12 .. 0 dB")) << line ("ceiling");
    EXPECT_TRUE (line ("ceiling").contains ("default -0.1 dB")) << line ("ceiling");
    EXPECT_TRUE (line ("loMode").contains ("default 1 (OPTO)")) << line ("loMode");
    EXPECT_TRUE (line ("os").contains ("0 OFF, 1 2X, 2 4X")) << line ("os");
    EXPECT_TRUE (line ("limOn").contains ("default on")) << line ("limOn");
    EXPECT_TRUE (line ("x1").contains ("Split Low") && line ("x1").contains ("30 .. 1000 Hz")) << line ("x1");
}

TEST_F (RenderToolTest, VersionAndHelp)
{
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.status, 0);
    const auto words = juce::StringArray::fromTokens (version.out.trim(), false);
    ASSERT_EQ (words.size(), 2) << version.out;
    EXPECT_EQ (words[0], "quelara-render");
    EXPECT_TRUE (words[1].containsOnly ("0123456789.") && words[1].contains (".")) << version.out;

    const auto help = run ({ "--help" });
    EXPECT_EQ (help.status, 0);

    for (auto option : { "--preset", "--preset-file", "--state", "--set", "--target-lufs", "--bits", "--block",
                         "--list-presets", "--list-params", "--overwrite", "--quiet", "--version" })
        EXPECT_TRUE (help.out.contains (option)) << option;
}
