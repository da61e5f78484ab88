// Band splitting: the band sum against the dry path, its magnitude response,
// and the clamping of the split frequencies.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace dsptest;

// Checks the crossover at two levels: through a whole processor, where wet and dry runs and soloed
// bands are compared, and on its own, fed directly with signals. Direct use follows one order:
// prepare, startAt, then setTargets before each process call, which fills four buffers of
// interleaved left and right samples. One group of cases measures the band sum of an impulse by
// FFT. The last test drives a plain reference built from JUCE filters through the same blocks and
// targets and compares the raw bits of the outputs.
TEST (Crossover, NeutralBandsSumToTheDryPathInBothModes)
{
    for (float bands : { 0.0f, 1.0f })
    {
        for (float x2 : { 2800.0f, 900.0f })
        {
            const Settings common{ { "bands", bands }, { "x1", 250.0f }, { "x2", x2 } };
            auto wet = prepared (48000.0, 512, common);
            auto dry = prepared (48000.0, 512, common);
            // The mix differs from what prepared() set up, so prepareToPlay runs again below to
            // let the smoothers start at the new value instead of gliding to it during the
            // comparison.
            qtest::setParam (*wet, "mix", 100.0f);
            qtest::setParam (*dry, "mix", 0.0f);
            wet->prepareToPlay (48000.0, 512);
            dry->prepareToPlay (48000.0, 512);

            const auto in = programme (48000, 48000.0, 0.4f);
            const auto a = run (*wet, in, 512);
            const auto b = run (*dry, in, 512);

            float worst = 0.0f;

            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max ({ worst, std::abs (a.l[i] - b.l[i]), std::abs (a.r[i] - b.r[i]) });

            EXPECT_LT (worst, 2.0e-6f) << "bands " << bands << " x2 " << x2;
            // Two silent outputs would also agree, so the wet signal must have a real level.
            EXPECT_GT (peakOf (a.l), 0.1f);
        }
    }
}

namespace
{
struct SplitCase
{
    double rate;
    float bands, x1, x2;
    // The split frequencies in use after clamping; they equal x1 and x2 unless a limit applies.
    float expectedLow, expectedHigh;
};

class CrossoverFlatness : public ::testing::TestWithParam<SplitCase>
{
};
} // namespace

TEST_P (CrossoverFlatness, BandSumHasAFlatMagnitude)
{
    // The crossover stage itself: an impulse split into bands whose sum has
    // a flat magnitude and is the dry path's allpass output.
    const auto c = GetParam();
    Crossover crossover;
    crossover.prepare (c.rate);
    crossover.startAt (c.x1, c.x2);

    constexpr int order = 16;
    // 65536 samples, which is 128 whole blocks of 512, so the loop below never needs a short last
    // block.
    constexpr int size = 1 << order;
    std::vector<float> left ((size_t) size, 0.0f), right ((size_t) size, 0.0f);
    left[0] = 1.0f;
    // The right channel gets a different impulse, one sample later and inverted, so that it is not
    // a copy of the left. It counts in the comparison with the dry path but not in the FFT.
    right[1] = -0.5f;
    std::vector<float> low (2 * (size_t) size), mid (2 * (size_t) size), high (2 * (size_t) size), dry (2 * (size_t) size);

    for (int start = 0; start < size; start += 512)
    {
        // The targets are those given to startAt, so no split frequency moves while the impulse
        // response is recorded.
        crossover.setTargets (c.bands > 0.5f, c.x1, c.x2);
        // Frame to interleaved index: the block at frame 512 starts at element 1024.
        const auto at = 2 * (size_t) start;
        crossover.process (left.data() + start, right.data() + start, 512, { low.data() + at, mid.data() + at, high.data() + at, dry.data() + at });
    }

    EXPECT_FLOAT_EQ (crossover.getAppliedLowHz(), c.expectedLow);
    EXPECT_FLOAT_EQ (crossover.getAppliedHighHz(), c.expectedHigh);

    // Twice the FFT size, since the JUCE transform works in place and needs the extra room; the
    // upper half stays zero.
    std::vector<float> sum ((size_t) size * 2, 0.0f);
    float worstFromDry = 0.0f;
    float midPeak = 0.0f;

    for (size_t i = 0; i < 2 * (size_t) size; ++i)
    {
        const float bands = low[i] + mid[i] + high[i];
        worstFromDry = std::max (worstFromDry, std::abs (bands - dry[i]));
        midPeak = std::max (midPeak, std::abs (mid[i]));

        // Even elements are the left channel, so element 6 goes to frame 3.
        if (i % 2 == 0)
            sum[i / 2] = bands;
    }

    EXPECT_LT (worstFromDry, 2.0e-6f);
    // Compares two truth values: the mid band must have signal with three bands and be exactly
    // zero with two.
    EXPECT_EQ (midPeak > 0.0f, c.bands > 0.5f) << "the mid band is silent in two-band mode";

    // Magnitude of the left channel's impulse response.
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (sum.data());

    double lowest = 1.0e9, highest = -1.0e9;
    // Stays below Nyquist at low rates: 9922.5 Hz at 22050, but 20000 Hz at 96000.
    const double top = std::min (20000.0, 0.45 * c.rate);

    // Starts above DC. At 48000 Hz the bins are about 0.73 Hz apart, so bin 28 is the first one at
    // or above 20 Hz.
    for (int bin = 1; bin < size / 2; ++bin)
    {
        const double f = bin * c.rate / size;

        if (f < 20.0 || f > top)
            continue;

        // A unit impulse has magnitude 1 in every bin of the unscaled transform, so a flat sum
        // reads 0 dB without normalising.
        const double db = toDb (sum[(size_t) bin]);
        lowest = std::min (lowest, db);
        highest = std::max (highest, db);
    }

    EXPECT_LT (highest, 0.01);
    EXPECT_GT (lowest, -0.01);
}

