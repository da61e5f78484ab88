// Colour and output stage: saturation gain, DC blocking, soft clip, the
// true-peak limiter and the output trim.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace dsptest;

// A 0.001 amplitude keeps the signal where the saturation curve is nearly straight, so the RMS
// ratio reads its small-signal gain. The expected rise is half the drive in decibels: 6 dB of
// drive gives 3 dB, a ratio of about 1.41. Clean and driven runs share the same os setting, so
// whatever the oversampler does to the level cancels in the ratio.
TEST (Colour, SixDecibelsOfDriveRaiseAQuietSineByAboutThree)
{
    for (float character : { 0.0f, 1.0f })
    {
        for (float os : { 0.0f, 2.0f })
        {
            auto clean = prepared (48000.0, 512, { { "os", os } });
            auto driven = prepared (48000.0, 512, { { "os", os }, { "drive", 6.0f }, { "character", character } });
            const auto in = sine (48000, 1000.0, 48000.0, 0.001f);
            const double a = rmsOf (run (*clean, in, 512).l, 24000);
            const double b = rmsOf (run (*driven, in, 512).l, 24000);
            EXPECT_NEAR (toDb (b / a), 3.0, 0.1) << "character " << character << " os " << os;
        }
    }
}

TEST (Colour, DcBlockerDecaysAtEightHertz)
{
    ColourState colour;
    colour.setRate (48000.0);
    ColourSettings settings;
    settings.colourActive = true;

    // Unity drive: a small DC step passes the curve at unity and then decays
    // with the blocker's time constant 1 / (2 pi 8 Hz) = 19.9 ms.
    const float step = 0.001f;
    const float first = colour.process (0, step, 1.0f, 1.0f, settings);
    EXPECT_NEAR (first, step, 1.0e-5f);

    int n = 1;

    // The input stays at the step while the blocker pulls the output towards zero; 0.36788 is 1/e.
    // n ends as the number of samples after the first at which the output has fallen to that
    // fraction, because the call that ends the loop isn't counted but n started at 1.
    while (colour.process (0, step, 1.0f, 1.0f, settings) > first * 0.36788f)
        ++n;

    // Dividing by 48 turns samples at 48 kHz into milliseconds: 19.9 ms is about 955 samples, and
    // the tolerance of 0.2 ms is about 10.
    EXPECT_NEAR (n / 48.0, 1000.0 / (2.0 * pi * 8.0), 0.2);
}

TEST (Colour, ColourIsSkippedAtZeroDriveSoDcPasses)
{
    auto p = prepared (48000.0, 512, { { "limOn", 0.0f } });
    Stereo dc (48000 * 2);
    std::fill (dc.l.begin(), dc.l.end(), 0.1f);
    std::fill (dc.r.begin(), dc.r.end(), 0.1f);
    auto out = run (*p, dc, 512);
    EXPECT_NEAR (out.l.back(), 0.1f, 1.0e-4f);

    // Any drive brings the blocker in.
    qtest::setParam (*p, "drive", 1.0f);
    // The same processor runs on, so this also covers drive being raised from zero on a live
    // signal. Falling from 0.1 to 1e-4 takes about seven time constants, some 140 ms, well within
    // the two seconds fed.
    out = run (*p, dc, 512);
    EXPECT_LT (std::abs (out.l.back()), 1.0e-4f);
}

TEST (Colour, SoftClipCurve)
{
    ColourState colour;
    colour.setRate (48000.0);
    ColourSettings settings;
    settings.softClipOn = true;
    settings.ceilingGain = 1.0f;

    // Below the knee the sample must come back unchanged, hence the exact comparison.
    EXPECT_EQ (colour.process (0, 0.4f, 1.0f, 1.0f, settings), 0.4f);
    // The expected value fits a knee at 0.5 with a tanh above it: 0.5 + 0.5 * tanh ((0.75 - 0.5) /
    // 0.5) = 0.7311. The negative input must mirror it, and a very large one must settle at the
    // ceiling.
    EXPECT_NEAR (colour.process (0, 0.75f, 1.0f, 1.0f, settings), 0.7311f, 1.0e-4f);
    EXPECT_NEAR (colour.process (0, -0.75f, 1.0f, 1.0f, settings), -0.7311f, 1.0e-4f);
    EXPECT_NEAR (colour.process (0, 10.0f, 1.0f, 1.0f, settings), 1.0f, 1.0e-6f);

    // The knee sits at half the ceiling.
    settings.ceilingGain = 0.5f;
    EXPECT_EQ (colour.process (0, 0.2f, 1.0f, 1.0f, settings), 0.2f);
    // Input and ceiling are both half of the earlier case, so the result halves too: 0.7311 / 2 =
    // 0.36553.
    EXPECT_NEAR (colour.process (0, 0.375f, 1.0f, 1.0f, settings), 0.36553f, 1.0e-4f);
}

