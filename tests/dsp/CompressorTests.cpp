// Band dynamics: static curves, knees, time constants, side-chain filter,
// mid/side focus, measured on BandCompressor itself and through the processor.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
constexpr double rate = 48000.0;

struct Band
{
    float threshold = -20.0f, ratio = 2.0f, attack = 1.0f, release = 50.0f, knee = 0.0f;
    int mode = BandCompressor::clean;
    float sidechainHz = 20.0f;
};

BandCompressor makeCompressor (const Band& b)
{
    BandCompressor c;
    c.sampleRate = rate;
    c.reset();
    c.refresh (b.threshold, b.ratio, b.attack, b.release, b.knee, 0.0f, b.mode, b.sidechainHz);
    return c;
}

/** Gain reduction after feeding a constant level (DC, both channels) for a while. */
float settledReduction (const Band& b, float levelDb, double seconds = 1.0)
{
    auto c = makeCompressor (b);
    const float x = std::pow (10.0f, levelDb / 20.0f);
    float gr = 0.0f;

    for (int i = 0; i < (int) (seconds * rate); ++i)
    {
        float l = x, r = x;
        gr = c.process (l, r, BandCompressor::focusAll, false, 1.0f);
    }

    return gr;
}

/** The per-sample gain reduction for a level step from below to above the threshold and back. */
std::vector<float> stepResponse (BandCompressor& c, float lowDb, float highDb, int lowSamples, int highSamples,
                                 int tailSamples)
{
    std::vector<float> gr;
    const float lo = std::pow (10.0f, lowDb / 20.0f), hi = std::pow (10.0f, highDb / 20.0f);

    for (int i = 0; i < lowSamples + highSamples + tailSamples; ++i)
    {
        const float x = (i >= lowSamples && i < lowSamples + highSamples) ? hi : lo;
        float l = x, r = x;
        gr.push_back (c.process (l, r, BandCompressor::focusAll, false, 1.0f));
    }

    return gr;
}

/** Milliseconds from index `from` until gr first crosses the given value. */
double msUntil (const std::vector<float>& gr, size_t from, float value, bool falling)
{
    for (size_t i = from; i < gr.size(); ++i)
        if (falling ? gr[i] <= value : gr[i] >= value)
            return (double) (i - from + 1) * 1000.0 / rate;

    return 1.0e9;
}
} // namespace

TEST (BandCompressorStatic, CleanRatioTwoTenDecibelsOverSettlesAtFiveDecibels)
{
    EXPECT_NEAR (settledReduction ({}, -10.0f), -5.0f, 0.01f);
}

TEST (BandCompressorStatic, RatioOneIsTransparentOnlyForClean)
{
    Band clean;
    clean.ratio = 1.0f;
    EXPECT_EQ (settledReduction (clean, 0.0f), 0.0f);

    // PUNCH uses ratio x 1.25: 20 dB over at an effective 1.25:1 gives 4 dB.
    Band punch = clean;
    punch.mode = BandCompressor::punch;
    EXPECT_NEAR (settledReduction (punch, 0.0f), -4.0f, 0.01f);
}

TEST (BandCompressorStatic, StaticCurvesOfEachCharacter)
{
    struct Case
    {
        int mode;
        float ratio, knee, levelDb, expected;
    };

    // Soft knee of width W at `over` dB above the threshold: slope (over + W/2)^2 / 2W.
    const Case cases[] = {
        { BandCompressor::clean, 4.0f, 0.0f, -10.0f, -7.5f },    // hard knee, 10 dB over
        { BandCompressor::clean, 2.0f, 0.0f, -19.0f, -0.5f },    // knee 0 is hard: 1 dB over
        { BandCompressor::clean, 2.0f, 4.0f, -19.0f, -0.5625f }, // knee 4: 1 dB over
        { BandCompressor::clean, 2.0f, 4.0f, -23.0f, 0.0f },     // below the knee
        { BandCompressor::punch, 2.0f, 10.0f, -19.0f, -0.675f }, // knee capped at 4, ratio 2.5
        { BandCompressor::punch, 2.0f, 0.0f, -10.0f, -6.0f },    // ratio 2.5, 10 dB over
        { BandCompressor::glue, 2.0f, 0.0f, -22.0f, -0.5625f },  // RMS + 3 dB: 1 dB over, knee 4
        { BandCompressor::glue, 2.0f, 0.0f, -13.0f, -5.0f },     // 10 dB over
        { BandCompressor::glue, 2.0f, 8.0f, -22.0f, -0.78125f }, // knee 8
    };

    for (const auto& c : cases)
    {
        Band b;
        b.mode = c.mode;
        b.ratio = c.ratio;
        b.knee = c.knee;
        EXPECT_NEAR (settledReduction (b, c.levelDb), c.expected, 0.01f)
            << "mode " << c.mode << " ratio " << c.ratio << " knee " << c.knee << " level " << c.levelDb;
    }

    // GLUE with knee 0 behaves exactly as with knee 4; PUNCH with knee 10 as with knee 4.
    Band glue0, glue4, punch10, punch4;
    glue0.mode = glue4.mode = BandCompressor::glue;
    glue4.knee = 4.0f;
    punch10.mode = punch4.mode = BandCompressor::punch;
    punch10.knee = 10.0f;
    punch4.knee = 4.0f;

    for (float level : { -25.0f, -22.0f, -21.0f, -15.0f })
    {
        EXPECT_EQ (settledReduction (glue0, level), settledReduction (glue4, level)) << level;
        EXPECT_EQ (settledReduction (punch10, level), settledReduction (punch4, level)) << level;
    }
}

