/*
 * Measures loudness by sending each stereo sample through a shelf and then a high-pass filter, and
 * summing the squares of both channels. Each full block of about 100 ms goes through
 * completeBlock, which stores its mean in a ring of 30 and recomputes the loudness from the means
 * held so far. prepare sets the coefficients for the sample rate and clears the measurement, so it
 * comes before any audio. With SSE2 the two channels share a register; otherwise the block methods
 * fall back on process, sample by sample.
 */
#include "dsp/LoudnessMeter.h"

#include <cmath>

void LoudnessMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // The length is truncated to whole samples: 48000 Hz gives 4800, 11025 Hz gives 1102.
    blockLength = (int) (newSampleRate * 0.1);

    if (blockLength < 1)
        blockLength = 1;

    const double pi = 3.14159265358979323846;

    {
        // tan maps the analogue corner frequency onto the digital one for this rate. The shelf has
        // a gain of 1 at DC and Vh, about +4 dB, at the top of the spectrum.
        const double K = std::tan (pi * 1681.974450955533 / newSampleRate);
        const double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }

    {
        const double K = std::tan (pi * 38.13547087602444 / newSampleRate);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // The numerator coefficients sum to 0, so a constant offset in the signal adds nothing
        // once the filter has settled.
        highPass.b0 = 1.0 / a0;
        highPass.b1 = -2.0 / a0;
        highPass.b2 = 1.0 / a0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }

    reset();
}

void LoudnessMeter::reset() noexcept
{
    shelf.clear();
    highPass.clear();
    blockCount = 0;
    blockSum = 0.0;

    for (auto& b : blocks)
        b = 0.0;

    blockIndex = 0;
    blocksFilled = 0;
    loudness = -100.0f;
}

void LoudnessMeter::completeBlock() noexcept
{
    blocks[blockIndex] = blockSum / (double) blockCount;
    blockIndex = (blockIndex + 1) % maxBlocks;
    // Until 30 blocks have arrived, the mean covers just the blocks present, so a reading appears
    // after the first 100 ms. The ring fills from index 0, so the first blocksFilled entries are
    // the valid ones.
    blocksFilled = blocksFilled + 1 < maxBlocks ? blocksFilled + 1 : maxBlocks;
    blockSum = 0.0;
    blockCount = 0;

    double mean = 0.0;

    for (int i = 0; i < blocksFilled; ++i)
        mean += blocks[i];

    mean /= (double) blocksFilled;

    // A mean of 0.01 gives -20 - 0.691 = -20.691. Silence takes the fixed -100, as the logarithm
    // of 0 has no finite value.
    loudness = mean > 1.0e-12 ? (float) (10.0 * std::log10 (mean) - 0.691) : -100.0f;
}

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>

namespace
{
/** One biquad of the two channels in the two lanes of a register pair. */
struct BiquadPair
{
    __m128d b0, b1, b2, a1, a2, s1, s2;

    // _mm_set_pd names the high lane first, so channel 0 lands in the low lane, where store
    // expects it.
    explicit BiquadPair (const LoudnessMeter::Biquad& q) noexcept
        : b0 (_mm_set1_pd (q.b0))
        , b1 (_mm_set1_pd (q.b1))
        , b2 (_mm_set1_pd (q.b2))
        , a1 (_mm_set1_pd (q.a1))
        , a2 (_mm_set1_pd (q.a2))
        , s1 (_mm_set_pd (q.s1[1], q.s1[0]))
        , s2 (_mm_set_pd (q.s2[1], q.s2[0]))
    {
    }

    static __m128d flush (__m128d s) noexcept
    {
        // The mask is set in lanes strictly between -1e-20 and 1e-20, the limits Biquad::process
        // uses, and andnot zeroes those lanes.
        const __m128d tiny = _mm_and_pd (_mm_cmplt_pd (s, _mm_set1_pd (1.0e-20)), _mm_cmpgt_pd (s, _mm_set1_pd (-1.0e-20)));
        return _mm_andnot_pd (tiny, s);
    }

    __m128d process (__m128d x) noexcept
    {
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), s1);
        // s1 needs the previous s2, so it must be updated first.
        s1 = flush (_mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), s2));
        s2 = flush (_mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y)));
        return y;
    }

    void store (LoudnessMeter::Biquad& q) const noexcept
    {
        _mm_storel_pd (&q.s1[0], s1);
        _mm_storeh_pd (&q.s1[1], s1);
        _mm_storel_pd (&q.s2[0], s2);
        _mm_storeh_pd (&q.s2[1], s2);
    }
};

/** Rounds both lanes to single precision and back, as the scalar path does. */
inline __m128d roundToFloat (__m128d x) noexcept
{
    return _mm_cvtps_pd (_mm_cvtpd_ps (x));
}
} // namespace

void LoudnessMeter::processBlock (const float* left, const float* right, int numSamples) noexcept
{
    BiquadPair shelfPair (shelf), highPassPair (highPass);

    for (int i = 0; i < numSamples; ++i)
    {
        const __m128d x = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, right[i], left[i]));
        const __m128d y = roundToFloat (highPassPair.process (roundToFloat (shelfPair.process (x))));
        const __m128d squares = _mm_mul_pd (y, y);
        // Adds the high lane to the low one, giving left squared plus right squared.
        blockSum += _mm_cvtsd_f64 (_mm_add_sd (squares, _mm_unpackhi_pd (squares, squares)));

        if (++blockCount >= blockLength)
            completeBlock();
    }

    // The filter states lived in local copies during the loop; without these stores the next block
    // would start from stale states. completeBlock can run inside the loop because it does not
    // touch the filters.
    shelfPair.store (shelf);
    highPassPair.store (highPass);
}

void LoudnessMeter::processBlocks (LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                                   const float* bLeft, const float* bRight, int numSamples) noexcept
{
    // a and b must be different meters: given one meter twice, the stores for b would overwrite
    // those for a.
    BiquadPair aShelf (a.shelf), aHighPass (a.highPass), bShelf (b.shelf), bHighPass (b.highPass);

    for (int i = 0; i < numSamples; ++i)
    {
        const __m128d xa = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, aRight[i], aLeft[i]));
        const __m128d xb = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, bRight[i], bLeft[i]));
        const __m128d ya = roundToFloat (aHighPass.process (roundToFloat (aShelf.process (xa))));
        const __m128d yb = roundToFloat (bHighPass.process (roundToFloat (bShelf.process (xb))));
        const __m128d sa = _mm_mul_pd (ya, ya);
        const __m128d sb = _mm_mul_pd (yb, yb);
        a.blockSum += _mm_cvtsd_f64 (_mm_add_sd (sa, _mm_unpackhi_pd (sa, sa)));
        b.blockSum += _mm_cvtsd_f64 (_mm_add_sd (sb, _mm_unpackhi_pd (sb, sb)));

        // Each meter checks its own count, so the two need not finish their blocks on the same
        // sample.
        if (++a.blockCount >= a.blockLength)
            a.completeBlock();

        if (++b.blockCount >= b.blockLength)
            b.completeBlock();
    }

    aShelf.store (a.shelf);
    aHighPass.store (a.highPass);
    bShelf.store (b.shelf);
    bHighPass.store (b.highPass);
}
#else
void LoudnessMeter::processBlocks (LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                                   const float* bLeft, const float* bRight, int numSamples) noexcept
{
    // The meters share no state, so running them one after the other gives the same result as
    // interleaving them.
    a.processBlock (aLeft, aRight, numSamples);
    b.processBlock (bLeft, bRight, numSamples);
}

void LoudnessMeter::processBlock (const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        process (left[i], right[i]);
}
#endif