namespace
{
// The release coefficient is a decay factor per sample that reaches 1/e after releaseMs; at 48 kHz
// and 80 ms that is exp (-1 / 3840). It is written after prepare, so the chosen release stands
// whatever prepare sets. Callers must keep their blocks within the 512 samples reserved here.
TruePeakLimiter makeLimiter (double rate, float releaseMs)
{
    TruePeakLimiter l;
    l.prepare (rate);
    l.reserveBlock (512);
    l.releaseCoef = std::exp (-1.0f / ((float) rate * releaseMs * 0.001f));
    return l;
}

// The signal is taken by value and processed in place, so the caller's copy stays intact for
// comparison. The limiter is a reference and keeps its state from block to block. The last block
// may be shorter: 48000 samples in blocks of 333 end with one of 48.
Stereo runLimiter (TruePeakLimiter& lim, Stereo s, float ceiling, bool on, int block = 512)
{
    for (size_t pos = 0; pos < s.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, s.size() - pos);
        lim.processBlock (s.l.data() + pos, s.r.data() + pos, n, ceiling, on);
    }

    return s;
}
} // namespace

TEST (Limiter, NeverLetsASamplePastTheCeiling)
{
    std::mt19937 rng (3);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    const size_t n = 48000;

    Stereo noise (n), spikes (n), squares (n);

    for (size_t i = 0; i < n; ++i)
    {
        noise.l[i] = 2.0f * normal (rng);
        noise.r[i] = 2.0f * normal (rng);
        // The spike periods differ between the channels, so most peaks occur in one channel alone.
        spikes.l[i] = (i % 1000 == 500) ? 4.0f : 0.01f * normal (rng);
        spikes.r[i] = (i % 1700 == 3) ? -3.0f : 0.0f;
        squares.l[i] = squares.r[i] = (i / 100) % 2 == 0 ? 1.0f : -1.0f;
    }

    for (float ceilingDb : { 0.0f, -0.1f, -6.0f, -12.0f })
    {
        for (float releaseMs : { 1.0f, 80.0f, 1000.0f })
        {
            const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);

            for (const auto* signal : { &noise, &spikes, &squares })
            {
                auto lim = makeLimiter (48000.0, releaseMs);
                const auto out = runLimiter (lim, *signal, ceiling, true, 333);
                // There is no tolerance: even a rounding step above the ceiling fails.
                EXPECT_LE (std::max (peakOf (out.l), peakOf (out.r)), ceiling)
                    << ceilingDb << " dB, " << releaseMs << " ms";
            }
        }
    }
}

