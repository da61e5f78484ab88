// Preparation, block frame and the signal chain of QuelaraProcessor.

#include "core/QuelaraProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
inline float dbToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}

inline bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7fffffffu) >= 0x7f800000u;
}
} // namespace

//==============================================================================
void QuelaraProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    currentSampleRate.store (newSampleRate);

    maxBlockSize = maximumExpectedSamplesPerBlock > 32 ? maximumExpectedSamplesPerBlock : 32;

    const juce::dsp::ProcessSpec spec { newSampleRate, (juce::uint32) maxBlockSize, 2 };

    for (auto* filter : { &lowSplit, &highSplit, &dryAllpassLow, &lowBandAllpass, &dryAllpassHigh })
        filter->prepare (spec);

    for (auto& band : bandCompressors)
    {
        band.sampleRate = newSampleRate;
        band.reset();
    }

    outputLimiter.prepare (newSampleRate);
    dryLimiter.prepare (newSampleRate);

    inputMeter.prepare (newSampleRate);
    outputMeter.prepare (newSampleRate);

    using OS = juce::dsp::Oversampling<float>;
    oversampler2x = std::make_unique<OS> (2, 1, OS::filterHalfBandPolyphaseIIR, true, true);
    oversampler4x = std::make_unique<OS> (2, 2, OS::filterHalfBandPolyphaseIIR, true, true);
    oversampler2x->initProcessing ((size_t) maxBlockSize);
    oversampler4x->initProcessing ((size_t) maxBlockSize);
    activeOversampler = nullptr;

    dryDelayL.prepare();
    dryDelayR.prepare();

    rawInL.assign ((size_t) maxBlockSize, 0.0f);
    rawInR.assign ((size_t) maxBlockSize, 0.0f);
    minGrDb.assign ((size_t) maxBlockSize, 0.0f);
    driveGain.assign ((size_t) maxBlockSize, 1.0f);
    pushGain.assign ((size_t) maxBlockSize, 1.0f);

    splitLowSmoother.reset (newSampleRate, 0.08);
    splitHighSmoother.reset (newSampleRate, 0.08);
    inputGainSmoother.reset (newSampleRate, 0.05);
    mixSmoother.reset (newSampleRate, 0.05);
    driveSmoother.reset (newSampleRate, 0.05);
    pushSmoother.reset (newSampleRate, 0.05);
    outputGainSmoother.reset (newSampleRate, 0.05);
    bypassSmoother.reset (newSampleRate, 0.02);
    matchSmoother.reset (newSampleRate, 0.05);

    splitLowSmoother.setCurrentAndTargetValue (pX1->load());
    splitHighSmoother.setCurrentAndTargetValue (pX2->load());
    inputGainSmoother.setCurrentAndTargetValue (dbToGain (pInGain->load()));
    mixSmoother.setCurrentAndTargetValue (pMix->load() * 0.01f);
    driveSmoother.setCurrentAndTargetValue (pDrive->load());
    pushSmoother.setCurrentAndTargetValue (dbToGain (pPush->load()));
    outputGainSmoother.setCurrentAndTargetValue (dbToGain (pOutGain->load()));
    bypassSmoother.setCurrentAndTargetValue (pBypass->load() > 0.5f ? 1.0f : 0.0f);
    matchSmoother.setCurrentAndTargetValue (0.0f);
    matchTargetDb = 0.0f;

    activeOsChoice = -1;
    activeBandMode = -1;
    appliedSplitLow = -1.0f;
    appliedSplitHigh = -1.0f;

    selectOversampling ((int) pOs->load());
    setLatencySamples (latencyTotal);
    resetEngine();
}

void QuelaraProcessor::selectOversampling (int choice) noexcept
{
    activeOsChoice = choice;

    if (choice == 1 && oversampler2x != nullptr)
    {
        activeOversampler = oversampler2x.get();
        osFactor = 2;
    }
    else if (choice == 2 && oversampler4x != nullptr)
    {
        activeOversampler = oversampler4x.get();
        osFactor = 4;
    }
    else
    {
        activeOversampler = nullptr;
        osFactor = 1;
        osLatency = 0;
    }

    if (activeOversampler != nullptr)
    {
        activeOversampler->reset();
        osLatency = (int) std::lround (activeOversampler->getLatencyInSamples());
    }

    colour.setRate ((double) osFactor * sampleRate);

    latencyTotal = osLatency + outputLimiter.lookahead + 15;

    const int delay = std::clamp (osLatency, 0, DryDelay::bufferSize - 1);
    dryDelayL.delay = delay;
    dryDelayR.delay = delay;

    pendingLatency.store (latencyTotal);
}

