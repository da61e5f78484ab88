#include "dsp/LoudnessMeter.h"

#include "dsp/Simd.h"

#include <cmath>

void LoudnessMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    simd::processorHasAvx(); // worked out here rather than on the audio thread
    blockLength = (int) (newSampleRate * 0.1);

    if (blockLength < 1)
        blockLength = 1;

    const double pi = 3.14159265358979323846;

    {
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
    blocksFilled = blocksFilled + 1 < maxBlocks ? blocksFilled + 1 : maxBlocks;
    blockSum = 0.0;
    blockCount = 0;

    double mean = 0.0;

    for (int i = 0; i < blocksFilled; ++i)
        mean += blocks[i];

    mean /= (double) blocksFilled;

    loudness = mean > 1.0e-12 ? (float) (10.0 * std::log10 (mean) - 0.691) : -100.0f;
}

namespace
{
/** A meter's block sum and count, kept in registers through a loop and
    handed back to the meter when a block completes and at the end: the
    same additions as on the meter's own members. */
struct BlockSum
{
    explicit BlockSum (LoudnessMeter& m) noexcept
        : meter (m)
        , sum (m.blockSum)
        , count (m.blockCount)
    {
    }

    ~BlockSum()
    {
        meter.blockSum = sum;
        meter.blockCount = count;
    }

    void add (double squares) noexcept
    {
        sum += squares;

        if (++count >= meter.blockLength)
        {
            meter.blockSum = sum;
            meter.blockCount = count;
            meter.completeBlock();
            sum = meter.blockSum;
            count = meter.blockCount;
        }
    }

    LoudnessMeter& meter;
    double sum;
    int count;
};
} // namespace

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
    BlockSum sum (*this);

    for (int i = 0; i < numSamples; ++i)
    {
        const __m128d x = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, right[i], left[i]));
        const __m128d y = roundToFloat (highPassPair.process (roundToFloat (shelfPair.process (x))));
        const __m128d squares = _mm_mul_pd (y, y);
        sum.add (_mm_cvtsd_f64 (_mm_add_sd (squares, _mm_unpackhi_pd (squares, squares))));
    }

    shelfPair.store (shelf);
    highPassPair.store (highPass);
}

#if defined(__GNUC__)
#include <immintrin.h>
#define QUELARA_LOUDNESS_AVX 1

namespace
{
#define QUELARA_AVX __attribute__ ((target ("avx")))

/** One biquad of four channels (two meters' left and right) in the four
    lanes of an AVX register: the same operations per lane as BiquadPair. */
struct BiquadQuad
{
    __m256d b0, b1, b2, a1, a2, s1, s2;

    QUELARA_AVX static __m256d lanes (double a, double b) noexcept { return _mm256_set_pd (b, b, a, a); }

    QUELARA_AVX BiquadQuad (const LoudnessMeter::Biquad& qa, const LoudnessMeter::Biquad& qb) noexcept
        : b0 (lanes (qa.b0, qb.b0))
        , b1 (lanes (qa.b1, qb.b1))
        , b2 (lanes (qa.b2, qb.b2))
        , a1 (lanes (qa.a1, qb.a1))
        , a2 (lanes (qa.a2, qb.a2))
        , s1 (_mm256_set_pd (qb.s1[1], qb.s1[0], qa.s1[1], qa.s1[0]))
        , s2 (_mm256_set_pd (qb.s2[1], qb.s2[0], qa.s2[1], qa.s2[0]))
    {
    }

    /** Zero where -1e-20 < s < 1e-20. */
    QUELARA_AVX static __m256d flush (__m256d s) noexcept
    {
        const __m256d tiny = _mm256_and_pd (_mm256_cmp_pd (s, _mm256_set1_pd (1.0e-20), _CMP_LT_OQ),
                                            _mm256_cmp_pd (s, _mm256_set1_pd (-1.0e-20), _CMP_GT_OQ));
        return _mm256_andnot_pd (tiny, s);
    }

    /** The lanes that flush may change: magnitude below 1e-20 (0 too, so in
        silence the branch below is taken every time, as predictably). */
    QUELARA_AVX static __m256d small (__m256d s) noexcept
    {
        const __m256d magnitude = _mm256_andnot_pd (_mm256_set1_pd (-0.0), s);
        return _mm256_cmp_pd (magnitude, _mm256_set1_pd (1.0e-20), _CMP_LT_OQ);
    }

