/*
 * Oversamples a stereo pair through cascaded 2x half-band stages, each splitting its work between
 * a direct and a delayed allpass chain. prepare must run first, since it designs the coefficients,
 * sizes the buffers and works out the latency. processUp then runs the stages front to back, each
 * filling its own buffer, and hands out the last one for processing in place. processDown walks
 * back from that buffer, reusing the lower stages' buffers for its results, so it needs the same
 * count as the processUp before it. Filter states and the delay line carry over between blocks
 * until reset.
 */
#include "dsp/HalfBandOversampler.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
using Lanes = std::array<float, 4>;

/** The lane coefficients of one allpass chain pair: the direct path's
    sections (lanes 0 and 1) beside the delayed path's (lanes 2 and 3), the
    direct path's extra sections with 0 in the delayed lanes. Returns the
    number of sections both paths have. */
int layOut (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure, std::vector<Lanes>& alpha)
{
    std::vector<float> direct, delayed;

    // One number per section is enough, because cascade uses the same a in both the output and the
    // state update.
    for (int i = 0; i < structure.directPath.size(); ++i)
        direct.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);

    // The delayed path's first entry is the delay itself.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        delayed.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);

    // The framework gives the direct path the larger half of the sections.
    jassert (direct.size() >= delayed.size());

    alpha.clear();

    for (size_t n = 0; n < direct.size(); ++n)
    {
        // With 3 direct and 2 delayed sections, the third entry becomes { a, a, 0, 0 } and the
        // return value is 2. A coefficient of 0 does not pass a lane through: it gives out = s, s
        // = x, a delay of one sample. That is why runPaths must not take the delayed lanes from
        // the extra sections.
        const float d = n < delayed.size() ? delayed[n] : 0.0f;
        alpha.push_back ({ direct[n], direct[n], d, d });
    }

    return (int) delayed.size();
}

/** One step of the cascaded first-order allpass sections on four lanes:
    out = a x + s, s = x - a out per section, for the first `sections`. */
inline simd::F4 cascade (simd::F4 x, const Lanes* alpha, Lanes* state, int begin, int end) noexcept
{
    // The range is half open, so a second call can carry on where the first stopped. With a = 0.5
    // and a cleared state, an input of 1 gives 0.5 and leaves s = 0.75; a following 0 then gives
    // 0.75.
    for (int n = begin; n < end; ++n)
    {
        const simd::F4 a = simd::load (alpha[n].data());
        const simd::F4 s = simd::load (state[n].data());
        const simd::F4 out = a * x + s;
        simd::store (state[n].data(), x - a * out);
        x = out;
    }

    return x;
}

/** One sample of a stage's four paths: the sections every lane has, then
    those only the direct paths (lanes 0 and 1) have. lanes receives the
    direct paths' outputs in 0 and 1 and the delayed paths' in 2 and 3. */
inline void runPaths (simd::F4 x, const Lanes* alpha, Lanes* state, int common, int sections, float* lanes) noexcept
{
    x = cascade (x, alpha, state, 0, common);
    // The delayed lanes are final here and must be saved before the extra sections shift them by
    // their zero coefficients. Afterwards lanes 0 and 1 alone are replaced.
    simd::store (lanes, x);

    if (sections > common)
    {
        x = cascade (x, alpha, state, common, sections);
        alignas (16) float direct[4];
        simd::store (direct, x);
        lanes[0] = direct[0];
        lanes[1] = direct[1];
    }
}
} // namespace

void HalfBandOversampler::Stage::design (float transitionUp, float stopbandUp, float transitionDown,
                                         float stopbandDown)
{
    using Design = juce::dsp::FilterDesign<float>;
    commonUp = layOut (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionUp, stopbandUp), alphaUp);
    commonDown = layOut (Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionDown, stopbandDown),
                         alphaDown);
    // cascade indexes coefficients and states with the same n, so both vectors must keep the same
    // length.
    stateUp.assign (alphaUp.size(), Lanes{});
    stateDown.assign (alphaDown.size(), Lanes{});
}