// Two cases reach a limit: a high split of 800 Hz under a low split of 1000 is raised to 1.5 x
// 1000 = 1500, and 12000 Hz at a rate of 22050 is lowered to 0.45 x 22050 = 9922.5.
INSTANTIATE_TEST_SUITE_P (Splits, CrossoverFlatness,
                          ::testing::Values (SplitCase{ 48000.0, 1.0f, 160.0f, 2800.0f, 160.0f, 2800.0f },
                                             SplitCase{ 48000.0, 0.0f, 160.0f, 2800.0f, 160.0f, 2800.0f },
                                             SplitCase{ 48000.0, 1.0f, 30.0f, 12000.0f, 30.0f, 12000.0f },
                                             SplitCase{ 44100.0, 1.0f, 1000.0f, 800.0f, 1000.0f, 1500.0f },
                                             SplitCase{ 96000.0, 1.0f, 500.0f, 6000.0f, 500.0f, 6000.0f },
                                             SplitCase{ 22050.0, 1.0f, 160.0f, 12000.0f, 160.0f, 9922.5f }));

TEST (Crossover, BandsCarryTheirOwnRange)
{
    // Each band soloed in turn: a tone in the middle of a band is heard in
    // that band and hardly in the others.
    struct Tone
    {
        double freq;
        int band;
    };

    // The order must match the band numbers in Tone, as the same index picks the solo and is
    // compared with tone.band.
    const char* solos[] = { "loSolo", "midSolo", "hiSolo" };

    for (const auto tone : { Tone{ 50.0, 0 }, Tone{ 1000.0, 1 }, Tone{ 10000.0, 2 } })
    {
        for (int band = 0; band < 3; ++band)
        {
            auto p = prepared (48000.0, 512, { { solos[band], 1.0f } });
            const auto out = run (*p, sine (48000, tone.freq, 48000.0, 0.3f), 512);
            // Measures the second half of the one-second run, after the start has settled, against
            // the sine's own RMS of 0.3 / sqrt (2), about 0.212. Unchanged passage is therefore 0
            // dB.
            const double gainDb = toDb (rmsOf (out.l, 24000) / (0.3 / std::sqrt (2.0)));

            if (band == tone.band)
                EXPECT_NEAR (gainDb, 0.0, 0.5) << tone.freq << " Hz in band " << band;
            else
                EXPECT_LT (gainDb, -20.0) << tone.freq << " Hz in band " << band;
        }
    }
}

