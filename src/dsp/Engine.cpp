/*
 * Drives the whole chain: a block is checked for non-finite samples, cut into chunks that fit the
 * prepared buffers, and checked again at the end. Each chunk first hands its settings to the
 * stages as targets, then flows through gain, crossover, compressors, mix, colour and limiter in
 * place in the left and right buffers. A copy of the raw input is kept for the loudness comparison
 * and the dry path. The loudness measured in one chunk steers the dry gain of the next, so the
 * order of the metering calls matters.
 */
#include "dsp/Engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // The mask drops the sign, so -infinity (0xff800000) becomes 0x7f800000 and is caught, while
    // the largest finite value, 0x7f7fffff, passes. Results are gathered without an early exit,
    // which keeps the loop free of branches.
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
    // A profile without a clock function counts as no profile, so mark needs only one null test.
    explicit StageClock (Engine::StageProfile* p) noexcept
        : profile (p != nullptr && p->now != nullptr ? p : nullptr)
    {
        if (profile != nullptr)
            last = profile->now();
    }

    // Charges all the time since the previous mark to the given stage. A stage may be marked more
    // than once per chunk, as stageOther is, and its times add up.
    void mark (int stage) noexcept
    {
        if (profile == nullptr)
            return;

        const double now = profile->now();
        profile->seconds[stage] += now - last;
        last = now;
    }

    Engine::StageProfile* profile;
    double last = 0.0;
};

// These values index StageProfile::seconds and must stay in the order of StageProfile::names, with
// numStages as their count.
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
void Engine::prepare (const juce::dsp::ProcessSpec& spec, const EngineParams& params)
{
    sampleRate = spec.sampleRate;
    // A host block of 16 still gives buffers of 32. Every per-chunk buffer below is sized from
    // this value, and process never passes a longer chunk.
    maxBlockSize = (int) spec.maximumBlockSize > 32 ? (int) spec.maximumBlockSize : 32;
    const auto size = (size_t) maxBlockSize;

    metering.prepare (sampleRate);
    inputGain.prepare (sampleRate, 0.05);
    crossover.prepare (sampleRate);

    for (auto& c : compressors)
        c.prepare (sampleRate);

    mixDrivePush.prepare (sampleRate, maxBlockSize);
    colour.prepare (sampleRate, maxBlockSize);
    outputLimiter.prepare (sampleRate, maxBlockSize);
    dryPath.prepare (sampleRate, maxBlockSize);

    // A filled rawL is also what isPrepared tests.
    rawL.assign (size, 0.0f);
    rawR.assign (size, 0.0f);
    minGrDb.assign (size, 0.0f);
    dryPairs.assign (2 * size, 0.0f);

    for (auto& pairs : bandPairs)
        pairs.assign (2 * size, 0.0f);

    // The glides start at rest on the settings.
    crossover.startAt (params.splitLowHz, params.splitHighHz);
    inputGain.startAt (dbToGain (params.inputGainDb));
    mixDrivePush.startAt (params.mixPercent * 0.01f, params.driveDb, dbToGain (params.pushDb));
    outputLimiter.startTrimAt (dbToGain (params.outputGainDb));
    dryPath.startBypassAt (params.bypass);

    // The latency depends on the oversampling choice, so the choice must be made before the dry
    // delay is set from it. The reset that follows clears signal states but leaves the glides
    // where they were just placed.
    colour.select (params.oversampling);
    dryPath.setDelay (colour.getLatency());
    reset();
}

void Engine::reset() noexcept
{
    crossover.reset();

    for (auto& c : compressors)
        c.reset();

    colour.reset();
    outputLimiter.reset();
    dryPath.reset();
    metering.reset();
}

//==============================================================================
void Engine::process (const juce::dsp::AudioBlock<float>& block, const EngineParams& params) noexcept
{
    // Flushes denormals to zero for the duration of the call, since decaying filter tails would
    // otherwise slow the processor down.
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = (int) block.getNumChannels();
    const int numSamples = (int) block.getNumSamples();

    for (int ch = 2; ch < numChannels; ++ch)
        block.getSingleChannelBlock ((size_t) ch).clear();

    if (numChannels == 0 || numSamples == 0 || !isPrepared())
        return;

    float* left = block.getChannelPointer (0);
    float* right = numChannels >= 2 ? block.getChannelPointer (1) : nullptr;

    // A non-finite input would poison every recursive state (and the meters
    // and rings) before the output scan below could see it, and could leave
    // this block's output finite while the next one is lost: silence the
    // block and start clean instead.
    if (containsNonFinite (left, numSamples) || (right != nullptr && containsNonFinite (right, numSamples)))
    {
        block.clear();
        reset();
        return;
    }

    // With a prepared size of 512, a block of 1200 samples runs as chunks of 512, 512 and 176.
    for (int position = 0; position < numSamples;)
    {
        int length = std::min (maxBlockSize, numSamples - position);

        if (right == nullptr)
        {
            // monoScratch holds 512 samples, so a mono chunk is capped there even when the
            // prepared size is larger. The copy is taken before processChunk overwrites the
            // channel in place.
            length = std::min (length, 512);
            float* l = left + position;
            std::copy (l, l + length, monoScratch);
            processChunk (l, monoScratch, length, params);

            for (int i = 0; i < length; ++i)
                l[i] = 0.5f * (l[i] + monoScratch[i]);
        }
        else
        {
            processChunk (left + position, right + position, length, params);
        }

        position += length;
    }

    // Finite input can still overflow inside the chain. The whole block is silenced, and the reset
    // keeps the bad values from circulating in the filters into the next block.
    if (containsNonFinite (left, numSamples) || (right != nullptr && containsNonFinite (right, numSamples)))
    {
        block.clear();
        reset();
    }
}