TEST (Limiter, BlocksAsSampleBySample)
{
    // A block estimates its peaks eight samples at a time where the processor
    // has AVX (four otherwise) and runs the gain path before the delay; one
    // sample at a time takes the four-lane estimate. Both must give the same
    // output and reductions bit for bit: hot programme with spikes, quiet
    // and silent stretches, the ceiling moved and the limiter switched off
    // and on between blocks, at rates where the meter's interpolator has
    // three phases, one and none.
    constexpr int n = 24000;
    std::mt19937 rng (11);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    Stereo in ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        const int phase = (i / 2500) % 4;
        const float level = phase == 0 ? 1.2f : phase == 1 ? 0.3f
                                            : phase == 2   ? 1.0e-3f
                                                           : 0.0f;
        // Spikes are added regardless of the level, so some stand alone in silence, such as the
        // one at sample 7707.
        in.l[(size_t) i] = level * normal (rng) + (i % 1100 == 7 ? 3.0f : 0.0f);
        in.r[(size_t) i] = level * std::sin (0.9f * (float) i) * 1.5f;
    }

    // Called with the first sample of a block, so a change takes effect at the next block
    // boundary: with blocks of 512 the ceiling set for sample 9000 first applies at 9216.
    auto settingsAt = [] (int sample, float& ceiling, bool& on)
    {
        ceiling = sample < 9000 ? 0.89f : sample < 17000 ? 0.5f
                                                         : 0.99f;
        on = !(sample >= 13000 && sample < 15000);
    };

    for (const double rate : { 44100.0, 96000.0, 192000.0 })
    {
        for (const int block : { 7, 333, 512 })
        {
            auto blocks = makeLimiter (rate, 40.0f);
            auto samples = makeLimiter (rate, 40.0f);
            Stereo a = in, b = in;
            bool same = true, reduced = false;

            for (int pos = 0; pos < n && same; pos += block)
            {
                const int count = std::min (block, n - pos);
                float ceiling;
                bool on;
                settingsAt (pos, ceiling, on);
                const float deepest = blocks.processBlock (a.l.data() + pos, a.r.data() + pos, count, ceiling, on);
                float deepestOfSamples = 0.0f;

                for (int i = pos; i < pos + count; ++i)
                {
                    samples.process (b.l[(size_t) i], b.r[(size_t) i], ceiling, on);
                    deepestOfSamples = std::min (deepestOfSamples, samples.reductionDb);
                }

                // processBlock returns the deepest reduction of the block, while reductionDb is
                // left at the last sample's value; both are compared. The loop stops at the first
                // mismatch, so one fault doesn't report every later block.
                same = std::memcmp (&deepest, &deepestOfSamples, sizeof (float)) == 0 && blocks.reductionDb == samples.reductionDb;
                reduced = reduced || deepest < -3.0f;
                EXPECT_TRUE (same) << "reductions differ in the block at " << pos << " (rate " << rate << ", block " << block << ")";
            }

            // Guards against an empty pass, in which the two paths agree only because the limiter
            // hardly acted.
            EXPECT_TRUE (reduced);
            EXPECT_EQ (std::memcmp (a.l.data(), b.l.data(), n * sizeof (float)), 0) << "rate " << rate << ", block " << block;
            EXPECT_EQ (std::memcmp (a.r.data(), b.r.data(), n * sizeof (float)), 0) << "rate " << rate << ", block " << block;
        }
    }
}

TEST (Limiter, GainRampsDownOverTheLookaheadBeforeASpike)
{
    const double rate = 48000.0;
    auto lim = makeLimiter (rate, 100.0f);
    const int N = lim.lookahead;
    const size_t at = 2000;
    Stereo in (6000);
    // The constant 0.1 bed lets the gain be read at every sample as output over input; silence
    // would give a division by zero.
    std::fill (in.l.begin(), in.l.end(), 0.1f);
    std::fill (in.r.begin(), in.r.end(), 0.1f);
    in.l[at] = 2.0f;

    const auto out = runLimiter (lim, in, 1.0f, true);
    // The output lags by the lookahead plus 15 samples, so gainAt pairs each input sample with its
    // own delayed output.
    const size_t delay = (size_t) N + 15;
    auto gainAt = [&] (size_t inputIndex)
    { return out.l[inputIndex + delay] / in.l[inputIndex]; };

    EXPECT_LE (std::abs (out.l[at + delay]), 1.0f);
    EXPECT_NEAR (gainAt (at), 0.5f, 0.02f);
    EXPECT_EQ (gainAt (at - (size_t) N - 20), 1.0f);

    // Falls steadily over the N samples before the spike, about linearly.
    for (size_t i = at - (size_t) N; i < at; ++i)
        EXPECT_LE (gainAt (i + 1), gainAt (i) + 1.0e-6f) << i;

    // Halfway down a straight ramp from 1 to 0.5 the gain is 0.75.
    EXPECT_NEAR (gainAt (at - (size_t) N / 2), 0.75f, 0.05f);
}

