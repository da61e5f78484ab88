// quelara-render --report: JSON that parses, with figures that an independent
// libebur128 measurement of the files confirms.

#include "RenderToolSupport.h"

#include <ebur128.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace rendertest;

namespace
{
// libebur128 frees a state through a pointer to the caller's pointer, so the deleter takes the
// address of its own by-value copy; unique_ptr skips the call for a null state.
struct StateDeleter
{
    void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
};

using State = std::unique_ptr<ebur128_state, StateDeleter>;

/** A whole file measured with every libebur128 measure. */
State measure (const juce::File& file)
{
    const auto audio = readAudio (file);
    const int numChannels = audio.audio.getNumChannels();
    State state (ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (audio.sampleRate),
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK));
    // libebur128 takes interleaved samples, while the buffer keeps one array per channel. In
    // stereo, frame 3 of channel 1 goes to index 3 * 2 + 1 = 7.
    std::vector<float> frames ((size_t) (audio.audio.getNumSamples() * numChannels));

    for (int i = 0; i < audio.audio.getNumSamples(); ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            frames[(size_t) (i * numChannels + ch)] = audio.audio.getSample (ch, i);

    // The count is in frames, not in single samples.
    ebur128_add_frames_float (state.get(), frames.data(), (size_t) audio.audio.getNumSamples());
    return state;
}

// Takes the loudest channel's linear peak and turns it into decibels: 0.5 gives about -6.02 dB,
// and silence gives minus infinity.
double peakDb (ebur128_state* state, bool truePeak)
{
    double peak = 0.0;

    for (unsigned int ch = 0; ch < state->channels; ++ch)
    {
        double value = 0.0;
        (truePeak ? ebur128_true_peak : ebur128_sample_peak) (state, ch, &value);
        peak = std::max (peak, value);
    }

    return 20.0 * std::log10 (peak);
}

/** Checks the report's four figures against the states of the files they describe. */
void expectFigures (const juce::var& figures, std::vector<ebur128_state*> states)
{
    // An ASSERT here leaves this function alone; the calling test goes on with its next line.
    ASSERT_TRUE (figures.isObject());
    double integrated = 0.0, range = 0.0;
    // The "multiple" calls gate the blocks of all the states together, so the album's loudness is
    // not the average of its songs' figures. With one state they give that file's own figure,
    // which lets one function check both.
    ASSERT_EQ (ebur128_loudness_global_multiple (states.data(), states.size(), &integrated), EBUR128_SUCCESS);
    ASSERT_EQ (ebur128_loudness_range_multiple (states.data(), states.size(), &range), EBUR128_SUCCESS);
    double truePeak = -HUGE_VAL, samplePeak = -HUGE_VAL;

    for (auto* state : states)
    {
        truePeak = std::max (truePeak, peakDb (state, true));
        samplePeak = std::max (samplePeak, peakDb (state, false));
    }

    EXPECT_NEAR ((double) figures["integratedLufs"], integrated, 0.05);
    EXPECT_NEAR ((double) figures["rangeLu"], range, 0.05);
    EXPECT_NEAR ((double) figures["truePeakDbtp"], truePeak, 0.05);
    EXPECT_NEAR ((double) figures["samplePeakDbfs"], samplePeak, 0.05);
}

// An ASSERT cannot stand in a function that returns a value, so bad JSON is recorded with EXPECT
// and a void var is returned; the callers' checks of "files" then fail as well.
juce::var parse (const juce::String& text)
{
    juce::var parsed;
    const auto result = juce::JSON::parse (text, parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage() << "\n"
                                 << text;
    return parsed;
}
} // namespace

TEST_F (RenderToolTest, JsonReportOfOneFileMatchesTheFiles)
{
    // The input has twice the requested rate and more bits than the output, so the resampling and
    // dither entries of the report have something to describe.
    writeAudio (work.getChildFile ("in.wav"), makeMusic (2, 96000.0, 4.0, 0.4f), 96000.0, 24);

    const auto result = run ({ "-q", "--preset", "Club Master", "--set", "ceiling=-2", "--rate", "48000", "--bits", "16",
                               "--report", "r.json", "in.wav", "out.flac" });
    ASSERT_EQ (result.status, 0) << result.err;
    EXPECT_TRUE (result.out.isEmpty()) << result.out;

    const auto report = parse (work.getChildFile ("r.json").loadFileAsString());
    ASSERT_TRUE (report["files"].isArray());
    ASSERT_EQ (report["files"].size(), 1);
    EXPECT_TRUE (report["album"].isVoid());

    const auto file = report["files"][0];
    EXPECT_EQ (file["input"].toString(), work.getChildFile ("in.wav").getFullPathName());
    EXPECT_EQ (file["output"].toString(), work.getChildFile ("out.flac").getFullPathName());
    EXPECT_TRUE ((bool) file["written"]);
    EXPECT_DOUBLE_EQ ((double) file["durationSeconds"], 4.0);
    EXPECT_EQ ((double) file["inputSampleRate"], 96000.0);
    EXPECT_EQ ((double) file["outputSampleRate"], 48000.0);
    EXPECT_EQ ((int) file["channels"], 2);
    EXPECT_EQ ((int) file["inputBitDepth"], 24);
    EXPECT_EQ ((int) file["outputBitDepth"], 16);
    EXPECT_EQ (file["outputFormat"].toString(), "FLAC");
    EXPECT_EQ (file["setting"]["preset"].toString(), "Club Master");
    EXPECT_EQ ((double) file["setting"]["changed"]["ceiling"], -2.0);
    // "changed" holds the ceiling alone: --rate and --bits are no part of the setting.
    EXPECT_EQ (file["setting"]["changed"].getDynamicObject()->getProperties().size(), 1);
    EXPECT_GT ((double) file["pushDb"], 0.0);
    EXPECT_GT ((int) file["latencyRemovedSamples"], 0);
    EXPECT_EQ (file["dither"].toString(), "tpdf");
    EXPECT_EQ ((double) file["resampling"]["to"], 48000.0);

    // The temporary State lives until the end of the whole statement, so the raw pointer taken
    // from it stays valid during the call.
    expectFigures (file["inputLoudness"], { measure (work.getChildFile ("in.wav")).get() });
    expectFigures (file["outputLoudness"], { measure (work.getChildFile ("out.flac")).get() });
}

TEST_F (RenderToolTest, JsonReportOnStandardOutputHasTheAlbum)
{
    // The songs differ in rate, level and, for the second one, channel count, so the album figures
    // have to combine unlike files.
    const double rates[] = { 44100.0, 48000.0, 44100.0 };
    const float gains[] = { 0.1f, 0.3f, 0.6f };
    work.getChildFile ("out").createDirectory();
    juce::StringArray args{ "--set", "push=4", "-j", "2", "--report", "-", "-o", "out" };

    for (int i = 0; i < 3; ++i)
    {
        const auto name = "song" + juce::String (i) + ".wav";
        writeAudio (work.getChildFile (name), makeMusic (i == 1 ? 1 : 2, rates[i], 3.0, gains[i]), rates[i], 24);
        args.add (name);
    }

    // Added last, so that the indices 0 to 2 of the report still match the songs.
    args.add ("missing.wav");
    const auto result = run (args);
    EXPECT_EQ (result.status, 2) << "one input is missing";

    // Standard output carries the report alone.
    const auto report = parse (result.out);
    // Entries follow the order of the arguments although two jobs run at once, and the missing
    // file has an entry too.
    ASSERT_EQ (report["files"].size(), 4);
    EXPECT_FALSE ((bool) report["files"][3]["written"]);
    EXPECT_TRUE (report["files"][3]["error"].toString().contains ("does not exist"));

    // These keep the states alive for the album comparison after the loop. A growing vector moves
    // the owners, not the states they point to.
    std::vector<State> inputs, outputs;

    for (int i = 0; i < 3; ++i)
    {
        const auto file = report["files"][i];
        EXPECT_EQ ((double) file["pushDb"], 4.0);
        EXPECT_EQ (file["setting"]["preset"].toString(), "default");
        inputs.push_back (measure (work.getChildFile ("song" + juce::String (i) + ".wav")));
        outputs.push_back (measure (juce::File (file["output"].toString())));
        expectFigures (file["outputLoudness"], { outputs.back().get() });
    }

    // Three, not four: the input that failed does not count towards the album.
    EXPECT_EQ ((int) report["album"]["files"], 3);
    expectFigures (report["album"]["inputLoudness"], { inputs[0].get(), inputs[1].get(), inputs[2].get() });
    expectFigures (report["album"]["outputLoudness"], { outputs[0].get(), outputs[1].get(), outputs[2].get() });
}
