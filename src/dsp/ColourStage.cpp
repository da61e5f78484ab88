#include "dsp/ColourStage.h"

#include <cmath>

void ColourStage::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;

    oversampler2x.prepare (1, maxBlockSize);
    oversampler4x.prepare (2, maxBlockSize);
    prepared = true;
    active = nullptr;
    choice = -1;

    driveRoot.assign ((size_t) maxBlockSize, 0.0f);
    tapeAmount.assign ((size_t) maxBlockSize, 0.0f);
}

void ColourStage::reset() noexcept
{
    colour.clear();

    if (prepared)
    {
        oversampler2x.reset();
        oversampler4x.reset();
    }
}

void ColourStage::select (int newChoice) noexcept
{
    choice = newChoice;

    if (newChoice == 1 && prepared)
    {
        active = &oversampler2x;
        factor = 2;
    }
    else if (newChoice == 2 && prepared)
    {
        active = &oversampler4x;
        factor = 4;
    }
    else
    {
        active = nullptr;
        factor = 1;
        latency = 0;
    }

    if (active != nullptr)
    {
        active->reset();
        latency = (int) std::lround (active->getLatencyInSamples());
    }

    colour.setRate ((double) factor * sampleRate);
}

void ColourStage::process (float* left, float* right, int count, const float* driveGain, const float* pushGain,
                           bool pushIsUnity, const ColourSettings& settings) noexcept
{
    float* channels[2] = { left, right };

    // Without drive, soft clip or push the stage would multiply every sample
    // by 1: only the oversampler's filters run then.
    if (!settings.colourActive && !settings.softClipOn && pushIsUnity)
    {
        if (active != nullptr)
        {
            float *upLeft, *upRight;
            active->processUp (left, right, count, upLeft, upRight);
            active->processDown (left, right, count);
        }

        return;
    }

    if (settings.colourActive)
    {
        // The square root and the TAPE share only change with the drive gain.
        float lastGain = 0.0f, lastRoot = 0.0f, lastAmount = 0.0f;

        for (int k = 0; k < count; ++k)
        {
            const float g = driveGain[k];

            if (k == 0 || g != lastGain)
            {
                lastGain = g;
                lastRoot = std::sqrt (g);
                lastAmount = settings.character == 0 ? 0.0f : ColourState::tapeAmountFor (g);
            }

            driveRoot[(size_t) k] = lastRoot;
            tapeAmount[(size_t) k] = lastAmount;
        }
    }

    const int f = active != nullptr ? factor : 1;

    auto run = [&] (float* const* data)
    {
        for (int c = 0; c < 2; ++c)
        {
            float* s = data[c];

            for (int b = 0; b < count; ++b)
            {
                const float g = driveGain[b];
                const float root = driveRoot[(size_t) b];
                const float amount = tapeAmount[(size_t) b];
                const float push = pushGain[b];

                for (int i = 0; i < f; ++i, ++s)
                    *s = colour.process (c, *s, g, root, amount, push, settings);
            }
        }
    };

    if (active != nullptr)
    {
        float* upChannels[2];
        active->processUp (left, right, count, upChannels[0], upChannels[1]);
        run (upChannels);
        active->processDown (left, right, count);
    }
    else
    {
        run (channels);
    }
}
