// Short-term loudness against libebur128 and the gain-matched bypass built on
// both loudness meters.

#include "DspTestUtil.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace dsptest;

namespace
{
struct Ebur128Deleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};

using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Deleter>;

Ebur128 makeReference (double rate, int mode)
{
    return Ebur128 (ebur128_init (2, (unsigned long) rate, mode));
}

/** Stereo test signals in the manner of EBU Tech 3341. */
Stereo toneAt (double rate, double seconds, float dbfs)
{
    return sine ((size_t) (rate * seconds), 1000.0, rate, std::pow (10.0f, dbfs / 20.0f));
}

Stereo alternating (double rate, double seconds)
{
    // 1 kHz alternating between -20 and -30 dBFS every 500 ms.
    auto s = toneAt (rate, seconds, 0.0f);
    const auto half = (size_t) (rate * 0.5);

    for (size_t i = 0; i < s.size(); ++i)
    {
        const float g = (i / half) % 2 == 0 ? 0.1f : 0.031622777f;
        s.l[i] *= g;
        s.r[i] *= g;
    }

    return s;
}

/** Largest |meter - libebur128| over every 100 ms step after the first 3 s. */
double worstDifference (const Stereo& s, double rate)
{
    LoudnessMeter meter;
    meter.prepare (rate);
    auto ref = makeReference (rate, EBUR128_MODE_S);
    const auto step = (size_t) (rate * 0.1);
    std::vector<float> frames (step * 2);
    double worst = 0.0;

    for (size_t pos = 0; pos + step <= s.size(); pos += step)
    {
        for (size_t i = 0; i < step; ++i)
        {
            meter.process (s.l[pos + i], s.r[pos + i]);
            frames[2 * i] = s.l[pos + i];
            frames[2 * i + 1] = s.r[pos + i];
        }

        ebur128_add_frames_float (ref.get(), frames.data(), step);

        if ((double) (pos + step) >= rate * 3.0)
        {
            double expected = 0.0;
            EXPECT_EQ (ebur128_loudness_shortterm (ref.get(), &expected), EBUR128_SUCCESS);
            worst = std::max (worst, std::abs ((double) meter.loudness - expected));
        }
    }

    return worst;
}
} // namespace

TEST (Loudness, ShortTermMatchesLibebur128)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const double a = worstDifference (toneAt (rate, 6.0, -23.0f), rate);
        const double b = worstDifference (toneAt (rate, 6.0, -33.0f), rate);
        const double c = worstDifference (alternating (rate, 8.0), rate);
        const double d = worstDifference (programme ((size_t) (rate * 6.0), rate, 0.3f), rate);
        std::printf ("[ loudness ] %.0f Hz: |meter - libebur128| -23 dBFS %.4f LU, -33 dBFS %.4f LU, "
                     "alternating %.4f LU, programme %.4f LU\n",
                     rate, a, b, c, d);

        for (double diff : { a, b, c, d })
            EXPECT_LT (diff, 0.1) << rate;
    }
}

TEST (Loudness, BlockLoopMatchesSamplewiseFeeding)
{
    const auto s = programme (48000 * 4, 48000.0, 0.5f);
    LoudnessMeter a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);

    for (size_t i = 0; i < s.size(); ++i)
        a.process (s.l[i], s.r[i]);

    for (size_t pos = 0; pos < s.size(); pos += 700)
        b.processBlock (s.l.data() + pos, s.r.data() + pos, (int) std::min ((size_t) 700, s.size() - pos));

    EXPECT_EQ (a.loudness, b.loudness);
    EXPECT_EQ (a.blockSum, b.blockSum);
    EXPECT_EQ (a.shelf.s1[1], b.shelf.s1[1]);
    EXPECT_EQ (a.highPass.s2[0], b.highPass.s2[0]);
}

