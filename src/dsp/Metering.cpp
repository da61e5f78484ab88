/*
 * Collects peaks, mono samples for the analysis rings and loudness while a chunk is processed,
 * then copies the results into the atomics of Meters. beginChunk comes first and publish last;
 * between them input and output may run in several pieces, since the peaks keep the larger value.
 * The loudness meters carry on across chunks.
 */
#include "dsp/Metering.h"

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

void Metering::input (const float* left, const float* right, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        meters.inputRing.push ((left[k] + right[k]) * 0.5f);
        inPeak[0] = std::max (inPeak[0], std::abs (left[k]));
        inPeak[1] = std::max (inPeak[1], std::abs (right[k]));
    }
}

void Metering::loudness (const float* rawLeft, const float* rawRight, const float* left, const float* right,
                         int count) noexcept
{
    LoudnessMeter::processBlocks (inputMeter, rawLeft, rawRight, outputMeter, left, right, count);
}

void Metering::output (const float* left, const float* right, int count) noexcept
{
    for (int k = 0; k < count; ++k)
    {
        meters.outputRing.push ((left[k] + right[k]) * 0.5f);
        outPeak[0] = std::max (outPeak[0], std::abs (left[k]));
        outPeak[1] = std::max (outPeak[1], std::abs (right[k]));
    }
}

void Metering::publish (float lowGrDb, float midGrDb, float highGrDb, float limiterGrDb, float gainMatchDb) noexcept
{
    meters.inPeakL.store (inPeak[0]);
    meters.inPeakR.store (inPeak[1]);
    meters.outPeakL.store (outPeak[0]);
    meters.outPeakR.store (outPeak[1]);
    // Subtracting from 0 turns -6 dB into 6 and keeps no reduction at +0, where a plain negation
    // would give -0.
    meters.grLow.store (0.0f - lowGrDb);
    meters.grMid.store (0.0f - midGrDb);
    meters.grHigh.store (0.0f - highGrDb);
    meters.grLimiter.store (0.0f - limiterGrDb);
    // This value changes when a 100 ms block completes, so shorter chunks may publish the same
    // number repeatedly.
    meters.inLoudness.store (inputMeter.loudness);
    meters.outLoudness.store (outputMeter.loudness);
    meters.gainMatchDb.store (gainMatchDb);
}