void Engine::processChunk (float* left, float* right, int count, const EngineParams& p) noexcept
{
    // The clock starts here, so the settings work below is charged to the crossover stage.
    StageClock clock (stageProfile);

    // A change of oversampling resets both limiters.
    if (p.oversampling != colour.getChoice())
    {
        // Selecting comes first because getLatency then reports the new choice. The dry delay has
        // to follow it, or the bypass crossfade would blend two misaligned signals.
        colour.select (p.oversampling);
        dryPath.setDelay (colour.getLatency());
        outputLimiter.reset();
        dryPath.resetLimiter();
    }

    // Settings for the chunk.
    const bool threeBands = p.threeBands;
    // With two bands the middle one is out of use, while the low and high bands remain.
    const bool bandInUse[3] = { true, threeBands, true };
    bool anySolo = false;
    float makeupGain[3];

    for (int j = 0; j < 3; ++j)
    {
        const auto& b = p.bands[j];
        compressors[j].refresh (b.thresholdDb, b.ratio, b.attackMs, b.releaseMs, b.kneeDb, b.makeupDb, b.mode, p.sidechainHz);
        makeupGain[j] = dbToGain (b.makeupDb);
        // A solo left on in the unused middle band is ignored. If it counted, the low and high
        // bands would be muted and nothing would be heard.
        anySolo = anySolo || (bandInUse[j] && b.solo);
    }

    crossover.setTargets (threeBands, p.splitLowHz, p.splitHighHz);
    inputGain.setTarget (dbToGain (p.inputGainDb));
    mixDrivePush.setTargets (p.mixPercent * 0.01f, p.driveDb, dbToGain (p.pushDb));
    outputLimiter.setTargets (p.limiterReleaseMs, dbToGain (p.outputGainDb));
    dryPath.setBypass (p.bypass);

    const float driveOnReduction = p.driveOnReductionPercent * 0.01f;
    ColourSettings colourSettings;
    colourSettings.character = p.character;
    // The drive glide is asked after setTargets above, so colour stays active while the drive
    // fades to zero and switches off only once it has arrived. Drive on reduction counts from
    // above 0.5 percent.
    colourSettings.colourActive = p.driveDb > 0.05f || mixDrivePush.isDriveGliding() || driveOnReduction > 0.005f;
    colourSettings.softClipOn = p.softClip;
    const float ceilingGain = dbToGain (p.ceilingDb);
    colourSettings.ceilingGain = ceilingGain;

    // Input gain, the input's taps, and the split into bands and the
    // phase-compensated dry pair.
    metering.beginChunk();
    // The raw copy must precede the input gain, which works in place: the dry path and the
    // loudness match both refer to the signal before any processing.
    std::copy (left, left + count, rawL.begin());
    std::copy (right, right + count, rawR.begin());
    inputGain.process (left, right, count);
    metering.input (left, right, count);
    crossover.process (left, right, count, { bandPairs[0].data(), bandPairs[1].data(), bandPairs[2].data(), dryPairs.data() });

    clock.mark (stageCrossover);

    // The band compressors. A band that is in use and not bypassed is
    // processed whether or not it is heard, so its detector keeps running.
    float bandGrMin[3] = { 0.0f, 0.0f, 0.0f };
    // The bands share this buffer, so it starts each chunk at 0 dB, meaning no reduction. It stays
    // there when every band in use is bypassed.
    std::fill (minGrDb.begin(), minGrDb.begin() + count, 0.0f);

    // A skipped band keeps a bandGrMin of 0 for the meters, and its pairs pass on without
    // compression or makeup gain.
    for (int j = 0; j < 3; ++j)
        if (bandInUse[j] && !p.bands[j].bypassed)
            bandGrMin[j] = compressors[j].process (bandPairs[j].data(), count, p.bands[j].focus, p.midSide, makeupGain[j], minGrDb.data());

    clock.mark (stageBands);

    // The audible bands, the mix with the dry pair, drive and push.
    const float* audible[3] = {};
    int numAudible = 0;

    // Packs the heard bands to the front: two bands without solo give low and high with a count of
    // 2, and a solo on the middle of three gives just that one. The count is never 0, because
    // anySolo is set only by a band that passes this test.
    for (int j = 0; j < 3; ++j)
        if (bandInUse[j] && (!anySolo || p.bands[j].solo))
            audible[numAudible++] = bandPairs[j].data();

    // Must run before the colour stage, which reads the drive and push gains worked out here.
    mixDrivePush.process (audible, numAudible, dryPairs.data(), minGrDb.data(), driveOnReduction, left, right, count);

    clock.mark (stageOther);

    colour.process (left, right, count, mixDrivePush.getDriveGains(), mixDrivePush.getPushGains(),
                    mixDrivePush.isPushUnity(), colourSettings);

    clock.mark (stageColour);

    const float limiterGrMin = outputLimiter.process (left, right, count, ceilingGain, p.limiterOn);

    clock.mark (stageLimiter);

    // Measured before the bypass blend, so the match compares the raw input with the wet signal
    // even while bypassed. After the blend it would measure its own dry gain and chase itself.
    metering.loudness (rawL.data(), rawR.data(), left, right, count);

    clock.mark (stageMeters);

    dryPath.process (left, right, rawL.data(), rawR.data(), count, p.match, ceilingGain);
    // Unlike the loudness, the output taps see the blended signal, which is what leaves the
    // engine.
    metering.output (left, right, count);

    // The match follows the loudness after the chunk.
    dryPath.updateMatch (metering.getInputLoudness(), metering.getOutputLoudness());
    metering.publish (bandGrMin[0], bandGrMin[1], bandGrMin[2], limiterGrMin, dryPath.getMatchTargetDb());

    clock.mark (stageOther);
}
