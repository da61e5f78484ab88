#include "dsp/Crossover.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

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

    if (fH < 1.5f * fL)
        fH = 1.5f * fL;
    else if (fH > 0.45f * sr)
        fH = 0.45f * sr;

    if (fL != appliedLow)
    {
        setLanes (stages[0], 0, fL);
        setLanes (stages[1], 0, fL);
        appliedLow = fL;
    }

    if (fH != appliedHigh)
    {
        setLanes (stages[0], 2, fH);
        setLanes (stages[1], 2, fH);
        setLanes (stages[2], 0, fH);
        setLanes (stages[2], 2, fH);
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

namespace
{
/** The values one stage hands to the next, kept from one step to the next. */
struct Handover
{
    F4 lowA = simd::zero(), allpassA = simd::zero();
    F4 lowB = simd::zero(), rest = simd::zero();
    F4 lowC = simd::zero(), allpassC = simd::zero();
};

inline F4 inputAt (const float* left, const float* right, int j) noexcept
{
    return simd::set (left[j], right[j], 0.0f, 0.0f);
}

/** One step of the three-band split, skewed: the low split's first section
    on sample j, its second section with the dry path's high allpass on
    j - 1, the low band's allpass with the high split's first section on
    j - 2 and the high split's second section on j - 3, each on what the
    stage before handed over one step earlier. The stages of a step depend
    on nothing of each other, so their chains run side by side; the first
    and the last share one vector (lanes 0, 1 and 2, 3). Every lane sees the
    same values in the same order as without the skew.

    Bit k of running says whether stage k + 1 has a sample in this step;
    where only one of the two stages sharing a vector has one, the other's
    lanes keep their state. */
template <int running>
forcedinline void threeBandStep (Section& first, Section& second, Section& third, Handover& h, const float* left,
                                 const float* right, int j, const Crossover::Outputs& out) noexcept
{
    constexpr bool lowFirst = (running & 1) != 0, lowSecond = (running & 2) != 0;
    constexpr bool highFirst = (running & 4) != 0, highSecond = (running & 8) != 0;
    const F4 lowC = h.lowC, allpassC = h.allpassC;

    if constexpr (highFirst)
    {
        h.allpassC = third.process (simd::lowHalves (h.lowB, h.rest), h.lowC);
        simd::storeLow (out.low + 2 * (size_t) (j - 2), h.allpassC);
    }

    if constexpr (lowSecond)
    {
        const F4 allpassB = second.process (simd::lowHalves (h.lowA, h.allpassA), h.lowB);
        h.rest = h.allpassA - h.lowB;
        simd::storeHigh (out.dry + 2 * (size_t) (j - 1), allpassB);
    }

    if constexpr (lowFirst || highSecond)
    {
        const F4 s1 = first.s1, s2 = first.s2;
        const F4 x = lowFirst ? inputAt (left, right, j) : simd::zero();
        F4 low;
        const F4 allpass = first.process (simd::halves (x, lowC), low);

        if constexpr (lowFirst)
        {
            h.lowA = low;
            h.allpassA = allpass;
        }

        if constexpr (highSecond)
        {
            const auto at = 2 * (size_t) (j - 3);
            simd::storeHigh (out.mid + at, low);
            simd::storeHigh (out.high + at, allpassC - low);
        }

        if constexpr (!lowFirst)
        {
            first.s1 = simd::halves (s1, first.s1);
            first.s2 = simd::halves (s2, first.s2);
        }

        if constexpr (!highSecond)
        {
            first.s1 = simd::halves (first.s1, s1);
            first.s2 = simd::halves (first.s2, s2);
        }
    }
}

/** The two-band split, skewed the same way: the low split's first section
    on sample j, its second on j - 1. */
template <int running>
forcedinline void twoBandStep (Section& first, Section& second, Handover& h, const float* left, const float* right,
                               int j, const Crossover::Outputs& out) noexcept
{
    if constexpr ((running & 2) != 0)
    {
        second.process (h.lowA, h.lowB);
        const auto at = 2 * (size_t) (j - 1);
        simd::storeLow (out.low + at, h.lowB);
        simd::storeLow (out.mid + at, simd::zero());
        simd::storeLow (out.high + at, h.allpassA - h.lowB);
        simd::storeLow (out.dry + at, h.allpassA);
    }

    if constexpr ((running & 1) != 0)
        h.allpassA = first.process (inputAt (left, right, j), h.lowA);
}

/** A step at the start or the end of a run, where some stages have no
    sample: the step for the pattern running, found among those below
    pattern. */
template <int pattern, typename Step>
forcedinline void partialStep (int running, Step&& step, int j) noexcept
{
    if constexpr (pattern > 0)
    {
        if (running == pattern)
            step (std::integral_constant<int, pattern>{}, j);
        else
            partialStep<pattern - 1> (running, step, j);
    }
}

/** Runs the skewed steps over samples from to end - 1 with depth stages:
    the first step has only the first stage, the last only the last. */
template <int depth, typename Step>
forcedinline void runSkewed (int from, int end, Step&& step) noexcept
{
    constexpr int all = (1 << depth) - 1;

    auto runningAt = [from, end] (int j)
    {
        int running = 0;

        for (int k = 0; k < depth; ++k)
            if (j - k >= from && j - k < end)
                running |= 1 << k;

        return running;
    };

    int j = from;

    for (; j < end + depth - 1 && runningAt (j) != all; ++j)
        partialStep<all - 1> (runningAt (j), step, j);

    for (; j < end; ++j)
        step (std::integral_constant<int, all>{}, j);

    for (; j < end + depth - 1; ++j)
        partialStep<all - 1> (runningAt (j), step, j);
}
} // namespace

template <bool threeBands>
void Crossover::run (const float* left, const float* right, int count, const Outputs& out) noexcept
{
    Section first, second, third;

    // The frequencies at the start of every 32 samples, then the glides step
    // on sample by sample; at rest they stay, and the block runs at once.
    const bool gliding = splitLow.isSmoothing() || splitHigh.isSmoothing();
    const int group = gliding ? 32 : count;

    for (int start = 0; start < count; start += group)
    {
        applySplitFrequencies();
        const int end = std::min (count, start + group);

        for (int i = start; i < end; ++i)
        {
            splitLow.getNextValue();
            splitHigh.getNextValue();
        }

        first.load (stages[0].g, stages[0].h, stages[0].k, stages[0].s1, stages[0].s2);
        second.load (stages[1].g, stages[1].h, stages[1].k, stages[1].s1, stages[1].s2);
        Handover h;

        if constexpr (threeBands)
        {
            third.load (stages[2].g, stages[2].h, stages[2].k, stages[2].s1, stages[2].s2);
            runSkewed<4> (start, end, [&] (auto running, int j)
                          { threeBandStep<decltype (running)::value> (first, second, third, h, left, right, j, out); });
            third.save (stages[2].s1, stages[2].s2);
        }
        else
        {
            runSkewed<2> (start, end, [&] (auto running, int j)
                          { twoBandStep<decltype (running)::value> (first, second, h, left, right, j, out); });
        }

        first.save (stages[0].s1, stages[0].s2);
        second.save (stages[1].s1, stages[1].s2);
    }
}
