#pragma once

#include "dsp/BandCompressor.h"
#include "dsp/ColourStage.h"
#include "dsp/Crossover.h"
#include "dsp/DryPath.h"
#include "dsp/EngineParams.h"
#include "dsp/GainStage.h"
#include "dsp/Metering.h"
#include "dsp/MixDrivePush.h"
#include "dsp/OutputLimiter.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** The whole signal chain of QUELARA on a stereo (or mono) signal, as a chain
    of stages: input gain, crossover, band compressors, mix/drive/push, colour
    with its oversampler, output limiter with the trim, dry path with its
    limiter and the bypass blend, and metering.

    A block is processed in chunks of at most the prepared block size (512 for
    mono, whose one channel feeds both sides of the chain and gets their mean
    back). Everything is allocated in prepare; process allocates nothing,
    takes no lock and waits for nothing. */
class Engine
{
public:
    /** Allocates everything for the rate and the largest block, takes the
        settings as the starting point (glides at rest, the oversampling
        selected) and clears every signal state. The published values keep
        their last values. */
    void prepare (const juce::dsp::ProcessSpec& spec, const EngineParams& params);

    /** Clears every signal state (filters, detectors, limiters, colour,
        meters, delays, oversamplers). Glides, settings and the published
        values stay. */
    void reset() noexcept;

    /** Processes a block in place with the given settings (taken at the start
        of every chunk). Channels after the second are cleared. A non-finite
        input or output silences the block and resets the engine. Without a
        prepare the block passes untouched. */
    void process (const juce::dsp::AudioBlock<float>& block, const EngineParams& params) noexcept;

    /** The delay of the output against the input, in samples: the
        oversampler's latency plus the limiter's look-ahead + 15. */
    int latency() const noexcept { return colour.getLatency() + outputLimiter.getLatency(); }

    /** The values published for a display. */
    const Meters& getMeters() const noexcept { return metering.getMeters(); }
    Meters& getMeters() noexcept { return metering.getMeters(); }

    bool isPrepared() const noexcept { return !rawL.empty(); }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The largest chunk: the prepared block size, at least 32. */
    int getMaxBlockSize() const noexcept { return maxBlockSize; }

    // The stages, for inspection.
    const Crossover& getCrossover() const noexcept { return crossover; }
    const BandCompressor& getBandCompressor (int band) const noexcept { return compressors[band]; }
    const ColourStage& getColourStage() const noexcept { return colour; }
    const OutputLimiter& getOutputLimiter() const noexcept { return outputLimiter; }
    const DryPath& getDryPath() const noexcept { return dryPath; }

    /** CPU time per stage, accumulated while a profile is attached
        (benchmarks only; null in normal use, costing one branch per stage and
        chunk). */
    struct StageProfile
    {
        static constexpr int numStages = 6;
        static constexpr const char* names[numStages]{ "crossover", "bands", "colour", "limiter", "meters", "other" };
        double seconds[numStages] = {};
        double (*now)() = nullptr; // the clock to read, in seconds
    };

    StageProfile* stageProfile = nullptr;

private:
    double sampleRate = 48000.0;
    int maxBlockSize = 512;

    GainStage inputGain;
    Crossover crossover;
    BandCompressor compressors[3];
    MixDrivePush mixDrivePush;
    ColourStage colour;
    OutputLimiter outputLimiter;
    DryPath dryPath;
    Metering metering;

    // Per-chunk buffers: the raw input, the band and dry pairs (left and
    // right interleaved) and the deepest band reduction of each sample.
    std::vector<float> rawL, rawR, bandPairs[3], dryPairs, minGrDb;
    float monoScratch[512] = {};

    void processChunk (float* left, float* right, int count, const EngineParams& params) noexcept;
};
