#pragma once

#include "dsp/GainStage.h"
#include "dsp/TruePeakLimiter.h"

#include <cmath>

/** The look-ahead true-peak limiter on the wet signal, then the output trim
    (gliding over 50 ms). The ceiling holds before the trim, so a trim below
    0 dB lowers the final peak by as much. */
class OutputLimiter
{
public:
    void prepare (double sampleRate, int maxBlockSize)
    {
        limiter.prepare (sampleRate);
        limiter.reserveBlock (maxBlockSize);
        trim.prepare (sampleRate, 0.05);
    }

    /** Clears the limiter (the trim glide stays). */
    void reset() noexcept { limiter.reset(); }

    void startTrimAt (float linearGain) noexcept { trim.startAt (linearGain); }

    /** The release time (at least 1 ms) and the trim for the next block. */
    void setTargets (float releaseMs, float trimGain) noexcept
    {
        limiter.releaseCoef = std::exp (-1.0f / ((float) limiter.sampleRate * (releaseMs > 1.0f ? releaseMs : 1.0f) * 0.001f));
        trim.setTarget (trimGain);
    }

    /** Limits and trims count samples in place; returns the deepest reduction (dB, at most 0). */
    float process (float* left, float* right, int count, float ceilingGain, bool on) noexcept
    {
        const float deepest = limiter.processBlock (left, right, count, ceilingGain, on);
        trim.process (left, right, count);
        return deepest;
    }

    /** The limiter's delay: look-ahead + 15 samples. */
    int getLatency() const noexcept { return limiter.getLatency(); }

    const TruePeakLimiter& getLimiter() const noexcept { return limiter; }

private:
    TruePeakLimiter limiter;
    GainStage trim;
};