void HalfBandOversampler::Stage::reset() noexcept
{
    buffer.clear();

    for (auto& s : stateUp)
        s.fill (0.0f);

    for (auto& s : stateDown)
        s.fill (0.0f);

    delayDown[0] = delayDown[1] = 0.0f;
}

void HalfBandOversampler::prepare (int numStages, int maxBlockSize)
{
    // The framework's maximum-quality settings per stage.
    stages.assign ((size_t) numStages, Stage{});
    int samples = maxBlockSize;

    for (int n = 0; n < numStages; ++n)
    {
        // The first stage gets half the transition width (0.05 up, 0.06 down) because it filters
        // closest to the audio band. A second stage has more room and uses 0.10 and 0.12, with
        // stopbands relaxed by 10 dB to -80 and -65.
        const float twUp = 0.10f * (n == 0 ? 0.5f : 1.0f);
        const float twDown = 0.12f * (n == 0 ? 0.5f : 1.0f);
        stages[(size_t) n].design (twUp, -90.0f + 10.0f * (float) n, twDown, -75.0f + 10.0f * (float) n);
        samples *= 2;
        // A stage's buffer holds its upsampled output: for blocks of 512 samples, 1024 in the
        // first stage and 2048 in the second.
        stages[(size_t) n].buffer.setSize (2, samples, false, false, true);
    }

    // The latency and the fractional delay that makes it whole, from the
    // framework's own oversampler of the same design.
    using OS = juce::dsp::Oversampling<float>;
    // The second argument is an exponent of two, like numStages. The last one turns whole-sample
    // latency off, so raw keeps its fraction.
    OS uncompensated (2, (size_t) numStages, OS::filterHalfBandPolyphaseIIR, true, false);
    const float raw = uncompensated.getLatencyInSamples();
    // A raw latency of 3.3 needs 0.7 more and becomes 4. At 3.6 the missing 0.4 is below 0.618, so
    // 1.4 is added and the latency is 5. A whole raw value gives 1 here, which the next step turns
    // into no delay.
    fractionalDelay = 1.0f - (raw - std::floor (raw));

    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;

    latency = raw + fractionalDelay;

    delay.set (fractionalDelay);
    reset();
}

void HalfBandOversampler::ThiranDelay::set (float delayInSamples) noexcept
{
    // As the framework's delay line of at most 8 samples sets it.
    const float d = juce::jlimit (0.0f, 8.0f, delayInSamples);
    whole = (int) std::floor (d);
    fraction = d - (float) whole;

    // Moves one whole sample into the fraction to keep the allpass out of the low range. For 1.4,
    // whole goes from 1 to 0, fraction becomes 1.4 and alpha is -0.4 / 2.4, about -0.167.
    if (fraction < 0.618f && whole >= 1)
    {
        fraction++;
        whole--;
    }

    alpha = (1 - fraction) / (1 + fraction);
}

void HalfBandOversampler::ThiranDelay::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (std::begin (ring[c]), std::end (ring[c]), 0.0f);
        previous[c] = 0.0f;
        position[c] = 0;
    }
}

void HalfBandOversampler::ThiranDelay::process (float* samples, int channel, int count) noexcept
{
    float* line = ring[channel];
    float y = previous[channel];
    int p = position[channel];
    constexpr int mask = ringSize - 1;

    for (int i = 0; i < count; ++i)
    {
        // The write comes before the reads, so whole = 0 reads the sample just stored. The mask
        // also wraps negative indices: at p = 0 the older sample is at -1 & 15 = 15.
        line[p] = samples[i];
        const float newer = line[(p - whole) & mask];
        const float older = line[(p - whole - 1) & mask];
        // At fraction 0 alpha would be 1, and the recursion would never let an old y die away, so
        // the sample is taken directly.
        y = fraction == 0 ? newer : older + alpha * (newer - y);
        samples[i] = y;
        p = (p + 1) & mask;
    }

    previous[channel] = y;
    position[channel] = p;
}

void HalfBandOversampler::reset() noexcept
{
    for (auto& stage : stages)
        stage.reset();

    delay.reset();
}

