// Engine speed: for every factory preset, how many seconds of 48 kHz stereo
// programme-like audio one thread processes per second of CPU (block 512),
// and how that CPU time divides between the stages of the chain.
//
// Usage: engine_bench [seconds of audio per run, default 10] [runs, default 3] [preset index, default all]

#include "core/FactoryPresets.h"
#include "core/ParameterValues.h"
#include "dsp/Engine.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

namespace
{
// Sends one synthetic stereo signal through a newly prepared engine for each chosen preset and
// times the calling thread. main makes the input once, so presets are compared on identical
// samples. runPreset first makes an untimed pass, then keeps the fastest of the timed ones, and
// last makes a separate pass with the stage profile attached. The cost of profiling therefore
// stays out of the real-time factor, and the stage shares relate to that last pass alone.
constexpr double benchRate = 48000.0;
constexpr int blockSize = 512;

// Counts only the time this thread spends on a core, so waiting and other processes' work are left
// out. runPreset also hands it to the engine's profile as its clock, which keeps stage times and
// totals comparable.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
}

/** Pink-ish stereo noise (partly correlated) with drum-like hits four times a
    second: a decaying low thump plus a noise burst. Roughly -16 dBFS RMS with
    peaks near full scale, so every compressor and the limiter have work. */
void makeProgramme (std::vector<float>& left, std::vector<float>& right, int numSamples)
{
    left.assign ((size_t) numSamples, 0.0f);
    right.assign ((size_t) numSamples, 0.0f);

    // The fixed seed gives the same programme in every invocation of the same length.
    std::mt19937 rng (1234);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    float b[2][7] = {};

    for (int i = 0; i < numSamples; ++i)
    {
        const float common = normal (rng);
        float out[2];

        for (int c = 0; c < 2; ++c)
        {
            // The shared part gives the channels' noise a correlation of 0.49 / (0.49 + 0.09),
            // about 0.84.
            const float white = 0.7f * common + 0.3f * normal (rng);
            auto* s = b[c];
            s[0] = 0.99886f * s[0] + white * 0.0555179f;
            s[1] = 0.99332f * s[1] + white * 0.0750759f;
            s[2] = 0.96900f * s[2] + white * 0.1538520f;
            s[3] = 0.86650f * s[3] + white * 0.3104856f;
            s[4] = 0.55000f * s[4] + white * 0.5329522f;
            s[5] = -0.7616f * s[5] - white * 0.0168980f;
            out[c] = (s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + white * 0.5362f) * 0.035f;
            // Set after the sum has used it, so this term always adds the previous sample's noise.
            s[6] = white * 0.115926f;
        }

        // 12000 samples are 0.25 s at 48 kHz, hence four hits a second.
        const int beat = i % 12000;
        const float t = (float) beat / (float) benchRate;
        const float kick = 0.55f * std::exp (-t * 18.0f) * std::sin (2.0f * 3.14159265f * 55.0f * t * (1.0f + 2.0f * std::exp (-t * 40.0f)));
        // Only odd-numbered hits get the burst, so it comes twice a second; both channels share
        // its noise, the right one at 0.8 of the level.
        const float snap = (i / 12000) % 2 == 1 ? 0.35f * std::exp (-t * 60.0f) * normal (rng) : 0.0f;

        left[(size_t) i] = out[0] + kick + snap;
        right[(size_t) i] = out[1] + kick + 0.8f * snap;
    }
}

/** The engine's settings of a factory preset. */
EngineParams presetParams (int preset)
{
    ParameterValues values;
    values.applyFactoryPreset (preset);
    return values.engineParams();
}

// stageSeconds and totalSeconds belong to the same profiled pass and may be divided by each other;
// realTimeFactor comes from the unprofiled passes.
struct Result
{
    double realTimeFactor = 0.0;
    double stageSeconds[Engine::StageProfile::numStages] = {};
    double totalSeconds = 0.0;
};

