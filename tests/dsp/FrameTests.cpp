// The block frame: channel layouts, chunking, block-size independence,
// recovery from non-finite input, and the published meter taps.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
/** Applies a factory preset and prepares the processor. */
std::unique_ptr<QuelaraProcessor> withPreset (int preset, double rate, int block)
{
    auto p = qtest::makeProcessor();
    // The preset goes in before prepareToPlay so that the smoothers start at rest on its values.
    // Two processors built this way start from the same state, which the exact comparisons below
    // depend on.
    p->applyFactoryPreset (preset);
    p->prepareToPlay (rate, block);
    return p;
}

// The match is exact, including case. An unknown name gives -1, which is not a valid preset index.
int presetIndex (const char* name)
{
    for (int i = 0; i < numFactoryPresets; ++i)
        if (juce::String (factoryPresets()[(size_t) i].name) == name)
            return i;

    return -1;
}

// Counts left and right separately, so one frame can add 2. The comparison is exact, and a NaN
// counts as different even from another NaN. The length is taken from a, so b must be at least as
// long.
size_t differences (const Stereo& a, const Stereo& b)
{
    size_t n = 0;

    for (size_t i = 0; i < a.size(); ++i)
        n += (a.l[i] != b.l[i] ? 1u : 0u) + (a.r[i] != b.r[i] ? 1u : 0u);

    return n;
}
} // namespace

TEST (Frame, OutputDoesNotDependOnTheBlockSize)
{
    // Constant parameters: the engine is chunk-size independent, whatever the
    // band count and characters. The framework's oversampler flushes its
    // filter states below 1e-8 to zero at the end of each block it is given,
    // so with oversampling the output may move by a rounding step.
    for (const char* name : { "Init", "Drum Bus Smash", "Wide Air Lift", "Loud EDM", "Dubstep Wall" })
    {
        const int preset = presetIndex (name);
        ASSERT_GE (preset, 0) << name;
        const auto in = programme (48000, 48000.0, 0.8f, 5);
        // The reference run and the runs below are all prepared for 4096, so only the size of the
        // calls differs between them.
        auto first = withPreset (preset, 48000.0, 4096);
        const bool oversampled = first->getEngine().getColourStage().getFactor() > 1;
        const auto reference = run (*first, in, 4096);

        // Several sizes do not divide 48000 and end on a short block: 7 leaves a single sample
        // after 6857 blocks, and 512 leaves 384.
        for (int block : { 1, 7, 32, 100, 512, 1000 })
        {
            auto p = withPreset (preset, 48000.0, 4096);
            const auto out = run (*p, in, block);
            float worst = 0.0f;

            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max ({ worst, std::abs (out.l[i] - reference.l[i]), std::abs (out.r[i] - reference.r[i]) });

            if (oversampled)
                EXPECT_LT (worst, 1.0e-6f) << name << ", block " << block;
            else
                EXPECT_EQ (differences (out, reference), 0u) << name << ", block " << block;
        }
    }
}

// Both processors are prepared for 256 samples, but the second is handed 4096 at a time, sixteen
// times that. The output must match the properly sized calls sample for sample.
TEST (Frame, BuffersLongerThanTheBlockSizeAreCutIntoChunks)
{
    const auto in = programme (4096 * 3, 48000.0, 0.8f);
    auto small = withPreset (presetIndex ("Master Glue"), 48000.0, 256);
    auto large = withPreset (presetIndex ("Master Glue"), 48000.0, 256);
    EXPECT_EQ (differences (run (*small, in, 256), run (*large, in, 4096)), 0u);
}

TEST (Frame, MonoFeedsBothSidesAndOutputsTheirMeanInChunksOf512)
{
    // A 1000-sample mono buffer is processed as 512 + 488 samples: the
    // published output peak describes the last chunk only.
    auto mono = prepared (48000.0, 4096, {}, false);
    auto stereo = prepared (48000.0, 4096, {}, false);

    std::vector<float> x (1000);

    // The first 512 samples peak near 0.9 and the rest near 0.05, so an input peak under 0.06 at
    // the end can only come from the second chunk.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (i < 512 ? 0.9f : 0.05f) * (float) std::sin (0.05 * (double) i);

    float* monoChannel[1] = { x.data() };
    juce::AudioBuffer<float> monoBuffer (monoChannel, 1, 1000);
    // processBlock overwrites x through monoBuffer, so the input is kept here for the stereo run.
    std::vector<float> copy = x;
    juce::MidiBuffer midi;
    mono->processBlock (monoBuffer, midi);

    Stereo s (1000);
    s.l = copy;
    s.r = copy;
    Stereo out = s;

    // The stereo processor gets the same 512 + 488 split by hand. Its meters then describe the
    // same last chunk as the mono one's, and the peaks can be compared exactly.
    for (int start : { 0, 512 })
    {
        const int n = start == 0 ? 512 : 488;
        float* channels[2] = { out.l.data() + start, out.r.data() + start };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        stereo->processBlock (buffer, midi);
    }

    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ (x[i], 0.5f * (out.l[i] + out.r[i])) << i;

    EXPECT_EQ (mono->getMeters().outPeakL.load(), stereo->getMeters().outPeakL.load());
    EXPECT_LT (mono->getMeters().inPeakL.load(), 0.06f);
}

