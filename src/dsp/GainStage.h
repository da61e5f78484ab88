#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A linear gain on a stereo pair that glides (linearly) to new values. At
    rest on unity it leaves the signal alone. */
class GainStage
{
public:
    /** Sets the glide time for a sample rate. */
    void prepare (double sampleRate, double glideSeconds) noexcept { gain.reset (sampleRate, glideSeconds); }

    /** Puts the gain at rest on this value. */
    void startAt (float linearGain) noexcept { gain.setCurrentAndTargetValue (linearGain); }

    void setTarget (float linearGain) noexcept { gain.setTargetValue (linearGain); }

    void process (float* left, float* right, int count) noexcept
    {
        if (!gain.isSmoothing())
        {
            const float g = gain.getTargetValue();

            if (g == 1.0f)
                return;

            for (int k = 0; k < count; ++k)
            {
                left[k] *= g;
                right[k] *= g;
            }

            return;
        }

        for (int k = 0; k < count; ++k)
        {
            const float g = gain.getNextValue();
            left[k] *= g;
            right[k] *= g;
        }
    }

private:
    juce::SmoothedValue<float> gain;
};