void HalfBandOversampler::snapToZero (std::vector<Lanes>& states) noexcept
{
    // Decaying filter tails are cut to zero once per block, before they can sink into very small
    // numbers that are slow to compute.
    for (auto& s : states)
        for (auto& x : s)
            juce::dsp::util::snapToZero (x);
}

void HalfBandOversampler::up (Stage& stage, const float* inLeft, const float* inRight, int count) noexcept
{
    float* outLeft = stage.buffer.getWritePointer (0);
    float* outRight = stage.buffer.getWritePointer (1);
    const Lanes* alpha = stage.alphaUp.data();
    Lanes* state = stage.stateUp.data();
    const int common = stage.commonUp;
    const int sections = (int) stage.alphaUp.size();
    alignas (16) float lanes[4];

    for (int i = 0; i < count; ++i)
    {
        simd::F4 x = simd::set (inLeft[i], inRight[i], inLeft[i], inRight[i]);
        runPaths (x, alpha, state, common, sections, lanes);

        // Each input sample yields two outputs: the direct path gives the even one, the delayed
        // path the odd one. The buffer therefore needs 2 * count samples.
        outLeft[2 * i] = lanes[0];
        outRight[2 * i] = lanes[1];
        outLeft[2 * i + 1] = lanes[2];
        outRight[2 * i + 1] = lanes[3];
    }

    snapToZero (stage.stateUp);
}

void HalfBandOversampler::down (Stage& stage, float* outLeft, float* outRight, int count) noexcept
{
    const float* inLeft = stage.buffer.getReadPointer (0);
    const float* inRight = stage.buffer.getReadPointer (1);
    const Lanes* alpha = stage.alphaDown.data();
    Lanes* state = stage.stateDown.data();
    const int common = stage.commonDown;
    const int sections = (int) stage.alphaDown.size();
    float delayLeft = stage.delayDown[0], delayRight = stage.delayDown[1];
    alignas (16) float lanes[4];

    for (int i = 0; i < count; ++i)
    {
        simd::F4 x = simd::set (inLeft[2 * i], inRight[2 * i], inLeft[2 * i + 1], inRight[2 * i + 1]);
        runPaths (x, alpha, state, common, sections, lanes);

        // The direct output of sample 2i is averaged with the delayed output of sample 2i - 1,
        // kept from the previous round. At i = 0 that value comes from the previous block through
        // delayDown, so blocks join without a gap.
        outLeft[i] = (delayLeft + lanes[0]) * 0.5f;
        outRight[i] = (delayRight + lanes[1]) * 0.5f;
        delayLeft = lanes[2];
        delayRight = lanes[3];
    }

    stage.delayDown[0] = delayLeft;
    stage.delayDown[1] = delayRight;
    snapToZero (stage.stateDown);
}

void HalfBandOversampler::processUp (const float* left, const float* right, int count, float*& upLeft,
                                     float*& upRight) noexcept
{
    const float* inLeft = left;
    const float* inRight = right;
    int n = count;

    for (auto& stage : stages)
    {
        up (stage, inLeft, inRight, n);
        inLeft = stage.buffer.getReadPointer (0);
        inRight = stage.buffer.getReadPointer (1);
        n *= 2;
    }

    upLeft = stages.back().buffer.getWritePointer (0);
    upRight = stages.back().buffer.getWritePointer (1);
}

void HalfBandOversampler::processDown (float* left, float* right, int count) noexcept
{
    // Stops before stage 0, which writes to the caller's channels instead. With two stages and a
    // count of 64, stage 1 turns 256 samples into 128 in stage 0's buffer, and stage 0 turns those
    // into 64.
    for (size_t s = stages.size(); s-- > 1;)
    {
        auto& below = stages[s - 1];
        const int n = count << (int) s;
        down (stages[s], below.buffer.getWritePointer (0), below.buffer.getWritePointer (1), n);
    }

    down (stages.front(), left, right, count);

    if (fractionalDelay > 0.0f)
    {
        delay.process (left, 0, count);
        delay.process (right, 1, count);
    }
}
