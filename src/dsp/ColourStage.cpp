#include "dsp/ColourStage.h"

#include "dsp/ExactMath.h"
#include "dsp/Simd.h"

#include <cmath>

#if QUELARA_SIMD_SSE2
namespace
{
using simd::F4;

/** colourTanh on four lanes, each lane the same operations as the scalar
    function. The exponential is only worked out for the lanes set in need;
    the other lanes of the result are meaningless. */
template <typename Math>
inline F4 colourTanh4 (F4 x, int need) noexcept
{
    using namespace simd;
    const F4 z = abs (x);
    const F4 s = x * x;
    const F4 poly = ((((set1 (-5.70498872745e-3f) * s + set1 (2.06390887954e-2f)) * s - set1 (5.37397155531e-2f)) * s + set1 (1.33314422036e-1f)) * s - set1 (3.33332819422e-1f)) * s * x + x;
    const F4 big = greaterEqual (z, set1 (0.625f));
    const int bigLanes = maskBits (big) & need;

    if (bigLanes == 0)
        return poly;

    const F4 saturated = greater (z, set1 (9.1f));
    const int expLanes = bigLanes & ~maskBits (saturated);
    alignas (16) float twice[4];
    store (twice, z + z);
    const float e0 = (expLanes & 1) != 0 ? Math::exp (twice[0]) : 0.0f;
    const float e1 = (expLanes & 2) != 0 ? Math::exp (twice[1]) : 0.0f;
    const float e2 = (expLanes & 4) != 0 ? Math::exp (twice[2]) : 0.0f;
    const float e3 = (expLanes & 8) != 0 ? Math::exp (twice[3]) : 0.0f;

    const F4 one = set1 (1.0f);
    const F4 t = one - set1 (2.0f) / (set (e0, e1, e2, e3) + one);
    return select (big, copySign (select (saturated, one, t), x), poly);
}

/** The tape low-pass and the DC blocker of ColourState::process over n
    samples of both channels, in the same order of operations. */
inline void recursions (ColourState& colour, float* left, float* right, int n, int shift, const float* tapeAmount,
                        bool tape) noexcept
{
    float dcIn[2] = { colour.dcIn[0], colour.dcIn[1] };
    float dcOut[2] = { colour.dcOut[0], colour.dcOut[1] };
    float tapeLp[2] = { colour.tapeLp[0], colour.tapeLp[1] };
    const float dcCoef = colour.dcCoef, tapeLpCoef = colour.tapeLpCoef;
    float* const s[2] = { left, right };

    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            float y = s[c][i];

            if (tape)
                y = ColourState::tapeStep (tapeLp[c], tapeLpCoef, y, tapeAmount[i >> shift]);

            s[c][i] = ColourState::dcStep (dcIn[c], dcOut[c], dcCoef, y);
        }
    }

    for (int c = 0; c < 2; ++c)
    {
        colour.dcIn[c] = dcIn[c];
        colour.dcOut[c] = dcOut[c];
        colour.tapeLp[c] = tapeLp[c];
    }
}

/** The value held from the base-rate sample for each of the four
    oversampled samples from i on (factor 2^shift), read as one vector rather
    than lane by lane through memory. */
inline F4 heldFrom (const float* perBase, int i, int shift) noexcept
{
    if (shift == 0)
        return simd::load (perBase + i);

    if (shift == 1)
    {
        const float p = perBase[i >> 1], q = perBase[(i >> 1) + 1];
        return simd::set (p, p, q, q);
    }

    jassert (shift == 2); // at most 4x
    return simd::set1 (perBase[i >> 2]);
}

/** The last lanes (fewer than four) of a channel, padded with zero samples
    held from the last base-rate sample. */
struct Tail
{
    int lanes, need;
    F4 x, a, b;