TEST (Frame, ExtraChannelsAreSilencedAndTheFirstTwoProcessed)
{
    const auto in = programme (2048, 48000.0, 0.5f);
    auto four = prepared (48000.0, 512, {}, false);
    auto two = prepared (48000.0, 512, {}, false);

    juce::AudioBuffer<float> buffer (4, 2048);
    buffer.copyFrom (0, 0, in.l.data(), 2048);
    buffer.copyFrom (1, 0, in.r.data(), 2048);
    // The extra channels start with signal in them, so the zero magnitude checked below shows that
    // they were cleared and not just left alone.
    buffer.copyFrom (2, 0, in.l.data(), 2048);
    buffer.copyFrom (3, 0, in.r.data(), 2048);
    juce::MidiBuffer midi;
    four->processBlock (buffer, midi);

    const auto reference = run (*two, in, 2048);
    EXPECT_EQ (buffer.getMagnitude (2, 0, 2048), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (3, 0, 2048), 0.0f);

    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), reference.l[(size_t) i]);
        ASSERT_EQ (buffer.getSample (1, i), reference.r[(size_t) i]);
    }

    // An empty buffer is left alone.
    juce::AudioBuffer<float> empty (2, 0);
    four->processBlock (empty, midi);
}

TEST (Frame, NonFiniteInputSilencesTheBlockAndTheNextStartsClean)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (float value : bad)
    {
        // The bad sample sits at the start, inside or at the end of the block, and at 300 it is in
        // the right channel. Even a single one in the very last place must silence both channels
        // of the whole block.
        for (size_t where : { (size_t) 0, (size_t) 300, (size_t) 511 })
        {
            auto p = withPreset (presetIndex ("Dubstep Wall"), 48000.0, 512);
            auto fresh = withPreset (presetIndex ("Dubstep Wall"), 48000.0, 512);

            // One second of signal fills the filters, detectors and meters first. Without this
            // history, p would match the fresh processor even if nothing had been reset.
            run (*p, programme (48000, 48000.0, 0.8f), 512);

            auto poisoned = programme (512, 48000.0, 0.8f, 9);
            (where == 300 ? poisoned.r : poisoned.l)[where] = value;
            const auto silenced = run (*p, poisoned, 512);
            EXPECT_EQ (peakOf (silenced.l), 0.0f);
            EXPECT_EQ (peakOf (silenced.r), 0.0f);

            const auto next = programme (48000, 48000.0, 0.8f, 11);
            const auto a = run (*p, next, 512);
            const auto b = run (*fresh, next, 512);
            // Equality with a processor that has never run means that neither the bad sample nor
            // the earlier signal left a trace in the audio state.
            EXPECT_EQ (differences (a, b), 0u) << value << " at " << where;
            EXPECT_TRUE (std::isfinite (p->getMeters().inLoudness.load()));
            EXPECT_TRUE (std::isfinite (p->getMeters().outLoudness.load()));
        }
    }
}

//==============================================================================
TEST (Taps, SilenceAfterPrepare)
{
    auto p = prepared (48000.0, 512, {}, false);
    run (*p, Stereo (4800 * 2), 512);
    EXPECT_EQ (p->getMeters().inPeakL.load(), 0.0f);
    EXPECT_EQ (p->getMeters().outPeakR.load(), 0.0f);
    EXPECT_EQ (p->getMeters().grLow.load(), 0.0f);
    EXPECT_EQ (p->getMeters().grMid.load(), 0.0f);
    EXPECT_EQ (p->getMeters().grHigh.load(), 0.0f);
    EXPECT_EQ (p->getMeters().grLimiter.load(), 0.0f);
    // For silence the loudness reads -100, a finite floor in place of the minus infinity a
    // logarithm of zero would give.
    EXPECT_EQ (p->getMeters().inLoudness.load(), -100.0f);
    EXPECT_EQ (p->getMeters().outLoudness.load(), -100.0f);
    EXPECT_EQ (p->getMeters().sampleRate.load(), 48000.0);
}

