#pragma once

#include <cmath>

/** High-pass output of a trapezoidal state-variable filter, used to keep low
    frequencies out of a band's level detector. */
struct SidechainFilter
{
    float g = 0.0f;
    float k = 1.41421f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1eq = 0.0f, ic2eq = 0.0f;
    bool enabled = false;

    void setCutoff (float hz, float sampleRate) noexcept
    {
        const float limited = hz < 0.45f * sampleRate ? hz : 0.45f * sampleRate;
        g = std::tan (3.14159265f * limited / sampleRate);
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    float process (float s) noexcept
    {
        if (!enabled)
            return s;

        const float d = s - ic2eq;
        const float bp = a1 * ic1eq + a2 * d;
        const float lp = ic2eq + a2 * ic1eq + a3 * d;
        ic1eq = 2.0f * bp - ic1eq;
        ic2eq = 2.0f * lp - ic2eq;

        if (std::abs (ic1eq) < 1.0e-15f)
            ic1eq = 0.0f;

        if (std::abs (ic2eq) < 1.0e-15f)
            ic2eq = 0.0f;

        return s - k * bp - lp;
    }

    void reset() noexcept { ic1eq = ic2eq = 0.0f; }
};

/** The smoothing state of one detector channel. */
struct DetectorState
{
    float reductionDb = 0.0f;
    float reductionDbSecond = 0.0f;
    float meanSquare = 0.0f;
    float programDepth = 0.0f;
    float feedbackLevel = 0.0f;
};

/** One band's compressor with its four characters. Channel 0 serves the
    linked pair or the mid component, channel 1 the side component.

    A block runs in pieces of 64 samples, each in stages: the side-chain
    filters, the target reduction of every sample from its level, four at a
    time (a function of the detector input alone, except in OPTO, which
    detects its own output), the smoothing of the reduction sample by sample
    (every band's and channel's in one loop), the gains, four at a time, and
    the multiplication. The character and the focus are chosen once per
    block. */
struct BandCompressor
{
    enum Mode
    {
        clean = 0,
        opto = 1,
        punch = 2,
        glue = 3
    };

    enum Focus
    {
        focusAll = 0,
        focusMid = 1,
        focusSide = 2
    };

    /** Sets the sample rate and clears the state. */
    void prepare (double newSampleRate) noexcept;

    /** Zeroes both detectors and both side-chain filters. */
    void reset() noexcept;

    /** Takes a new settings snapshot and recomputes the coefficients. */
    void refresh (float threshold, float newRatio, float attack, float release, float knee,
                  float makeup, int newMode, float sidechainHz) noexcept;

    /** Compresses numSamples stereo pairs (left and right interleaved) in
        place. Each sample's gain reduction is folded into minGrDb (minGrDb[i]
        = min (minGrDb[i], gr)); returns the deepest gain reduction of the
        block (at most 0). */
    float process (float* pairs, int numSamples, int focus, bool midSide, float makeupGain, float* minGrDb) noexcept;

    /** Compresses several bands (at most three), each as process() does
        (band b's pairs, focus and makeup gain; its deepest reduction into
        lowest[b]). The bands' smoothing loops run together, sample by
        sample, so that their chains of dependent operations overlap. */
    static void processBands (BandCompressor* const* compressors, float* const* pairs, const int* focus,
                              const float* makeupGain, int numBands, bool midSide, int numSamples, float* minGrDb,
                              float* lowest) noexcept;

    /** Compresses one stereo sample in place; returns its gain reduction in dB (at most 0). */
    float process (float& left, float& right, int focus, bool midSide, float makeupGain) noexcept;

    double sampleRate = 48000.0;

    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float kneeDb = 0.0f;
    float makeupDb = 0.0f;
    int mode = clean;

    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float rmsCoef = 0.0f;
    float programCoef = 0.0f;
    float secondStageCoef = 0.0f;

    SidechainFilter sidechain[2];
    DetectorState detector[2];

    // Detector levels below these are certainly more than half a knee under
    // the threshold, where the target reduction is exactly 0 and the level
    // need not be taken in dB (peak modes: |x|; GLUE: mean square + 1e-12;
    // OPTO: the feedback level).
    float quietPeak = 0.0f;
    float quietMeanSquare = 0.0f;
    float quietFeedback = 0.0f;

    /** Samples per inner block; longer blocks are processed in pieces. */
    static constexpr int piece = 64;

    /** The target reduction (dB, at most 0) of n detector levels of a
        character other than OPTO, four at a time; GLUE first turns x into
        the smoothed power in place. Entries of x from n to the next multiple
        of four are overwritten. */
    template <int character, typename Math>
    void targets (float* x, float* target, int n, DetectorState& d) const noexcept;
};
