// The standalone application's export against quelara-render: the same
// input, state block and options give the same file, byte for byte; a
// cancelled or refused export leaves the folder exactly as it was; the
// result's loudness figures are those of the files themselves.

#include "RenderToolSupport.h"

#include "app/ExportJob.h"
#include "support/MessagePump.h"

#include "CommandLine.h"
#include "Resampler.h"

#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <tuple>

using namespace rendertest;

namespace
{
// Runs the application's export on synthesised mixes and holds the outcome against outside
// references: the bytes the command-line tool writes, libebur128's measurements of the files, and
// snapshots of the work folder. A StateSetup function becomes a state block, the block goes into
// the export settings together with an input file, and runExport starts the job and pumps messages
// until its result may be read. The stop tests drive the job themselves, because they have to
// interrupt it halfway. Snapshots are taken after the last preparation and before the job starts,
// so a difference can be laid to the export.
constexpr int clubMaster = 4;

using StateSetup = void (*) (QuelaraProcessor&);

void presetWithChanges (QuelaraProcessor& p)
{
    // The preset comes first; applied later, it could overwrite the three changes and leave the
    // case testing the bare preset.
    p.applyFactoryPreset (clubMaster);
    setParameter (p, "drive", 6.0f);
    setParameter (p, "character", 1.0f);
    setParameter (p, "mix", 80.0f);
}

// Besides its parity cases, this is the state exportOf puts into its settings, so the figures,
// stop and refusal tests render with it too.
void pushAndCeiling (QuelaraProcessor& p)
{
    setParameter (p, "push", 6.0f);
    setParameter (p, "ceiling", -1.5f);
}

void oversampled4x (QuelaraProcessor& p)
{
    // The parameter takes 2, not 4, for what the cases call 4x.
    setParameter (p, "os", 2.0f);
    setParameter (p, "push", 3.0f);
}

/** The processor's state block, as the application hands it to the export. */
juce::MemoryBlock stateBlockOf (StateSetup setup)
{
    // A new processor for each block keeps one case's parameters out of the next; without a setup
    // function the block holds the defaults.
    QuelaraProcessor processor;

    if (setup != nullptr)
        setup (processor);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** Runs an export to its end, delivering messages meanwhile as the
    application's loop does (the render takes the message manager's lock to
    make and destroy its processors). */
qapp::ExportResult runExport (const qapp::ExportSettings& settings)
{
    // The job lives as long as this call, so the result it owns is handed back as a copy. It is
    // read once isFinished() has turned true. After 120 s without an end the test is marked as
    // failed and the caller gets a default-constructed result.
    qapp::ExportJob job (settings);
    job.start();

    if (!qtest::pumpUntil ([&]
                           { return job.isFinished(); },
                           120000))
    {
        ADD_FAILURE() << "the export did not finish";
        return {};
    }

    const auto& result = job.getResult();

    // Full progress is asked of a written file alone, since a refused export may end at any
    // fraction.
    if (result.written)
    {
        EXPECT_EQ (job.getProgress(), 1.0);
    }

    return result;
}

/** Every file in a folder (hidden ones too) with its bytes. */
std::map<juce::String, juce::MemoryBlock> folderContents (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> contents;

    // The search is recursive and takes in folders as well, so a stray subfolder shows up in a
    // comparison too, as an entry without bytes. Keys are paths relative to the folder.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        contents[entry.getFile().getRelativePathFrom (folder)] = bytes;
    }

    return contents;
}

// Gives a comparison of two snapshots a readable failure message. The map is sorted, so equal sets
// of files give equal text whatever order the disk listed them in.
juce::String names (const std::map<juce::String, juce::MemoryBlock>& contents)
{
    juce::StringArray list;

    for (const auto& entry : contents)
        list.add (entry.first);

    return list.joinIntoString (", ");
}

