#pragma once

/** One band's compressor settings, in the parameters' own units. */
struct BandParams
{
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float kneeDb = 0.0f;
    float makeupDb = 0.0f;
    int mode = 0;  // 0 CLEAN, 1 OPTO, 2 PUNCH, 3 GLUE
    int focus = 0; // 0 ALL, 1 MID, 2 SIDE
    bool solo = false;
    bool bypassed = false;
};

/** Everything the engine reads from the parameters, taken once per block:
    values in the parameters' own units, choices as their index, switches as
    on or off. */
struct EngineParams
{
    BandParams bands[3]; // low, mid, high

    bool threeBands = true;
    float splitLowHz = 160.0f;
    float splitHighHz = 2800.0f;
    bool midSide = false;
    float sidechainHz = 20.0f;
    float inputGainDb = 0.0f;

    float driveDb = 0.0f;
    int character = 0; // 0 WARM, 1 TAPE
    float driveOnReductionPercent = 0.0f;
    bool limiterOn = true;
    float pushDb = 0.0f;
    float ceilingDb = -0.1f;
    float limiterReleaseMs = 80.0f;
    bool softClip = false;
    float mixPercent = 100.0f;
    float outputGainDb = 0.0f;
    int oversampling = 0; // 0 off, 1 = 2x, 2 = 4x
    bool bypass = false;
    bool match = true;
};
