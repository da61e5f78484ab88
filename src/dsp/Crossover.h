#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Splits a stereo signal into two or three bands with fourth-order
    Linkwitz-Riley filters, and makes a dry copy through the same allpass
    response as the sum of the bands.

    The five filters are state-variable Linkwitz-Riley sections (the
    framework's LinkwitzRileyFilter arithmetic, operation for operation):
    the low split (a low-pass pair of sections at the low split frequency),
    the high split (the same at the high split), the dry path's allpasses at
    the low and at the high split, and the low band's allpass at the high
    split. The dry path's low allpass is the low split's first section
    itself: the two see the same input with the same coefficients from the
    same cleared state, so the allpass output comes with the split. The
    sections that can run side by side do, with both channels, in the four
    lanes of one vector:

        vector 1: low split, first section | high split, second section
        vector 2: low split, second section | dry at high
        vector 3: low band's allpass | high split, first section

    (each L, R | L, R). A sample passes the low split's first section, then
    the second, the low band's allpass and the high split's first section,
    then the high split's second; the stages run skewed, each one sample
    behind the one before, so that the three vectors of a step are
    independent and the first vector can hold both ends of the chain.

    In two-band mode only the low split and its allpass run.

    The split frequencies glide (multiplicative, 80 ms) and are applied every
    32 samples: the low split between 20 Hz and 0.2 x the sample rate, the
    high split between 1.5 x the low split and 0.45 x the sample rate. */
class Crossover
{
public:
    /** Sets the rate and clears the filters; the next block applies the
        split frequencies afresh. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the filter states (the frequencies stay). */
    void reset() noexcept;

    /** Puts the split frequency glides at rest on these values. */
    void startAt (float splitLowHz, float splitHighHz) noexcept;

    /** New glide targets; a change of band count clears the filters. */
    void setTargets (bool threeBands, float splitLowHz, float splitHighHz) noexcept;

    /** Stereo pairs (left, right interleaved) of the band outputs. */
    struct Outputs
    {
        float* low;
        float* mid; // zero in two-band mode
        float* high;
        float* dry;
    };

    /** Splits count samples of left and right. */
    void process (const float* left, const float* right, int count, const Outputs& out) noexcept;

    /** The split frequencies last applied (-1 before the first block). */
    float getAppliedLowHz() const noexcept { return appliedLow; }
    float getAppliedHighHz() const noexcept { return appliedHigh; }

private:
    // Per lane of each stage: g = tan (pi f / rate), h = 1 / (1 + R2 g + g^2),
    // k = R2 + g, and the two integrator states.
    struct Stage
    {
        float g[4] = {}, h[4] = {}, k[4] = {};
        float s1[4] = {}, s2[4] = {};
    };

    Stage stages[3];
    double sampleRate = 48000.0;
    int bandMode = -1; // -1 not yet known, 0 two bands, 1 three bands
    float appliedLow = -1.0f, appliedHigh = -1.0f;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> splitLow, splitHigh;

    void applySplitFrequencies() noexcept;
    void setLanes (Stage& stage, int firstLane, float cutoffHz) noexcept;

    template <bool threeBands>
    void run (const float* left, const float* right, int count, const Outputs& out) noexcept;
};
