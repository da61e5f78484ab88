// quelara-render --album --target-lufs: one push for all files, chosen for the
// album's loudness as a whole.

#include "RenderToolSupport.h"

#include <ebur128.h>

#include <cmath>
#include <vector>

using namespace rendertest;

namespace
{
/** A whole file's libebur128 state (integrated loudness only). */
ebur128_state* measure (const juce::File& file)
{
    // The returned state belongs to the caller, who has to pass it to ebur128_destroy. The tests
    // keep the states of all songs alive until the album's loudness has been taken from them
    // together.
    const auto audio = readAudio (file);
    const int numChannels = audio.audio.getNumChannels();
    auto* state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (audio.sampleRate), EBUR128_MODE_I);
    std::vector<float> frames ((size_t) (audio.audio.getNumSamples() * numChannels));

    // libebur128 takes interleaved frames, while AudioBuffer keeps each channel apart. In a stereo
    // file, sample 3 of channel 1 goes to index 3 * 2 + 1 = 7.
    for (int i = 0; i < audio.audio.getNumSamples(); ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            frames[(size_t) (i * numChannels + ch)] = audio.audio.getSample (ch, i);

    // The count is in frames, not in floats; passing frames.size() would read past the end of a
    // stereo file.
    ebur128_add_frames_float (state, frames.data(), (size_t) audio.audio.getNumSamples());
    return state;
}

double loudnessOf (ebur128_state* state)
{
    double value = 0.0;
    ebur128_loudness_global (state, &value);
    return value;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A file that cannot
    // be read gives an empty block and a failed test.
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}
} // namespace

TEST_F (RenderToolTest, AlbumTargetGivesEveryFileOnePushAndTheAlbumItsLoudness)
{
    // From 0.05 to 0.5 is a factor of ten, 20 dB between the first and last input. The check at
    // the end asks for more than 10 dB after the render, which leaves room for the processing to
    // narrow the gap.
    const float gains[] = { 0.05f, 0.12f, 0.25f, 0.5f };
    work.getChildFile ("out").createDirectory();
    juce::StringArray args{ "-q", "--album", "--target-lufs", "-15", "-j", "2", "--report", "r.json", "-o", "out" };

    for (int i = 0; i < 4; ++i)
    {
        const auto name = "song" + juce::String (i) + ".wav";
        // The third song is mono and the lengths run from 3.0 to 4.5 seconds, so the album's
        // loudness is not simply the average of four equal parts.
        writeAudio (work.getChildFile (name), makeMusic (i == 2 ? 1 : 2, 44100.0, 3.0 + i * 0.5, gains[i]), 44100.0, 24);
        args.add (name);
    }

    const auto result = run (args);
    ASSERT_EQ (result.status, 0) << result.err;

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (work.getChildFile ("r.json").loadFileAsString(), report).wasOk());
    const double push = report["album"]["pushDb"];
    // The songs start below the target, so the album has to be pushed up.
    EXPECT_GT (push, 0.0);

    std::vector<ebur128_state*> states;

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        // Compared exactly: every file must report the album's own value, not one worked out again
        // for the song.
        EXPECT_EQ ((double) report["files"][i]["pushDb"], push) << "one push for the album";

        const auto albumFile = work.getChildFile ("out/song" + juce::String (i) + ".wav");
        states.push_back (measure (albumFile));

        // The same file alone with that push: the same master, so the songs keep their loudness differences.
        const auto single = "single" + juce::String (i) + ".wav";
        // Twelve decimals keep the printed push close enough to the reported one for a byte
        // comparison; a shorter number could change the lowest bits. The input's name is the same
        // as in the album run, while the output's name differs and must not matter.
        ASSERT_EQ (run ({ "-q", "--set", "push=" + juce::String (push, 12), "song" + juce::String (i) + ".wav", single }).status, 0);
        EXPECT_EQ (bytesOf (work.getChildFile (single)), bytesOf (albumFile));
    }

    double album = 0.0;
    // Gates the blocks of all songs together, as for one long programme. Averaging the songs' own
    // loudness values would give another number.
    ASSERT_EQ (ebur128_loudness_global_multiple (states.data(), states.size(), &album), EBUR128_SUCCESS);
    EXPECT_NEAR (album, -15.0, 0.1);

    // The songs differ as their inputs did: the quietest stays well below the loudest.
    EXPECT_GT (loudnessOf (states[3]) - loudnessOf (states[0]), 10.0);

    for (auto* state : states)
        ebur128_destroy (&state);
}