TEST (Taps, PeaksReductionsAndLoudnessDescribeTheLastChunk)
{
    auto p = withPreset (presetIndex ("Master Glue"), 44100.0, 512);
    const auto in = programme (512 * 340, 44100.0, 0.8f);
    const auto out = run (*p, in, 512);
    // The length is a whole number of 512-sample blocks, 340 of them, so the final 512 samples are
    // exactly the last chunk the meters saw.
    const size_t last = in.size() - 512;

    EXPECT_EQ (p->getMeters().inPeakL.load(), peakOf (in.l, last));
    EXPECT_EQ (p->getMeters().inPeakR.load(), peakOf (in.r, last));
    EXPECT_EQ (p->getMeters().outPeakL.load(), peakOf (out.l, last));
    EXPECT_EQ (p->getMeters().outPeakR.load(), peakOf (out.r, last));
    // Reductions are published as positive decibels, whereas BandCompressor::process returns them
    // as negative gain.
    EXPECT_GT (p->getMeters().grLow.load(), 0.0f);
    EXPECT_GT (p->getMeters().grMid.load(), 0.0f);
    EXPECT_GT (p->getMeters().grHigh.load(), 0.0f);
    // The input's loudness is the raw input's; the output's is the output's
    // (bypass off: the final output).
    LoudnessMeter input, output;
    // These meters take the whole signal in one call while the processor's are fed in chunks.
    // Exact equality therefore also needs LoudnessMeter to give the same result however its input
    // is divided.
    input.prepare (44100.0);
    output.prepare (44100.0);
    input.processBlock (in.l.data(), in.r.data(), (int) in.size());
    output.processBlock (out.l.data(), out.r.data(), (int) out.size());
    EXPECT_EQ (p->getMeters().inLoudness.load(), input.loudness);
    EXPECT_EQ (p->getMeters().outLoudness.load(), output.loudness);
    EXPECT_EQ (p->getMeters().sampleRate.load(), 44100.0);

    // A bypassed low band and two-band mode publish 0 at once.
    qtest::setParam (*p, "loByp", 1.0f);
    qtest::setParam (*p, "bands", 0.0f);
    // This is a single chunk, so the low and mid readings must drop to 0 without any decay. The
    // high band still compresses, which shows that the meters are being updated.
    run (*p, programme (512, 44100.0, 0.8f, 3), 512);
    EXPECT_EQ (p->getMeters().grLow.load(), 0.0f);
    EXPECT_EQ (p->getMeters().grMid.load(), 0.0f);
    EXPECT_GT (p->getMeters().grHigh.load(), 0.0f);
}

TEST (Taps, RingsHoldTheMeanOfBothSidesAndWrapAt8192)
{
    auto p = prepared (48000.0, 512, { { "inGain", 6.0f } });
    EXPECT_EQ (p->getMeters().inputRing.writeIndex.load(), 0);

    // 8192 samples are sixteen blocks of 512 and fill the ring once. The write index returns to 0,
    // and sample i lies in slot i, so the loop below can index both directly.
    const auto in = programme (8192, 48000.0, 0.3f);
    const auto out = run (*p, in, 512);
    EXPECT_EQ (p->getMeters().inputRing.writeIndex.load(), 0);
    EXPECT_EQ (p->getMeters().outputRing.writeIndex.load(), 0);

    const float g = std::pow (10.0f, 6.0f / 20.0f);

    for (size_t i = 0; i < 8192; i += 97)
    {
        // The input ring is tapped after the input gain, here a factor of about 1.995. Each side
        // is scaled before the sum, because exact equality depends on rounding in the same order.
        EXPECT_EQ (p->getMeters().inputRing.samples[i].load(), (g * in.l[i] + g * in.r[i]) * 0.5f) << i;
        EXPECT_EQ (p->getMeters().outputRing.samples[i].load(), (out.l[i] + out.r[i]) * 0.5f) << i;
    }

    // The index advances by samples, not blocks: a call with 100 samples after the wrap leaves it
    // at 100.
    run (*p, Stereo (100), 512);
    EXPECT_EQ (p->getMeters().inputRing.writeIndex.load(), 100);
}
