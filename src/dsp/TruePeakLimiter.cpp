#include "dsp/TruePeakLimiter.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUELARA_LIMITER_SSE 1
#else
#define QUELARA_LIMITER_SSE 0
#endif

void TruePeakLimiter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    simd::processorHasAvx(); // worked out here rather than on the audio thread
    lookahead = (int) std::lround (newSampleRate * 0.0015);

    if (lookahead <= 16)
        lookahead = 16;

    const double pi = 3.14159265358979323846;

    for (int p = 0; p < phases; ++p)
    {
        const double f = 0.25 * (p + 1);
        double coefficients[taps];

        for (int j = 0; j < taps; ++j)
        {
            const double t = (double) (j - 15) - f;
            const double sinc = std::abs (t) < 1.0e-9 ? 1.0 : std::sin (pi * t) / (pi * t);
            coefficients[j] = sinc * (0.5 + 0.5 * std::cos (pi * t / 16.5));
        }

        // The taps are stored as floats, then normalised to unity gain at DC.
        float stored[taps];
        float storedSum = 0.0f;

        for (int j = 0; j < taps; ++j)
        {
            stored[j] = (float) coefficients[j];
            storedSum += stored[j];
        }

        for (int j = 0; j < taps; ++j)
            fir[p][j] = stored[j] / storedSum;
    }

    // The meter's interpolator: a 49-tap sinc for the oversampling factor under
    // a Hann window, split into its polyphase phases and left unnormalised,
    // the way libebur128 builds it. Phase f's value f / factor of a sample after
    // the centre is the sum over i of h[f + factor i] x[centre + 24 / factor - i];
    // phase 0 is the sample itself.
    const int factor = newSampleRate < 96000.0 ? 4 : (newSampleRate < 192000.0 ? 2 : 1);
    meterPhases = factor - 1;
    meterTaps = factor > 1 ? 48 / factor : 0;
    meterStart = factor > 1 ? 15 + 24 / factor - (meterTaps - 1) : 0;

    for (auto& phase : meterFir)
        std::fill (std::begin (phase), std::end (phase), 0.0f);

    for (int f = 1; f < factor; ++f)
    {
        for (int i = 0; i < meterTaps; ++i)
        {
            const int j = f + factor * i;
            const double m = (double) (j - 24) / (double) factor;
            const double sinc = std::sin (pi * m) / (pi * m);
            const double c = sinc * 0.5 * (1.0 - std::cos (2.0 * pi * j / 48.0));
            meterFir[f - 1][15 + 24 / factor - i] = std::abs (c) > 1.0e-6 ? (float) c : 0.0f;
        }
    }

    // The largest sum of |taps| of any filter (at least 1, the sample
    // itself), with a margin for rounding.
    double largestSum = 1.0;

    for (int p = 0; p < phases; ++p)
    {
        double sum = 0.0;

        for (int j = 0; j < taps; ++j)
            sum += std::abs ((double) fir[p][j]);

        largestSum = std::max (largestSum, sum);
    }

    for (int p = 0; p < meterPhases; ++p)
    {
        double sum = 0.0;

        for (int j = 0; j < taps; ++j)
            sum += std::abs ((double) meterFir[p][j]);

        largestSum = std::max (largestSum, sum);
    }

    quietFraction = 1.0 / (largestSum * 1.001);

    for (int j = 0; j < taps; ++j)
    {
        for (int p = 0; p < phases; ++p)
            std::fill (std::begin (firWide[j][p]), std::end (firWide[j][p]), fir[p][j]);

        for (int p = 0; p < meterPhasesMax; ++p)
            std::fill (std::begin (meterFirWide[j][p]), std::end (meterFirWide[j][p]), meterFir[p][j]);
    }

    delayL.assign ((size_t) (lookahead + 16), 0.0f);
    delayScratch.assign ((size_t) (lookahead + 16), 0.0f);
    delayR.assign ((size_t) (lookahead + 16), 0.0f);
    gainWindow.assign ((size_t) lookahead, 1.0f);
    averageWindow.assign ((size_t) lookahead, toFixed (1.0f));
    queueValue.assign ((size_t) lookahead, 1.0f);
    queueTime.assign ((size_t) lookahead, 0);

    reserveBlock (std::max (reservedBlock, 1));
    reset();
}