TEST_F (RenderToolTest, AlbumWithAnUnreadableFileWritesNothing)
{
    work.getChildFile ("out").createDirectory();
    writeAudio (work.getChildFile ("a.wav"), makeMusic (2, 44100.0, 1.0, 0.2f), 44100.0, 16);
    work.getChildFile ("b.wav").replaceWithText ("not audio");

    for (const auto* target : { "-14", "" })
    {
        juce::StringArray args{ "--album", "-o", "out" };

        // The option is added just for a target that is not empty, so the album is also run
        // without --target-lufs.
        if (juce::String (target).isNotEmpty())
            args.addArray (juce::StringArray{ "--target-lufs", target });

        // The good file comes first, so a tool that wrote each song before reading the next would
        // leave a.wav behind.
        args.addArray (juce::StringArray{ "a.wav", "b.wav" });

        const auto result = run (args);
        EXPECT_EQ (result.status, 2) << args.joinIntoString (" ");
        EXPECT_TRUE (result.err.contains ("cannot read 'b.wav'")) << result.err;
        // No line break inside the trimmed text means one message, not a second one about the
        // album.
        EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
        // Both passes use the same folder, so it must still be empty after the second. Folders
        // count as well as files.
        EXPECT_EQ (work.getChildFile ("out").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Every song of a loud album at push 0 is louder than the target: one trim
// for the whole album brings it down, keeping the songs' differences.
TEST_F (RenderToolTest, AlbumBelowTheMixGetsOneTrim)
{
    // About 7.4 dB apart (20 * log10 (0.7 / 0.3)). The last check asks for more than 3 dB to
    // remain.
    const float gains[] = { 0.3f, 0.7f };
    work.getChildFile ("out").createDirectory();
    juce::StringArray args{ "--album", "--target-lufs", "-24", "--report", "r.json", "-o", "out" };

    for (int i = 0; i < 2; ++i)
    {
        const auto name = "song" + juce::String (i) + ".wav";
        writeAudio (work.getChildFile (name), makeMusic (2, 44100.0, 3.0, gains[i]), 44100.0, 24);
        args.add (name);
    }

    const auto result = run (args);
    ASSERT_EQ (result.status, 0) << result.err;
    // Run without -q, so an empty error stream shows that the trim is not reported as a warning.
    // The album's line is looked for in the normal output instead.
    EXPECT_TRUE (result.err.isEmpty()) << result.err;
    EXPECT_TRUE (result.out.contains ("album   push 0.00 dB and trim -")) << result.out;

    juce::var report;
    ASSERT_TRUE (juce::JSON::parse (work.getChildFile ("r.json").loadFileAsString(), report).wasOk());
    const double trim = report["album"]["trimDb"];
    EXPECT_LT (trim, -1.0);
    // Exactly zero: the album is brought down by the trim alone, with no push of the other sign.
    EXPECT_EQ ((double) report["album"]["pushDb"], 0.0);

    std::vector<ebur128_state*> states;

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ ((double) report["files"][i]["trimDb"], trim) << "one trim for the album";

        const auto albumFile = work.getChildFile ("out/song" + juce::String (i) + ".wav");
        states.push_back (measure (albumFile));

        const auto single = "single" + juce::String (i) + ".wav";
        // The album's trim corresponds to outGain in a single render, so setting it by hand with
        // push at 0 must give the same bytes.
        ASSERT_EQ (run ({ "-q", "--set", "push=0", "--set", "outGain=" + juce::String (trim, 12), "song" + juce::String (i) + ".wav", single }).status, 0);
        EXPECT_EQ (bytesOf (work.getChildFile (single)), bytesOf (albumFile));
    }

    double album = 0.0;
    ASSERT_EQ (ebur128_loudness_global_multiple (states.data(), states.size(), &album), EBUR128_SUCCESS);
    EXPECT_NEAR (album, -24.0, 0.1);
    EXPECT_GT (loudnessOf (states[1]) - loudnessOf (states[0]), 3.0);

    // ebur128_destroy clears the loop's copy of the pointer, not the one in the vector, so states
    // must not be used after this.
    for (auto* state : states)
        ebur128_destroy (&state);
}