// A file that cannot be read gives an empty block, and two of those compare equal; a caller that
// compares files has to check the size as well.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** What libebur128 measures on a whole file. */
qrender::LoudnessFigures measureFile (const juce::File& file)
{
    const auto audio = readAudio (file);
    const int numChannels = audio.audio.getNumChannels();
    const int length = audio.audio.getNumSamples();
    // The mode flags have to name everything asked for later: without the range or true peak flag,
    // libebur128 refuses the matching query.
    auto* state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (audio.sampleRate),
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames ((size_t) length * (size_t) numChannels);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            frames[(size_t) i * (size_t) numChannels + (size_t) ch] = audio.audio.getSample (ch, i);

    // The length is a count of frames, not of single samples, so it is not multiplied by the
    // channels.
    ebur128_add_frames_float (state, frames.data(), (size_t) length);

    qrender::LoudnessFigures figures;
    ebur128_loudness_global (state, &figures.integrated);
    ebur128_loudness_range (state, &figures.range);
    double peak = 0.0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        double value = 0.0;
        ebur128_true_peak (state, (unsigned int) ch, &value);
        peak = std::max (peak, value);
    }

    // The peak is the louder channel's, as a linear value until here: 0.5 becomes about -6.02 dB.
    // The hasRange and hasTruePeak flags are left alone, as the tests ask them of the job's
    // figures and not of these.
    figures.truePeakDb = 20.0 * std::log10 (peak);
    ebur128_destroy (&state);
    return figures;
}

class ExportTest : public RenderToolTest
{
protected:
    /** A mix of the given length in the work folder, and settings that export it to out.wav. */
    qapp::ExportSettings exportOf (const juce::String& inputName, int numChannels, double sampleRate,
                                   double seconds, int bits = 24)
    {
        qapp::ExportSettings settings;
        settings.input = work.getChildFile (inputName);
        writeAudio (settings.input, makeMusic (numChannels, sampleRate, seconds), sampleRate, bits);
        // The path is merely chosen here; nothing exists there until a test or the export writes
        // it.
        settings.output = work.getChildFile ("out.wav");
        settings.state = stateBlockOf (pushAndCeiling);
        return settings;
    }
};

//==============================================================================
struct ParityCase
{
    const char* name;
    int channels;
    double inputRate;
    const char* inputName; // the extension picks the format
    int inputBits;
    // The extension picks the output's format, just as the input name picks the input's.
    const char* outputExtension;
    // A null setup leaves the processor at its defaults.
    StateSetup setup;
    qrender::BitDepth bits;
    qrender::DitherMode dither;
    // Empty keeps the input's sample rate; a value needs the resampler, and the case is skipped in
    // a build without one.
    std::optional<double> rate;
    // Empty means no loudness target, and the result then has to report TargetStatus::none.
    std::optional<double> target;
    juce::StringArray toolOptions; // the same choices as typed on the command line
};

// GoogleTest finds this by argument lookup and prints the name in messages in place of the
// struct's raw bytes.
void PrintTo (const ParityCase& c, std::ostream* os)
{
    *os << c.name;
}

using qrender::BitDepth;
using qrender::DitherMode;

// Each row states its choices twice, as values for the job and as words for the tool, and the two
// have to be changed together. Rows that pass no --dither still name tpdf, which pins the tool's
// default to the same mode.
const ParityCase parityCases[] = {
    { "DefaultStereo44kWav24", 2, 44100.0, "in.wav", 24, ".wav", nullptr, BitDepth::int24, DitherMode::tpdf, {}, {}, { "--bits", "24" } },
    { "PresetMono44kWav16", 1, 44100.0, "in.wav", 16, ".wav", presetWithChanges, BitDepth::int16, DitherMode::tpdf, {}, {}, { "--bits", "16", "--dither", "tpdf" } },
    { "PushCeilingStereo96kFlac16Shaped", 2, 96000.0, "in.flac", 24, ".flac", pushAndCeiling, BitDepth::int16, DitherMode::shaped, {}, {}, { "--bits", "16", "--dither", "shaped" } },
    { "Oversampled4xStereo44kAiff24", 2, 44100.0, "in.aiff", 24, ".aiff", oversampled4x, BitDepth::int24, DitherMode::tpdf, {}, {}, { "--bits", "24" } },
    { "DefaultMono96kWavFloat", 1, 96000.0, "in.wav", 32, ".wav", nullptr, BitDepth::float32, DitherMode::tpdf, {}, {}, { "--bits", "32f" } },
    { "PresetStereo44kWav24NoDither", 2, 44100.0, "in.wav", 24, ".wav", presetWithChanges, BitDepth::int24, DitherMode::off, {}, {}, { "--bits", "24", "--dither", "off" } },
    { "PresetStereo44kFlac24Target", 2, 44100.0, "in.wav", 16, ".flac", presetWithChanges, BitDepth::int24, DitherMode::tpdf, {}, -10.5, { "--bits", "24", "--target-lufs", "-10.5" } },
    { "PushCeilingStereo96kTo44kWav24", 2, 96000.0, "in.wav", 24, ".wav", pushAndCeiling, BitDepth::int24, DitherMode::tpdf, 44100.0, {}, { "--bits", "24", "--rate", "44100" } },
    { "PresetStereo44kWav24TargetBelowTheMix", 2, 44100.0, "in.wav", 24, ".wav", presetWithChanges, BitDepth::int24, DitherMode::tpdf, {}, -32.0, { "--bits", "24", "--target-lufs", "-32" } },
    { "Oversampled4xMono44kTo48kAif16ShapedTarget", 1, 44100.0, "in.aif", 16, ".aif", oversampled4x, BitDepth::int16, DitherMode::shaped, 48000.0, -13.0, { "--bits", "16", "--dither", "shaped", "--rate", "48000", "--target-lufs", "-13" } },
};