void TruePeakLimiter::reserveBlock (int maxBlockSize)
{
    reservedBlock = std::max (maxBlockSize, 1);

    // 31 samples of history in front, 3 spare lanes behind for the last group
    // of four and 4 more for the last four's largest |sample|.
    const auto linearSize = (size_t) (taps - 1 + reservedBlock + 3 + 4);
    linearL.assign (linearSize, 0.0f);
    linearR.assign (linearSize, 0.0f);
    peaks.assign ((size_t) reservedBlock + 3, 0.0f);
    gains.assign ((size_t) reservedBlock, 1.0f);
    groupMaxima.assign (linearSize / 4 + 1, 0.0f);
}

void TruePeakLimiter::reset() noexcept
{
    std::fill (std::begin (historyL), std::end (historyL), 0.0f);
    std::fill (std::begin (historyR), std::end (historyR), 0.0f);
    std::fill (delayL.begin(), delayL.end(), 0.0f);
    std::fill (delayR.begin(), delayR.end(), 0.0f);
    std::fill (gainWindow.begin(), gainWindow.end(), 1.0f);
    std::fill (averageWindow.begin(), averageWindow.end(), toFixed (1.0f));
    averageSum = toFixed (1.0f) * lookahead;
    heldGain = 1.0f;
    delayIndex = 0;
    gainWindowIndex = 0;
    belowUnityCount = 0;
    averageIndex = 0;
    queueHead = queueSize = 0;
    clock = 0;
    reductionDb = 0.0f;
}

inline std::int64_t TruePeakLimiter::toFixed (float gain) noexcept
{
#if QUELARA_LIMITER_SSE && (defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64))
    // llrint's own instruction: rounds in the current mode, without a call.
    return _mm_cvtsd_si64 (_mm_set_sd ((double) gain * fixedOne));
#else
    return std::llrint ((double) gain * fixedOne);
#endif
}

void TruePeakLimiter::process (float& left, float& right, float ceiling, bool on) noexcept
{
    processBlock (&left, &right, 1, ceiling, on);
}

#if QUELARA_LIMITER_SSE
namespace
{
/** Folds into peak the largest magnitude that three interpolation phases
    (taps from .. to - 1 of filter, each tap four times) give for the four
    samples whose windows start at left and right. */
inline __m128 foldThreePhases (__m128 peak, const float (*filter)[3][4], int from, int to, const float* left,
                               const float* right) noexcept
{
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), l2 = _mm_setzero_ps();
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps(), r2 = _mm_setzero_ps();

    for (int t = from; t < to; ++t)
    {
        const __m128 a = _mm_loadu_ps (left + t);
        const __m128 b = _mm_loadu_ps (right + t);
        const __m128 c0 = _mm_load_ps (filter[t][0]);
        const __m128 c1 = _mm_load_ps (filter[t][1]);
        const __m128 c2 = _mm_load_ps (filter[t][2]);
        l0 = _mm_add_ps (l0, _mm_mul_ps (c0, a));
        l1 = _mm_add_ps (l1, _mm_mul_ps (c1, a));
        l2 = _mm_add_ps (l2, _mm_mul_ps (c2, a));
        r0 = _mm_add_ps (r0, _mm_mul_ps (c0, b));
        r1 = _mm_add_ps (r1, _mm_mul_ps (c1, b));
        r2 = _mm_add_ps (r2, _mm_mul_ps (c2, b));
    }

    peak = _mm_max_ps (peak, _mm_max_ps (_mm_and_ps (l0, signMask), _mm_and_ps (r0, signMask)));
    peak = _mm_max_ps (peak, _mm_max_ps (_mm_and_ps (l1, signMask), _mm_and_ps (r1, signMask)));
    return _mm_max_ps (peak, _mm_max_ps (_mm_and_ps (l2, signMask), _mm_and_ps (r2, signMask)));
}

