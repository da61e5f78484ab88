#include "dsp/LoudnessMeter.h"

#include <cmath>

void LoudnessMeter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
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