// The fixture already brings GoogleTest's Test class along. TestWithParam would add a second copy
// of it, so the parameter interface is mixed in by itself.
class ExportMatchesTheTool : public ExportTest, public ::testing::WithParamInterface<ParityCase>
{
};
} // namespace

TEST_P (ExportMatchesTheTool, ByteForByte)
{
    const auto& c = GetParam();

    if (c.rate.has_value() && !qrender::Resampler::isAvailable())
        GTEST_SKIP() << "this build has no resampler";

    const auto input = work.getChildFile (c.inputName);
    writeAudio (input, makeMusic (c.channels, c.inputRate, 1.5), c.inputRate, c.inputBits);

    qapp::ExportSettings settings;
    settings.input = input;
    settings.output = work.getChildFile (juce::String ("app") + c.outputExtension);
    settings.bits = c.bits;
    settings.dither = c.dither;
    settings.sampleRate = c.rate;
    settings.targetLufs = c.target;
    settings.state = stateBlockOf (c.setup);
    // The tool reads its state from this file, which holds the very bytes the job receives, so a
    // mismatch between the outputs cannot come from two different state blocks.
    ASSERT_TRUE (work.getChildFile ("current.state").replaceWithData (settings.state.getData(), settings.state.getSize()));

    // Called twice: with the application's output path, so that the parsed options can equal the
    // job's field by field, and later with the tool's own path for the real run.
    const auto toolArgs = [&] (const juce::File& output)
    {
        auto args = c.toolOptions;
        args.addArray (juce::StringArray{ "--state", "current.state", "-y", input.getFullPathName(), output.getFullPathName() });
        return args;
    };

    // The job's options are what the tool parses from the same choices.
    const auto parsed = qrender::parseCommandLine (toolArgs (settings.output));
    const auto options = qapp::ExportJob::optionsFor (settings);
    EXPECT_EQ (options.input, parsed.input);
    EXPECT_EQ (options.output, parsed.output);
    EXPECT_EQ (options.bits, parsed.bits);
    EXPECT_EQ (options.dither, parsed.dither);
    EXPECT_EQ (options.rate, parsed.rate);
    EXPECT_EQ (options.targetLufs, parsed.targetLufs);
    EXPECT_EQ (options.overwrite, parsed.overwrite);
    EXPECT_EQ (options.blockSize, parsed.blockSize);
    // A different block size or seed could change the samples without any visible difference in
    // the choices, so both are compared before the files are.
    EXPECT_EQ (options.seed, parsed.seed);

    const auto result = runExport (settings);
    ASSERT_TRUE (result.written) << result.failure;

    // A name of its own keeps the tool from replacing the application's file before the two are
    // compared.
    const auto toolOutput = work.getChildFile (juce::String ("tool") + c.outputExtension);
    const auto tool = run (toolArgs (toolOutput));
    ASSERT_EQ (tool.status, 0) << tool.err;

    const auto fromApp = bytesOf (settings.output);
    const auto fromTool = bytesOf (toolOutput);
    // Guards the comparison below, which two unreadable files would pass as two empty blocks.
    EXPECT_GT (fromApp.getSize(), (size_t) 1000);
    EXPECT_TRUE (fromApp == fromTool) << "the application wrote " << fromApp.getSize() << " bytes, the tool " << fromTool.getSize();

    // Equal bytes show agreement between the two programs, not that the format is the one asked
    // for, so rate, channels and sample type are read back from the file.
    const auto written = readAudio (settings.output);
    EXPECT_EQ (written.sampleRate, c.rate.value_or (c.inputRate));
    EXPECT_EQ (written.audio.getNumChannels(), c.channels);
    EXPECT_EQ (written.isFloat, c.bits == BitDepth::float32);

    if (c.target.has_value())
    {
        EXPECT_EQ (result.target, qrender::TargetStatus::reached);
        EXPECT_NEAR (result.output.integrated, *c.target, 0.1);
        // The tool prints the push in a padded column, so the first five characters of the shared
        // text give way to "push" and four spaces. The verb then agrees with the subject: "reach"
        // when a trim is named beside the push, "reaches" for the push alone.
        const auto chosen = qrender::pushAndTrimText (result.push, result.trim, result.trimmed).replaceSection (0, 5, "push    ");
        EXPECT_TRUE (tool.out.contains (chosen + (result.trimmed ? " reach" : " reaches"))) << tool.out;
        // Of the targets in the table, -10.5 and -13 are reached by pushing, while -32 lies below
        // the mix and needs the trim. A quieter test mix would move that border.
        EXPECT_EQ (result.trimmed, *c.target < -30.0) << "the trim comes down only below the mix";

        if (result.trimmed)
        {
            // Turning down starts only once the push is fully taken back, so a trimmed result has
            // a push of exactly zero.
            EXPECT_EQ (result.push, 0.0);
            EXPECT_LT (result.trim, -1.0);
        }
    }
    else
    {
        EXPECT_EQ (result.target, qrender::TargetStatus::none);
    }
}