/** The peak estimate of one group of four samples starting at k. */
inline __m128 peakOfFour (const float* xl, const float* xr, int k, const float (*firWide)[3][4],
                          const float (*meterFirWide)[3][4], int meterPhases, int meterStart, int meterEnd) noexcept
{
    const __m128 signMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peak = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (xl + k + 15), signMask),
                              _mm_and_ps (_mm_loadu_ps (xr + k + 15), signMask));
    peak = foldThreePhases (peak, firWide, 0, TruePeakLimiter::taps, xl + k, xr + k);

    if (meterPhases == 3)
    {
        peak = foldThreePhases (peak, meterFirWide, meterStart, meterEnd, xl + k, xr + k);
    }
    else if (meterPhases == 1)
    {
        __m128 l0 = _mm_setzero_ps(), r0 = _mm_setzero_ps();

        for (int t = meterStart; t < meterEnd; ++t)
        {
            const __m128 c0 = _mm_load_ps (meterFirWide[t][0]);
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (xl + k + t)));
            r0 = _mm_add_ps (r0, _mm_mul_ps (c0, _mm_loadu_ps (xr + k + t)));
        }

        peak = _mm_max_ps (peak, _mm_max_ps (_mm_and_ps (l0, signMask), _mm_and_ps (r0, signMask)));
    }

    return peak;
}
} // namespace

#if defined(__GNUC__)
#include <immintrin.h>
#define QUELARA_LIMITER_AVX 1
#define QUELARA_AVX __attribute__ ((target ("avx")))

namespace
{
/** foldThreePhases for eight samples at once (each lane the same sums in the same order). */
QUELARA_AVX inline __m256 foldThreePhases8 (__m256 peak, const float (*fir)[TruePeakLimiter::taps], int from, int to,
                                            const float* left, const float* right) noexcept
{
    const __m256 signMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 l0 = _mm256_setzero_ps(), l1 = _mm256_setzero_ps(), l2 = _mm256_setzero_ps();
    __m256 r0 = _mm256_setzero_ps(), r1 = _mm256_setzero_ps(), r2 = _mm256_setzero_ps();

    for (int t = from; t < to; ++t)
    {
        const __m256 a = _mm256_loadu_ps (left + t);
        const __m256 b = _mm256_loadu_ps (right + t);
        const __m256 c0 = _mm256_broadcast_ss (&fir[0][t]);
        const __m256 c1 = _mm256_broadcast_ss (&fir[1][t]);
        const __m256 c2 = _mm256_broadcast_ss (&fir[2][t]);
        l0 = _mm256_add_ps (l0, _mm256_mul_ps (c0, a));
        l1 = _mm256_add_ps (l1, _mm256_mul_ps (c1, a));
        l2 = _mm256_add_ps (l2, _mm256_mul_ps (c2, a));
        r0 = _mm256_add_ps (r0, _mm256_mul_ps (c0, b));
        r1 = _mm256_add_ps (r1, _mm256_mul_ps (c1, b));
        r2 = _mm256_add_ps (r2, _mm256_mul_ps (c2, b));
    }

    peak = _mm256_max_ps (peak, _mm256_max_ps (_mm256_and_ps (l0, signMask), _mm256_and_ps (r0, signMask)));
    peak = _mm256_max_ps (peak, _mm256_max_ps (_mm256_and_ps (l1, signMask), _mm256_and_ps (r1, signMask)));
    return _mm256_max_ps (peak, _mm256_max_ps (_mm256_and_ps (l2, signMask), _mm256_and_ps (r2, signMask)));
}

/** peakOfFour for eight samples starting at k. */
QUELARA_AVX inline __m256 peakOfEight (const float* xl, const float* xr, int k, const float (*fir)[TruePeakLimiter::taps],
                                       const float (*meterFir)[TruePeakLimiter::taps], int meterPhases, int meterStart,
                                       int meterEnd) noexcept
{
    const __m256 signMask = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    __m256 peak = _mm256_max_ps (_mm256_and_ps (_mm256_loadu_ps (xl + k + 15), signMask),
                                 _mm256_and_ps (_mm256_loadu_ps (xr + k + 15), signMask));
    peak = foldThreePhases8 (peak, fir, 0, TruePeakLimiter::taps, xl + k, xr + k);

    if (meterPhases == 3)
    {
        peak = foldThreePhases8 (peak, meterFir, meterStart, meterEnd, xl + k, xr + k);
    }
    else if (meterPhases == 1)
    {
        __m256 l0 = _mm256_setzero_ps(), r0 = _mm256_setzero_ps();

        for (int t = meterStart; t < meterEnd; ++t)
        {
            const __m256 c0 = _mm256_broadcast_ss (&meterFir[0][t]);
            l0 = _mm256_add_ps (l0, _mm256_mul_ps (c0, _mm256_loadu_ps (xl + k + t)));
            r0 = _mm256_add_ps (r0, _mm256_mul_ps (c0, _mm256_loadu_ps (xr + k + t)));
        }

        peak = _mm256_max_ps (peak, _mm256_max_ps (_mm256_and_ps (l0, signMask), _mm256_and_ps (r0, signMask)));
    }

    return peak;
}

/** The peak estimates of the groups of four from k on, eight samples at a
    time while a whole second group has samples; returns where it stopped.
    A quiet group of four is 0, as on the four-lane path. */
template <typename Quiet>
QUELARA_AVX int peaksOfEights (const float* xl, const float* xr, int numSamples, float* peaks,
                               const float (*fir)[TruePeakLimiter::taps], const float (*meterFir)[TruePeakLimiter::taps],
                               int meterPhases, int meterStart, int meterEnd, Quiet&& isQuiet) noexcept
{
    int k = 0;

    for (; k + 4 < numSamples; k += 8)
    {
        const bool lowQuiet = isQuiet (k), highQuiet = isQuiet (k + 4);

        if (lowQuiet && highQuiet)
        {
            _mm256_storeu_ps (peaks + k, _mm256_setzero_ps());
            continue;
        }

        _mm256_storeu_ps (peaks + k, peakOfEight (xl, xr, k, fir, meterFir, meterPhases, meterStart, meterEnd));

        if (lowQuiet)
            _mm_storeu_ps (peaks + k, _mm_setzero_ps());

        if (highQuiet)
            _mm_storeu_ps (peaks + k + 4, _mm_setzero_ps());
    }

    return k;
}
} // namespace
#else
#define QUELARA_LIMITER_AVX 0
#endif
#endif

