/*
 * Gathers input and output peaks, short-term loudness and analysis-ring samples, then copies the
 * peaks and loudness into the atomics of Meters. A chunk runs beginChunk, then input, loudness and
 * output, then publish. input and output may run several times in a chunk, since the peaks only
 * grow until the next beginChunk. Loudness lives in the two LoudnessMeter objects and carries over
 * from chunk to chunk.
 */
#include "dsp/Metering.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>

void Metering::prepare (double sampleRate) noexcept
{
    meters.sampleRate.store (sampleRate);
    inputMeter.prepare (sampleRate);
    outputMeter.prepare (sampleRate);
}

void Metering::reset() noexcept
{
    inputMeter.reset();
    outputMeter.reset();
}

void Metering::beginChunk() noexcept
{
    inPeak[0] = inPeak[1] = outPeak[0] = outPeak[1] = 0.0f;
}

namespace
{
/** Raises peak to the largest |x| of count samples. Four running maxima
    that each skip a NaN as std::max (peak, |x|) does, folded at the end:
    the same value as one running maximum. */
float peakOf (float peak, const float* x, int count) noexcept
{
    // The lanes start at 0 rather than at peak, which joins in the fold below. With count 6,
    // samples 0 to 3 go through the lanes and 4 and 5 through the last loop.
    simd::F4 lanes = simd::zero();
    int k = 0;

    for (; k + 4 <= count; k += 4)
        lanes = simd::max (lanes, simd::abs (simd::load (x + k)));

    float folded[4];
    simd::store (folded, lanes);

    for (const float lane : folded)
        peak = std::max (peak, lane);

    for (; k < count; ++k)
        peak = std::max (peak, std::abs (x[k]));

    return peak;
}
} // namespace

void Metering::input (const float* left, const float* right, int count) noexcept
{
    meters.inputRing.pushMean (left, right, count);
    inPeak[0] = peakOf (inPeak[0], left, count);
    inPeak[1] = peakOf (inPeak[1], right, count);
}

void Metering::loudness (const float* rawLeft, const float* rawRight, const float* left, const float* right,
                         int count) noexcept
{
    LoudnessMeter::processBlocks (inputMeter, rawLeft, rawRight, outputMeter, left, right, count);
}

void Metering::output (const float* left, const float* right, int count) noexcept
{
    meters.outputRing.pushMean (left, right, count);
    outPeak[0] = peakOf (outPeak[0], left, count);
    outPeak[1] = peakOf (outPeak[1], right, count);
}

void Metering::publish (float lowGrDb, float midGrDb, float highGrDb, float limiterGrDb, float gainMatchDb) noexcept
{
    meters.inPeakL.store (inPeak[0]);
    meters.inPeakR.store (inPeak[1]);
    meters.outPeakL.store (outPeak[0]);
    meters.outPeakR.store (outPeak[1]);
    // Subtracting from 0 turns -3.5 into 3.5 and keeps no reduction at +0, where a plain negation
    // would give -0.
    meters.grLow.store (0.0f - lowGrDb);
    meters.grMid.store (0.0f - midGrDb);
    meters.grHigh.store (0.0f - highGrDb);
    meters.grLimiter.store (0.0f - limiterGrDb);
    meters.inLoudness.store (inputMeter.loudness);
    meters.outLoudness.store (outputMeter.loudness);
    meters.gainMatchDb.store (gainMatchDb);
}