// Both inputs must have the same length and hold at least one block, otherwise a pass processes
// nothing. main ensures this with a minimum of one second.
Result runPreset (int preset, const std::vector<float>& inL, const std::vector<float>& inR, int runs)
{
    Engine engine;
    const auto params = presetParams (preset);
    engine.prepare ({ benchRate, (juce::uint32) blockSize, 2 }, params);

    juce::AudioBuffer<float> buffer (2, blockSize);
    const int numSamples = (int) inL.size();

    auto pass = [&]
    {
        // Only whole blocks are processed, and a shorter remainder at the end is skipped. Each
        // block is copied first because the engine works on the buffer it is given, and the input
        // must stay intact for the next pass.
        for (int pos = 0; pos + blockSize <= numSamples; pos += blockSize)
        {
            buffer.copyFrom (0, 0, inL.data() + pos, blockSize);
            buffer.copyFrom (1, 0, inR.data() + pos, blockSize);
            engine.process (juce::dsp::AudioBlock<float> (buffer), params);
        }
    };

    pass(); // warm up: settle the detectors, the meters and the caches

    Result result;
    double best = 1.0e30;

    for (int r = 0; r < runs; ++r)
    {
        const double start = threadCpuSeconds();
        pass();
        // Disturbance from the rest of the machine only adds time, so the smallest value is
        // closest to the engine's own cost.
        best = std::min (best, threadCpuSeconds() - start);
    }

    // The integer division counts just the samples that were processed: 480000 samples make 937
    // blocks, or 479744 samples, about 9.995 s.
    const double audioSeconds = (double) (numSamples / blockSize * blockSize) / benchRate;
    result.realTimeFactor = audioSeconds / best;

    // One more pass with the stage profile attached, for the shares.
    Engine::StageProfile profile;
    profile.now = threadCpuSeconds;
    engine.stageProfile = &profile;
    const double start = threadCpuSeconds();
    pass();
    result.totalSeconds = threadCpuSeconds() - start;
    // profile is destroyed before engine, so the engine must not keep its address.
    engine.stageProfile = nullptr;

    for (int s = 0; s < Engine::StageProfile::numStages; ++s)
        result.stageSeconds[s] = profile.seconds[s];

    return result;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const double seconds = argc > 1 ? std::max (1.0, std::atof (argv[1])) : 10.0;
    const int runs = argc > 2 ? std::max (1, std::atoi (argv[2])) : 3;
    const int only = argc > 3 ? std::atoi (argv[3]) : -1;

    std::vector<float> inL, inR;
    makeProgramme (inL, inR, (int) (seconds * benchRate));

    std::printf ("QUELARA engine: 48 kHz stereo, block %d, %.0f s of programme per run, best of %d runs\n",
                 blockSize, seconds, runs);
    std::printf ("real-time factor = seconds of audio per CPU second on one thread; stage shares in %% of CPU\n\n");
    std::printf ("%-3s %-20s %-3s %9s |", "#", "preset", "os", "x realtime");

    for (const auto* name : Engine::StageProfile::names)
        std::printf (" %9s", name);

    std::printf ("\n");

    double worst = 1.0e30;
    int worstIndex = 0;

    for (int i = 0; i < numFactoryPresets; ++i)
    {
        if (only >= 0 && i != only)
            continue;

        const auto result = runPreset (i, inL, inR, runs);
        const auto& preset = factoryPresets()[(size_t) i];
        // A preset that does not list "os" is shown as 1x.
        int os = 0;

        for (const auto& v : preset.values)
            if (juce::String (v.id) == "os")
                os = (int) v.value;

        std::printf ("%-3d %-20s %-3s %9.1f  |", i, preset.name, os == 0 ? "1x" : (os == 1 ? "2x" : "4x"),
                     result.realTimeFactor);

        double staged = 0.0;

        for (int s = 0; s < Engine::StageProfile::numStages; ++s)
        {
            staged += result.stageSeconds[s];
            std::printf (" %8.1f%%", 100.0 * result.stageSeconds[s] / result.totalSeconds);
        }

        // What the stages do not account for is the work between them, the loop's copying and the
        // profiling itself.
        std::printf ("  (untimed %.1f%%)\n", 100.0 * (result.totalSeconds - staged) / result.totalSeconds);

        if (result.realTimeFactor < worst)
        {
            worst = result.realTimeFactor;
            worstIndex = i;
        }

        std::fflush (stdout);
    }

    std::printf ("\nslowest preset: %s at %.1fx real time\n", factoryPresets()[(size_t) worstIndex].name, worst);
    return 0;
}