namespace
{
/** The same split with the framework's Linkwitz-Riley filters, one sample at
    a time: the low split (low and high outputs), the dry path's allpasses at
    the low and the high split, the low band's allpass at the high split and
    the high split, with the split frequencies taken from the glides every
    32 samples of a block and clamped as the crossover clamps them. */
struct FrameworkSplit
{
    // The two splits keep the default type, as the two-output processSample gives the low and high
    // parts together; the other three are made allpasses in prepare().
    juce::dsp::LinkwitzRileyFilter<float> lowSplit, highSplit, dryLow, dryHigh, lowBand;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> splitLow, splitHigh;
    double rate = 48000.0;
    // Neither 0 nor 1, so the first setTargets() counts as a switch.
    int threeBands = -1;
    // Below any clamped frequency, so the first apply() sets every cutoff.
    float appliedLow = -1.0f, appliedHigh = -1.0f;

    void prepare (double sampleRate, float x1, float x2)
    {
        rate = sampleRate;

        for (auto* f : { &lowSplit, &highSplit, &dryLow, &dryHigh, &lowBand })
            f->prepare ({ sampleRate, 512, 2 });

        for (auto* f : { &dryLow, &dryHigh, &lowBand })
            f->setType (juce::dsp::LinkwitzRileyFilterType::allpass);

        // An 80 ms glide lasts 3528 samples at 44100 Hz and 7680 at 96000.
        splitLow.reset (sampleRate, 0.08);
        splitHigh.reset (sampleRate, 0.08);
        splitLow.setCurrentAndTargetValue (x1);
        splitHigh.setCurrentAndTargetValue (x2);
    }

    void setTargets (bool three, float x1, float x2)
    {
        if ((three ? 1 : 0) != threeBands)
        {
            // A switch of the band count clears all five filters. Three of them stand idle in
            // two-band mode and would otherwise resume with state from before the switch.
            for (auto* f : { &lowSplit, &highSplit, &dryLow, &dryHigh, &lowBand })
                f->reset();

            threeBands = three ? 1 : 0;
        }

        splitLow.setTargetValue (x1);
        splitHigh.setTargetValue (x2);
    }

    // Clamps the current glide values and passes them to the filters. Cutoffs are set only when
    // the clamped value changes, and filter state is kept.
    void apply()
    {
        const float sr = (float) rate;
        const float s1 = splitLow.getCurrentValue(), s2 = splitHigh.getCurrentValue();
        const float fL = s1 < 20.0f ? 20.0f : std::min (s1, 0.2f * sr);
        // The floor depends on the clamped low split, not the requested one. It cannot pass the
        // ceiling: fL is at most 0.2 of the rate, so the floor is at most 0.3 against 0.45.
        const float fH = s2 < 1.5f * fL ? 1.5f * fL : std::min (s2, 0.45f * sr);

        if (fL != appliedLow)
        {
            lowSplit.setCutoffFrequency (fL);
            dryLow.setCutoffFrequency (fL);
            appliedLow = fL;
        }

        if (fH != appliedHigh)
        {
            // The low band's allpass belongs to the high split, so it must follow fH and not fL.
            for (auto* f : { &highSplit, &dryHigh, &lowBand })
                f->setCutoffFrequency (fH);

            appliedHigh = fH;
        }
    }

    void process (const float* left, const float* right, int count, const Crossover::Outputs& out)
    {
        // Pieces are counted from the start of each call, not of the stream: a block of 33 gives
        // pieces of 32 and 1. The results therefore depend on the block length, and both sides
        // must get the same blocks.
        for (int start = 0; start < count; start += 32)
        {
            // Comes before the glides advance, so a piece uses the value the glide has at its
            // start.
            apply();
            const int end = std::min (count, start + 32);

            // Advances by the samples actually in the piece, which keeps the glide time right for
            // short pieces.
            for (int i = start; i < end; ++i)
            {
                splitLow.getNextValue();
                splitHigh.getNextValue();
            }

            for (int i = start; i < end; ++i)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float x = ch == 0 ? left[i] : right[i];
                    const auto at = 2 * (size_t) i + (size_t) ch;
                    float low, rest;
                    lowSplit.processSample (ch, x, low, rest);
                    const float dry = dryLow.processSample (ch, x);

                    if (threeBands == 1)
                    {
                        // Mid and high add up to the rest passed through an allpass at the high
                        // split. The low band needs the same phase shift, or the three would not
                        // sum to the dry output, which passes both allpasses.
                        out.low[at] = lowBand.processSample (ch, low);
                        highSplit.processSample (ch, rest, out.mid[at], out.high[at]);
                        out.dry[at] = dryHigh.processSample (ch, dry);
                    }
                    else
                    {
                        // With one split, low and rest already sum to the allpass at the low
                        // split, so the high-split filters are not run.
                        out.low[at] = low;
                        out.mid[at] = 0.0f;
                        out.high[at] = rest;
                        out.dry[at] = dry;
                    }
                }
            }
        }
    }
};
} // namespace

