#include "views/MeterTaps.h"

#include "core/QuelaraProcessor.h"

namespace MeterTaps
{
double sampleRate (const QuelaraProcessor& processor) noexcept
{
    return processor.currentSampleRate.load();
}

float bandReduction (const QuelaraProcessor& processor, int band) noexcept
{
    switch (band)
    {
        case 0:
            return processor.grLow.load();
        case 1:
            return processor.grMid.load();
        default:
            return processor.grHigh.load();
    }
}

float limiterReduction (const QuelaraProcessor& processor) noexcept
{
    return processor.grLimiter.load();
}

void peaks (const QuelaraProcessor& processor, float (&magnitudes)[4]) noexcept
{
    magnitudes[0] = processor.inPeakL.load();
    magnitudes[1] = processor.inPeakR.load();
    magnitudes[2] = processor.outPeakL.load();
    magnitudes[3] = processor.outPeakR.load();
}

float inputLoudness (const QuelaraProcessor& processor) noexcept
{
    return processor.inLoudness.load();
}

float outputLoudness (const QuelaraProcessor& processor) noexcept
{
    return processor.outLoudness.load();
}

float gainMatch (const QuelaraProcessor& processor) noexcept
{
    return processor.gainMatchDb.load();
}

void copyNewestSamples (const QuelaraProcessor& processor, Ring ring, float* destination, int count) noexcept
{
    const auto& source = ring == Ring::input ? processor.inputRing : processor.outputRing;
    const auto writeIndex = source.writeIndex.load (std::memory_order_acquire);

    for (int i = 0; i < count; ++i)
        destination[i] = source.samples[(writeIndex + i - count) & AnalysisRing::mask].load (std::memory_order_relaxed);
}
} // namespace MeterTaps
