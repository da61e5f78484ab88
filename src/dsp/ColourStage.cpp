#include "dsp/ColourStage.h"

#include <cmath>

void ColourStage::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;

    using OS = juce::dsp::Oversampling<float>;
    oversampler2x = std::make_unique<OS> (2, 1, OS::filterHalfBandPolyphaseIIR, true, true);
    oversampler4x = std::make_unique<OS> (2, 2, OS::filterHalfBandPolyphaseIIR, true, true);
    oversampler2x->initProcessing ((size_t) maxBlockSize);
    oversampler4x->initProcessing ((size_t) maxBlockSize);
    active = nullptr;
    choice = -1;

    driveRoot.assign ((size_t) maxBlockSize, 0.0f);
    tapeAmount.assign ((size_t) maxBlockSize, 0.0f);
}

void ColourStage::reset() noexcept
{
    colour.clear();

    if (oversampler2x != nullptr)
        oversampler2x->reset();

    if (oversampler4x != nullptr)
        oversampler4x->reset();
}

void ColourStage::select (int newChoice) noexcept
{
    choice = newChoice;

    if (newChoice == 1 && oversampler2x != nullptr)
    {
        active = oversampler2x.get();
        factor = 2;
    }
    else if (newChoice == 2 && oversampler4x != nullptr)
    {
        active = oversampler4x.get();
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
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) count);
            active->processSamplesUp (block);
            active->processSamplesDown (block);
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
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) count);
        auto up = active->processSamplesUp (block);
        float* upChannels[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
        run (upChannels);
        active->processSamplesDown (block);
    }
    else
    {
        run (channels);
    }
}
