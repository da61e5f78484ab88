#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

/** Two or four times oversampling of a stereo pair with the framework's
    half-band polyphase IIR design at maximum quality and whole-sample
    latency, computed the framework's way sample for sample: the same
    allpass coefficients (designed by the framework when prepared), the same
    operations in the same order, the same snapping of the filter states to
    zero after every block and the same fractional delay at the end.

    What differs is only how the work is laid out: the four independent
    allpass chains of a half-band stage (the direct and the delayed path of
    the left and the right channel) run side by side in the four lanes of
    one SIMD register. */
class HalfBandOversampler
{
public:
    /** Designs the stages for 2^stages times oversampling (1 or 2) of blocks
        of up to maxBlockSize samples. Allocates. */
    void prepare (int stages, int maxBlockSize);

    /** Clears every filter state and the fractional delay. */
    void reset() noexcept;

    int getFactor() const noexcept { return 1 << (int) stages.size(); }

    /** The latency in base-rate samples (a whole number of samples). */
    float getLatencyInSamples() const noexcept { return latency; }

    /** Upsamples count samples of left and right into the oversampled
        buffers, whose channels it returns through upLeft and upRight
        (count * factor samples each). */
    void processUp (const float* left, const float* right, int count, float*& upLeft, float*& upRight) noexcept;

    /** Downsamples the oversampled buffers (as processed in place after
        processUp) into count samples of left and right. */
    void processDown (float* left, float* right, int count) noexcept;

private:
    /** One 2x half-band stage. Lane order: left direct, right direct, left
        delayed, right delayed. */
    struct Stage
    {
        void design (float transitionUp, float stopbandUp, float transitionDown, float stopbandDown);
        void reset() noexcept;

        // The allpass coefficients per lane, the chains' common length
        // first, then the direct path's extra sections (delayed lanes 0).
        std::vector<std::array<float, 4>> alphaUp, alphaDown;
        std::vector<std::array<float, 4>> stateUp, stateDown;
        int commonUp = 0, commonDown = 0;
        float delayDown[2] = { 0.0f, 0.0f };
        juce::AudioBuffer<float> buffer;
    };

    static void snapToZero (std::vector<std::array<float, 4>>& states) noexcept;
    static void up (Stage& stage, const float* inLeft, const float* inRight, int count) noexcept;
    static void down (Stage& stage, float* outLeft, float* outRight, int count) noexcept;

    /** The framework's first-order Thiran fractional delay line, the same
        arithmetic: y[n] = x[n - d - 1] + alpha (x[n - d] - y[n - 1]). */
    struct ThiranDelay
    {
        void set (float delayInSamples) noexcept;
        void reset() noexcept;
        void process (float* samples, int channel, int count) noexcept;

        static constexpr int ringSize = 16; // a power of two above the longest delay + 1
        float ring[2][ringSize] = {};
        float previous[2] = { 0.0f, 0.0f };
        int position[2] = { 0, 0 };
        int whole = 0;
        float fraction = 0.0f, alpha = 0.0f;
    };

    std::vector<Stage> stages;
    ThiranDelay delay;
    float fractionalDelay = 0.0f;
    float latency = 0.0f;
};
