/*
 * Runs a stereo signal through up to four vector filter stages and writes interleaved low, mid,
 * high and dry pairs. setTargets stores the glide targets and the band count; process then picks
 * the matching form of run. For each chunk of up to 32 samples, run clamps the current split
 * frequencies, refreshes coefficients that changed, copies the stages it uses into local Sections,
 * filters, and saves the integrator states back. prepare comes first, because the glides and
 * coefficients depend on the sample rate.
 */
#include "dsp/Crossover.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
using simd::F4;

// sqrt (2) in single precision, the framework's R2.
const float root2 = (float) std::sqrt (2.0);

/** One state-variable section in each lane: the framework's arithmetic. */
struct Section
{
    F4 g, h, k, s1, s2;

    void load (const float* gs, const float* hs, const float* ks, const float* a, const float* b) noexcept
    {
        g = simd::load (gs);
        h = simd::load (hs);
        k = simd::load (ks);
        s1 = simd::load (a);
        s2 = simd::load (b);
    }

    void save (float* a, float* b) const noexcept
    {
        simd::store (a, s1);
        simd::store (b, s2);
    }

    /** Runs x through the section; yL is the low-pass output, the returned
        value the allpass output yL - R2 yB + yH. */
    F4 process (F4 x, F4& yL) noexcept
    {
        // yH depends on yB and yL, which depend on yH in turn; h solves that loop in closed form.
        // k is R2 + g because s1 reaches yH both through the damping and through the second
        // integrator.
        const F4 yH = (x - k * s1 - s2) * h;
        const F4 gyH = g * yH;
        const F4 yB = gyH + s1;
        // Trapezoidal integrator: gyH + yB equals the old s1 plus twice gyH. yB must be taken
        // before s1 is overwritten.
        s1 = gyH + yB;
        const F4 gyB = g * yB;
        yL = gyB + s2;
        s2 = gyB + yL;
        return yL - simd::set1 (root2) * yB + yH;
    }
};
} // namespace

void Crossover::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    splitLow.reset (newSampleRate, 0.08);
    splitHigh.reset (newSampleRate, 0.08);
    bandMode = -1;
    reset();
}

void Crossover::reset() noexcept
{
    for (auto& stage : stages)
    {
        std::fill (std::begin (stage.s1), std::end (stage.s1), 0.0f);
        std::fill (std::begin (stage.s2), std::end (stage.s2), 0.0f);
    }
}

void Crossover::startAt (float splitLowHz, float splitHighHz) noexcept
{
    splitLow.setCurrentAndTargetValue (splitLowHz);
    splitHigh.setCurrentAndTargetValue (splitHighHz);
    // No clamped frequency equals -1, so the next block recomputes both sets of coefficients.
    appliedLow = appliedHigh = -1.0f;
}

void Crossover::setTargets (bool threeBands, float splitLowHz, float splitHighHz) noexcept
{
    // The two modes feed the stages differently, so states left from the other mode would sound as
    // a transient.
    if ((threeBands ? 1 : 0) != bandMode)
    {
        reset();
        bandMode = threeBands ? 1 : 0;
    }

    splitLow.setTargetValue (splitLowHz);
    splitHigh.setTargetValue (splitHighHz);
}

// Fills one stereo pair of lanes, firstLane being 0 or 2. At a quarter of the sample rate g is 1,
// h about 0.293 and k about 2.414.
void Crossover::setLanes (Stage& stage, int firstLane, float cutoffHz) noexcept
{
    // As the framework's filter computes its coefficients.
    const auto g = (float) std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
    const auto h = (float) (1.0 / (1.0 + root2 * g + g * g));

    for (int lane = firstLane; lane < firstLane + 2; ++lane)
    {
        stage.g[lane] = g;
        stage.h[lane] = h;
        stage.k[lane] = root2 + g;
    }
}

