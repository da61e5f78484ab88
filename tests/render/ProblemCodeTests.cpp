// The render library reports what is wrong with an input or an output as a
// problem code with its fields; the tool's words are made from them. A table
// of fixtures -> code and fields, opened in this process.

#include "RenderToolSupport.h"

#include "InputFile.h"
#include "Renderer.h"

#include <cstring>
#include <functional>
#include <optional>

#if !JUCE_WINDOWS
#include <sys/stat.h>
#endif

using namespace rendertest;

namespace
{
using Code = qrender::Problem::Code;

/** Writes a file of the given bytes. */
void writeBytes (const juce::File& file, const void* data, size_t size)
{
    // A failed ASSERT leaves this helper but not its caller: the test goes on with the file
    // missing, though it is already marked as failed. The same holds for the asserts in the other
    // helpers and in the table's lambdas.
    ASSERT_TRUE (file.replaceWithData (data, size));
}

/** A fuzzer regression input, without the byte that chose its extension. */
void copyRegression (const juce::File& file, const char* name)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (juce::File (QUELARA_SOURCE_DIR).getChildFile ("fuzz/regressions/audio_headers").getChildFile (name).loadFileAsData (bytes));
    // Pointer and size move together by one byte, so the rest of the regression is written
    // unchanged. The stored file must hold at least that first byte.
    writeBytes (file, static_cast<const char*> (bytes.getData()) + 1, bytes.getSize() - 1);
}

/** The first share of a complete file of two seconds of mono music. */
void writeCut (const juce::File& file, int bits, double share)
{
    // The file is finished first and cut afterwards, so a header that states a length still
    // announces the full two seconds while the data ends early.
    writeAudio (file, makeMusic (1, 44100.0, 2.0), 44100.0, bits);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The share counts the header's bytes as well as the samples'. Half of a two-second file
    // therefore holds about one second of sound but not exactly one, which is why the field checks
    // allow 0.01.
    writeBytes (file, bytes.getData(), (size_t) ((double) bytes.getSize() * share));
}