TEST (Limiter, OffIsAPureDelayWithoutReduction)
{
    auto lim = makeLimiter (44100.0, 80.0f);
    // The programme is made hot against a ceiling of 0.5, so a limiter still acting would break
    // the exact match below.
    const auto in = programme (20000, 44100.0, 4.0f);
    const auto out = runLimiter (lim, in, 0.5f, false, 100);
    const size_t delay = (size_t) lim.lookahead + 15;
    EXPECT_EQ (delay, 81u);

    size_t mismatches = 0;

    for (size_t i = 0; i < in.size(); ++i)
    {
        const float l = i >= delay ? in.l[i - delay] : 0.0f;
        const float r = i >= delay ? in.r[i - delay] : 0.0f;
        mismatches += (out.l[i] != l ? 1u : 0u) + (out.r[i] != r ? 1u : 0u);
    }

    EXPECT_EQ (mismatches, 0u);
    EXPECT_EQ (lim.reductionDb, 0.0f);
}

TEST (Limiter, ReleaseCoefficientFollowsTheSetting)
{
    // The output limiter's release follows the setting, at least 1 ms; the
    // dry path's limiter releases in a fixed 60 ms.
    OutputLimiter output;
    output.prepare (48000.0, 512);

    // Each pair holds the setting and the release it must produce, in milliseconds; 0.25 is raised
    // to the 1 ms minimum.
    for (const auto& c : { std::pair{ 1.0f, 1.0f }, std::pair{ 0.25f, 1.0f }, std::pair{ 80.0f, 80.0f }, std::pair{ 1000.0f, 1000.0f } })
    {
        output.setTargets (c.first, 1.0f);
        EXPECT_FLOAT_EQ (output.getLimiter().releaseCoef, std::exp (-1.0f / (0.001f * c.second * 48000.0f))) << c.first;
    }

    DryPath dry;
    dry.prepare (48000.0, 512);
    EXPECT_FLOAT_EQ (dry.getLimiter().releaseCoef, std::exp (-1.0f / (0.06f * 48000.0f)));
}

TEST (OutputStage, TrimActsAfterTheLimiter)
{
    auto p = prepared (48000.0, 512, { { "push", 12.0f }, { "ceiling", -1.0f }, { "outGain", -6.0f } }, false);
    const auto out = run (*p, programme (48000 * 2, 48000.0, 1.0f), 512);
    const double peak = toDb (std::max (peakOf (out.l, 24000), peakOf (out.r, 24000)));
    // A ceiling of -1 dB followed by a -6 dB trim puts the peak at -7 dB; a trim ahead of the
    // limiter would let it reach about -1. The lower bound shows that the signal really was pushed
    // up to the ceiling.
    EXPECT_LE (peak, -7.0 + 1.0e-4);
    EXPECT_GT (peak, -7.3);
    EXPECT_GT (p->getMeters().grLimiter.load(), 1.0f);
}

TEST (Colour, FastTanhStaysWithinRoundingOfTheLibrary)
{
    // The saturation curves use their own tanh; it must agree with the
    // library's to a couple of units in the last place everywhere.
    float worstUlps = 0.0f;

    for (float x = -12.0f; x <= 12.0f; x += 0.000731f)
    {
        const float expected = std::tanh (x);
        const float got = colourTanh (x);
        // The unit is the gap to the next float above the expected magnitude, so it shrinks near
        // zero and the error stays relative there. It is never zero, as tanh doesn't exceed 1.
        const float ulp = std::nextafter (std::abs (expected), 2.0f) - std::abs (expected);
        worstUlps = std::max (worstUlps, std::abs (got - expected) / ulp);
    }

    EXPECT_LE (worstUlps, 3.0f);
    EXPECT_EQ (colourTanh (0.0f), 0.0f);
    // Far outside the swept range the result must be exactly 1, not merely close.
    EXPECT_EQ (colourTanh (40.0f), 1.0f);
    EXPECT_EQ (colourTanh (-40.0f), -1.0f);
    std::printf ("[ tanh ] largest difference to std::tanh: %.2f ulp\n", (double) worstUlps);
}