void TruePeakLimiter::estimatePeaks (int numSamples, float ceiling) noexcept
{
    // Sample k of the block sees the window linear[k .. k + 31], oldest first;
    // its centre (16 samples back) is linear[k + 15]. Each phase sum runs over
    // the taps in order, so every lane computes exactly what a per-sample
    // loop would. The meter's phases span window positions meterStart to
    // meterEnd - 1 only.
    const float* xl = linearL.data();
    const float* xr = linearR.data();
    const int meterEnd = meterStart + meterTaps;

    // The largest |sample| of each four of the window line; a group of four
    // block samples (windows linear[k .. k + 34]) spans nine of them.
    const int numGroups = (numSamples - 1) / 4 + 9;

    for (int g = 0; g < numGroups; ++g)
    {
        float m = 0.0f;

        for (int i = 4 * g; i < 4 * g + 4; ++i)
            m = std::max ({ m, std::abs (xl[i]), std::abs (xr[i]) });

        groupMaxima[(size_t) g] = m;
    }

    const auto quietBelow = (float) (ceiling * quietFraction);

    auto isQuiet = [&] (int k)
    {
        float m = 0.0f;

        for (int g = k / 4; g <= k / 4 + 8; ++g)
            m = std::max (m, groupMaxima[(size_t) g]);

        return m < quietBelow;
    };

#if QUELARA_LIMITER_SSE
    int k = 0;

#if QUELARA_LIMITER_AVX
    if (simd::processorHasAvx())
        k = peaksOfEights (xl, xr, numSamples, peaks.data(), fir, meterFir, meterPhases, meterStart, meterEnd, isQuiet);
#endif

    for (; k < numSamples; k += 4)
    {
        if (isQuiet (k))
        {
            _mm_storeu_ps (peaks.data() + k, _mm_setzero_ps());
            continue;
        }

        _mm_storeu_ps (peaks.data() + k, peakOfFour (xl, xr, k, firWide, meterFirWide, meterPhases, meterStart, meterEnd));
    }
#else
    for (int k = 0; k < numSamples; ++k)
    {
        if (isQuiet (k & ~3))
        {
            peaks[(size_t) k] = 0.0f;
            continue;
        }

        float peak = std::max (std::abs (xl[k + 15]), std::abs (xr[k + 15]));

        for (int p = 0; p < phases; ++p)
        {
            float el = 0.0f, er = 0.0f;

            for (int t = 0; t < taps; ++t)
            {
                el += fir[p][t] * xl[k + t];
                er += fir[p][t] * xr[k + t];
            }

            peak = std::max (peak, std::max (std::abs (el), std::abs (er)));
        }

        for (int p = 0; p < meterPhases; ++p)
        {
            float el = 0.0f, er = 0.0f;

            for (int t = meterStart; t < meterEnd; ++t)
            {
                el += meterFir[p][t] * xl[k + t];
                er += meterFir[p][t] * xr[k + t];
            }

            peak = std::max (peak, std::max (std::abs (el), std::abs (er)));
        }

        peaks[(size_t) k] = peak;
    }
#endif
}

