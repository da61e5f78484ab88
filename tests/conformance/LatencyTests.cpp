// The latency the plug-in reports (once the message thread delivered its
// update) against the delay measured with an impulse, after every change of
// oversampling while audio runs, at every sample rate.

#include "ConformanceSupport.h"

using namespace conf;

namespace
{
/** Sends an impulse through the plug-in and returns the index of the output's largest sample. */
int measureDelay (juce::AudioProcessor& plugin, double rate, int blockSize)
{
    // Let smoothers and the bypass crossfade settle on silence first.
    Signal settle;
    settle.left.assign ((size_t) (rate * 0.1), 0.0f);
    settle.right = settle.left;
    OutputStats stats;
    process (plugin, settle, { blockSize }, stats, 0.0f);

    Signal impulse;
    impulse.left.assign ((size_t) 4096, 0.0f);
    impulse.right = impulse.left;
    impulse.left[0] = impulse.right[0] = 0.25f;
    const auto out = process (plugin, impulse, { blockSize }, stats, 0.0f);

    int best = -1;
    float bestValue = 0.0f;

    for (int i = 0; i < out.size(); ++i)
    {
        const float v = std::abs (out.left[(size_t) i]) + std::abs (out.right[(size_t) i]);

        if (v > bestValue)
        {
            bestValue = v;
            best = i;
        }
    }

    return best;
}
} // namespace

TEST (HostLatency, ReportedLatencyMatchesTheMeasuredDelayAfterEveryOversamplingChange)
{
    int measurements = 0;

    for (double rate : sampleRates)
    {
        auto plugin = createPlugin();
        prepare (*plugin, rate, 512);

        for (int os : { 1, 2, 0, 2, 1, 0 })
        {
            // Changed on the message thread while processing; the audio thread
            // applies it and the message thread reports it.
            setValue (*plugin, "os", (float) os);
            OutputStats stats;
            process (*plugin, programme (rate, 0.01, 0.5f, os), { 512 }, stats, 0.0f);
            deliverPendingUpdate (*plugin);
            const int reported = plugin->getLatencySamples();

            // The bypassed path is the plain input delayed to the latency.
            setValue (*plugin, "bypass", 1.0f);
            setValue (*plugin, "match", 0.0f);
            EXPECT_EQ (measureDelay (*plugin, rate, 512), reported) << rate << " Hz, os " << os << ", bypassed";

            // The processed path with neutral settings: every band bypassed,
            // nothing coloured, the impulse under the ceiling. The crossover's
            // allpasses and the oversampler's IIR filters smear the impulse
            // by a few samples around the reported delay.
            setValue (*plugin, "bypass", 0.0f);

            for (auto* band : { "lo", "mid", "hi" })
                setValue (*plugin, juce::String (band) + "Byp", 1.0f);

            const int wet = measureDelay (*plugin, rate, 512);
            EXPECT_GE (wet, reported) << rate << " Hz, os " << os << ", processed";
            EXPECT_LE (wet, reported + 2 + 2 * os) << rate << " Hz, os " << os << ", processed";

            for (auto* band : { "lo", "mid", "hi" })
                setValue (*plugin, juce::String (band) + "Byp", 0.0f);

            setValue (*plugin, "match", 1.0f);
            measurements += 2;
            std::printf ("[conformance] %6.0f Hz os %d: reported %d, processed impulse peak at %d\n", rate, os,
                         reported, wet);
        }
    }

    std::printf ("[conformance] %d latency measurements\n", measurements);
}
