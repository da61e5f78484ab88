// Band splitting: the band sum against the dry path, its magnitude response,
// and the clamping of the split frequencies.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

using namespace dsptest;

// Two processors differ only in mix, so the 100 % output is the band sum and the 0 % output the
// dry path. They can agree only if the dry path gets the same phase shift as the summed bands.
TEST (Crossover, NeutralBandsSumToTheDryPathInBothModes)
{
    for (float bands : { 0.0f, 1.0f })
    {
        for (float x2 : { 2800.0f, 900.0f })
        {
            const Settings common{ { "bands", bands }, { "x1", 250.0f }, { "x2", x2 } };
            auto wet = prepared (48000.0, 512, common);
            auto dry = prepared (48000.0, 512, common);
            qtest::setParam (*wet, "mix", 100.0f);
            qtest::setParam (*dry, "mix", 0.0f);
            // prepared() has already called prepareToPlay once, before mix was set. Preparing
            // again starts the smoothers at rest on the new mix; otherwise a ramp at the start
            // would count as a difference.
            wet->prepareToPlay (48000.0, 512);
            dry->prepareToPlay (48000.0, 512);

            const auto in = programme (48000, 48000.0, 0.4f);
            const auto a = run (*wet, in, 512);
            const auto b = run (*dry, in, 512);

            float worst = 0.0f;

            for (size_t i = 0; i < in.size(); ++i)
                worst = std::max ({ worst, std::abs (a.l[i] - b.l[i]), std::abs (a.r[i] - b.r[i]) });

            EXPECT_LT (worst, 2.0e-6f) << "bands " << bands << " x2 " << x2;
            // Two silent outputs would pass the comparison above, so this makes sure a signal came
            // through.
            EXPECT_GT (peakOf (a.l), 0.1f);
        }
    }
}

namespace
{
// A requested pair of splits and the pair the crossover should apply after clamping. The bands
// value follows the parameter: 0 is two bands, 1 is three.
struct SplitCase
{
    double rate;
    float bands, x1, x2;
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
    constexpr int size = 1 << order;
    std::vector<float> left ((size_t) size, 0.0f), right ((size_t) size, 0.0f);
    // The channels get different impulses at different times. The right one is checked only
    // against the dry path, but any leak of it into the left would also bend the magnitude
    // measured below.
    left[0] = 1.0f;
    right[1] = -0.5f;
    // Each output holds interleaved frames, left at even and right at odd indices, hence twice the
    // length and the offset 2 * start below.
    std::vector<float> low (2 * (size_t) size), mid (2 * (size_t) size), high (2 * (size_t) size), dry (2 * (size_t) size);

    for (int start = 0; start < size; start += 512)
    {
        crossover.setTargets (c.bands > 0.5f, c.x1, c.x2);
        const auto at = 2 * (size_t) start;
        crossover.process (left.data() + start, right.data() + start, 512, { low.data() + at, mid.data() + at, high.data() + at, dry.data() + at });
    }

    EXPECT_FLOAT_EQ (crossover.getAppliedLowHz(), c.expectedLow);
    EXPECT_FLOAT_EQ (crossover.getAppliedHighHz(), c.expectedHigh);

    // The transform works in place and needs room for twice its size, although only the first half
    // is filled with the left channel.
    std::vector<float> sum ((size_t) size * 2, 0.0f);
    float worstFromDry = 0.0f;
    float midPeak = 0.0f;

    for (size_t i = 0; i < 2 * (size_t) size; ++i)
    {
        const float bands = low[i] + mid[i] + high[i];
        worstFromDry = std::max (worstFromDry, std::abs (bands - dry[i]));
        midPeak = std::max (midPeak, std::abs (mid[i]));

        if (i % 2 == 0)
            sum[i / 2] = bands;
    }

    EXPECT_LT (worstFromDry, 2.0e-6f);
    EXPECT_EQ (midPeak > 0.0f, c.bands > 0.5f) << "the mid band is silent in two-band mode";

    // Magnitude of the left channel's impulse response.
    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (sum.data());

    double lowest = 1.0e9, highest = -1.0e9;
    // The upper limit follows the rate: 20 kHz at 48 kHz, but 9922.5 Hz at 22.05 kHz. This keeps
    // the bins next to Nyquist out of the check.
    const double top = std::min (20000.0, 0.45 * c.rate);

    for (int bin = 1; bin < size / 2; ++bin)
    {
        const double f = bin * c.rate / size;

        if (f < 20.0 || f > top)
            continue;

        const double db = toDb (sum[(size_t) bin]);
        lowest = std::min (lowest, db);
        highest = std::max (highest, db);
    }

    EXPECT_LT (highest, 0.01);
    EXPECT_GT (lowest, -0.01);
}

// Two rows exercise the clamp. A high split of 800 Hz under a low one of 1000 Hz becomes 1500 Hz,
// 1.5 times the low split; 12000 Hz at a rate of 22050 becomes 9922.5 Hz, 0.45 times the rate.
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

    // The order must match Tone::band, because the same index picks the solo parameter and decides
    // which tone should pass.
    const char* solos[] = { "loSolo", "midSolo", "hiSolo" };

    for (const auto tone : { Tone{ 50.0, 0 }, Tone{ 1000.0, 1 }, Tone{ 10000.0, 2 } })
    {
        for (int band = 0; band < 3; ++band)
        {
            auto p = prepared (48000.0, 512, { { solos[band], 1.0f } });
            const auto out = run (*p, sine (48000, tone.freq, 48000.0, 0.3f), 512);
            // The first half second is skipped so that filter settling does not count. The
            // reference is a sine's RMS, 0.3 / sqrt(2) or about 0.212, so the -20 dB limit means
            // less than about 0.021 in a foreign band.
            const double gainDb = toDb (rmsOf (out.l, 24000) / (0.3 / std::sqrt (2.0)));

            if (band == tone.band)
                EXPECT_NEAR (gainDb, 0.0, 0.5) << tone.freq << " Hz in band " << band;
            else
                EXPECT_LT (gainDb, -20.0) << tone.freq << " Hz in band " << band;
        }
    }
}