TEST (BandCompressorStatic, OptoCapsTheRatioAtTenAndTheReductionAtForty)
{
    // OPTO detects its own output: at steady state gr = -(r - 1)(in + gr - T),
    // so gr = -(r - 1)(in - T) / r.
    Band opto;
    opto.mode = BandCompressor::opto;
    opto.threshold = -30.0f;
    opto.release = 50.0f;

    opto.ratio = 4.0f;
    EXPECT_NEAR (settledReduction (opto, -10.0f, 3.0), -15.0f, 0.05f);

    opto.ratio = 10.0f;
    const float ten = settledReduction (opto, -10.0f, 3.0);
    EXPECT_NEAR (ten, -18.0f, 0.05f);
    opto.ratio = 20.0f;
    EXPECT_EQ (settledReduction (opto, -10.0f, 3.0), ten);

    // 60 dB over at ratio 10 would ask for 54 dB.
    opto.threshold = -60.0f;
    const float deep = settledReduction (opto, 0.0f, 3.0);
    EXPECT_GE (deep, -40.0f);
    EXPECT_LT (deep, -39.9f);
}

TEST (BandCompressorTiming, AttackAndReleaseReachSixtyThreePercentInTheirTimes)
{
    struct Case
    {
        int mode;
        float attack, release;
        double expectedAttackMs, expectedReleaseMs;
    };

    for (const auto c : { Case{ BandCompressor::clean, 10.0f, 100.0f, 10.0, 100.0 },
                          Case{ BandCompressor::clean, 1.0f, 400.0f, 1.0, 400.0 },
                          Case{ BandCompressor::punch, 10.0f, 100.0f, 3.0, 70.0 } })
    {
        Band b;
        b.mode = c.mode;
        b.attack = c.attack;
        b.release = c.release;
        b.ratio = 4.0f;
        auto comp = makeCompressor (b);

        // 20 dB over asks for 15 dB at 4:1 (16 dB for PUNCH at 5:1); -40 dB asks for nothing.
        const int low = (int) rate / 2, high = (int) rate;
        const auto gr = stepResponse (comp, -40.0f, 0.0f, low, high, (int) rate * 2);
        const float target = c.mode == BandCompressor::punch ? -16.0f : -15.0f;
        ASSERT_NEAR (gr[(size_t) (low + high - 1)], target, 0.01f);

        const double attackMs = msUntil (gr, (size_t) low, 0.632f * target, true);
        const double releaseMs = msUntil (gr, (size_t) (low + high), 0.368f * target, false);
        EXPECT_NEAR (attackMs, c.expectedAttackMs, 0.03 * c.expectedAttackMs + 0.05) << "mode " << c.mode;
        EXPECT_NEAR (releaseMs, c.expectedReleaseMs, 0.03 * c.expectedReleaseMs) << "mode " << c.mode;
    }
}

TEST (BandCompressorTiming, ProgramDependentReleaseSlowsAfterDeepReduction)
{
    // GLUE release stretches up to 3x after long deep reduction; CLEAN does not.
    auto releaseTime = [] (int mode)
    {
        Band b;
        b.mode = mode;
        b.ratio = 10.0f;
        b.attack = 1.0f;
        b.release = 50.0f;
        auto comp = makeCompressor (b);
        const int low = (int) rate / 10, high = (int) rate * 4;
        const auto gr = stepResponse (comp, -60.0f, 0.0f, low, high, (int) rate * 2);
        const float held = gr[(size_t) (low + high - 1)];
        return msUntil (gr, (size_t) (low + high), 0.368f * held, false);
    };

    EXPECT_NEAR (releaseTime (BandCompressor::clean), 50.0, 2.0);
    const double glue = releaseTime (BandCompressor::glue);
    EXPECT_GT (glue, 100.0);
    EXPECT_LT (glue, 200.0);
}

