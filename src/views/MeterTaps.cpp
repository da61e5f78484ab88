/*
 * Turns the processor's published meter atomics into plain values for the live views. The scalar
 * readers do one load per value and keep nothing between calls, so the four peaks are separate
 * loads rather than one snapshot. The ring copy instead fixes a position first and reads back from
 * it.
 */
#include "views/MeterTaps.h"

#include "core/QuelaraProcessor.h"

namespace MeterTaps
{
double sampleRate (const QuelaraProcessor& processor) noexcept
{
    return processor.getMeters().sampleRate.load();
}

float bandReduction (const QuelaraProcessor& processor, int band) noexcept
{
    // A band other than 0 or 1 reads as HIGH, so an out-of-range index still returns a value.
    switch (band)
    {
        case 0:
            return processor.getMeters().grLow.load();
        case 1:
            return processor.getMeters().grMid.load();
        default:
            return processor.getMeters().grHigh.load();
    }
}

float limiterReduction (const QuelaraProcessor& processor) noexcept
{
    return processor.getMeters().grLimiter.load();
}

void peaks (const QuelaraProcessor& processor, float (&magnitudes)[4]) noexcept
{
    magnitudes[0] = processor.getMeters().inPeakL.load();
    magnitudes[1] = processor.getMeters().inPeakR.load();
    magnitudes[2] = processor.getMeters().outPeakL.load();
    magnitudes[3] = processor.getMeters().outPeakR.load();
}

float inputLoudness (const QuelaraProcessor& processor) noexcept
{
    return processor.getMeters().inLoudness.load();
}

float outputLoudness (const QuelaraProcessor& processor) noexcept
{
    return processor.getMeters().outLoudness.load();
}

float gainMatch (const QuelaraProcessor& processor) noexcept
{
    return processor.getMeters().gainMatchDb.load();
}

void copyNewestSamples (const QuelaraProcessor& processor, Ring ring, float* destination, int count) noexcept
{
    const auto& source = ring == Ring::input ? processor.getMeters().inputRing : processor.getMeters().outputRing;
    // Loaded once, so the whole copy counts back from one position; acquire keeps the sample loads
    // below from moving ahead of it.
    const auto writeIndex = source.writeIndex.load (std::memory_order_acquire);

    // The write index is one past the newest sample: at 5 with a count of 3, slots 2, 3 and 4 are
    // read in that order. The mask wraps positions that fall before slot 0.
    for (int i = 0; i < count; ++i)
        destination[i] = source.samples[(writeIndex + i - count) & AnalysisRing::mask].load (std::memory_order_relaxed);
}
} // namespace MeterTaps