// One row of the input table: what to put at a path in the work folder, and which problem opening
// it must give.
struct InputCase
{
    const char* name;
    const char* file;
    std::function<void (const juce::File&)> make; // makes the file at that path (none: leave it absent)
    Code code;
    // Runs after the checks common to all rows. Left empty, a row is judged by its code, file,
    // status and text alone.
    std::function<void (const qrender::Problem&)> checkFields = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InputCase. Without it a failing row would be printed as raw bytes.
void PrintTo (const InputCase& c, std::ostream* os) { *os << c.name; }

// Building the table creates no files: the lambdas run later, inside the test, when the work
// folder exists.
std::vector<InputCase> inputCases()
{
    // The pipe row needs mkfifo, so it is left out on Windows. Nothing ever writes to that pipe,
    // and a plain blocking open for reading would wait for a writer, so the input has to be turned
    // down by its type.
    return
    {
        { "Missing", "gone.wav", {}, Code::inputMissing },
            { "Folder", "album", [] (const juce::File& f)
              { ASSERT_TRUE (f.createDirectory()); },
              Code::inputIsFolder },
#if !JUCE_WINDOWS
            { "Fifo", "pipe.wav", [] (const juce::File& f)
              { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0644), 0); },
              Code::inputNotRegular },
#endif
            { "Text", "notes.txt", [] (const juce::File& f)
              { ASSERT_TRUE (f.replaceWithText ("a shopping list")); },
              Code::inputNotAudio },
            { "ThreeChannels", "three.wav", [] (const juce::File& f)
              {
              juce::AudioBuffer<float> audio (3, 441);
              // A new AudioBuffer holds undefined samples. Silence is enough here, since the row
              // is about the channel count.
              audio.clear();
              writeAudio (f, audio, 44100.0, 16); },
              Code::inputChannels, [] (const qrender::Problem& p)
              { EXPECT_EQ (p.found, 3.0); } },
            { "TruncatedWav", "cut.wav", [] (const juce::File& f)
              { writeCut (f, 16, 0.5); },
              Code::inputTruncated, [] (const qrender::Problem& p)
              {
              // expected is the length the header announces, 88200 samples at 44100 Hz, so it can
              // be checked almost exactly; found is what the cut left.
              EXPECT_NEAR (p.expected, 2.0, 1.0e-9);
              EXPECT_NEAR (p.found, 1.0, 0.01);
              EXPECT_TRUE (p.flag) << "a WAV header: the advice for unfinished recordings"; } },
            { "TruncatedAiff", "cut.aiff", [] (const juce::File& f)
              { writeCut (f, 24, 0.25); },
              Code::inputTruncated, [] (const qrender::Problem& p)
              {
              // A quarter of two seconds. The flag is false here and true for the WAV row, so the
              // two rows together pin down which container gets the extra advice.
              EXPECT_NEAR (p.found, 0.5, 0.01);
              EXPECT_FALSE (p.flag); } },
            { "TruncatedFlac", "cut.flac", [] (const juce::File& f)
              { writeCut (f, 16, 0.3); },
              Code::inputTruncated },
            { "TruncatedOgg", "cut.ogg", [] (const juce::File& f)
              { writeCut (f, 16, 0.5); },
              Code::inputOggTruncated },
            { "CueChunkLargerThanFile", "cue.wav", [] (const juce::File& f)
              { copyRegression (f, "timeout-wav-cue-chunk-larger-than-file"); },
              Code::inputChunkTooLong, [] (const qrender::Problem& p)
              {
              // Chunk names have four characters, so the trailing space belongs to the name.
              EXPECT_EQ (p.name, "cue ");
              EXPECT_GT (p.expected, p.found); } },
            { "FlacSeekTableOutsideTheStream", "seek.flac", [] (const juce::File& f)
              { copyRegression (f, "timeout-flac-seek-table-outside-the-stream"); },
              Code::inputFlacSeekTable },
            { "FlacFrameWithFewerChannels", "frames.flac", [] (const juce::File& f)
              { copyRegression (f, "crash-flac-frame-with-fewer-channels"); },
              Code::inputFlacFrame },
            { "AiffWithoutSoundData", "nodata.aiff", [] (const juce::File& f)
              {
                  // The sound data chunk under another name.
                  writeAudio (f, makeMusic (1, 44100.0, 0.5), 44100.0, 16);
                  juce::MemoryBlock bytes;
                  ASSERT_TRUE (f.loadFileAsData (bytes));
                  // Points into bytes, so the loop edits the block in place. The size does not
                  // change, and the chunk lengths in the file stay valid.
                  auto* data = static_cast<char*> (bytes.getData());

                  // The search starts after the 12 bytes of the FORM header (name, size, type),
                  // and the condition keeps the four compared bytes inside the block. A match
                  // becomes XSND, a chunk name that readers pass over, so the file stays well
                  // formed but has no sound data.
                  for (size_t i = 12; i + 4 <= bytes.getSize(); ++i)
                      if (std::memcmp (data + i, "SSND", 4) == 0)
                          data[i] = 'X';

                  writeBytes (f, bytes.getData(), bytes.getSize());
              },
              Code::inputNoSoundData },
    };
}

// Joins the work folder of RenderToolTest with the table row that GetParam returns.
class InputProblem : public RenderToolTest, public ::testing::WithParamInterface<InputCase>
{
};
} // namespace

TEST_P (InputProblem, HasItsCodeAndFields)
{
    const auto& c = GetParam();
    const auto file = work.getChildFile (c.file);

    // The row for a missing file has no maker, and calling an empty std::function would throw.
    if (c.make)
        c.make (file);

    qrender::InputFile input;
    const std::atomic<bool> notCancelled{ false };

    try
    {
        // open has to throw. If it returns, FAIL ends the test, and an exception of another type
        // is not caught below, so GoogleTest reports it as a failure.
        input.open (file.getFullPathName(), notCancelled);
        FAIL() << "opened";
    }
    catch (const qrender::Failure& failure)
    {
        // Compared as numbers so that a mismatch prints readably; the text of the failure is added
        // to show which problem came instead.
        EXPECT_EQ ((int) failure.problem.code, (int) c.code) << failure.what();
        EXPECT_EQ (failure.problem.file, file.getFullPathName());
        EXPECT_EQ (failure.status, qrender::exitUsage);
        // The exception's text must be the one made from the problem's fields, so the words and
        // the fields cannot drift apart.
        EXPECT_EQ (juce::String (failure.what()), qrender::toolText (failure.problem));

        if (c.checkFields)
            c.checkFields (failure.problem);
    }
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P (Table, InputProblem, ::testing::ValuesIn (inputCases()),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });

namespace
{
// One row of the output table: the options that OutputFile::check is given and the problem it must
// answer with.
struct OutputCase
{
    const char* name;
    // Relative to the work folder; the test turns it into a full path.
    const char* output;
    qrender::BitDepth bits;
    // Without a value, options.rate stays unset and no rate is asked for.
    std::optional<double> rate;
    Code code;
    const char* field; // the problem's name field, when it has one
};

void PrintTo (const OutputCase& c, std::ostream* os) { *os << c.name; }

const OutputCase outputCases[] = {
    { "UnknownType", "out.mp3", qrender::BitDepth::int24, {}, Code::outputUnknownType, ".mp3" },
    { "NoExtension", "out", qrender::BitDepth::int24, {}, Code::outputUnknownType, "" },
    { "Folder", "folder.wav", qrender::BitDepth::int24, {}, Code::outputIsFolder, "" },
    { "FolderMissing", "nowhere/out.wav", qrender::BitDepth::int24, {}, Code::outputFolderMissing, "" },
    { "TheInputItself", "in.wav", qrender::BitDepth::int24, {}, Code::outputIsInput, "" },
    { "Exists", "existing.wav", qrender::BitDepth::int24, {}, Code::outputExists, "" },
    { "FloatInFlac", "out.flac", qrender::BitDepth::float32, {}, Code::outputNoFloat, "FLAC" },
    { "FloatInAiff", "out.aif", qrender::BitDepth::float32, {}, Code::outputNoFloat, "AIFF" },
    { "RateTooLow", "out.wav", qrender::BitDepth::int24, 4000.0, Code::rateOutOfRange, "" },
};

class OutputProblem : public RenderToolTest, public ::testing::WithParamInterface<OutputCase>
{
};
} // namespace

TEST_P (OutputProblem, HasItsCodeAndFields)
{
    const auto& c = GetParam();
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 44100.0, 0.2), 44100.0, 16);
    ASSERT_TRUE (work.getChildFile ("folder.wav").createDirectory());
    ASSERT_TRUE (work.getChildFile ("existing.wav").replaceWithText ("precious"));

    qrender::InputFile input;
    const std::atomic<bool> notCancelled{ false };
    // Opened outside the try block, so that a problem with the input cannot pass for the output
    // problem under test.
    input.open (work.getChildFile ("in.wav").getFullPathName(), notCancelled);

    qrender::Options options;
    options.output = work.getChildFile (c.output).getFullPathName();
    options.bits = c.bits;
    options.rate = c.rate;

    try
    {
        qrender::OutputFile output;
        // check alone must refuse the options; no render is started here.
        output.check (options, input);
        FAIL() << "accepted";
    }
    catch (const qrender::Failure& failure)
    {
        EXPECT_EQ ((int) failure.problem.code, (int) c.code) << failure.what();
        EXPECT_EQ (failure.problem.name, juce::String (c.field));

        // For a missing folder the problem names the folder, not the output: nowhere/out.wav gives
        // the full path of nowhere.
        const auto expectedFile = c.code == Code::outputFolderMissing ? work.getChildFile ("nowhere").getFullPathName() : options.output;
        EXPECT_EQ (failure.problem.file, expectedFile);

        // found carries the refused rate, 4000. The other codes must leave it at zero.
        const double expectedFound = c.code == Code::rateOutOfRange ? 4000.0 : 0.0;
        EXPECT_EQ (failure.problem.found, expectedFound);
    }

    // Checked for every refused row, not just the one that names this file: a refusal must not
    // touch what is already there.
    EXPECT_EQ (work.getChildFile ("existing.wav").loadFileAsString(), "precious");
}

INSTANTIATE_TEST_SUITE_P (Table, OutputProblem, ::testing::ValuesIn (outputCases),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.name); });