// The name field becomes part of the test's name, so it has to be unique in its table and hold
// nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (ExportJob, ExportMatchesTheTool, ::testing::ValuesIn (parityCases),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
struct FiguresCase
{
    const char* name;
    // Chooses the format by its extension, and is also what the result's description of the output
    // has to start with.
    const char* outputName;
    BitDepth bits;
    std::optional<double> rate;
    std::optional<double> target;
};

void PrintTo (const FiguresCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportFigures : public ExportTest, public ::testing::WithParamInterface<FiguresCase>
{
};
} // namespace

TEST_P (ExportFigures, AreThoseOfTheFiles)
{
    const auto& c = GetParam();

    if (c.rate.has_value() && !qrender::Resampler::isAvailable())
        GTEST_SKIP() << "this build has no resampler";

    // Long enough for a loudness range (short-term blocks of 3 s).
    auto settings = exportOf ("in.wav", 2, 44100.0, 8.0);
    // Replaces the out.wav that exportOf chose, because some cases write another format.
    settings.output = work.getChildFile (c.outputName);
    settings.bits = c.bits;
    settings.sampleRate = c.rate;
    settings.targetLufs = c.target;

    const auto result = runExport (settings);
    ASSERT_TRUE (result.written) << result.failure;
    EXPECT_TRUE (result.outputDescription.startsWith (c.outputName)) << result.outputDescription;

    const auto expectedInput = measureFile (settings.input);
    // Measured from the finished file, so the job's output figures have to account for what
    // resampling and the sample format did to the audio.
    const auto expectedOutput = measureFile (settings.output);

    // The two literals differ in length, but std::tuple stores both as const char*, which gives
    // the list elements the one type they need.
    for (const auto& [side, figures, expected] : { std::tuple ("input", result.input, expectedInput),
                                                   std::tuple ("output", result.output, expectedOutput) })
    {
        // Both sides run through the same checks, so the trace tells which one a failure belongs
        // to.
        SCOPED_TRACE (side);
        EXPECT_TRUE (figures.hasRange);
        EXPECT_TRUE (figures.hasTruePeak);
        EXPECT_NEAR (figures.integrated, expected.integrated, 0.01);
        EXPECT_NEAR (figures.range, expected.range, 0.01);
        EXPECT_NEAR (figures.truePeakDb, expected.truePeakDb, 0.01);
    }

    // The master is not the mix: the figures are not one side's twice.
    EXPECT_GT (std::abs (result.output.integrated - result.input.integrated), 0.5);
}

