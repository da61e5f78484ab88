#pragma once

#include "dsp/LoudnessMeter.h"
#include "dsp/Meters.h"

/** The measurements published for a display: the peaks of the input (after
    input gain) and of the final output, the short-term loudness of the raw
    input and of the output (after the trim, before the bypass blend), the two
    analysis rings, and at the end of each chunk the values of Meters. */
class Metering
{
public:
    /** Sets both loudness meters up for a rate (clearing them) and publishes the rate. */
    void prepare (double sampleRate) noexcept;

    /** Clears the loudness meters. The published values stay. */
    void reset() noexcept;

    /** Starts a chunk: its peaks start at 0. */
    void beginChunk() noexcept;

    /** The input after input gain: its ring and peaks. */
    void input (const float* left, const float* right, int count) noexcept;

    /** The raw input and the trimmed output into the loudness meters. */
    void loudness (const float* rawLeft, const float* rawRight, const float* left, const float* right, int count) noexcept;

    /** The final output: its ring and peaks. */
    void output (const float* left, const float* right, int count) noexcept;

    float getInputLoudness() const noexcept { return inputMeter.loudness; }
    float getOutputLoudness() const noexcept { return outputMeter.loudness; }

    /** Publishes the chunk's values; reductions in dB (at most 0), published as positive numbers. */
    void publish (float lowGrDb, float midGrDb, float highGrDb, float limiterGrDb, float gainMatchDb) noexcept;

    const Meters& getMeters() const noexcept { return meters; }
    Meters& getMeters() noexcept { return meters; }

private:
    LoudnessMeter inputMeter, outputMeter;
    float inPeak[2] = {}, outPeak[2] = {};
    Meters meters;
};