TEST (BandCompressorSidechain, HighPassKeepsLowTonesOutOfTheDetector)
{
    // A 30 Hz tone peaking 10 dB over the threshold.
    auto reductionFor = [] (float sidechainHz)
    {
        Band b;
        b.sidechainHz = sidechainHz;
        b.attack = 5.0f;
        b.release = 200.0f;
        auto comp = makeCompressor (b);
        float deepest = 0.0f;
        const float amp = std::pow (10.0f, -10.0f / 20.0f);

        for (int i = 0; i < (int) rate; ++i)
        {
            float l = amp * (float) std::sin (2.0 * pi * 30.0 * i / rate), r = l;
            const float gr = comp.process (l, r, BandCompressor::focusAll, false, 1.0f);

            if (i > (int) rate / 2)
                deepest = std::min (deepest, gr);
        }

        return deepest;
    };

    const float off = reductionFor (20.0f);
    EXPECT_LT (off, -4.0f);
    EXPECT_EQ (reductionFor (21.0f), off);        // 21 Hz and below: no filter
    EXPECT_GT (reductionFor (400.0f), -0.01f);    // 30 Hz is 22 dB down at 400 Hz
    EXPECT_GT (reductionFor (60.0f), off + 1.0f); // any setting above 21 Hz filters
}

TEST (BandCompressorFocus, MidAndSideComponentsAreCompressedSeparately)
{
    Band b;
    b.threshold = -30.0f;
    b.ratio = 4.0f;

    struct Case
    {
        int focus;
        bool midSide;
        float left, right; // steady input
        bool expectChange; // whether the output differs from the input
    };

    const Case cases[] = {
        { BandCompressor::focusSide, false, 0.3f, 0.3f, false }, // mono: no side, mid untouched
        { BandCompressor::focusMid, false, 0.3f, -0.3f, false }, // side only: no mid, side untouched
        { BandCompressor::focusSide, false, 0.3f, -0.3f, true }, // side only, side compressed
        { BandCompressor::focusMid, false, 0.3f, 0.3f, true },   // mono, mid compressed
        { BandCompressor::focusAll, true, 0.3f, 0.3f, true },    // MID/SIDE stereo on mono
        { BandCompressor::focusAll, true, 0.3f, -0.3f, true },   // MID/SIDE stereo on side only
    };

    for (const auto& c : cases)
    {
        auto comp = makeCompressor (b);
        float l = 0.0f, r = 0.0f, gr = 0.0f;

        for (int i = 0; i < (int) rate / 2; ++i)
        {
            l = c.left;
            r = c.right;
            gr = comp.process (l, r, c.focus, c.midSide, 1.0f);
        }

        if (c.expectChange)
        {
            // 0.3 is about 19.5 dB over -30 dB: at 4:1 about 14.6 dB of reduction.
            EXPECT_NEAR (gr, -14.6f, 0.2f) << "focus " << c.focus << " ms " << c.midSide;
            EXPECT_NEAR (l, c.left * std::pow (10.0f, gr / 20.0f), 1.0e-5f);
            EXPECT_NEAR (r, c.right * std::pow (10.0f, gr / 20.0f), 1.0e-5f);
        }
        else
        {
            EXPECT_EQ (gr, 0.0f) << "focus " << c.focus;
            EXPECT_EQ (l, c.left);
            EXPECT_EQ (r, c.right);
        }
    }

    // MID/SIDE stereo: a loud mid does not duck a quiet side.
    auto comp = makeCompressor (b);
    float l = 0.0f, r = 0.0f;

    for (int i = 0; i < (int) rate / 2; ++i)
    {
        l = 0.3f + 0.01f;
        r = 0.3f - 0.01f;
        comp.process (l, r, BandCompressor::focusAll, true, 1.0f);
    }

    EXPECT_NEAR ((l - r) * 0.5f, 0.01f, 1.0e-5f);
    EXPECT_LT ((l + r) * 0.5f, 0.1f);
}

TEST (BandCompressorProcessor, SoloedOutBandKeepsItsDetectorRunning)
{
    // The low band compresses a loud 60 Hz tone while only the high band is heard.
    auto p = prepared (48000.0, 512,
                       { { "loRatio", 4.0f }, { "loThr", -30.0f }, { "hiSolo", 1.0f }, { "loMode", 0.0f } });
    const auto out = run (*p, sine (48000, 60.0, 48000.0, 0.5f), 512);

    EXPECT_GT (p->getMeters().grLow.load(), 10.0f);
    EXPECT_LT (toDb (rmsOf (out.l, 24000)), -40.0);

    // Bypassing the band stops its reduction and publishes 0.
    qtest::setParam (*p, "loByp", 1.0f);
    qtest::setParam (*p, "hiSolo", 0.0f);
    const auto bypassed = run (*p, sine (24000, 60.0, 48000.0, 0.5f), 512);
    EXPECT_EQ (p->getMeters().grLow.load(), 0.0f);
    EXPECT_NEAR (toDb (rmsOf (bypassed.l, 12000)), toDb (0.5 / std::sqrt (2.0)), 0.2);
}

TEST (BandCompressorProcessor, MakeupGainRaisesTheBand)
{
    auto p = prepared (48000.0, 512, { { "midMakeup", 6.0f }, { "ceiling", 0.0f } });
    const auto out = run (*p, sine (48000, 1000.0, 48000.0, 0.1f), 512);
    EXPECT_NEAR (toDb (rmsOf (out.l, 24000) / (0.1 / std::sqrt (2.0))), 6.0, 0.2);
}