    Tail (const float* s, int i, int n, const float* perBaseA, const float* perBaseB, int shift) noexcept
        : lanes (n - i)
        , need ((1 << (n - i)) - 1)
    {
        float xs[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        float as[4], bs[4];

        for (int l = 0; l < 4; ++l)
        {
            const int k = (i + (l < lanes ? l : lanes - 1)) >> shift;

            if (l < lanes)
                xs[l] = s[i + l];

            as[l] = perBaseA[k];
            bs[l] = perBaseB[k];
        }

        x = simd::set (xs[0], xs[1], xs[2], xs[3]);
        a = simd::set (as[0], as[1], as[2], as[3]);
        b = simd::set (bs[0], bs[1], bs[2], bs[3]);
    }

    void write (float* s, int i, F4 v) const noexcept
    {
        alignas (16) float out[4];
        simd::store (out, v);

        for (int l = 0; l < lanes; ++l)
            s[i + l] = out[l];
    }
};

/** What one block of the colour stage works on. */
struct ColourBlock
{
    float* const* data;
    int n, shift;
    const float* driveGain;
    const float* driveRoot;
    const float* tapeAmount;
    const float* pushGain;
    const ColourSettings* settings;
    ColourState* colour;
};

/** One block of the colour stage on the oversampled channels, Math giving
    the exponential. */
template <typename Math>
void runColour (const ColourBlock& block) noexcept
{
    ColourState& colour = *block.colour;
    const ColourSettings& settings = *block.settings;
    float* const* data = block.data;
    const int n = block.n, shift = block.shift;
    const float* driveGain = block.driveGain;
    const float* pushGain = block.pushGain;
    const float* driveRoot = block.driveRoot;
    const float* tapeAmount = block.tapeAmount;
    using namespace simd;

    for (int c = 0; c < 2; ++c)
    {
        float* s = data[c];

        if (settings.colourActive)
        {
            auto curve = [&] (F4 x, F4 g, F4 root, int need)
            {
                const F4 v = x * g;

                if (settings.character == 0)
                    return (colourTanh4<Math> (v + set1 (0.18f), need) - set1 (0.17808087f)) / set1 (0.9682872f) / root;

                return (set1 (0.85f) * v / simd::sqrt (set1 (0.6f) * v * v + set1 (1.0f)) + set1 (0.15f) * colourTanh4<Math> (v, need)) / root;
            };

            int i = 0;

            for (; i + 4 <= n; i += 4)
                store (s + i, curve (load (s + i), heldFrom (driveGain, i, shift),
                                     heldFrom (driveRoot, i, shift), 15));

            if (i < n)
            {
                const Tail t (s, i, n, driveGain, driveRoot, shift);
                t.write (s, i, curve (t.x, t.a, t.b, t.need));
            }
        }
    }

    // The recursions of the two channels interleaved, so that each
    // channel's chain of dependent operations overlaps the other's.
    if (settings.colourActive)
        recursions (colour, data[0], data[1], n, shift, tapeAmount, settings.character != 0);

    for (int c = 0; c < 2; ++c)
    {
        float* s = data[c];

        const F4 T = set1 (0.5f * settings.ceilingGain);

        auto pushAndClip = [&] (F4 x, F4 push, int need)
        {
            F4 v = x * push;

            if (settings.softClipOn)
            {
                const F4 a = abs (v);
                const F4 over = greater (a, T);
                const int overLanes = maskBits (over) & need;

                if (overLanes != 0)
                    v = simd::select (over, copySign (T + T * colourTanh4<Math> ((a - T) / T, overLanes), v), v);
            }

            return v;
        };

        int i = 0;

        for (; i + 4 <= n; i += 4)
            store (s + i, pushAndClip (load (s + i), heldFrom (pushGain, i, shift), 15));

        if (i < n)
        {
            const Tail t (s, i, n, pushGain, pushGain, shift);
            t.write (s, i, pushAndClip (t.x, t.a, t.need));
        }
    }
}

#if QUELARA_EXACT_MATH
QUELARA_FUSED_CALLER void runColourFused (const ColourBlock& block) noexcept
{
    runColour<exactmath::Fused> (block);
}
#endif
} // namespace
#endif

