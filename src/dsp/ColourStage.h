#pragma once

#include "dsp/ColourState.h"
#include "dsp/HalfBandOversampler.h"

#include <vector>

/** The colour stage at 1x, 2x or 4x the base rate: drive into the WARM or
    TAPE curve, DC blocking, push and the soft clipper (ColourState), inside
    the chosen oversampler (HalfBandOversampler). The results are those of
    ColourState::process sample by sample; where the target has SSE2 the
    curves run on four samples at a time. */
class ColourStage
{
public:
    /** Builds both oversamplers for blocks of up to maxBlockSize samples and
        sizes the per-sample scratch. Selects no oversampling. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Clears the colour states and both oversamplers. */
    void reset() noexcept;

    /** Switches the oversampling (0 off, 1 = 2x, 2 = 4x): resets the chosen
        oversampler and sets the colour coefficients for the new rate,
        clearing the colour states. Allocates nothing. */
    void select (int choice) noexcept;

    /** The choice last selected (-1 before the first). */
    int getChoice() const noexcept { return choice; }

    int getFactor() const noexcept { return factor; }

    /** The oversampler's latency in base-rate samples (0 when off). */
    int getLatency() const noexcept { return latency; }

    /** Runs count samples of left and right through the stage, with the drive
        and push gain of each base-rate sample (held over the oversampled
        samples). pushIsUnity says that every push gain is exactly 1. */
    void process (float* left, float* right, int count, const float* driveGain, const float* pushGain,
                  bool pushIsUnity, const ColourSettings& settings) noexcept;

private:
    ColourState colour;
    HalfBandOversampler oversampler2x, oversampler4x;
    HalfBandOversampler* active = nullptr;
    bool prepared = false;
    double sampleRate = 48000.0;
    int choice = -1;
    int factor = 1;
    int latency = 0;
    std::vector<float> driveRoot, tapeAmount;
};
