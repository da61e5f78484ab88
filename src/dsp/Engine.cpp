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

/** True when some sample is infinite or NaN (absolute bit pattern at or above +infinity). */
bool containsNonFinite (const float* data, int numSamples) noexcept
{
    std::uint32_t any = 0;

    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof (bits));
        any |= (bits & 0x7fffffffu) >= 0x7f800000u ? 1u : 0u;
    }

    return any != 0;
}

/** Accumulates the time of the stages of one chunk into an attached profile. */
struct StageClock
{
    explicit StageClock (QuelaraProcessor::StageProfile* p) noexcept
        : profile (p != nullptr && p->now != nullptr ? p : nullptr)
    {
        if (profile != nullptr)
            last = profile->now();
    }

    void mark (int stage) noexcept
    {
        if (profile == nullptr)
            return;

        const double now = profile->now();
        profile->seconds[stage] += now - last;
        last = now;
    }

    QuelaraProcessor::StageProfile* profile;
    double last = 0.0;
};

enum Stage
{
    stageCrossover = 0,
    stageBands,
    stageColour,
    stageLimiter,
    stageMeters,
    stageOther
};
} // namespace

//==============================================================================
void QuelaraProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    currentSampleRate.store (newSampleRate);

    maxBlockSize = maximumExpectedSamplesPerBlock > 32 ? maximumExpectedSamplesPerBlock : 32;

    const juce::dsp::ProcessSpec spec{ newSampleRate, (juce::uint32) maxBlockSize, 2 };

    for (auto* filter : { &lowSplit, &highSplit, &dryAllpassLow, &lowBandAllpass, &dryAllpassHigh })
        filter->prepare (spec);

    for (auto& band : bandCompressors)
    {
        band.sampleRate = newSampleRate;
        band.reset();
    }

    outputLimiter.prepare (newSampleRate);
    dryLimiter.prepare (newSampleRate);
    outputLimiter.reserveBlock (maxBlockSize);
    dryLimiter.reserveBlock (maxBlockSize);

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

    for (int j = 0; j < 3; ++j)
    {
        bandLeft[j].assign ((size_t) maxBlockSize, 0.0f);
        bandRight[j].assign ((size_t) maxBlockSize, 0.0f);
    }

    for (auto* v : { &dryLeft, &dryRight, &driveRoot, &tapeAmount })
        v->assign ((size_t) maxBlockSize, 0.0f);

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

    // A non-finite input would poison every recursive state (and the meters
    // and rings) before the output scan below could see it, and could leave
    // this block's output finite while the next one is lost: silence the
    // block and start clean instead.
    if (containsNonFinite (left, numSamples) || (right != nullptr && containsNonFinite (right, numSamples)))
    {
        buffer.clear();
        resetEngine();
        return;
    }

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

    if (containsNonFinite (left, numSamples) || (right != nullptr && containsNonFinite (right, numSamples)))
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
    StageClock clock (stageProfile);

    // 1. Oversampling change.
    const int osChoice = (int) pOs->load();

    if (osChoice != activeOsChoice)
    {
        selectOversampling (osChoice);
        outputLimiter.clear();
        dryLimiter.clear();
        latencyReportDue.store (true);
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

    float* lowL = bandLeft[0].data();
    float* lowR = bandRight[0].data();
    float* midL = bandLeft[1].data();
    float* midR = bandRight[1].data();
    float* highL = bandLeft[2].data();
    float* highR = bandRight[2].data();
    float* dryL = dryLeft.data();
    float* dryR = dryRight.data();

    // 7. First pass at the base rate, one stage at a time over the chunk.
    // Input gain and the split into bands and the phase-compensated dry pair.
    for (int k = 0; k < count; ++k)
    {
        if ((k & 31) == 0)
            refreshSplitFrequencies();

        splitLowSmoother.getNextValue();
        splitHighSmoother.getNextValue();

        rawInL[(size_t) k] = left[k];
        rawInR[(size_t) k] = right[k];

        const float g = inputGainSmoother.getNextValue();
        const float xL = g * left[k];
        const float xR = g * right[k];
        inputRing.push ((xL + xR) * 0.5f);

        if (threeBands)
        {
            float lowRaw, rest;
            lowSplit.processSample (0, xL, lowRaw, rest);
            lowL[k] = lowBandAllpass.processSample (0, lowRaw);
            highSplit.processSample (0, rest, midL[k], highL[k]);
            dryL[k] = dryAllpassHigh.processSample (0, dryAllpassLow.processSample (0, xL));

            lowSplit.processSample (1, xR, lowRaw, rest);
            lowR[k] = lowBandAllpass.processSample (1, lowRaw);
            highSplit.processSample (1, rest, midR[k], highR[k]);
            dryR[k] = dryAllpassHigh.processSample (1, dryAllpassLow.processSample (1, xR));
        }
        else
        {
            lowSplit.processSample (0, xL, lowL[k], highL[k]);
            dryL[k] = dryAllpassLow.processSample (0, xL);

            lowSplit.processSample (1, xR, lowR[k], highR[k]);
            dryR[k] = dryAllpassLow.processSample (1, xR);
        }

        inPeak[0] = std::max (inPeak[0], std::abs (xL));
        inPeak[1] = std::max (inPeak[1], std::abs (xR));
    }

    clock.mark (stageCrossover);

    // The band compressors. A band that is in use and not bypassed is
    // processed whether or not it is heard, so its detector keeps running.
    float bandGrMin[3] = { 0.0f, 0.0f, 0.0f };
    bool bandInUse[3] = { true, threeBands, true };
    std::fill (minGrDb.begin(), minGrDb.begin() + count, 0.0f);

    for (int j = 0; j < 3; ++j)
        if (bandInUse[j] && !bandBypassed[j])
            bandGrMin[j] = bandCompressors[j].processBlock (bandLeft[j].data(), bandRight[j].data(), count, focus[j],
                                                            midSide, makeupGain[j], minGrDb.data());

    clock.mark (stageBands);

    // Sum of the audible bands, mix with the dry pair, drive and push per sample.
    bool audible[3];

    for (int j = 0; j < 3; ++j)
        audible[j] = bandInUse[j] && (!anySolo || bandSoloed[j]);

    float lastDriveDb = 0.0f, lastDriveGain = 1.0f;
    bool pushIsUnity = true;

    if (!mixSmoother.isSmoothing() && !driveSmoother.isSmoothing() && !pushSmoother.isSmoothing() && driveGrFraction == 0.0f)
    {
        // Everything at rest: the same arithmetic with the per-sample values
        // hoisted (a resting smoother returns its target; without driveGr the
        // drive in dB is the smoother's value plus 0).
        const float e = mixSmoother.getTargetValue();
        const float wetShare = e, dryShare = 1.0f - e;
        const float* audibleL[3] = {};
        const float* audibleR[3] = {};
        int numAudible = 0;

        for (int j = 0; j < 3; ++j)
        {
            if (audible[j])
            {
                audibleL[numAudible] = bandLeft[j].data();
                audibleR[numAudible++] = bandRight[j].data();
            }
        }

        for (int k = 0; k < count; ++k)
        {
            float wetL = 0.0f, wetR = 0.0f;

            for (int j = 0; j < numAudible; ++j)
            {
                wetL += audibleL[j][k];
                wetR += audibleR[j][k];
            }

            left[k] = wetShare * wetL + dryShare * dryL[k];
            right[k] = wetShare * wetR + dryShare * dryR[k];
        }

        std::fill (driveGain.begin(), driveGain.begin() + count, dbToGain (driveSmoother.getTargetValue()));
        const float push = pushSmoother.getTargetValue();
        std::fill (pushGain.begin(), pushGain.begin() + count, push);
        pushIsUnity = push == 1.0f;
    }
    else
    {
        for (int k = 0; k < count; ++k)
        {
            float wetL = 0.0f, wetR = 0.0f;

            for (int j = 0; j < 3; ++j)
            {
                if (audible[j])
                {
                    wetL += bandLeft[j][(size_t) k];
                    wetR += bandRight[j][(size_t) k];
                }
            }

            const float e = mixSmoother.getNextValue();
            left[k] = e * wetL + (1.0f - e) * dryL[k];
            right[k] = e * wetR + (1.0f - e) * dryR[k];

            // The drive in dB only changes while the smoother ramps or the band
            // reduction moves it, so the gain is recomputed only then.
            const float d = driveSmoother.getNextValue() + std::min (-minGrDb[(size_t) k], 12.0f) * driveGrFraction;

            if (k == 0 || d != lastDriveDb)
            {
                lastDriveDb = d;
                lastDriveGain = dbToGain (d);
            }

            driveGain[(size_t) k] = lastDriveGain;
            pushGain[(size_t) k] = pushSmoother.getNextValue();
            pushIsUnity = pushIsUnity && pushGain[(size_t) k] == 1.0f;
        }
    }

    clock.mark (stageOther);

    // 8. Colour pass at the oversampled rate. Without drive, soft clip or
    // push it would multiply every sample by 1, so it is skipped.
    if (colourSettings.colourActive || colourSettings.softClipOn || !pushIsUnity)
    {
        if (colourSettings.colourActive)
        {
            float lastGain = 0.0f, lastRoot = 0.0f, lastAmount = 0.0f;

            for (int k = 0; k < count; ++k)
            {
                const float g = driveGain[(size_t) k];

                if (k == 0 || g != lastGain)
                {
                    lastGain = g;
                    lastRoot = std::sqrt (g);
                    lastAmount = colourSettings.character == 0 ? 0.0f : ColourState::tapeAmountFor (g);
                }

                driveRoot[(size_t) k] = lastRoot;
                tapeAmount[(size_t) k] = lastAmount;
            }
        }

        const int factor = activeOversampler != nullptr ? osFactor : 1;

        auto runColour = [&] (float* const* channels)
        {
            for (int c = 0; c < 2; ++c)
            {
                float* data = channels[c];

                for (int b = 0; b < count; ++b)
                {
                    const float g = driveGain[(size_t) b];
                    const float root = driveRoot[(size_t) b];
                    const float amount = tapeAmount[(size_t) b];
                    const float push = pushGain[(size_t) b];

                    for (int f = 0; f < factor; ++f, ++data)
                        *data = colour.process (c, *data, g, root, amount, push, colourSettings);
                }
            }
        };

        float* channels[2] = { left, right };

        if (activeOversampler != nullptr)
        {
            juce::dsp::AudioBlock<float> block (channels, 2, (size_t) count);
            auto up = activeOversampler->processSamplesUp (block);
            float* upChannels[2] = { up.getChannelPointer (0), up.getChannelPointer (1) };
            runColour (upChannels);
            activeOversampler->processSamplesDown (block);
        }
        else
        {
            runColour (channels);
        }
    }
    else if (activeOversampler != nullptr)
    {
        float* channels[2] = { left, right };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) count);
        activeOversampler->processSamplesUp (block);
        activeOversampler->processSamplesDown (block);
    }

    clock.mark (stageColour);

    // 9. Second pass at the base rate: the output limiter, then the trim.
    const float limiterGrMin = outputLimiter.processBlock (left, right, count, ceilingGain, limiterOn);

    clock.mark (stageLimiter);

    if (outputGainSmoother.isSmoothing() || outputGainSmoother.getTargetValue() != 1.0f)
    {
        for (int k = 0; k < count; ++k)
        {
            const float o = outputGainSmoother.getNextValue();
            left[k] *= o;
            right[k] *= o;
        }
    }

    clock.mark (stageOther);

    LoudnessMeter::processBlocks (inputMeter, rawInL.data(), rawInR.data(), outputMeter, left, right, count);

    clock.mark (stageMeters);

    // The dry path: the raw input delayed by the oversampler latency, matched
    // in loudness when asked, and held under the ceiling by the dry limiter
    // while the match gain boosts it. The limiter runs over stretches of the
    // chunk in which its on/off state stays the same.
    for (int k = 0; k < count; ++k)
    {
        dryL[k] = dryDelayL.process (rawInL[(size_t) k]);
        dryR[k] = dryDelayR.process (rawInR[(size_t) k]);
    }

    if (matchOn)
    {
        const bool ramping = matchSmoother.isSmoothing();
        const float restingGain = dbToGain (matchSmoother.getTargetValue());
        int runStart = 0;
        bool runOn = false;

        for (int k = 0; k < count; ++k)
        {
            const float a = ramping ? dbToGain (matchSmoother.getNextValue()) : restingGain;
            dryL[k] *= a;
            dryR[k] *= a;
            const bool on = a > 1.0001f;

            if (k == 0)
            {
                runOn = on;
            }
            else if (on != runOn)
            {
                dryLimiter.processBlock (dryL + runStart, dryR + runStart, k - runStart, ceilingGain, runOn);
                runStart = k;
                runOn = on;
            }
        }

        dryLimiter.processBlock (dryL + runStart, dryR + runStart, count - runStart, ceilingGain, runOn);
    }
    else
    {
        dryLimiter.processBlock (dryL, dryR, count, ceilingGain, false);
    }

    for (int k = 0; k < count; ++k)
    {
        const float c = bypassSmoother.getNextValue();

        if (c > 0.0f)
        {
            left[k] = left[k] * (1.0f - c) + dryL[k] * c;
            right[k] = right[k] * (1.0f - c) + dryR[k] * c;
        }

        outputRing.push ((left[k] + right[k]) * 0.5f);
        outPeak[0] = std::max (outPeak[0], std::abs (left[k]));
        outPeak[1] = std::max (outPeak[1], std::abs (right[k]));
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
    grLow.store (0.0f - bandGrMin[0]);
    grMid.store (0.0f - bandGrMin[1]);
    grHigh.store (0.0f - bandGrMin[2]);
    grLimiter.store (0.0f - limiterGrMin);
    inLoudness.store (inputMeter.loudness);
    outLoudness.store (outputMeter.loudness);
    gainMatchDb.store (matchTargetDb);

    clock.mark (stageOther);
}
