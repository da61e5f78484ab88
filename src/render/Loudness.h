#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <vector>

namespace qrender
{
/** What one analysis found; -inf loudness means nothing above the gate. */
struct LoudnessFigures
{
    double integrated = -HUGE_VAL;
    double range = 0.0;
    double truePeakDb = -HUGE_VAL;
    double samplePeakDb = -HUGE_VAL;
    bool hasRange = false;
    bool hasTruePeak = false; // with the sample peak
};

/** An integrated loudness as the reports write it: "-14.2 LUFS" or "-inf LUFS". */
juce::String loudnessText (double lufs);

/** The push a loudness target chose, and the output trim when the search
    lowered it: "push 3.00 dB", "push 0.00 dB and trim -3.00 dB". */
juce::String pushAndTrimText (double push, double trim, bool withTrim);

/** One report line: the title, the integrated loudness, and the loudness
    range and true peak when measured. */
juce::String figuresLine (const juce::String& title, const LoudnessFigures& figures);

/** A BS.1770 analysis of one stream of audio (libebur128), fed block by block. */
class LoudnessAnalysis
{
public:
    enum Measures
    {
        integratedOnly,
        integratedAndRange,
        full // integrated, range, true peak and sample peak
    };

    LoudnessAnalysis (int numChannels, double sampleRate, Measures measures);
    ~LoudnessAnalysis();

    /** Adds samples from planar channel arrays. With clipToUnity, each sample is
        limited to -1..1 first (what an integer file will hold). */
    void add (const float* const* channels, int startSample, int numSamples, bool clipToUnity);

    LoudnessFigures result() const;

    /** The libebur128 state, for measures over several analyses (an album). */
    ebur128_state* getState() const { return state; }

    /** Loudness figures of several analyses together, as one programme: the
        gating over all their blocks, the highest peaks. */
    static LoudnessFigures combined (const std::vector<const LoudnessAnalysis*>& analyses);

private:
    ebur128_state* state = nullptr;
    int numChannels;
    Measures measures;
    std::vector<float> interleaved;

    JUCE_DECLARE_NON_COPYABLE (LoudnessAnalysis)
};
} // namespace qrender