TEST (Crossover, AsTheFrameworksFiltersBitForBit)
{
    // The crossover runs its sections skewed and side by side in vector
    // lanes; every output must be what the framework's filters give, with
    // the glides of both split frequencies (applied every 32 samples) and
    // switches of the band count, for blocks of every length.
    struct Change
    {
        // First sample from which the change may apply; it takes effect at the next block start.
        // With blocks of 512, the change at 3000 arrives at 3072.
        int at;
        bool threeBands;
        float x1, x2;
    };

    // Covers moves of both splits, a high target of 500 Hz under the 1.5 x 450 = 675 floor, two
    // switches of the band count, and targets beyond the limits at 44100 Hz (15 under 20, 30000
    // over 19845). Some changes come before the previous glide has ended.
    const Change changes[] = {
        { 0, true, 120.0f, 2500.0f },
        { 3000, true, 450.0f, 7000.0f },
        { 9000, true, 450.0f, 500.0f },
        { 12000, false, 80.0f, 500.0f },
        { 15000, true, 80.0f, 3000.0f },
        { 18000, true, 15.0f, 30000.0f },
    };

    constexpr int n = 21000;
    std::mt19937 rng (5);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<float> left ((size_t) n), right ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        const float tone = 0.4f * std::sin (0.02f * (float) i) + 0.2f * std::sin (0.7f * (float) i);
        left[(size_t) i] = tone + noise (rng);
        // The right channel is silent for the first 1000 of every 4000 samples, so the filters
        // also ring down while the left channel keeps playing.
        right[(size_t) i] = i % 4000 < 1000 ? 0.0f : 0.5f * tone - noise (rng);
    }

    for (const double rate : { 44100.0, 96000.0 })
    {
        // Lengths below one 32-sample piece, lengths that leave a remainder (333 is ten pieces and
        // 13 samples), and an exact multiple.
        for (const int block : { 1, 7, 33, 333, 512 })
        {
            Crossover crossover;
            FrameworkSplit reference;
            crossover.prepare (rate);
            crossover.startAt (changes[0].x1, changes[0].x2);
            reference.prepare (rate, changes[0].x1, changes[0].x2);

            std::vector<float> got[4], expected[4];

            for (int b = 0; b < 4; ++b)
            {
                got[b].assign (2 * (size_t) n, 0.0f);
                expected[b].assign (2 * (size_t) n, 0.0f);
            }

            const Change* change = changes;

            for (int start = 0; start < n; start += block)
            {
                // A loop rather than a single step, so that a block passing several change points
                // would end at the latest one.
                while (change + 1 < std::end (changes) && change[1].at <= start)
                    ++change;

                const int count = std::min (block, n - start);
                const auto at = 2 * (size_t) start;
                crossover.setTargets (change->threeBands, change->x1, change->x2);
                reference.setTargets (change->threeBands, change->x1, change->x2);
                crossover.process (left.data() + start, right.data() + start, count,
                                   { got[0].data() + at, got[1].data() + at, got[2].data() + at, got[3].data() + at });
                reference.process (left.data() + start, right.data() + start, count,
                                   { expected[0].data() + at, expected[1].data() + at, expected[2].data() + at, expected[3].data() + at });
            }

            const char* names[] = { "low", "mid", "high", "dry" };

            for (int b = 0; b < 4; ++b)
            {
                size_t first = 0;

                // Compares bytes, since == would treat 0.0 and -0.0 as equal.
                while (first < got[b].size() && std::memcmp (&got[b][first], &expected[b][first], sizeof (float)) == 0)
                    ++first;

                // No difference leaves first at the buffer's size. Otherwise it is an interleaved
                // index, halved to name the frame.
                EXPECT_EQ (first, got[b].size()) << names[b] << " differs first at sample " << first / 2 << " (rate " << rate
                                                 << ", block " << block << ")";
            }
        }
    }
}
