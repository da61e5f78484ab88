// Sample rates, block sizes (varying within a run and beyond the prepared
// size), repeated preparation and release/prepare cycles, with every output
// sample checked: finite, no subnormals, within the ceiling, and no heap
// allocation inside processBlock.

#include "ConformanceSupport.h"

using namespace conf;

namespace
{
/** Random values on every parameter, then the limiter on with a chosen
    ceiling and the bypass off, so that the ceiling holds for every sample. */
void randomise (juce::AudioProcessor& plugin, juce::Random& random, int os, float ceilingDb)
{
    for (auto* p : plugin.getParameters())
        p->setValueNotifyingHost (random.nextFloat());

    setValue (plugin, "limOn", 1.0f);
    setValue (plugin, "bypass", 0.0f);
    setValue (plugin, "ceiling", ceilingDb);
    setValue (plugin, "os", (float) os);
}
} // namespace

TEST (HostLifecycle, EverySampleRateAndBlockSizeGivesCleanOutputUnderTheCeiling)
{
    juce::Random random (1234);
    OutputStats total;
    long allocations = 0;
    int configurations = 0;

    for (double rate : sampleRates)
    {
        auto plugin = createPlugin();
        int index = 0;

        for (int blockSize : blockSizes)
        {
            const int os = (configurations + index) % 3;
            const float ceilingDb = -0.1f - 3.0f * random.nextFloat();
            randomise (*plugin, random, os, ceilingDb);
            const auto before = normalisedValues (*plugin);

            // Prepare again on the same plug-in (every block size after the
            // first), sometimes after a release, as hosts do.
            if (index % 2 == 1)
                plugin->releaseResources();

            prepare (*plugin, rate, blockSize);
            EXPECT_EQ (normalisedValues (*plugin), before) << "prepare changed parameters at " << rate;

            // The prepared size first, then sizes that vary block by block,
            // including blocks larger than the prepared size.
            const std::vector<int> pattern{ blockSize, 1, 7, 64, 512, 4096, blockSize * 3 + 1, 300 };
            const double seconds = blockSize == 1 ? 0.1 : 0.25;
            const auto input = programme (rate, seconds, 1.6f, configurations);

            OutputStats stats;
            long allocs = 0;
            process (*plugin, input, { blockSize }, stats, ceilingLimit (ceilingDb), &allocs);
            process (*plugin, input, pattern, stats, ceilingLimit (ceilingDb), &allocs);

            EXPECT_EQ (stats.nonFinite, 0) << rate << " Hz, block " << blockSize;
            EXPECT_EQ (stats.subnormal, 0) << rate << " Hz, block " << blockSize;
            EXPECT_EQ (stats.overCeiling, 0) << rate << " Hz, block " << blockSize << ", os " << os
                                             << ", ceiling " << ceilingDb << " dB, worst "
                                             << stats.worstOverDb << " dB over";
            EXPECT_EQ (allocs, 0) << rate << " Hz, block " << blockSize;
            EXPECT_GT (stats.maxAbs, 0.01f) << "silent output at " << rate << " Hz, block " << blockSize;

            total.add (stats);
            allocations += allocs;
            ++configurations;
            ++index;
        }
    }

    std::printf ("[conformance] %d rate/block configurations, %ld output samples checked, peak %.4f, "
                 "%ld allocations in processBlock\n",
                 configurations, total.samples, (double) total.maxAbs, allocations);
}

TEST (HostLifecycle, ReleaseAndPrepareCyclesKeepParametersAndOutputClean)
{
    auto plugin = createPlugin();
    juce::Random random (99);
    randomise (*plugin, random, 1, -1.0f);
    const auto values = normalisedValues (*plugin);
    const auto state = stateOf (*plugin);
    OutputStats stats;
    long allocations = 0;
    const int cycles = 24;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const double rate = sampleRates[cycle % 6];
        const int blockSize = blockSizes[(cycle / 2) % 5];

        if (cycle % 3 != 2)
            plugin->releaseResources();

        prepare (*plugin, rate, blockSize);
        const auto input = programme (rate, 0.05, 1.2f, cycle);
        process (*plugin, input, { blockSize, 4096, 33 }, stats, ceilingLimit (-1.0f), &allocations);

        ASSERT_EQ (normalisedValues (*plugin), values) << "cycle " << cycle;
    }

    EXPECT_EQ (stats.nonFinite, 0);
    EXPECT_EQ (stats.subnormal, 0);
    EXPECT_EQ (stats.overCeiling, 0) << "worst " << stats.worstOverDb << " dB over";
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (stateOf (*plugin), state);
    std::printf ("[conformance] %d release/prepare cycles\n", cycles);
}

TEST (HostLifecycle, ProcessingRightAfterConstructionAndAfterDestructionOrderIsSafe)
{
    // A host may ask for state, programs and the editor before preparing, and
    // destroy a prepared processor without releasing it.
    for (int round = 0; round < 3; ++round)
    {
        auto plugin = createPlugin();
        EXPECT_FALSE (stateOf (*plugin).isEmpty());
        EXPECT_EQ (plugin->getCurrentProgram(), 0);
        EXPECT_GT (plugin->getNumPrograms(), 1);

        if (round > 0)
            prepare (*plugin, sampleRates[round], 256);

        if (round > 1)
        {
            OutputStats stats;
            process (*plugin, programme (sampleRates[round], 0.02, 1.0f, round), { 256 }, stats, 0.0f);
            EXPECT_EQ (stats.nonFinite, 0);
        }
    }
}

TEST (HostLifecycle, LowToneFarAboveTheCeilingStaysUnderIt)
{
    // A slowly falling level above the ceiling for longer than the limiter's
    // look-ahead: every sample needs more gain than the one before it, which
    // fills the limiter's sliding-minimum queue to its length.
    for (double rate : sampleRates)
    {
        auto plugin = createPlugin();
        prepare (*plugin, rate, 512);
        Signal tone;

        for (int i = 0; i < (int) (rate * 0.3); ++i)
        {
            const float x = 4.0f * (float) std::sin (juce::MathConstants<double>::twoPi * 25.0 * i / rate);
            tone.left.push_back (x);
            tone.right.push_back (-x);
        }

        OutputStats stats;
        process (*plugin, tone, { 512 }, stats, ceilingLimit (-0.1f));
        EXPECT_EQ (stats.nonFinite, 0) << rate;
        EXPECT_EQ (stats.overCeiling, 0) << rate << ": worst " << stats.worstOverDb << " dB over";
        EXPECT_GT (stats.maxAbs, 0.8f) << rate;
    }
}
