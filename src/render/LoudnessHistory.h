#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <ebur128.h>

#include <functional>
#include <vector>

namespace qrender
{
/** How loud the mix and the master were over a whole render, for a plot:
    short-term loudness (BS.1770, 3 s window) every step, the integrated
    values, the limiter's gain reduction, and the places where the master's
    true peak went over the ceiling. */
struct LoudnessHistory
{
    static constexpr double step = 0.1; // seconds between points

    std::vector<float> mix, master; // short-term LUFS per step; -inf where nothing passes the gate
    std::vector<float> reduction;   // the limiter's deepest gain reduction per step, in dB (positive)
    std::vector<double> overs;      // seconds: steps whose true peak is above the ceiling
    double mixIntegrated = -HUGE_VAL, masterIntegrated = -HUGE_VAL;
    double ceilingDb = 0.0;
    double seconds = 0.0; // the whole file

    double secondsAt (size_t index) const { return (double) (index + 1) * step; }
};

/** Collects a LoudnessHistory while a render runs. The mix and the master
    come in on one thread (the one that analyses and writes), the limiter's
    reduction on another (the one that processes); finish() after both. */
class LoudnessHistoryRecorder
{
public:
    LoudnessHistoryRecorder (int numChannels, double inputRate, double outputRate, double ceilingDb, double seconds);
    ~LoudnessHistoryRecorder();

    /** The input as read, from its start on. */
    void addMix (const float* const* channels, int numSamples);

    /** The master as written (at the output's rate), from its start on;
        with clipToUnity, as an integer file holds it. */
    void addMaster (const float* const* channels, int numSamples, bool clipToUnity);

    /** The limiter's reduction after a processed block that ends at this
        sample of the input's timeline (the processor's latency already
        taken off). */
    void addReduction (juce::int64 endSample, float reductionDb);

    LoudnessHistory finish (double mixIntegrated, double masterIntegrated);

private:
    struct Stream
    {
        Stream (int numChannels, double rate, bool truePeak);
        ~Stream();

        void add (const float* const* channels, int numSamples, bool clipToUnity, const std::function<void (ebur128_state*)>& atStep);

        ebur128_state* state = nullptr;
        int numChannels;
        juce::int64 stepSamples;
        juce::int64 pending = 0; // samples since the last step
        std::vector<float> interleaved;
    };

    Stream mixStream, masterStream;
    double inputRate;
    LoudnessHistory history;

    JUCE_DECLARE_NON_COPYABLE (LoudnessHistoryRecorder)
};
} // namespace qrender