void Crossover::applySplitFrequencies() noexcept
{
    const float sr = (float) sampleRate;
    const float s1 = splitLow.getCurrentValue();
    const float s2 = splitHigh.getCurrentValue();

    const float fL = s1 < 20.0f ? 20.0f : std::min (s1, 0.2f * sr);
    float fH = s2;

    // The minimum spacing uses the clamped fL: 1000 Hz with a high target of 1200 gives 1500. At
    // the top of its range fL asks for 0.3 x the rate, still below the 0.45 limit, which keeps tan
    // away from its pole at half the rate.
    if (fH < 1.5f * fL)
        fH = 1.5f * fL;
    else if (fH > 0.45f * sr)
        fH = 0.45f * sr;

    // While a glide rests, the comparison skips the tan and the division.
    if (fL != appliedLow)
    {
        setLanes (stages[0], 0, fL);
        setLanes (stages[0], 2, fL);
        setLanes (stages[1], 0, fL);
        appliedLow = fL;
    }

    if (fH != appliedHigh)
    {
        setLanes (stages[1], 2, fH);
        setLanes (stages[2], 0, fH);
        setLanes (stages[2], 2, fH);
        setLanes (stages[3], 0, fH);
        setLanes (stages[3], 2, fH);
        appliedHigh = fH;
    }
}

void Crossover::process (const float* left, const float* right, int count, const Outputs& out) noexcept
{
    if (bandMode == 1)
        run<true> (left, right, count, out);
    else
        run<false> (left, right, count, out);
}

template <bool threeBands>
void Crossover::run (const float* left, const float* right, int count, const Outputs& out) noexcept
{
    Section a, b, c, d;

    // A count of 80 runs as 32, 32 and 16, so every call also starts with a fresh frequency
    // update.
    for (int start = 0; start < count; start += 32)
    {
        // The frequencies at the start of every 32 samples, then the glides
        // step on sample by sample.
        applySplitFrequencies();
        const int end = std::min (count, start + 32);

        for (int i = start; i < end; ++i)
        {
            splitLow.getNextValue();
            splitHigh.getNextValue();
        }

        // Loaded after applySplitFrequencies, so the chunk sees the new coefficients.
        a.load (stages[0].g, stages[0].h, stages[0].k, stages[0].s1, stages[0].s2);
        b.load (stages[1].g, stages[1].h, stages[1].k, stages[1].s1, stages[1].s2);

        if constexpr (threeBands)
        {
            c.load (stages[2].g, stages[2].h, stages[2].k, stages[2].s1, stages[2].s2);
            d.load (stages[3].g, stages[3].h, stages[3].k, stages[3].s1, stages[3].s2);
        }

        for (int i = start; i < end; ++i)
        {
            const F4 x = simd::set (left[i], right[i], 0.0f, 0.0f);
            F4 lowA, lowB;
            const F4 allpassA = a.process (x, lowA);

            if constexpr (threeBands)
            {
                // Stage 2: the low split's second section on the first
                // section's low-pass; the dry path's high allpass on its
                // allpass output.
                const F4 allpassB = b.process (simd::lowHalves (lowA, allpassA), lowB);
                // Allpass minus fourth-order low-pass leaves the matching high-pass, with no
                // further filter.
                const F4 rest = allpassA - lowB;

                // Stage 3: the low band's allpass on the low split's output;
                // the high split's first section on the rest.
                F4 lowC;
                const F4 allpassC = c.process (simd::lowHalves (lowB, rest), lowC);

                // Stage 4: the high split's second section.
                F4 lowD;
                d.process (simd::highHalf (lowC), lowD);

                simd::storeLow (out.low + 2 * i, allpassC);
                simd::storeLow (out.mid + 2 * i, lowD);
                // Low, mid and high add up to the high allpass of lowB + rest, which is that of
                // allpassA: the dry output.
                simd::storeLow (out.high + 2 * i, simd::highHalf (allpassC) - lowD);
                simd::storeHigh (out.dry + 2 * i, allpassB);
            }
            else
            {
                b.process (lowA, lowB);
                simd::storeLow (out.low + 2 * i, lowB);
                simd::storeLow (out.mid + 2 * i, simd::zero());
                simd::storeLow (out.high + 2 * i, allpassA - lowB);
                simd::storeLow (out.dry + 2 * i, allpassA);
            }
        }

        a.save (stages[0].s1, stages[0].s2);
        b.save (stages[1].s1, stages[1].s2);

        if constexpr (threeBands)
        {
            c.save (stages[2].s1, stages[2].s2);
            d.save (stages[3].s1, stages[3].s2);
        }
    }
}
