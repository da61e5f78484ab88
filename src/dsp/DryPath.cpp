/*
 * Delays the raw input, scales it by the match gain, limits it and crossfades it over the wet
 * buffers in place. The match glide holds decibels, turned into linear gain sample by sample only
 * while it moves; the bypass glide is the dry share, 0 to 1. prepare sizes the scratch, so it
 * comes before process, whose count must stay within maxBlockSize.
 */
#include "dsp/DryPath.h"

#include "dsp/ExactMath.h"

#include <algorithm>
#include <cmath>

namespace
{
inline float dbToGain (float db) noexcept
{
    // The same expression that dbToGains reproduces exactly, so the gain does not step when a
    // glide comes to rest.
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

void DryPath::prepare (double sampleRate, int maxBlockSize)
{
    delayL.prepare();
    delayR.prepare();
    limiter.prepare (sampleRate);
    limiter.reserveBlock (maxBlockSize);
    dryL.assign ((size_t) maxBlockSize, 0.0f);
    dryR.assign ((size_t) maxBlockSize, 0.0f);
    matchGain.assign ((size_t) maxBlockSize, 1.0f);
    exactmath::variant(); // worked out here rather than on the audio thread

    match.reset (sampleRate, 0.05);
    bypass.reset (sampleRate, 0.02);
    match.setCurrentAndTargetValue (0.0f);
    // Otherwise quiet input would make updateMatch send the previous target again.
    matchTargetDb = 0.0f;

    // A fixed 60 ms release.
    limiter.releaseCoef = std::exp (-1.0f / ((float) limiter.sampleRate * 0.06f));
}

void DryPath::reset() noexcept
{
    delayL.reset();
    delayR.reset();
    limiter.reset();
}

void DryPath::startBypassAt (bool bypassed) noexcept
{
    bypass.setCurrentAndTargetValue (bypassed ? 1.0f : 0.0f);
}

void DryPath::setDelay (int samples) noexcept
{
    const int delay = std::clamp (samples, 0, DryDelay::bufferSize - 1);
    delayL.delay = delay;
    delayR.delay = delay;
}

void DryPath::setBypass (bool bypassed) noexcept
{
    bypass.setTargetValue (bypassed ? 1.0f : 0.0f);
}

void DryPath::process (float* left, float* right, const float* rawLeft, const float* rawRight, int count,
                       bool matchOn, float ceilingGain) noexcept
{
    float* dl = dryL.data();
    float* dr = dryR.data();

    delayL.process (rawLeft, dl, count);
    delayR.process (rawRight, dr, count);

    // The limiter runs over stretches of the block in which its on/off
    // state (on while the match boosts) stays the same.
    if (matchOn)
    {
        // Read once per block: if the glide ends midway, getNextValue goes on returning the
        // target, so the remaining gains are still right.
        const bool ramping = match.isSmoothing();
        const float restingGain = dbToGain (match.getTargetValue());
        float* gains = matchGain.data();
        int runStart = 0;
        bool runOn = false;

        if (ramping)
        {
            // A local copy of the glide steps in registers (the stores to the
            // gains could otherwise alias its value).
            auto glide = match;

            for (int k = 0; k < count; ++k)
                gains[k] = glide.getNextValue();

            match = glide;
            exactmath::dbToGains (gains, gains, count);
        }

        for (int k = 0; k < count; ++k)
        {
            const float a = ramping ? gains[k] : restingGain;
            dl[k] *= a;
            dr[k] *= a;
            // The margin, about 0.0009 dB, keeps a gain of one from counting as a boost.
            const bool on = a > 1.0001f;

            if (k == 0)
            {
                runOn = on;
            }
            else if (on != runOn)
            {
                // Sample k already has the new state, so the run ends before it.
                limiter.processBlock (dl + runStart, dr + runStart, k - runStart, ceilingGain, runOn);
                runStart = k;
                runOn = on;
            }
        }

        // The loop flushes only on a change, so the last run, often the whole block, is still
        // pending.
        limiter.processBlock (dl + runStart, dr + runStart, count - runStart, ceilingGain, runOn);
    }
    else
    {
        limiter.processBlock (dl, dr, count, ceilingGain, false);
    }

    // At rest off the bypass leaves the wet signal alone.
    if (!bypass.isSmoothing() && bypass.getTargetValue() == 0.0f)
        return;

    for (int k = 0; k < count; ++k)
    {
        const float c = bypass.getNextValue();

        if (c > 0.0f)
        {
            left[k] = left[k] * (1.0f - c) + dl[k] * c;
            right[k] = right[k] * (1.0f - c) + dr[k] * c;
        }
    }
}

void DryPath::updateMatch (float inputLoudness, float outputLoudness) noexcept
{
    if (inputLoudness > -60.0f && outputLoudness > -60.0f)
        matchTargetDb = std::clamp (outputLoudness - inputLoudness, -24.0f, 24.0f);

    // The glide advances only in process with the match on. Output at -12 and input at -18 give +6
    // dB, about twice the amplitude.
    match.setTargetValue (matchTargetDb);
}