INSTANTIATE_TEST_SUITE_P (ExportJob, ExportFigures,
                          ::testing::Values (FiguresCase{ "Wav24", "out.wav", BitDepth::int24, {}, {} },
                                             FiguresCase{ "Flac16WithTarget", "out.flac", BitDepth::int16, {}, -12.0 },
                                             FiguresCase{ "FloatResampledTo48k", "out.wav", BitDepth::float32, 48000.0, {} }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
// Cancelling keeps the job, so its result can be examined afterwards. Destroying takes the result
// away with it and leaves the folder and the time taken as the only evidence.
enum class Stop
{
    cancelAtOnce,
    cancelWhileRendering,
    cancelInALaterPass, // with a loudness target
    destroyAtOnce,
    destroyWhileRendering
};

struct StopCase
{
    const char* name;
    Stop stop;
};

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExportStops : public ExportTest, public ::testing::WithParamInterface<StopCase>
{
};
} // namespace

TEST_P (ExportStops, LeaveTheFolderAsItWas)
{
    const auto stop = GetParam().stop;

    // Long enough that the render is still running when it is stopped.
    auto settings = exportOf ("in.wav", 2, 44100.0, 60.0);

    // A loudness target makes the export render more than once, which is what lets this case stop
    // it beyond the first pass.
    if (stop == Stop::cancelInALaterPass)
        settings.targetLufs = -9.0;

    // With a file already at the output path, the test notices a replaced or deleted master as
    // well as a leftover one. It has to be in place before the snapshot.
    ASSERT_TRUE (settings.output.replaceWithText ("the previous master"));
    const auto before = folderContents (work);

    auto job = std::make_unique<qapp::ExportJob> (settings);
    job->start();

    // Progress rises and stays within 0..1 up to the point of stopping.
    double lastProgress = 0.0;
    // Waits until the fraction is reached, but also returns true when the job has ended, so the
    // caller still has to check that it is running. As progress may not fall, the passes of an
    // export with a target have to share one scale and cannot start again from zero.
    const auto progressReaches = [&] (double fraction)
    {
        return qtest::pumpUntil ([&]
                                 {
                                     const double progress = job->getProgress();
                                     EXPECT_GE (progress, lastProgress);
                                     EXPECT_LE (progress, 1.0);
                                     lastProgress = progress;
                                     return job->isFinished() || progress >= fraction; },
                                 60000);
    };

    switch (stop)
    {
        // No waiting in these two cases: the stop may arrive before the render has done anything
        // at all.
        case Stop::cancelAtOnce:
        case Stop::destroyAtOnce:
            break;
        case Stop::cancelWhileRendering:
        case Stop::destroyWhileRendering:
            ASSERT_TRUE (progressReaches (0.1));
            break;
        case Stop::cancelInALaterPass:
            ASSERT_TRUE (progressReaches (0.6)); // the second pass is half done
            break;
    }

    // Stopping a job that has already ended would prove nothing, and its written output would make
    // the folder check fail for the wrong reason.
    ASSERT_FALSE (job->isFinished()) << "the input is too short to stop the export while it runs";

    const auto start = std::chrono::steady_clock::now();

    if (stop == Stop::destroyAtOnce || stop == Stop::destroyWhileRendering)
    {
        // The render takes the message manager's lock, and this thread pumps no messages while the
        // destructor runs. A destructor that simply waited for a render stuck on that lock would
        // hang here.
        job.reset(); // on the message thread, which delivers nothing meanwhile
    }
    else
    {
        job->cancel();
        // Directly after cancel() the job may or may not have ended, and both are accepted; a
        // written file is not. The result is read only if isFinished() is true.
        EXPECT_FALSE (job->isFinished() && job->getResult().written);
        // The wait is longer than the ten seconds allowed below, so a slow stop is still measured
        // and reported with its time instead of ending the test here.
        ASSERT_TRUE (qtest::pumpUntil ([&]
                                       { return job->isFinished(); },
                                       30000));
        const auto& result = job->getResult();
        EXPECT_TRUE (result.cancelled);
        EXPECT_FALSE (result.written);
        // A cancel is the user's choice and not an error, so it leaves no failure text to show.
        EXPECT_TRUE (result.failure.isEmpty()) << result.failure;
    }

    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Puts the time into the test's report, where a slowdown can be seen well before it reaches
    // the limit.
    RecordProperty ("secondsToStop", juce::String (seconds, 3).toStdString());
    EXPECT_LT (seconds, 10.0);

    const auto after = folderContents (work);
    // Names are compared ahead of the bytes, so that a stray file is reported by name.
    EXPECT_EQ (names (after), names (before)) << "no output and no temporary file";
    EXPECT_TRUE (after == before) << "the previous output is unchanged";
}

INSTANTIATE_TEST_SUITE_P (ExportJob, ExportStops,
                          ::testing::Values (StopCase{ "CancelAtOnce", Stop::cancelAtOnce },
                                             StopCase{ "CancelWhileRendering", Stop::cancelWhileRendering },
                                             StopCase{ "CancelInALaterPass", Stop::cancelInALaterPass },
                                             StopCase{ "DestroyAtOnce", Stop::destroyAtOnce },
                                             StopCase{ "DestroyWhileRendering", Stop::destroyWhileRendering }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
namespace
{
using Code = qrender::Problem::Code;

struct RefusalCase
{
    const char* name;
    // Spoils one thing in settings that would otherwise export. It may change files in the work
    // folder too, and runs before the snapshot, so its own edits do not count against the export.
    std::function<void (const juce::File& work, qapp::ExportSettings&)> prepare;
    std::optional<Code> code; // the render library's, or none for the export's own refusals
    const char* expected;     // part of the failure line
};

void PrintTo (const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

/** The words of a text that look like command-line options (-y, --bits). */
std::set<juce::String> optionLikeWords (const juce::String& text)
{
    // One or two dashes, then a lower-case letter: "-y" and "--target-lufs" match, while "-32" and
    // a lone dash do not.
    const std::regex option ("--?[a-z][a-z-]*");
    juce::StringArray words;
    // Splitting at punctuation frees an option from what surrounds it, so "[--bits=24]" yields
    // "--bits" and "24".
    words.addTokens (text, " \t\r\n(),;:'\"=|[]", "");
    std::set<juce::String> found;

    for (const auto& word : words)
        if (std::regex_match (word.toStdString(), option))
            found.insert (word);

    return found;
}

/** The tool's own options (those its help lists) that a message names: a
    message of the application's export must name none. */
juce::StringArray toolOptionsIn (const juce::String& message)
{
    // Static, so the help text is searched once and the set is reused for the remaining cases.
    static const auto toolOptions = optionLikeWords (qrender::helpText());
    juce::StringArray named;

    // Words that merely look like options, perhaps from a file name, are passed over unless the
    // tool's help lists them too.
    for (const auto& word : optionLikeWords (message))
        if (toolOptions.count (word) != 0)
            named.add (word);

    return named;
}

/** Rewrites the input (in.wav) with this many channels. */
void writeChannels (const juce::File& work, int numChannels)
{
    const auto file = work.getChildFile ("in.wav");
    // A juce::FileOutputStream on an existing file writes at its end, so without the deletion the
    // new header would follow the old audio.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created successfully. The unique_ptr
    // therefore keeps it until the check has passed and lets go afterwards; releasing earlier
    // would leak it on failure, releasing nowhere would delete it twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, juce::AudioChannelSet::discreteChannels (numChannels), 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    stream.release();
    juce::AudioBuffer<float> audio (numChannels, 44100);
    // A new AudioBuffer's samples are not initialised. One second of silence is enough here, as
    // the channel count is what gets refused.
    audio.clear();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// The assertions inside these functions leave only the function itself; the failure is recorded,
// but the test goes on with whatever was prepared. A row without a code expects a failure text and
// no problem from the render library.
const RefusalCase refusalCases[] = {
    { "MissingInput", [] (const juce::File& work, qapp::ExportSettings& s)
      { s.input = work.getChildFile ("absent.wav"); },
      Code::inputMissing, "does not exist" },
    { "InputIsNotAudio", [] (const juce::File&, qapp::ExportSettings& s)
      { ASSERT_TRUE (s.input.replaceWithText ("a shopping list, not a song\n")); },
      Code::inputNotAudio, "not an audio file QUELARA can read" },
    { "InputHasThreeChannels", [] (const juce::File& work, qapp::ExportSettings&)
      { writeChannels (work, 3); },
      Code::inputChannels, "has 3 channels" },
    { "InputIsTruncated", [] (const juce::File&, qapp::ExportSettings& s)
      {
          juce::MemoryBlock bytes;
          ASSERT_TRUE (s.input.loadFileAsData (bytes));
          // Half the file goes while the header at its start stays, still announcing the full
          // length of audio.
          ASSERT_TRUE (s.input.replaceWithData (bytes.getData(), bytes.getSize() / 2));
      },
      Code::inputTruncated, "is truncated" },
    { "OutputFolderMissing", [] (const juce::File& work, qapp::ExportSettings& s)
      { s.output = work.getChildFile ("gone/out.wav"); },
      Code::outputFolderMissing, "does not exist" },
    { "OutputIsTheInput", [] (const juce::File&, qapp::ExportSettings& s)
      { s.output = s.input; },
      Code::outputIsInput, "would replace its own input file" },
    { "OutputTypeUnknown", [] (const juce::File& work, qapp::ExportSettings& s)
      {
          s.output = work.getChildFile ("out.mp3");
          // Puts something at the refused path, so the snapshot can show that a refusal leaves an
          // existing file there alone.
          ASSERT_TRUE (s.output.replaceWithText ("an older master"));
      },
      Code::outputUnknownType, "must be a .wav, .aif, .aiff or .flac file, not .mp3" },
    { "FlacAsFloat", [] (const juce::File& work, qapp::ExportSettings& s)
      {
          s.output = work.getChildFile ("out.flac");
          ASSERT_TRUE (s.output.replaceWithText ("an older master"));
          s.bits = BitDepth::float32;
      },
      Code::outputNoFloat, "FLAC files hold 16 or 24-bit samples only" },
    { "AiffAsFloat", [] (const juce::File& work, qapp::ExportSettings& s)
      {
          s.output = work.getChildFile ("out.aiff");
          s.bits = BitDepth::float32;
      },
      Code::outputNoFloat, "AIFF files hold 16 or 24-bit samples only" },
    { "DepthOfTheInput", [] (const juce::File&, qapp::ExportSettings& s)
      { s.bits = BitDepth::fromInput; },
      std::nullopt, "choose a sample format" },
    { "RateOutOfRange", [] (const juce::File&, qapp::ExportSettings& s)
      { s.sampleRate = 4000.0; },
      Code::rateOutOfRange, "4000 Hz is not a sample rate the export writes" },
    { "RateNotWhole", [] (const juce::File&, qapp::ExportSettings& s)
      { s.sampleRate = 44100.5; },
      Code::rateOutOfRange, "44100.5 Hz is not a sample rate the export writes" },
    { "TargetNotANumber", [] (const juce::File&, qapp::ExportSettings& s)
      { s.targetLufs = std::nan (""); },
      Code::targetNotANumber, "the target loudness is not a number" },
    { "NoState", [] (const juce::File&, qapp::ExportSettings& s)
      { s.state.reset(); },
      std::nullopt, "no processor state" },
    { "StateIsNotAStateBlock", [] (const juce::File&, qapp::ExportSettings& s)
      { s.state = juce::MemoryBlock ("<QUELARA/>", 10); },
      Code::stateBlockInvalid, "is not a QUELARA state block" },
};

class ExportRefuses : public ExportTest, public ::testing::WithParamInterface<RefusalCase>
{
};
} // namespace

TEST_P (ExportRefuses, WithOneLineAndWritesNothing)
{
    const auto& c = GetParam();
    auto settings = exportOf ("in.wav", 2, 44100.0, 1.0);
    ASSERT_TRUE (settings.output.replaceWithText ("the previous master"));
    // Has to come before the snapshot, which would otherwise count the files spoiled here as
    // changes made by the export.
    c.prepare (work, settings);
    const auto before = folderContents (work);

    // Refusals take the same route as successes: the job is started, runs to its end and tells the
    // reason in its result.
    const auto result = runExport (settings);

    EXPECT_FALSE (result.written);
    EXPECT_FALSE (result.cancelled);
    // A problem has to be there exactly when the row names a code; the check below then reads the
    // two optionals only if both hold a value.
    EXPECT_EQ (result.problem.has_value(), c.code.has_value());

    if (result.problem.has_value() && c.code.has_value())
    {
        // Cast to int so that a mismatch prints two numbers.
        EXPECT_EQ ((int) result.problem->code, (int) *c.code) << result.failure;
    }

    EXPECT_TRUE (result.failure.contains (c.expected)) << result.failure;
    EXPECT_FALSE (result.failure.containsAnyOf ("\r\n")) << "one line";
    EXPECT_EQ (toolOptionsIn (result.failure), juce::StringArray()) << result.failure;

    const auto after = folderContents (work);
    EXPECT_EQ (names (after), names (before));
    // Covers the input as well, which matters most in the case where the output path is the input
    // itself.
    EXPECT_TRUE (after == before) << "every file as it was";
}

INSTANTIATE_TEST_SUITE_P (ExportJob, ExportRefuses, ::testing::ValuesIn (refusalCases),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