namespace
{
/** The monotonic queue over the gain window (the minimum of the last N
    required gains below 1), its indices held in registers through a block's
    loop and handed back after it. */
struct MinimumQueue
{
    float* value;
    int* time;
    int head, size, clock;
    const int N;

    /** Takes the required gain r of the next sample; returns the minimum of
        the window (1 when no entry is below 1). */
    float push (float r) noexcept
    {
        // Entries written N or more samples ago have left the window.
        // Expiring them before the new entry goes in keeps at most N entries
        // in the queue, which holds exactly N.
        while (size > 0 && (unsigned int) clock - (unsigned int) time[head] >= (unsigned int) N)
        {
            if (++head >= N)
                head = 0;

            --size;
        }

        if (r < 1.0f)
        {
            // Entries that are not below the new value can never be the minimum again.
            while (size > 0)
            {
                int back = head + size - 1;

                if (back >= N)
                    back -= N;

                if (value[back] < r)
                    break;

                --size;
            }

            int slot = head + size;

            if (slot >= N)
                slot -= N;

            value[slot] = r;
            time[slot] = clock;
            ++size;
        }

        clock = (int) ((unsigned int) clock + 1u);
        return size > 0 ? value[head] : 1.0f;
    }
};
} // namespace

void TruePeakLimiter::delayBlock (float* left, float* right, int numSamples) noexcept
{
    // The line holds size = lookahead + 16 samples; each sample comes out
    // size - 1 samples after it went in, as when each is written at the
    // write position and the oldest, right after it, is read: the first
    // samples of the block come from the line, the others are the block's
    // own, moved on, and the line keeps the newest samples.
    const int size = (int) delayL.size();
    const int delay = size - 1;
    const int fromLine = std::min (delay, numSamples);
    const int kept = std::min (numSamples, size);

    for (auto [x, line] : { std::pair{ left, delayL.data() }, std::pair{ right, delayR.data() } })
    {
        float* early = delayScratch.data();

        for (int k = 0, r = delayIndex + 1; k < fromLine; ++k, ++r)
            early[k] = line[r >= size ? r - size : r];

        for (int k = numSamples - kept, w = (delayIndex + numSamples - kept) % size; k < numSamples; ++k)
        {
            line[w] = x[k];
            w = w + 1 < size ? w + 1 : 0;
        }

        if (numSamples > delay)
            std::memmove (x + delay, x, (size_t) (numSamples - delay) * sizeof (float));

        std::copy (early, early + fromLine, x);
    }

    delayIndex = (delayIndex + numSamples) % size;
}

void TruePeakLimiter::clampBlock (float* left, float* right, const float* gain, int numSamples, float ceiling) noexcept
{
    // std::clamp (x, -ceiling, ceiling) is the maximum of -ceiling and the
    // minimum of x and ceiling, NaN passing as in std::clamp; the gain (when
    // given) multiplies first.
    for (float* x : { left, right })
    {
        int k = 0;

#if QUELARA_LIMITER_SSE
        const __m128 high = _mm_set1_ps (ceiling), low = _mm_set1_ps (-ceiling);

        for (; k + 4 <= numSamples; k += 4)
        {
            __m128 v = _mm_loadu_ps (x + k);

            if (gain != nullptr)
                v = _mm_mul_ps (v, _mm_loadu_ps (gain + k));

            // _mm_min_ps (a, b) is a < b ? a : b, _mm_max_ps (a, b) a > b ? a : b.
            _mm_storeu_ps (x + k, _mm_max_ps (low, _mm_min_ps (high, v)));
        }
#endif

        for (; k < numSamples; ++k)
            x[k] = std::clamp (gain != nullptr ? x[k] * gain[k] : x[k], -ceiling, ceiling);
    }
}

