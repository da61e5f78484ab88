/*
 * Drives a plug-in through the processor interface and measures what comes out. Parameters are
 * found by ID and set or read in their own units, programme builds a repeatable input, and process
 * sends it through processBlock in chosen block sizes. Each processed block goes to scan, which
 * adds its findings to an OutputStats held by the caller, so one record can cover several runs.
 * deliverPendingUpdate casts to the concrete processor, because it waits on a latency flag kept
 * there.
 */
#include "ConformanceSupport.h"

#include "core/QuelaraProcessor.h"

#include <algorithm>

namespace conf
{
std::unique_ptr<juce::AudioProcessor> createPlugin()
{
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    plugin->enableAllBuses();
    return plugin;
}

void prepare (juce::AudioProcessor& plugin, double sampleRate, int blockSize)
{
    plugin.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
}

juce::RangedAudioParameter* parameter (juce::AudioProcessor& plugin, const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;

    // A non-fatal failure: the test goes on, so callers must cope with null. setValue then does
    // nothing and value gives 0.
    ADD_FAILURE() << "no parameter " << id;
    return nullptr;
}

void setValue (juce::AudioProcessor& plugin, const juce::String& id, float value)
{
    if (auto* p = parameter (plugin, id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}

float value (juce::AudioProcessor& plugin, const juce::String& id)
{
    auto* p = parameter (plugin, id);
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

std::vector<float> normalisedValues (juce::AudioProcessor& plugin)
{
    std::vector<float> values;

    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());

    return values;
}

void deliverPendingUpdate (juce::AudioProcessor& plugin)
{
    // The audio thread flags a new latency; the plug-in's timer on the message
    // thread turns the flag into an asynchronous update, which reports it.
    auto* processor = dynamic_cast<QuelaraProcessor*> (&plugin);
    ASSERT_NE (processor, nullptr);
    // Both stages must be over. Checking isUpdatePending alone could end the wait while the flag
    // still stands and no update has been triggered yet.
    auto pending = [processor]
    { return processor->latencyReportDue.load() || processor->isUpdatePending(); };

    EXPECT_TRUE (qtest::pumpUntil ([&]
                                   { return !pending(); }));
}

juce::MemoryBlock stateOf (juce::AudioProcessor& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

// The same arguments give the same signal, as the seed feeds the only random source. The terms can
// add up to 2.3, so samples stay within 1.265 times peak, about 2.02 for a peak of 1.6.
Signal programme (double sampleRate, double seconds, float peak, int seed)
{
    const int n = std::max (1, (int) (sampleRate * seconds));
    Signal s;
    s.left.resize ((size_t) n);
    s.right.resize ((size_t) n);
    juce::Random random (seed);
    const double twoPi = juce::MathConstants<double>::twoPi;
    double sweepPhase = 0.0;
    float burst = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double sweepHz = 40.0 * std::pow (400.0, std::fmod (t, 0.5) / 0.5); // 40 Hz .. 16 kHz every 0.5 s
        // The phase is summed step by step so that it stays continuous while the frequency moves.
        // The cap keeps the sweep below Nyquist: at 22050 Hz it stops rising at 9922.5 Hz.
        sweepPhase += twoPi * std::min (sweepHz, sampleRate * 0.45) / sampleRate;

        if (i % (int) (sampleRate * 0.05) == 0)
            burst = random.nextFloat() < 0.4f ? 1.0f : 0.0f;
        else
            burst *= 0.9995f;

        const float bass = 0.45f * (float) std::sin (twoPi * 55.0 * t);
        const float sweep = 0.25f * (float) std::sin (sweepPhase);
        const float noiseL = burst * (random.nextFloat() * 2.0f - 1.0f);
        const float noiseR = burst * (random.nextFloat() * 2.0f - 1.0f);
        const float click = (i % (int) (sampleRate * 0.13) == 0) ? 1.0f : 0.0f;

        s.left[(size_t) i] = peak * 0.55f * (bass + sweep + 0.6f * noiseL + click);
        s.right[(size_t) i] = peak * 0.55f * (bass - sweep + 0.6f * noiseR - click);
    }

    return s;
}

// Counts add up, but the two levels keep the larger value. worstOverDb stays at -1000 when neither
// side went over its limit.
void OutputStats::add (const OutputStats& other)
{
    samples += other.samples;
    nonFinite += other.nonFinite;
    subnormal += other.subnormal;
    overCeiling += other.overCeiling;
    maxAbs = std::max (maxAbs, other.maxAbs);
    worstOverDb = std::max (worstOverDb, other.worstOverDb);
}

void scan (const juce::AudioBuffer<float>& buffer, int n, float limit, OutputStats& stats) noexcept
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* x = buffer.getReadPointer (c);

        for (int i = 0; i < n; ++i)
        {
            const float v = x[i];
            const int kind = std::fpclassify (v);

            // Skipped before the level checks, so one infinity cannot swamp maxAbs. The sample
            // still counts in the total below.
            if (kind == FP_NAN || kind == FP_INFINITE)
            {
                ++stats.nonFinite;
                continue;
            }

            if (kind == FP_SUBNORMAL)
                ++stats.subnormal;

            const float a = std::abs (v);
            stats.maxAbs = std::max (stats.maxAbs, a);

            if (limit > 0.0f && a > limit)
            {
                ++stats.overCeiling;
                stats.worstOverDb = std::max (stats.worstOverDb, 20.0f * std::log10 (a / limit));
            }
        }
    }

    stats.samples += (long) n * buffer.getNumChannels();
}

// blockPattern must not be empty and its sizes must be positive, since a size of 0 would never
// advance the position. The last block is cut to fit: 600 samples with a pattern of 256 run as
// 256, 256 and 88. Both stats and allocations are added to, not reset.
Signal process (juce::AudioProcessor& plugin, const Signal& input, const std::vector<int>& blockPattern,
                OutputStats& stats, float limit, long* allocations)
{
    Signal out = input;
    juce::MidiBuffer midi;
    int position = 0;
    size_t next = 0;

    while (position < out.size())
    {
        const int n = std::min (blockPattern[next++ % blockPattern.size()], out.size() - position);
        // The buffer refers to the samples of out directly, so processBlock writes its result in
        // place.
        float* channels[]{ out.left.data() + position, out.right.data() + position };
        juce::AudioBuffer<float> buffer (channels, 2, n);

        const long before = countedAllocations();
        {
            ScopedAllocationCount counting;
            plugin.processBlock (buffer, midi);
        }

        if (allocations != nullptr)
            *allocations += countedAllocations() - before;

        scan (buffer, n, limit, stats);
        position += n;
    }

    return out;
}
} // namespace conf
