#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <vector>

namespace qrender
{
/** Sample-rate conversion of the finished master with libsoxr at its
    very-high-quality setting (28-bit precision, linear phase, its delay
    compensated), fed chunk by chunk. The output is exactly
    outputLength (input length) samples long: what the resampler gives at the
    end is cut or padded with silence to that. */
class Resampler
{
public:
    /** Receives planar output samples. */
    using Sink = std::function<void (const float* const* channels, int numSamples)>;

    /** Throws a Failure (bad input) when the resampler refuses the rates. */
    Resampler (double inputRate, double outputRate, int numChannels, juce::int64 inputLength);
    ~Resampler();

    /** Resamples numSamples of each channel and hands what comes out to the sink. */
    void process (const float* const* channels, int numSamples, const Sink& sink);

    /** Flushes the resampler's tail and completes the output's length. */
    void finish (const Sink& sink);

    /** The length of a master of inputLength samples after the conversion. */
    static juce::int64 outputLength (juce::int64 inputLength, double inputRate, double outputRate);

    /** False when this build has no resampler (the option then fails with a message). */
    static bool isAvailable();

    /** The lowest and highest output rates taken. */
    static constexpr double lowestRate = 8000.0, highestRate = 384000.0;

    /** What the conversion is, for the reports. */
    static juce::String describeQuality();

private:
    struct State;
    std::unique_ptr<State> state;
    int numChannels;
    juce::int64 expected, delivered = 0;
    std::vector<std::vector<float>> outputBuffers;

    void deliver (const Sink& sink, int numSamples);

    JUCE_DECLARE_NON_COPYABLE (Resampler)
};
} // namespace qrender
