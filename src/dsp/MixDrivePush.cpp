/*
 * Turns interleaved band pairs and a dry pair into a blended left and right block, and fills
 * per-sample drive and push gains for the caller to fetch afterwards. prepare must come first, as
 * it sizes the gain buffers; startAt jumps the three glides to their values, while setTargets lets
 * them move there. process takes a constant-value path when nothing moves and a per-sample path
 * otherwise, and both leave driveGain, pushGain and pushIsUnity describing that block.
 */
#include "dsp/MixDrivePush.h"

#include "dsp/ExactMath.h"

#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>

namespace
{
inline float dbToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

void MixDrivePush::prepare (double sampleRate, int maxBlockSize)
{
    mix.reset (sampleRate, 0.05);
    drive.reset (sampleRate, 0.05);
    push.reset (sampleRate, 0.05);
    // process writes one entry per sample here, so a block may hold at most maxBlockSize samples.
    driveGain.assign ((size_t) maxBlockSize, 1.0f);
    exactmath::variant(); // worked out here rather than on the audio thread
    pushGain.assign ((size_t) maxBlockSize, 1.0f);
}

void MixDrivePush::startAt (float newMix, float driveDb, float newPush) noexcept
{
    mix.setCurrentAndTargetValue (newMix);
    drive.setCurrentAndTargetValue (driveDb);
    push.setCurrentAndTargetValue (newPush);
}

void MixDrivePush::setTargets (float newMix, float driveDb, float newPush) noexcept
{
    mix.setTargetValue (newMix);
    drive.setTargetValue (driveDb);
    push.setTargetValue (newPush);
}

void MixDrivePush::process (const float* const* bands, int numAudible, const float* dry, const float* minGrDb,
                            float driveOnReduction, float* left, float* right, int count) noexcept
{
    pushIsUnity = true;

    // A nonzero driveOnReduction takes the per-sample path even with all glides at rest, since the
    // drive then follows minGrDb.
    if (!mix.isSmoothing() && !drive.isSmoothing() && !push.isSmoothing() && driveOnReduction == 0.0f)
    {
        // Everything at rest: a resting glide returns its target, and without
        // the drive-on-reduction share the drive is the glide's value plus 0.
        const float e = mix.getTargetValue();
        const simd::F4 wetShare = simd::set1 (e), dryShare = simd::set1 (1.0f - e);
        int k = 0;

        // Four stereo pairs at a time.
        for (; k + 4 <= count; k += 4)
        {
            simd::F4 wet0 = simd::zero(), wet1 = simd::zero();

            for (int j = 0; j < numAudible; ++j)
            {
                wet0 = wet0 + simd::load (bands[j] + 2 * k);
                wet1 = wet1 + simd::load (bands[j] + 2 * k + 4);
            }

            const simd::F4 out0 = wetShare * wet0 + dryShare * simd::load (dry + 2 * k);
            const simd::F4 out1 = wetShare * wet1 + dryShare * simd::load (dry + 2 * k + 4);
            // out0 holds L0 R0 L1 R1 and out1 holds L2 R2 L3 R3, so the even lanes are the four
            // left samples and the odd lanes the right ones.
            simd::store (left + k, simd::evens (out0, out1));
            simd::store (right + k, simd::odds (out0, out1));
        }

        for (; k < count; ++k)
        {
            float wetL = 0.0f, wetR = 0.0f;

            for (int j = 0; j < numAudible; ++j)
            {
                wetL += bands[j][2 * k];
                wetR += bands[j][2 * k + 1];
            }

            left[k] = e * wetL + (1.0f - e) * dry[2 * k];
            right[k] = e * wetR + (1.0f - e) * dry[2 * k + 1];
        }

        std::fill (driveGain.begin(), driveGain.begin() + count, dbToGain (drive.getTargetValue()));
        const float p = push.getTargetValue();
        std::fill (pushGain.begin(), pushGain.begin() + count, p);
        pushIsUnity = p == 1.0f;
        return;
    }

    // The drive in dB of every sample first, then their gains. Local copies
    // of the glides step in registers (the stores could otherwise alias
    // their values).
    float* drives = driveGain.data();
    float* pushes = pushGain.data();
    auto mixGlide = mix, driveGlide = drive, pushGlide = push;

    for (int k = 0; k < count; ++k)
    {
        float wetL = 0.0f, wetR = 0.0f;

        for (int j = 0; j < numAudible; ++j)
        {
            wetL += bands[j][2 * k];
            wetR += bands[j][2 * k + 1];
        }

        const float e = mixGlide.getNextValue();
        left[k] = e * wetL + (1.0f - e) * dry[2 * k];
        right[k] = e * wetR + (1.0f - e) * dry[2 * k + 1];

        // Negating minGrDb gives the size of the reduction: with -20 dB and a share of 0.5, 20 is
        // capped to 12 and 6 dB is added to the drive.
        drives[k] = driveGlide.getNextValue() + std::min (-minGrDb[k], 12.0f) * driveOnReduction;
        pushes[k] = pushGlide.getNextValue();
        pushIsUnity = pushIsUnity && pushes[k] == 1.0f;
    }

    // Hand the advanced glides back, or the next block would repeat this one's ramp from its
    // start.
    mix = mixGlide;
    drive = driveGlide;
    push = pushGlide;
    // Up to here driveGain holds dB; the conversion to linear gains happens in place.
    exactmath::dbToGains (drives, drives, count);
}
