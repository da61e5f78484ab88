#pragma once

#include <cstdint>
#include <vector>

/** Look-ahead stereo limiter that estimates inter-sample peaks with
    fractional-delay interpolators and ramps its gain over the look-ahead.

    The peak estimate is the largest of the sample itself, a 32-tap
    windowed-sinc interpolation at 0.25, 0.5 and 0.75 of a sample, and the
    interpolation a BS.1770 true-peak meter makes (libebur128's: a 49-tap
    Hann-windowed sinc at 4x below 96 kHz, at 2x from 96 kHz up to 192 kHz, none
    above). The two filters read content near Nyquist differently, by tenths of
    a dB either way, so a ceiling held against the 32-tap filter alone is
    exceeded as the meter reads it.

    The audio is delayed by lookahead + 15 samples whether the limiter is on or
    not. Blocks are processed in two passes: the peak estimates of the whole
    block first (vectorised over time), then the gain logic sample by sample. */
struct TruePeakLimiter
{
    static constexpr int taps = 32;
    static constexpr int phases = 3;
    static constexpr int meterPhasesMax = 3;

    /** Sizes the look-ahead for a sample rate, builds the interpolators and clears the state. */
    void prepare (double newSampleRate);

    /** Sizes the scratch for blocks of up to maxBlockSize samples (call after prepare). */
    void reserveBlock (int maxBlockSize);

    /** Clears the signal state (histories, delay lines, windows, gain). Allocates nothing. */
    void reset() noexcept;

    /** Limits one stereo sample in place. */
    void process (float& left, float& right, float ceiling, bool on) noexcept;

    /** Limits numSamples stereo samples in place (numSamples at most the reserved
        block size). Returns the deepest reductionDb reached during the block. */
    float processBlock (float* left, float* right, int numSamples, float ceiling, bool on) noexcept;

    /** Audio delay of the limiter in samples. */
    int getLatency() const noexcept { return lookahead + 15; }

    double sampleRate = 48000.0;
    int lookahead = 72;

    // The taps of the three phases; phase p interpolates at 0.25 (p + 1)
    // samples after the centre tap 15.
    float fir[phases][taps] = {};

    // The meter's interpolator on the same 32-sample window: meterPhases phases
    // (3 at 4x, 1 at 2x, 0 where the meter does not interpolate), phase p at
    // (p + 1) / (meterPhases + 1) of a sample after the centre, each with
    // meterTaps taps from window position meterStart on.
    float meterFir[meterPhasesMax][taps] = {};
    int meterPhases = 0;
    int meterStart = 0;
    int meterTaps = 0;

    // The 32 newest input samples, oldest first.
    float historyL[taps] = {};
    float historyR[taps] = {};

    std::vector<float> delayL, delayR;
    int delayIndex = 0;

    std::vector<float> gainWindow;
    int gainWindowIndex = 0;
    int belowUnityCount = 0;

    float heldGain = 1.0f;
    float releaseCoef = 0.999f;

    // The smoothing window holds the last lookahead held gains in fixed point
    // (units of 2^-52, see toFixed) and averageSum is their exact integer sum,
    // so the average is the exact mean of the window however long the limiter
    // runs. A float running sum (add the new entry, subtract the oldest) gathers
    // rounding error without bound while the gain stays below 1.
    static constexpr double fixedOne = 4503599627370496.0; // 2^52

    /** A gain in [0, 1] as a whole number of 2^-52 steps. Every float from
        2^-29 up is a whole multiple of 2^-52, so for all gains a limiter meets
        in practice this is exact; smaller ones round to the nearest step. */
    static std::int64_t toFixed (float gain) noexcept;

    std::vector<std::int64_t> averageWindow;
    int averageIndex = 0;
    std::int64_t averageSum = 0;

    float reductionDb = 0.0f;

private:
    // Monotonic queue over the gain window: the minimum of the last lookahead
    // required gains below 1, without scanning the window.
    std::vector<float> queueValue;
    std::vector<int> queueTime;
    int queueHead = 0, queueSize = 0;
    int clock = 0;

    // Block scratch: the 31 previous input samples followed by the block, and
    // the peak estimate and the gain of each block sample.
    std::vector<float> linearL, linearR, peaks, gains;
    int reservedBlock = 0;

    // Each interpolated value is at most the sum of its filter's |taps| times
    // the largest |sample| in its window (the rounding of the sum stays far
    // inside the margin): a group of four samples whose windows hold nothing
    // above ceiling x quietFraction has no peak above the ceiling, and its
    // interpolation is left out (the gain then depends on no peak value).
    double quietFraction = 0.0;
    std::vector<float> groupMaxima; // the largest |sample| of each four of linear

    // The taps again, each four times, so that a tap is one aligned load.
    alignas (16) float firWide[taps][phases][4] = {};
    alignas (16) float meterFirWide[taps][meterPhasesMax][4] = {};

    void estimatePeaks (int numSamples, float ceiling) noexcept;
    void delayBlock (float* left, float* right, int numSamples) noexcept;
    static void clampBlock (float* left, float* right, const float* gain, int numSamples, float ceiling) noexcept;

    // The samples of a block that come from the delay line.
    std::vector<float> delayScratch;
};
