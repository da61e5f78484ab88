// quelara-render -o DIR INPUT...: several files, side by side.

#include "RenderToolSupport.h"

using namespace rendertest;

namespace
{
// A file that cannot be loaded records a test failure and yields an empty or partial block, so a
// comparison of two missing files cannot pass unnoticed even though the blocks are equal.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

// Names of everything directly inside the folder, not deeper. Subfolders and hidden entries are
// listed too, so a temporary file left behind makes a comparison with the expected list fail.
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // A directory is read in no fixed order. The sort is case-sensitive, and expected lists must
    // be written in the same order.
    names.sort (false);
    return names;
}

class RenderBatch : public RenderToolTest
{
protected:
    void SetUp() override
    {
        RenderToolTest::SetUp();
        // The inputs differ in container, channel count, rate, bit depth and length, so a job that
        // mixed up its settings with another's would change the bytes.
        writeAudio (work.getChildFile ("a.wav"), makeMusic (2, 44100.0, 2.0, 0.3f), 44100.0, 16);
        writeAudio (work.getChildFile ("b.aiff"), makeMusic (1, 48000.0, 1.5, 0.5f), 48000.0, 24);
        writeAudio (work.getChildFile ("c.flac"), makeMusic (2, 96000.0, 1.0, 0.2f), 96000.0, 16);
        writeAudio (work.getChildFile ("d.ogg"), makeMusic (2, 44100.0, 1.0, 0.4f), 44100.0, 16);
        // The tool refuses an output folder that does not exist, so both are made here.
        work.getChildFile ("j1").createDirectory();
        work.getChildFile ("j2").createDirectory();
    }

    // The order matters: the first test pairs inputs[i] with expected[i].
    const juce::StringArray inputs{ "a.wav", "b.aiff", "c.flac", "d.ogg" };
};
} // namespace

TEST_F (RenderBatch, OneAndTwoJobsWriteTheSameBytesAsSingleRenders)
{
    auto args = juce::StringArray{ "--preset", "Club Master", "-o", "j1", "-j", "1" };
    args.addArray (inputs);
    const auto one = run (args);
    ASSERT_EQ (one.status, 0) << one.err;

    // Only the folder and the job count change. Index 3 is the value after -o and index 5 the
    // value after -j, so new options must not be put in front of them.
    args.set (3, "j2");
    args.set (5, "2");
    const auto two = run (args);
    ASSERT_EQ (two.status, 0) << two.err;

    // The input's container where it can be written, else WAV.
    const juce::StringArray expected{ "a.wav", "b.aiff", "c.flac", "d.wav" };
    EXPECT_EQ (filesIn (work.getChildFile ("j1")), expected);
    EXPECT_EQ (filesIn (work.getChildFile ("j2")), expected);

    // Without -q the tool prints one line for each finished file, hence four for four inputs.
    juce::StringArray doneLines;
    doneLines.addLines (two.out.trim());
    EXPECT_EQ (doneLines.size(), 4) << two.out;

    for (int i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].toStdString());
        EXPECT_EQ (bytesOf (work.getChildFile ("j1").getChildFile (expected[i])), bytesOf (work.getChildFile ("j2").getChildFile (expected[i])));

        // The same file rendered alone (the dither stream follows the file's name).
        const auto single = "single-" + expected[i];
        // The output has another name than in the batch ("single-a.wav" against "a.wav"), so the
        // match also shows that the output's name does not affect the samples.
        const auto alone = run ({ "-q", "--preset", "Club Master", inputs[i], single });
        ASSERT_EQ (alone.status, 0) << alone.err;
        EXPECT_EQ (bytesOf (work.getChildFile (single)), bytesOf (work.getChildFile ("j1").getChildFile (expected[i])));
    }
}

TEST_F (RenderBatch, FormatChoosesTheContainer)
{
    auto args = juce::StringArray{ "-q", "--format", "flac", "-o", "j1" };
    args.addArray (inputs);
    const auto result = run (args);
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_EQ (filesIn (work.getChildFile ("j1")), juce::StringArray ({ "a.flac", "b.flac", "c.flac", "d.flac" }));
    // No --rate is given, so the input's 96 kHz must survive the change of options.
    EXPECT_EQ (readAudio (work.getChildFile ("j1/c.flac")).sampleRate, 96000.0);
}

TEST_F (RenderBatch, BadFilesAreReportedAndSkipped)
{
    work.getChildFile ("notes.wav").replaceWithText ("not audio");
    // The two bad inputs stand between two good ones: c.flac is only written if the run goes on
    // after both failures.
    const auto result = run ({ "-j", "2", "-o", "j1", "a.wav", "notes.wav", "gone.flac", "c.flac" });

    // One failed input is enough for status 2, although two files were rendered.
    EXPECT_EQ (result.status, 2);
    EXPECT_TRUE (result.err.contains ("cannot read 'notes.wav'")) << result.err;
    EXPECT_TRUE (result.err.contains ("input 'gone.flac' does not exist")) << result.err;
    EXPECT_EQ (filesIn (work.getChildFile ("j1")), juce::StringArray ({ "a.wav", "c.flac" }));
    EXPECT_TRUE (result.out.contains ("a.wav")) << result.out;
}

#if !JUCE_WINDOWS
TEST_F (RenderBatch, InterruptStopsEveryJobAndLeavesNoPartialFile)
{
    // Three files for two jobs, so at least one is not being rendered when the signal comes.
    for (const auto* name : { "long1.wav", "long2.wav", "long3.wav" })
        writeAudio (work.getChildFile (name), makeMusic (2, 96000.0, 30.0, 0.3f), 96000.0, 16);

    // Choice index 2 of os is 4X, which makes each render longer and leaves time for the signal to
    // arrive before any file is finished.
    const auto result = runToolInterruptedWhileWriting ({ "-j", "2", "--set", "os=2", "-o", "j1", "long1.wav", "long2.wav", "long3.wav" }, work, "INT", work.getChildFile ("j1"));
    // 128 plus the signal number: SIGINT is 2.
    EXPECT_EQ (result.status, 130) << result.err;
    EXPECT_TRUE (result.err.contains ("interrupted")) << result.err;
    EXPECT_EQ (filesIn (work.getChildFile ("j1")), juce::StringArray()) << "no partial or temporary file";
}
#endif