float TruePeakLimiter::processBlock (float* left, float* right, int numSamples, float ceiling, bool on) noexcept
{
    const int N = lookahead;

    // Input behind the last 31 samples of history.
    std::copy (historyL + 1, historyL + taps, linearL.begin());
    std::copy (historyR + 1, historyR + taps, linearR.begin());
    std::copy (left, left + numSamples, linearL.begin() + (taps - 1));
    std::copy (right, right + numSamples, linearR.begin() + (taps - 1));

    bool anyAboveCeiling = false;

    if (on)
    {
        estimatePeaks (numSamples, ceiling);

        // A test per sample without a branch per sample.
        unsigned int above = 0;

        for (int k = 0; k < numSamples; ++k)
            above |= ceiling < peaks[(size_t) k] ? 1u : 0u;

        anyAboveCeiling = above != 0;
    }

    std::copy (linearL.begin() + (numSamples - 1), linearL.begin() + (numSamples - 1 + taps), historyL);
    std::copy (linearR.begin() + (numSamples - 1), linearR.begin() + (numSamples - 1 + taps), historyR);

    // Every entry of the smoothing window is at most one, so a full sum means every entry is exactly one.
    const std::int64_t fixedUnity = toFixed (1.0f);
    const bool atRest = belowUnityCount == 0 && heldGain == 1.0f && averageSum == fixedUnity * N;
    const double fixedToAverage = 1.0 / (fixedOne * (double) N);

    if (atRest && !anyAboveCeiling)
    {
        // Every required gain is 1 and the gain path is at exactly 1, where it
        // stays: the limiter is a pure delay (clamped when on) for this block.
        delayBlock (left, right, numSamples);

        if (on)
            clampBlock (left, right, nullptr, numSamples, ceiling);

        gainWindowIndex = (gainWindowIndex + numSamples) % N;
        averageIndex = (averageIndex + numSamples) % N;
        clock = (int) ((unsigned int) clock + (unsigned int) numSamples);
        reductionDb = 0.0f;
        return 0.0f;
    }

    float lowestAverage = 1.0f;
    float a = 1.0f;
    float* gain = gains.data();

    // The gain of every sample first, then the delayed samples times their
    // gains. The gain path's state stays in registers through the loop.
    MinimumQueue queue{ queueValue.data(), queueTime.data(), queueHead, queueSize, clock, N };
    float* const window = gainWindow.data();
    std::int64_t* const averages = averageWindow.data();
    int windowAt = gainWindowIndex, averageAt = averageIndex, below = belowUnityCount;
    float held = heldGain;
    std::int64_t sum = averageSum;

    for (int k = 0; k < numSamples; ++k)
    {
        const float peak = peaks[(size_t) k];
        const float r = (on && ceiling < peak) ? ceiling / peak : 1.0f;

        float& slot = window[windowAt];
        below += (r < 1.0f ? 1 : 0) - (slot < 1.0f ? 1 : 0);
        slot = r;

        if (++windowAt >= N)
            windowAt = 0;

        const float windowMin = queue.push (r);
        const float m = below <= 0 ? 1.0f : std::min (1.0f, windowMin);

        if (m < held)
            held = m;
        else
            held = m * (1.0f - releaseCoef) + held * releaseCoef;

        auto& averageSlot = averages[averageAt];
        const auto heldFixed = toFixed (held);
        sum += heldFixed - averageSlot;
        averageSlot = heldFixed;

        if (++averageAt >= N)
            averageAt = 0;

        a = (float) ((double) sum * fixedToAverage);
        lowestAverage = std::min (lowestAverage, a);
        gain[k] = on ? std::min (a, 1.0f) : 1.0f;
    }

    queueHead = queue.head;
    queueSize = queue.size;
    clock = queue.clock;
    gainWindowIndex = windowAt;
    averageIndex = averageAt;
    belowUnityCount = below;
    heldGain = held;
    averageSum = sum;

    // Off, every gain is exactly 1 and nothing is clamped.
    delayBlock (left, right, numSamples);

    if (on)
        clampBlock (left, right, gain, numSamples, ceiling);

    // 20 log10 is monotonic, so the deepest reduction of the block belongs to its lowest average.
    reductionDb = a < 1.0f ? 20.0f * std::log10 (std::max (a, 1.0e-9f)) : 0.0f;
    return lowestAverage < 1.0f ? 20.0f * std::log10 (std::max (lowestAverage, 1.0e-9f)) : 0.0f;
}
