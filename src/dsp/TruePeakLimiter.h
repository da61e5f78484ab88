#pragma once

#include <vector>

/** Look-ahead stereo limiter that estimates inter-sample peaks with three
    fractional-delay interpolators and ramps its gain over the look-ahead. */
struct TruePeakLimiter
{
    static constexpr int taps = 32;
    static constexpr int phases = 3;

    /** Sizes the look-ahead for a sample rate, builds the interpolators and clears the state. */
    void prepare (double newSampleRate);

    /** Clears the signal state (histories, delay lines, windows, gain). Allocates nothing. */
    void clear() noexcept;

    /** Limits one stereo sample in place. The audio is delayed by lookahead + 15 samples. */
    void process (float& left, float& right, float ceiling, bool on) noexcept;

    /** Audio delay of the limiter in samples. */
    int getLatency() const noexcept { return lookahead + 15; }

    double sampleRate = 48000.0;
    int lookahead = 72;

    // The taps of the three phases, stored tap-major with a fourth unused lane
    // so that the three phase sums run side by side.
    alignas (16) float fir[taps][4] = {};

    // Each history sample is written twice, at i and i + 32, so that the 32
    // newest samples are always contiguous.
    alignas (16) float historyL[taps * 2] = {};
    alignas (16) float historyR[taps * 2] = {};
    int historyIndex = 0;

    std::vector<float> delayL, delayR;
    int delayIndex = 0;

    std::vector<float> gainWindow;
    int gainWindowIndex = 0;
    int belowUnityCount = 0;

    float heldGain = 1.0f;
    float releaseCoef = 0.999f;

    std::vector<float> averageWindow;
    int averageIndex = 0;
    float averageSum = 0.0f;

    float reductionDb = 0.0f;
};