void QuelaraProcessor::resetEngine() noexcept
{
    for (auto* filter : { &lowSplit, &highSplit, &dryAllpassLow, &lowBandAllpass, &dryAllpassHigh })
        filter->reset();

    for (auto& band : bandCompressors)
        band.reset();

    colour.clear();
    outputLimiter.clear();
    dryLimiter.clear();
    inputMeter.reset();
    outputMeter.reset();
    dryDelayL.clear();
    dryDelayR.clear();

    if (oversampler2x != nullptr)
        oversampler2x->reset();

    if (oversampler4x != nullptr)
        oversampler4x->reset();
}

//==============================================================================
void QuelaraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();

    for (int ch = 2; ch < numChannels; ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numChannels == 0 || numSamples == 0)
        return;

    // Processing needs the buffers made by prepareToPlay; without them the
    // audio passes untouched.
    if (rawInL.empty())
        return;

    float* left = buffer.getWritePointer (0);
    float* right = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    for (int position = 0; position < numSamples;)
    {
        int length = std::min (maxBlockSize, numSamples - position);

        if (right == nullptr)
        {
            length = std::min (length, 512);
            float* l = left + position;
            std::copy (l, l + length, monoScratch);
            processChunk (l, monoScratch, length);

            for (int i = 0; i < length; ++i)
                l[i] = 0.5f * (l[i] + monoScratch[i]);
        }
        else
        {
            processChunk (left + position, right + position, length);
        }

        position += length;
    }

    bool bad = false;

    for (int ch = 0; ch < std::min (numChannels, 2) && ! bad; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            if (isNonFinite (data[i]))
            {
                bad = true;
                break;
            }
        }
    }

    if (bad)
    {
        buffer.clear();
        resetEngine();
    }
}

void QuelaraProcessor::refreshSplitFrequencies() noexcept
{
    const float sr = (float) sampleRate;
    const float s1 = splitLowSmoother.getCurrentValue();
    const float s2 = splitHighSmoother.getCurrentValue();

    const float fL = s1 < 20.0f ? 20.0f : std::min (s1, 0.2f * sr);
    float fH = s2;

    if (fH < 1.5f * fL)
        fH = 1.5f * fL;
    else if (fH > 0.45f * sr)
        fH = 0.45f * sr;

    if (fL != appliedSplitLow)
    {
        lowSplit.setCutoffFrequency (fL);
        dryAllpassLow.setCutoffFrequency (fL);
        appliedSplitLow = fL;
    }

    if (fH != appliedSplitHigh)
    {
        highSplit.setCutoffFrequency (fH);
        lowBandAllpass.setCutoffFrequency (fH);
        dryAllpassHigh.setCutoffFrequency (fH);
        appliedSplitHigh = fH;
    }
}