TEST (Loudness, TwoMetersTogetherMatchSamplewiseFeeding)
{
    // The engine feeds the input and the output meter in one loop (four
    // filter channels side by side where the processor has AVX). Each meter
    // must end exactly as if fed sample by sample: programme, then silence
    // long enough for the filter states to decay through the flush at
    // 1e-20, then programme again.
    constexpr int n = 48000 * 3;
    const auto a = programme (n, 48000.0, 0.5f);
    const auto b = programme (n, 48000.0, 0.2f);
    Stereo first (n), second (n);

    for (int i = 0; i < n; ++i)
    {
        const bool silent = i >= 40000 && i < 90000;
        first.l[(size_t) i] = silent ? 0.0f : a.l[(size_t) i];
        first.r[(size_t) i] = silent ? 0.0f : a.r[(size_t) i];
        second.l[(size_t) i] = silent && i < 80000 ? 0.0f : b.r[(size_t) i];
        second.r[(size_t) i] = silent ? 0.0f : -b.l[(size_t) i];
    }

    LoudnessMeter firstAlone, secondAlone;
    firstAlone.prepare (48000.0);
    secondAlone.prepare (48000.0);

    for (int i = 0; i < n; ++i)
    {
        firstAlone.process (first.l[(size_t) i], first.r[(size_t) i]);
        secondAlone.process (second.l[(size_t) i], second.r[(size_t) i]);
    }

    auto same = [] (const LoudnessMeter& x, const LoudnessMeter& y)
    {
        return std::memcmp (&x.shelf, &y.shelf, sizeof (x.shelf)) == 0 && std::memcmp (&x.highPass, &y.highPass, sizeof (x.highPass)) == 0 && std::memcmp (x.blocks, y.blocks, sizeof (x.blocks)) == 0 && x.blockSum == y.blockSum && x.blockCount == y.blockCount && x.blockIndex == y.blockIndex && x.loudness == y.loudness;
    };

    for (const int block : { 1, 7, 333, 512 })
    {
        LoudnessMeter x, y;
        x.prepare (48000.0);
        y.prepare (48000.0);

        for (int pos = 0; pos < n; pos += block)
        {
            const int count = std::min (block, n - pos);
            LoudnessMeter::processBlocks (x, first.l.data() + pos, first.r.data() + pos, y, second.l.data() + pos,
                                          second.r.data() + pos, count);
        }

        EXPECT_TRUE (same (x, firstAlone)) << "block " << block;
        EXPECT_TRUE (same (y, secondAlone)) << "block " << block;
    }
}

TEST (Loudness, SilenceReadsMinusHundred)
{
    LoudnessMeter meter;
    meter.prepare (48000.0);

    // One second of tone, then silence: the filters ring into the first
    // silent block, so -100 comes once that block has left the 3 s window.
    for (int i = 0; i < 48000 * 4; ++i)
        meter.process (i < 48000 ? 0.5f * (float) std::sin (i * 0.1) : 0.0f, 0.0f);

    EXPECT_GT (meter.loudness, -100.0f);
    EXPECT_LT (meter.loudness, -40.0f);

    for (int i = 0; i < 4800; ++i)
        meter.process (0.0f, 0.0f);

    EXPECT_EQ (meter.loudness, -100.0f);
}

//==============================================================================
namespace
{
/** Runs the processor on a signal and returns the published gain-match value. */
float matchAfter (QuelaraProcessor& p, const Stereo& s)
{
    run (p, s, 512);
    return p.getMeters().gainMatchDb.load();
}
} // namespace

TEST (GainMatch, TargetFollowsOutputMinusInputLoudness)
{
    // Every band with +6 dB makeup: the output is 6 dB louder (limiter idle).
    auto p = prepared (48000.0, 512, { { "loMakeup", 6.0f }, { "midMakeup", 6.0f }, { "hiMakeup", 6.0f } });
    const auto in = programme (48000 * 4, 48000.0, 0.05f);
    EXPECT_NEAR (matchAfter (*p, in), 6.0f, 0.1f);
    EXPECT_NEAR (p->getMeters().outLoudness.load() - p->getMeters().inLoudness.load(), 6.0f, 0.1f);

    // Input gain +24 and makeup +6: 30 dB louder, clamped at +24.
    qtest::setParam (*p, "inGain", 24.0f);
    EXPECT_NEAR (matchAfter (*p, programme (48000 * 4, 48000.0, 0.003f)), 24.0f, 1.0e-6f);

    // Input gain -24 with no makeup: clamped at -24.
    auto q = prepared (48000.0, 512, { { "inGain", -24.0f }, { "outGain", -12.0f } });
    EXPECT_NEAR (matchAfter (*q, programme (48000 * 4, 48000.0, 0.3f)), -24.0f, 1.0e-6f);
}

