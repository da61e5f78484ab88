#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Sums the audible bands, blends them with the phase-aligned dry pair by the
    dry/wet mix, and works out the drive and push gains of every sample for
    the colour stage. Mix, drive (in dB) and push glide over 50 ms; the drive
    grows with the deepest band reduction by the drive-on-reduction share (up
    to 12 dB of reduction counted). */
class MixDrivePush
{
public:
    /** Sizes the per-sample gains and sets the glide times. */
    void prepare (double sampleRate, int maxBlockSize);

    /** Puts the glides at rest on these values (mix as a fraction, drive in dB, push linear). */
    void startAt (float mix, float driveDb, float push) noexcept;

    void setTargets (float mix, float driveDb, float push) noexcept;

    /** Whether the drive is still gliding (the colour stage stays active then). */
    bool isDriveGliding() const noexcept { return drive.isSmoothing(); }

    /** Stereo pairs of the three bands (null when not audible) and the dry pair in;
        the blend out to left and right. minGrDb holds the deepest band reduction
        of each sample (dB, at most 0); driveOnReduction is the share (0..1). */
    void process (const float* const* audibleBands, int numAudible, const float* dry, const float* minGrDb,
                  float driveOnReduction, float* left, float* right, int count) noexcept;

    /** The linear drive and push of each sample of the last block. */
    const float* getDriveGains() const noexcept { return driveGain.data(); }
    const float* getPushGains() const noexcept { return pushGain.data(); }

    /** Whether every push gain of the last block was exactly 1. */
    bool isPushUnity() const noexcept { return pushIsUnity; }

private:
    juce::SmoothedValue<float> mix, drive, push;
    std::vector<float> driveGain, pushGain;
    bool pushIsUnity = true;
};