    /** A step without the flush of the states (see flushBoth). */
    QUELARA_AVX __m256d process (__m256d x) noexcept
    {
        const __m256d y = _mm256_add_pd (_mm256_mul_pd (b0, x), s1);
        s1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (b1, x), _mm256_mul_pd (a1, y)), s2);
        s2 = _mm256_sub_pd (_mm256_mul_pd (b2, x), _mm256_mul_pd (a2, y));
        return y;
    }

    /** The flush of both biquads' states after a step. A state only changes
        there when it is below 1e-20, which one rarely taken branch tests for
        all four, so that the recursions do not wait for the test. */
    QUELARA_AVX static void flushBoth (BiquadQuad& p, BiquadQuad& q) noexcept
    {
        const __m256d any = _mm256_or_pd (_mm256_or_pd (small (p.s1), small (p.s2)), _mm256_or_pd (small (q.s1), small (q.s2)));

        if (__builtin_expect (_mm256_movemask_pd (any) != 0, 0))
        {
            p.s1 = flush (p.s1);
            p.s2 = flush (p.s2);
            q.s1 = flush (q.s1);
            q.s2 = flush (q.s2);
        }
    }

    QUELARA_AVX void store (LoudnessMeter::Biquad& qa, LoudnessMeter::Biquad& qb) const noexcept
    {
        alignas (32) double v1[4], v2[4];
        _mm256_store_pd (v1, s1);
        _mm256_store_pd (v2, s2);
        qa.s1[0] = v1[0];
        qa.s1[1] = v1[1];
        qb.s1[0] = v1[2];
        qb.s1[1] = v1[3];
        qa.s2[0] = v2[0];
        qa.s2[1] = v2[1];
        qb.s2[0] = v2[2];
        qb.s2[1] = v2[3];
    }
};

/** Sample i of both meters' left and right. */
QUELARA_AVX inline __m256d inputsAt (const float* aLeft, const float* aRight, const float* bLeft, const float* bRight, int i) noexcept
{
    return _mm256_cvtps_pd (_mm_set_ps (bRight[i], bLeft[i], aRight[i], aLeft[i]));
}

/** Rounds all four lanes to single precision and back, as the scalar path does. */
QUELARA_AVX inline __m256d roundToFloat4 (__m256d x) noexcept
{
    return _mm256_cvtps_pd (_mm256_cvtpd_ps (x));
}

/** Adds each meter's left square plus its right, as the two-lane path adds them. */
QUELARA_AVX inline void addSquares (__m256d y, BlockSum& sumA, BlockSum& sumB) noexcept
{
    const __m256d squares = _mm256_mul_pd (y, y);
    const __m128d sums = _mm_hadd_pd (_mm256_castpd256_pd128 (squares), _mm256_extractf128_pd (squares, 1));
    sumA.add (_mm_cvtsd_f64 (sums));
    sumB.add (_mm_cvtsd_f64 (_mm_unpackhi_pd (sums, sums)));
}

QUELARA_AVX void processBlocksAvx (LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                                   const float* bLeft, const float* bRight, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    BiquadQuad shelf (a.shelf, b.shelf), highPass (a.highPass, b.highPass);
    BlockSum sumA (a), sumB (b);

    // Skewed by a sample: the high-pass takes the shelf's output of the
    // sample before while the shelf takes the next, so that the two filters'
    // recursions run side by side. Each filter's states are flushed after
    // its own step, before its next.
    __m256d shelved = roundToFloat4 (shelf.process (inputsAt (aLeft, aRight, bLeft, bRight, 0)));
    BiquadQuad::flushBoth (shelf, highPass);

    for (int i = 1; i < numSamples; ++i)
    {
        const __m256d y = roundToFloat4 (highPass.process (shelved));
        shelved = roundToFloat4 (shelf.process (inputsAt (aLeft, aRight, bLeft, bRight, i)));
        BiquadQuad::flushBoth (shelf, highPass);
        addSquares (y, sumA, sumB);
    }

    const __m256d y = roundToFloat4 (highPass.process (shelved));
    BiquadQuad::flushBoth (shelf, highPass);
    addSquares (y, sumA, sumB);

    shelf.store (a.shelf, b.shelf);
    highPass.store (a.highPass, b.highPass);
}
} // namespace
#else
#define QUELARA_LOUDNESS_AVX 0
#endif

void LoudnessMeter::processBlocks (LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                                   const float* bLeft, const float* bRight, int numSamples) noexcept
{
#if QUELARA_LOUDNESS_AVX
    if (simd::processorHasAvx())
    {
        processBlocksAvx (a, aLeft, aRight, b, bLeft, bRight, numSamples);
        return;
    }
#endif

    BiquadPair aShelf (a.shelf), aHighPass (a.highPass), bShelf (b.shelf), bHighPass (b.highPass);
    BlockSum sumA (a), sumB (b);

    for (int i = 0; i < numSamples; ++i)
    {
        const __m128d xa = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, aRight[i], aLeft[i]));
        const __m128d xb = _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, bRight[i], bLeft[i]));
        const __m128d ya = roundToFloat (aHighPass.process (roundToFloat (aShelf.process (xa))));
        const __m128d yb = roundToFloat (bHighPass.process (roundToFloat (bShelf.process (xb))));
        const __m128d sa = _mm_mul_pd (ya, ya);
        const __m128d sb = _mm_mul_pd (yb, yb);
        sumA.add (_mm_cvtsd_f64 (_mm_add_sd (sa, _mm_unpackhi_pd (sa, sa))));
        sumB.add (_mm_cvtsd_f64 (_mm_add_sd (sb, _mm_unpackhi_pd (sb, sb))));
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
    a.processBlock (aLeft, aRight, numSamples);
    b.processBlock (bLeft, bRight, numSamples);
}

void LoudnessMeter::processBlock (const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        process (left[i], right[i]);
}
#endif