TEST (GainMatch, HoldsWhileEitherLoudnessIsAtOrBelowMinusSixty)
{
    auto p = prepared (48000.0, 512, { { "loMakeup", 4.0f }, { "midMakeup", 4.0f }, { "hiMakeup", 4.0f } });
    EXPECT_NEAR (matchAfter (*p, programme (48000 * 4, 48000.0, 0.1f)), 4.0f, 0.1f);

    // Silence: once the meters fall to -100 the target stops following them
    // (it never drops back to 0).
    const float held = matchAfter (*p, Stereo (512 * 330));
    EXPECT_EQ (p->getMeters().inLoudness.load(), -100.0f);
    EXPECT_NEAR (held, 4.0f, 0.5f);
    EXPECT_EQ (matchAfter (*p, Stereo (48000 * 2)), held);

    // Very quiet input (below -60 LUFS) made loud by the input gain: the
    // output alone is above -60, and the target still holds.
    qtest::setParam (*p, "inGain", 24.0f);
    EXPECT_EQ (matchAfter (*p, programme (48000 * 4, 48000.0, 0.0003f)), held);
    EXPECT_LE (p->getMeters().inLoudness.load(), -60.0f);
    EXPECT_GT (p->getMeters().outLoudness.load(), -60.0f);
}

TEST (GainMatch, DryLimiterActsOnlyWhileBoosting)
{
    // Processed 12 dB louder than the input: the matched dry path is boosted
    // and held under the ceiling by the dry limiter.
    auto boost = prepared (48000.0, 512,
                           { { "loMakeup", 12.0f }, { "midMakeup", 12.0f }, { "hiMakeup", 12.0f }, { "match", 1.0f }, { "ceiling", -0.5f }, { "limOn", 0.0f } });
    const auto loud = programme (48000 * 4, 48000.0, 0.7f);
    run (*boost, loud, 512);
    qtest::setParam (*boost, "bypass", 1.0f);
    const auto boosted = run (*boost, loud, 512);
    const float ceiling = std::pow (10.0f, -0.5f / 20.0f);
    EXPECT_GT (boost->getMeters().gainMatchDb.load(), 6.0f);
    EXPECT_LE (std::max (peakOf (boosted.l, 4800), peakOf (boosted.r, 4800)), ceiling);
    EXPECT_LT (boost->getEngine().getDryPath().getLimiter().reductionDb, -1.0f);

    // Processed 12 dB quieter: the dry path is only attenuated, never limited.
    auto cut = prepared (48000.0, 512, { { "inGain", -12.0f }, { "match", 1.0f }, { "ceiling", -0.5f } });
    run (*cut, loud, 512);
    qtest::setParam (*cut, "bypass", 1.0f);
    const auto attenuated = run (*cut, loud, 512);
    const float match = cut->getMeters().gainMatchDb.load();
    EXPECT_NEAR (match, -12.0f, 0.3f);
    EXPECT_EQ (cut->getEngine().getDryPath().getLimiter().reductionDb, 0.0f);
    EXPECT_EQ (cut->getEngine().getDryPath().getLimiter().heldGain, 1.0f);

    // After the crossfade the output is the delayed input times the match gain.
    const auto latency = (size_t) cut->getLatencySamples();
    double worst = 0.0;

    for (size_t i = 4800; i < loud.size(); ++i)
        worst = std::max (worst, (double) std::abs (attenuated.l[i] - loud.l[i - latency] * std::pow (10.0f, match / 20.0f)));

    EXPECT_LT (worst, 0.01);
}
