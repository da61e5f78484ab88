#pragma once

#include "dsp/DryDelay.h"
#include "dsp/TruePeakLimiter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The dry path and the bypass blend. The raw input is delayed by the
    oversampler's latency and, with the match on, raised or lowered by the
    gliding short-term loudness difference between output and input (at most
    24 dB either way); a second limiter holds it under the ceiling while the
    match boosts it, and delays it like the output limiter delays the wet
    signal. The bypass crossfades (20 ms) from the wet to this dry signal. */
class DryPath
{
public:
    /** Sizes the delays, the limiter and the scratch; clears the state and
        puts the match and bypass glides at rest (match 0 dB). */
    void prepare (double sampleRate, int maxBlockSize);

    /** Clears the delays and the limiter (the glides and the match stay). */
    void reset() noexcept;

    /** Clears the limiter only (a change of oversampling). */
    void resetLimiter() noexcept { limiter.reset(); }

    /** Puts the bypass at rest, on or off. */
    void startBypassAt (bool bypassed) noexcept;

    /** Sets the dry delay (the oversampler's latency, at most 256 samples). */
    void setDelay (int samples) noexcept;

    /** The bypass target for the next block. */
    void setBypass (bool bypassed) noexcept;

    /** Blends the dry signal into the wet left and right by the bypass glide,
        with the raw input of the same samples. */
    void process (float* left, float* right, const float* rawLeft, const float* rawRight, int count, bool matchOn,
                  float ceilingGain) noexcept;

    /** Takes the loudness after a block: when both are above -60 LUFS the
        match target becomes their difference (within +-24 dB); otherwise it
        keeps its value. */
    void updateMatch (float inputLoudness, float outputLoudness) noexcept;

    /** The loudness difference the match aims at, in dB. */
    float getMatchTargetDb() const noexcept { return matchTargetDb; }

    const TruePeakLimiter& getLimiter() const noexcept { return limiter; }

private:
    DryDelay delayL, delayR;
    TruePeakLimiter limiter;
    juce::SmoothedValue<float> match, bypass;
    float matchTargetDb = 0.0f;
    std::vector<float> dryL, dryR, matchGain;
};
