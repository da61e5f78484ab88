/*
 * Records short-term loudness, limiter reduction and true-peak overs on a common grid of
 * LoudnessHistory::step seconds. Each Stream feeds its own libebur128 state and calls back
 * whenever a full step has gone in, and the callbacks append a point to the history. The reduction
 * arrives from another thread and is written by index into a vector sized beforehand. finish()
 * then matches its length to the curves.
 */
#include "LoudnessHistory.h"

#include <cmath>

namespace qrender
{
namespace
{
// A failed call, a value that is not finite and anything below -200 all become -inf, so whoever
// reads the curve has one mark for silence to test.
float shortTermOf (ebur128_state* state)
{
    double value = -HUGE_VAL;

    if (ebur128_loudness_shortterm (state, &value) != EBUR128_SUCCESS || !std::isfinite (value) || value < -200.0)
        return -HUGE_VALF;

    return (float) value;
}
} // namespace

// At 44100 Hz a step is 4410 samples. The minimum of 1 keeps the loop in add() moving at any rate.
LoudnessHistoryRecorder::Stream::Stream (int numChannelsToUse, double rate, bool truePeak)
    : numChannels (numChannelsToUse)
    , stepSamples (juce::jmax ((juce::int64) 1, (juce::int64) std::llround (rate * LoudnessHistory::step)))
{
    // The channel map is libebur128's default, as in the report's analysis.
    state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (rate), EBUR128_MODE_S | (truePeak ? EBUR128_MODE_TRUE_PEAK : 0));
}

LoudnessHistoryRecorder::Stream::~Stream()
{
    if (state != nullptr)
        ebur128_destroy (&state);
}

void LoudnessHistoryRecorder::Stream::add (const float* const* channels, int numSamples, bool clipToUnity, const std::function<void (ebur128_state*)>& atStep)
{
    // Without a state the stream takes no samples and its curve stays empty; the render itself
    // goes on.
    if (state == nullptr)
        return;

    int done = 0;

    while (done < numSamples)
    {
        // A chunk never crosses the end of a step. With 4000 samples pending of 4410, a block of
        // 1000 is split into 410, which completes the step, and 590, which stay pending.
        const int count = (int) juce::jmin ((juce::int64) (numSamples - done), stepSamples - pending);
        interleaved.resize ((size_t) (count * numChannels));

        for (int i = 0; i < count; ++i)
            for (int ch = 0; ch < numChannels; ++ch)
                interleaved[(size_t) (i * numChannels + ch)] = clipToUnity ? juce::jlimit (-1.0f, 1.0f, channels[ch][done + i]) : channels[ch][done + i];

        ebur128_add_frames_float (state, interleaved.data(), (size_t) count);
        done += count;
        pending += count;

        if (pending == stepSamples)
        {
            atStep (state);
            pending = 0;
        }
    }
}

//==============================================================================
LoudnessHistoryRecorder::LoudnessHistoryRecorder (int numChannels, double inputRateToUse, double outputRate, double ceilingDb, double seconds)
    : mixStream (numChannels, inputRateToUse, false)
    , masterStream (numChannels, outputRate, true)
    , inputRate (inputRateToUse)
{
    history.ceilingDb = ceilingDb;
    history.seconds = seconds;
    // A length of 10 s reserves 101 places, one more than its full steps. reduction gets its full
    // size here because addReduction writes by index on another thread and must not resize it.
    const auto steps = (size_t) std::ceil (seconds / LoudnessHistory::step) + 1;
    history.mix.reserve (steps);
    history.master.reserve (steps);
    history.reduction.assign (steps, 0.0f);
}

LoudnessHistoryRecorder::~LoudnessHistoryRecorder() = default;

void LoudnessHistoryRecorder::addMix (const float* const* channels, int numSamples)
{
    mixStream.add (channels, numSamples, false, [this] (ebur128_state* state)
                   { history.mix.push_back (shortTermOf (state)); });
}

void LoudnessHistoryRecorder::addMaster (const float* const* channels, int numSamples, bool clipToUnity)
{
    // The ceiling as a linear amplitude, as libebur128 gives its peaks: -1 dB is about 0.891.
    const double ceiling = std::pow (10.0, history.ceilingDb / 20.0);

    masterStream.add (channels, numSamples, clipToUnity, [this, ceiling] (ebur128_state* state)
                      {
                          history.master.push_back (shortTermOf (state));
                          double peak = 0.0;

                          for (int ch = 0; ch < masterStream.numChannels; ++ch)
                          {
                              double channelPeak = 0.0;

                              if (ebur128_prev_true_peak (state, (unsigned int) ch, &channelPeak) == EBUR128_SUCCESS)
                                  peak = juce::jmax (peak, channelPeak);
                          }

                          // The over is placed in the middle of its step: the fifth step ends at
                          // 0.5 s and is marked at 0.45 s. This counts on the step's loudness
                          // having been appended above.
                          if (peak > ceiling)
                              history.overs.push_back (history.secondsAt (history.master.size() - 1) - 0.5 * LoudnessHistory::step); });
}

void LoudnessHistoryRecorder::addReduction (juce::int64 endSample, float reductionDb)
{
    // With the latency taken off, the first blocks can end at or before the start of the input;
    // they belong to no step.
    if (endSample <= 0)
        return;

    // The last sample of the block picks the step. At 44100 Hz an end at 4410 still falls into
    // step 0, and an end at 4420 into step 1.
    const auto index = (size_t) ((double) (endSample - 1) / (inputRate * LoudnessHistory::step));

    // Several blocks can end in one step, and the deepest reduction wins. Blocks past the prepared
    // length are dropped.
    if (index < history.reduction.size())
        history.reduction[index] = juce::jmax (history.reduction[index], reductionDb);
}

LoudnessHistory LoudnessHistoryRecorder::finish (double mixIntegrated, double masterIntegrated)
{
    history.mixIntegrated = mixIntegrated;
    history.masterIntegrated = masterIntegrated;
    // Drops the spare places, or adds steps without reduction if a curve came out longer.
    history.reduction.resize (juce::jmax (history.mix.size(), history.master.size()));
    return history;
}
} // namespace qrender