void QuelaraProcessor::processChunk (float* left, float* right, int count) noexcept
{
    // 1. Oversampling change.
    const int osChoice = (int) pOs->load();

    if (osChoice != activeOsChoice)
    {
        selectOversampling (osChoice);
        outputLimiter.clear();
        dryLimiter.clear();
        triggerAsyncUpdate();
    }

    // 2. Band-count change.
    const bool threeBands = pBands->load() > 0.5f;

    if ((threeBands ? 1 : 0) != activeBandMode)
    {
        for (auto* filter : { &lowSplit, &highSplit, &dryAllpassLow, &lowBandAllpass, &dryAllpassHigh })
            filter->reset();

        activeBandMode = threeBands ? 1 : 0;
    }

    // 3. Band settings.
    const float scHpfHz = pScHpf->load();
    bool bandBypassed[3], bandSoloed[3];
    int focus[3];
    float makeupGain[3];

    for (int j = 0; j < 3; ++j)
    {
        const auto& p = bandParams[j];
        const float makeup = p.makeup->load();
        bandCompressors[j].refresh (p.thr->load(), p.ratio->load(), p.att->load(), p.rel->load(), p.knee->load(),
                                    makeup, (int) p.mode->load(), scHpfHz);
        focus[j] = (int) p.focus->load();
        bandSoloed[j] = p.solo->load() > 0.5f;
        bandBypassed[j] = p.byp->load() > 0.5f;
        makeupGain[j] = dbToGain (makeup);
    }

    const bool anySolo = bandSoloed[0] || bandSoloed[2] || (threeBands && bandSoloed[1]);

    // 4. Smoother targets.
    splitLowSmoother.setTargetValue (pX1->load());
    splitHighSmoother.setTargetValue (pX2->load());
    inputGainSmoother.setTargetValue (dbToGain (pInGain->load()));
    mixSmoother.setTargetValue (pMix->load() * 0.01f);
    const float driveDb = pDrive->load();
    driveSmoother.setTargetValue (driveDb);
    pushSmoother.setTargetValue (dbToGain (pPush->load()));
    outputGainSmoother.setTargetValue (dbToGain (pOutGain->load()));
    bypassSmoother.setTargetValue (pBypass->load() > 0.5f ? 1.0f : 0.0f);

    // 5. Chunk flags.
    const float driveGrFraction = pDriveGr->load() * 0.01f;
    ColourSettings colourSettings;
    colourSettings.character = (int) pCharacter->load();
    colourSettings.colourActive = driveDb > 0.05f || driveSmoother.isSmoothing() || driveGrFraction > 0.005f;
    colourSettings.softClipOn = pSoftClip->load() > 0.5f;
    const bool limiterOn = pLimOn->load() > 0.5f;
    const bool matchOn = pMatch->load() > 0.5f;
    const float ceilingGain = dbToGain (pCeiling->load());
    colourSettings.ceilingGain = ceilingGain;
    const bool midSide = pStereo->load() > 0.5f;

    // 6. Limiter release.
    outputLimiter.releaseCoef = std::exp (-1.0f / ((float) outputLimiter.sampleRate * std::max (1.0f, pLimRel->load()) * 0.001f));
    dryLimiter.releaseCoef = std::exp (-1.0f / ((float) dryLimiter.sampleRate * 0.06f));

    float inPeak[2] = { 0.0f, 0.0f };
    float outPeak[2] = { 0.0f, 0.0f };
    float lowGrMin = 0.0f, midGrMin = 0.0f, highGrMin = 0.0f, limiterGrMin = 0.0f;

    // 7. First pass at the base rate.
    for (int k = 0; k < count; ++k)
    {
        if ((k & 31) == 0)
            refreshSplitFrequencies();

        splitLowSmoother.getNextValue();
        splitHighSmoother.getNextValue();

        rawInL[(size_t) k] = left[k];
        rawInR[(size_t) k] = right[k];
        inputMeter.process (left[k], right[k]);

        const float g = inputGainSmoother.getNextValue();
        const float xL = g * left[k];
        const float xR = g * right[k];
        inputRing.push ((xL + xR) * 0.5f);

        float bandL[3], bandR[3], dryL, dryR;

        if (threeBands)
        {
            float lowRaw, rest;
            lowSplit.processSample (0, xL, lowRaw, rest);
            bandL[0] = lowBandAllpass.processSample (0, lowRaw);
            highSplit.processSample (0, rest, bandL[1], bandL[2]);
            dryL = dryAllpassHigh.processSample (0, dryAllpassLow.processSample (0, xL));

            lowSplit.processSample (1, xR, lowRaw, rest);
            bandR[0] = lowBandAllpass.processSample (1, lowRaw);
            highSplit.processSample (1, rest, bandR[1], bandR[2]);
            dryR = dryAllpassHigh.processSample (1, dryAllpassLow.processSample (1, xR));
        }
        else
        {
            lowSplit.processSample (0, xL, bandL[0], bandL[2]);
            bandL[1] = 0.0f;
            dryL = dryAllpassLow.processSample (0, xL);

            lowSplit.processSample (1, xR, bandR[0], bandR[2]);
            bandR[1] = 0.0f;
            dryR = dryAllpassLow.processSample (1, xR);
        }

        float gr[3] = { 0.0f, 0.0f, 0.0f };
        float wetL = 0.0f, wetR = 0.0f;

        for (int j = 0; j < 3; ++j)
        {
            if (j == 1 && ! threeBands)
                continue;

            if (! bandBypassed[j])
                gr[j] = bandCompressors[j].process (bandL[j], bandR[j], focus[j], midSide, makeupGain[j]);

            if (! anySolo || bandSoloed[j])
            {
                wetL += bandL[j];
                wetR += bandR[j];
            }
        }

        const float e = mixSmoother.getNextValue();
        left[k] = e * wetL + (1.0f - e) * dryL;
        right[k] = e * wetR + (1.0f - e) * dryR;

        const float minGr = std::min (0.0f, std::min (gr[0], std::min (gr[1], gr[2])));
        minGrDb[(size_t) k] = minGr;

        const float d = driveSmoother.getNextValue();
        driveGain[(size_t) k] = dbToGain (d + std::min (-minGr, 12.0f) * driveGrFraction);
        pushGain[(size_t) k] = pushSmoother.getNextValue();

        inPeak[0] = std::max (inPeak[0], std::abs (xL));
        inPeak[1] = std::max (inPeak[1], std::abs (xR));
        lowGrMin = std::min (lowGrMin, gr[0]);

        if (threeBands)
            midGrMin = std::min (midGrMin, gr[1]);

        highGrMin = std::min (highGrMin, gr[2]);
    }

    // 8. Colour pass at the oversampled rate.
    {
        const int factor = activeOversampler != nullptr ? osFactor : 1;

        auto runColour = [&] (float* const* channels, int numOversampled)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* data = channels[c];

                for (int i = 0; i < numOversampled; ++i)
                {
                    const int b = std::min (i / factor, count - 1);
                    data[i] = colour.process (c, data[i], driveGain[(size_t) b], pushGain[(size_t) b], colourSettings);
                }
            }
        };

        float* channels[2] = { left, right };

        if (activeOversampler != nullptr)
        {
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) count);
            auto up = activeOversampler->processSamplesUp (block);
            float* upChannels[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
            runColour (upChannels, (int) up.getNumSamples());
            activeOversampler->processSamplesDown (block);
        }
        else
        {
            runColour (channels, count);
        }
    }

    // 9. Second pass at the base rate.
    for (int k = 0; k < count; ++k)
    {
        outputLimiter.process (left[k], right[k], ceilingGain, limiterOn);

        const float o = outputGainSmoother.getNextValue();
        left[k] *= o;
        right[k] *= o;

        outputMeter.process (left[k], right[k]);

        float dL = dryDelayL.process (rawInL[(size_t) k]);
        float dR = dryDelayR.process (rawInR[(size_t) k]);

        const float a = matchOn ? dbToGain (matchSmoother.getNextValue()) : 1.0f;
        dL *= a;
        dR *= a;
        dryLimiter.process (dL, dR, ceilingGain, matchOn && a > 1.0001f);

        const float c = bypassSmoother.getNextValue();

        if (c > 0.0f)
        {
            left[k] = left[k] * (1.0f - c) + dL * c;
            right[k] = right[k] * (1.0f - c) + dR * c;
        }

        outputRing.push ((left[k] + right[k]) * 0.5f);
        outPeak[0] = std::max (outPeak[0], std::abs (left[k]));
        outPeak[1] = std::max (outPeak[1], std::abs (right[k]));
        limiterGrMin = std::min (limiterGrMin, outputLimiter.reductionDb);
    }

    // 10. Gain match.
    if (inputMeter.loudness > -60.0f && outputMeter.loudness > -60.0f)
        matchTargetDb = std::clamp (outputMeter.loudness - inputMeter.loudness, -24.0f, 24.0f);

    matchSmoother.setTargetValue (matchTargetDb);

    // 11. Publish.
    inPeakL.store (inPeak[0]);
    inPeakR.store (inPeak[1]);
    outPeakL.store (outPeak[0]);
    outPeakR.store (outPeak[1]);
    grLow.store (0.0f - lowGrMin);
    grMid.store (0.0f - midGrMin);
    grHigh.store (0.0f - highGrMin);
    grLimiter.store (0.0f - limiterGrMin);
    inLoudness.store (inputMeter.loudness);
    outLoudness.store (outputMeter.loudness);
    gainMatchDb.store (matchTargetDb);
}