void ColourStage::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;

    oversampler2x.prepare (1, maxBlockSize);
    oversampler4x.prepare (2, maxBlockSize);
    prepared = true;
    active = nullptr;
    choice = -1;

    driveRoot.assign ((size_t) maxBlockSize, 0.0f);
    exactmath::variant(); // worked out here rather than on the audio thread
    tapeAmount.assign ((size_t) maxBlockSize, 0.0f);
}

void ColourStage::reset() noexcept
{
    colour.clear();

    if (prepared)
    {
        oversampler2x.reset();
        oversampler4x.reset();
    }
}

void ColourStage::select (int newChoice) noexcept
{
    choice = newChoice;

    if (newChoice == 1 && prepared)
    {
        active = &oversampler2x;
        factor = 2;
    }
    else if (newChoice == 2 && prepared)
    {
        active = &oversampler4x;
        factor = 4;
    }
    else
    {
        active = nullptr;
        factor = 1;
        latency = 0;
    }

    if (active != nullptr)
    {
        active->reset();
        latency = (int) std::lround (active->getLatencyInSamples());
    }

    colour.setRate ((double) factor * sampleRate);
}

void ColourStage::process (float* left, float* right, int count, const float* driveGain, const float* pushGain,
                           bool pushIsUnity, const ColourSettings& settings) noexcept
{
    float* channels[2] = { left, right };

    // Without drive, soft clip or push the stage would multiply every sample
    // by 1: only the oversampler's filters run then.
    if (!settings.colourActive && !settings.softClipOn && pushIsUnity)
    {
        if (active != nullptr)
        {
            float *upLeft, *upRight;
            active->processUp (left, right, count, upLeft, upRight);
            active->processDown (left, right, count);
        }

        return;
    }

    if (settings.colourActive)
    {
        // The square root and the TAPE share only change with the drive gain.
        float lastGain = 0.0f, lastRoot = 0.0f, lastAmount = 0.0f;

        for (int k = 0; k < count; ++k)
        {
            const float g = driveGain[k];

            if (k == 0 || g != lastGain)
            {
                lastGain = g;
                lastRoot = std::sqrt (g);
                lastAmount = settings.character == 0 ? 0.0f : ColourState::tapeAmountFor (g);
            }

            driveRoot[(size_t) k] = lastRoot;
            tapeAmount[(size_t) k] = lastAmount;
        }
    }

    const int f = active != nullptr ? factor : 1;

#if QUELARA_SIMD_SSE2
    // Three passes: the saturation curve of each channel four samples at a
    // time, the recursive tape low-pass and DC blocker sample by sample (both
    // channels together), then each channel's push and soft clip four at a
    // time. Every sample sees the same operations in
    // the same order as ColourState::process.
    const int shift = f / 2; // 1x, 2x, 4x

    const int n = count * f;

    auto run = [&] (float* const* data)
    {
        const ColourBlock block{ data, n, shift, driveGain, driveRoot.data(), tapeAmount.data(), pushGain, &settings,
                                 &colour };
#if QUELARA_EXACT_MATH
        switch (exactmath::variant())
        {
            case exactmath::Variant::fused:
                runColourFused (block);
                return;
            case exactmath::Variant::plain:
                runColour<exactmath::Plain> (block);
                return;
            case exactmath::Variant::library:
                break;
        }
#endif
        runColour<exactmath::Library> (block);
    };
#else
    auto run = [&] (float* const* data)
    {
        for (int c = 0; c < 2; ++c)
        {
            float* s = data[c];

            for (int b = 0; b < count; ++b)
            {
                const float g = driveGain[b];
                const float root = driveRoot[(size_t) b];
                const float amount = tapeAmount[(size_t) b];
                const float push = pushGain[b];

                for (int i = 0; i < f; ++i, ++s)
                    *s = colour.process (c, *s, g, root, amount, push, settings);
            }
        }
    };
#endif

    if (active != nullptr)
    {
        float* upChannels[2];
        active->processUp (left, right, count, upChannels[0], upChannels[1]);
        run (upChannels);
        active->processDown (left, right, count);
    }
    else
    {
        run (channels);
    }
}
