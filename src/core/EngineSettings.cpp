/*
 * Turns a flat array of parameter values into the struct of settings the engine works with: first
 * the three bands, all by one pattern, then the settings outside the bands. Values are copied
 * without clamping and the pointer is not checked, so the array must hold a value at every index
 * used here.
 */
#include "core/EngineSettings.h"

#include "core/ParameterIds.h"

EngineParams makeEngineParams (const float* v) noexcept
{
    using namespace QuP;
    EngineParams p;

    for (int band = 0; band < 3; ++band)
    {
        auto& b = p.bands[band];
        b.thresholdDb = v[bandIndex (band, thrSuffix)];
        b.ratio = v[bandIndex (band, ratioSuffix)];
        b.attackMs = v[bandIndex (band, attSuffix)];
        b.releaseMs = v[bandIndex (band, relSuffix)];
        b.kneeDb = v[bandIndex (band, kneeSuffix)];
        b.makeupDb = v[bandIndex (band, makeupSuffix)];
        // The cast drops the fraction, so 1.9 selects choice 1, not 2.
        b.mode = (int) v[bandIndex (band, modeSuffix)];
        b.focus = (int) v[bandIndex (band, focusSuffix)];
        // Exactly 0.5 counts as off.
        b.solo = v[bandIndex (band, soloSuffix)] > 0.5f;
        b.bypassed = v[bandIndex (band, bypSuffix)] > 0.5f;
    }

    p.threeBands = v[bandsIndex] > 0.5f;
    p.splitLowHz = v[x1Index];
    p.splitHighHz = v[x2Index];
    p.midSide = v[stereoIndex] > 0.5f;
    p.sidechainHz = v[scHpfIndex];
    p.inputGainDb = v[inGainIndex];
    p.driveDb = v[driveIndex];
    p.character = (int) v[characterIndex];
    p.driveOnReductionPercent = v[driveGrIndex];
    p.limiterOn = v[limOnIndex] > 0.5f;
    p.pushDb = v[pushIndex];
    p.ceilingDb = v[ceilingIndex];
    p.limiterReleaseMs = v[limRelIndex];
    p.softClip = v[softClipIndex] > 0.5f;
    p.mixPercent = v[mixIndex];
    p.outputGainDb = v[outGainIndex];
    p.oversampling = (int) v[osIndex];
    p.bypass = v[bypassIndex] > 0.5f;
    p.match = v[matchIndex] > 0.5f;
    return p;
}
