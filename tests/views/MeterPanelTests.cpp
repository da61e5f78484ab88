// Meter panel: peak, hold, limiter and loudness ballistics driven through the
// processor's published values; the rendered troughs, bars, markers, limiter
// bar and readout colours; and the panel's texts.

#include "ViewTestUtils.h"
#include "support/TestSupport.h"
#include "views/MeterPanel.h"

#include <cmath>

namespace
{
// Drives a meter panel without a running timer: a test stores peaks, limiter reduction or loudness
// in the processor's meters, calls the panel's tick by hand, then reads the ballistics back
// through getters or renders the panel and compares pixels. The helpers repeat the panel's
// geometry and gradients, so a change to its layout or colours must be made here too. Bars and
// markers start at 0 dB and fall from there, which is why several tests let them settle before
// they store a level. The remaining tests check the static text and colour functions and recovery
// from non-finite input.
constexpr int panelW = 252;
constexpr int panelH = 290;
constexpr float meterTop = 92.0f;
constexpr float yB = panelH - 26.0f; // 264
// Height of the 60 dB scale in pixels, so one dB is about 2.87 rows.
constexpr float N = yB - meterTop;   // 172

const juce::Colour trough{ 0xff07040e };
const juce::Colour segment{ 0x14ffffff };
const juce::Colour pink{ 0xffff3fb4 };
const juce::Colour cyan{ 0xff27f3ff };
const juce::Colour green{ 0xff9dff3a };
const juce::Colour orange{ 0xffffb02e };
const juce::Colour violet{ 0xffa16bff };
const juce::Colour textColour{ 0xffe9e4ff };
const juce::Colour panelFill{ 0xff140c22 };

// Left edges of the four peak troughs, in the order of the meter index: input left and right, then
// output left and right. Adding 9 gives a column inside the bar.
const int columns[4] = { 18, 42, 86, 110 };

// Inverse of the panel's level conversion, so that a test can ask for a level in dB: -20 dB gives
// 0.1.
float dbToMagnitude (float db)
{
    return std::pow (10.0f, db / 20.0f);
}

// Levels outside -60 to 0 dB clamp to the ends of the meter. For -30 dB the fraction is 0.5 and
// the row 264 - 86 = 178.
float yOf (float db)
{
    return yB - std::clamp ((db + 60.0f) / 60.0f, 0.0f, 1.0f) * N;
}

// Segment lines lie on rows 96, 100, 104 and so on. Row 152 is one (56 is a multiple of 4), row
// 150 is not, and so the two serve as a pair in the pixel checks.
bool onSegmentLine (int y)
{
    return y >= 96 && (y - 96) % 4 == 0;
}

// Rounds each channel to the nearest value and returns an opaque colour, matching a gradient
// between two opaque stops.
juce::Colour lerp (juce::Colour a, juce::Colour b, double t)
{
    auto mix = [t] (int x, int y)
    { return (juce::uint8) std::lround (x + (y - x) * t); };
    return juce::Colour (mix (a.getRed(), b.getRed()), mix (a.getGreen(), b.getGreen()), mix (a.getBlue(), b.getBlue()), (juce::uint8) 255);
}

/** The peak bar's colour at a pixel row: stops green 0, cyan 0.7, orange 0.9, pink 1 from the bottom up. */
juce::Colour peakBarAt (int row)
{
    // Samples at the pixel's centre, measured from the bottom. Row 150 gives (264 - 150.5) / 172 =
    // 0.66, just below the cyan stop.
    const auto p = std::clamp ((yB - (row + 0.5)) / N, 0.0, 1.0);

    if (p < 0.7)
        return lerp (green, cyan, p / 0.7);

    if (p < 0.9)
        return lerp (cyan, orange, (p - 0.7) / 0.2);

    return lerp (orange, pink, (p - 0.9) / 0.1);
}

void setPeaks (QuelaraProcessor& p, float magnitude)
{
    p.getMeters().inPeakL.store (magnitude);
    p.getMeters().inPeakR.store (magnitude);
    p.getMeters().outPeakL.store (magnitude);
    p.getMeters().outPeakR.store (magnitude);
}

struct PanelFixture : public ::testing::Test
{
    // Must stay above the panel: members are built in this order and destroyed in reverse, and the
    // panel is constructed from a reference to the processor.
    std::unique_ptr<QuelaraProcessor> processor = qtest::makeProcessor();
    MeterPanel panel{ *processor };

    // Each call is one timer step, so the ballistics depend on the count alone and not on real
    // time.
    void ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            panel.timerTick();
    }

    /** Lets the start-up fall finish, so that bars and markers rest at -100 dB. */
    void settle() { ticks (150); }

    juce::Image image() { return vtest::render (panel, panelW, panelH); }
};
} // namespace

//==============================================================================
TEST_F (PanelFixture, BarsAndMarkersStartAtTheTopAndReachTheBottomInSilence)
{
    for (int m = 0; m < 4; ++m)
    {
        EXPECT_EQ (panel.getLevelDb (m), 0.0f);
        EXPECT_EQ (panel.getPeakDb (m), 0.0f);
    }

    // 49 steps of 1.2 dB make 58.8 dB, one step short of the bottom of the scale.
    ticks (49);
    EXPECT_NEAR (panel.getLevelDb (0), -58.8f, 1e-3f);
    EXPECT_LT (yOf (panel.getLevelDb (0)), yB); // still 1.2 dB above the bottom
    ticks (1);

    for (int m = 0; m < 4; ++m)
    {
        EXPECT_NEAR (panel.getLevelDb (m), -60.0f, 1e-3f);       // 50 ticks of 1.2 dB
        EXPECT_NEAR (panel.getPeakDb (m), -50.0f * 0.8f, 1e-3f); // markers fall from the first tick
        EXPECT_EQ (panel.getPeakHold (m), 0);
    }

    // Tick 74 in total: 74 x 0.8 = 59.2 dB.
    ticks (24);
    EXPECT_NEAR (panel.getPeakDb (0), -59.2f, 1e-3f);
    ticks (1);
    EXPECT_NEAR (panel.getPeakDb (0), -60.0f, 1e-3f); // 75 ticks of 0.8 dB

    // Left alone, bars and markers settle at -100 dB and stay there.
    ticks (500);

    for (int m = 0; m < 4; ++m)
    {
        // The bar falls in whole steps of 1.2 dB, so it may end up to one step below -100, while
        // the marker is expected at exactly -100.
        EXPECT_GE (panel.getLevelDb (m), -100.0f - 1.2f - 1e-3f);
        EXPECT_LE (panel.getLevelDb (m), -100.0f);
        EXPECT_FLOAT_EQ (panel.getPeakDb (m), -100.0f);
        EXPECT_GE (panel.getPeakHold (m), 0);
    }

    // Pixels: empty meters (trough and segment lines only), markers at the bottom edge.
    const auto img = image();

    for (int m = 0; m < 4; ++m)
    {
        const int x = columns[m] + 9;
        // An even-spaced pair: row 150 lies between segment lines and shows the bare trough, row
        // 152 carries a line blended over it.
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 150), trough, 2)) << m;
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 152), vtest::over (segment, trough), 2)) << m;
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 263), textColour, 1)) << m; // marker rows 263 and 264
    }
}

TEST_F (PanelFixture, BarRisesAtOnceAndFallsOnePointTwoDbPerTick)
{
    // Without this the bar would still be falling from 0 dB, and a peak of -6 dB below it would
    // not show.
    settle();
    processor->getMeters().inPeakL.store (dbToMagnitude (-6.0f));
    ticks (1);
    EXPECT_NEAR (panel.getLevelDb (0), -6.0f, 1e-4f);
    EXPECT_LE (panel.getLevelDb (1), -100.0f); // the silent channel stays down

    processor->getMeters().inPeakL.store (0.0f);

    for (int i = 1; i <= 10; ++i)
    {
        ticks (1);
        ASSERT_NEAR (panel.getLevelDb (0), -6.0f - 1.2f * (float) i, 1e-3f);
    }

    // A new peak above the falling bar is shown at once.
    processor->getMeters().inPeakL.store (dbToMagnitude (-10.0f));
    // After ten falling steps the bar stands at -18 dB, so -10 dB is a rise and needs no
    // smoothing.
    ticks (1);
    EXPECT_NEAR (panel.getLevelDb (0), -10.0f, 1e-4f);
}

TEST_F (PanelFixture, MarkerHoldsFortyFiveTicksThenFallsAndTheCountStopsAtZero)
{
    settle();
    processor->getMeters().outPeakL.store (dbToMagnitude (-6.0f));
    ticks (1);
    EXPECT_NEAR (panel.getPeakDb (2), -6.0f, 1e-4f);
    // The tick that raises the marker also loads the full hold count. The next 45 ticks use it up,
    // and the fall begins on the one after.
    EXPECT_EQ (panel.getPeakHold (2), 45);

    processor->getMeters().outPeakL.store (0.0f);

    for (int i = 1; i <= 45; ++i)
    {
        ticks (1);
        ASSERT_NEAR (panel.getPeakDb (2), -6.0f, 1e-4f) << "tick " << i;
    }

    // Forty steps of 0.8 dB bring the marker from -6 to -38 dB, with the count resting at zero
    // throughout.
    for (int i = 1; i <= 40; ++i)
    {
        ticks (1);
        ASSERT_NEAR (panel.getPeakDb (2), -6.0f - 0.8f * (float) i, 1e-3f) << "falling tick " << i;
        ASSERT_EQ (panel.getPeakHold (2), 0) << "the hold count must not run below zero";
    }

    // A rise to the same level as the falling marker's start restarts the hold.
    processor->getMeters().outPeakL.store (dbToMagnitude (-6.0f));
    ticks (1);
    EXPECT_NEAR (panel.getPeakDb (2), -6.0f, 1e-4f);
    EXPECT_EQ (panel.getPeakHold (2), 45);
}

TEST_F (PanelFixture, FullScaleKeepsBarsAtTheTopAndMarkersPink)
{
    setPeaks (*processor, 1.0f);
    // The peaks stay at full scale, so each tick lifts bars and markers back to 0 dB and no hold
    // ever runs out.
    ticks (100);

    const auto img = image();

    for (int m = 0; m < 4; ++m)
    {
        EXPECT_FLOAT_EQ (panel.getLevelDb (m), 0.0f);
        const int x = columns[m] + 9;

        // Marker rows 91 and 92 pink; the bar below it runs down to the bottom.
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 91), pink, 1)) << m;
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 92), pink, 1)) << m;

        // The rows fall into different parts of the gradient: 110 gives 0.89 (cyan to orange), 150
        // gives 0.66 and 201 gives 0.37 (green to cyan), and 262 is almost pure green.
        for (int y : { 110, 150, 201, 262 })
        {
            // Guards the choice of rows: a segment line would lighten the pixel and make the
            // colour check fail for the wrong reason.
            ASSERT_FALSE (onSegmentLine (y));
            EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, y), peakBarAt (y), 4)) << m << " row " << y;
        }

        // The trough shows beside the 14-pixel bar; segment lines run across lit bars too.
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (columns[m], 150), trough, 2)) << m;
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 152), vtest::over (segment, peakBarAt (152)), 4)) << m;
    }
}

TEST_F (PanelFixture, BarAndMarkerAtKnownLevels)
{
    settle();
    // -30 dB: the bar top at the middle of the meter (row 178).
    processor->getMeters().inPeakR.store (dbToMagnitude (-30.0f));
    ticks (1);

    const auto img = image();
    const int x = columns[1] + 9;

    // Four rows above the bar top and off the segment lines, so it must be bare trough.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 174), trough, 2));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 177), textColour, 1)); // the marker's two rows
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 178), textColour, 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 182), peakBarAt (182), 4));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, 230), peakBarAt (230), 4));
}

TEST_F (PanelFixture, MarkerColourSwitchesAtMinusPointTwoDb)
{
    EXPECT_EQ (MeterPanel::peakMarkerColour (-0.1f), pink);
    // The limit itself still belongs to the normal colour: pink needs a level strictly above -0.2
    // dB.
    EXPECT_EQ (MeterPanel::peakMarkerColour (-0.2f), textColour);
    EXPECT_EQ (MeterPanel::peakMarkerColour (-12.0f), textColour);

    settle();
    processor->getMeters().inPeakL.store (dbToMagnitude (-0.1f));
    processor->getMeters().inPeakR.store (dbToMagnitude (-0.5f));
    ticks (1);

    const auto img = image();
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (columns[0] + 9, 92), pink, 1));
    // -0.5 dB maps to 93.4, so row 93 lies on the marker.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (columns[1] + 9, (int) yOf (-0.5f)), textColour, 1));
}

TEST_F (PanelFixture, LimiterBarHangsFromTheTopAndTwelveDbFillsIt)
{
    processor->getMeters().grLimiter.store (6.0f);
    ticks (1);
    EXPECT_FLOAT_EQ (panel.getLimiterGrDb(), 6.0f);

    // The gradient spans the whole 172 pixels, not the current bar length, so a half-filled bar
    // ends halfway between violet and pink. No segment overlay is expected here, although row 100
    // would be a segment line on the peak meters.
    auto limiterBarAt = [] (int row)
    { return lerp (violet, pink, (row + 0.5 - meterTop) / N); };

    auto img = image();
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (181, 100), limiterBarAt (100), 4));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (181, 175), limiterBarAt (175), 4));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (181, 182), trough, 2)); // below 92 + 86
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (171, 120), trough, 2)); // beside the bar

    // More than the 12 dB that fill the bar: the drawing stops at the bottom, but the stored value
    // stays 15 and the text shows it in full.
    processor->getMeters().grLimiter.store (15.0f);
    ticks (1);
    img = image();
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (181, 258), limiterBarAt (258), 4));
    EXPECT_EQ (MeterPanel::limiterText (panel.getLimiterGrDb()), "-15.0");
}

TEST_F (PanelFixture, LimiterFollowsRisesAtOnceAndDecaysTwelvePercentPerTick)
{
    processor->getMeters().grLimiter.store (10.0f);
    ticks (1);
    processor->getMeters().grLimiter.store (1.0f);
    ticks (1);
    // A fall covers 12 percent of the distance to the new value, not of the value itself: 8.8 +
    // 0.12 = 8.92, then 7.97 on the next tick.
    EXPECT_NEAR (panel.getLimiterGrDb(), 0.88f * 10.0f + 0.12f * 1.0f, 1e-4f);
    ticks (1);
    EXPECT_NEAR (panel.getLimiterGrDb(), 0.88f * (0.88f * 10.0f + 0.12f) + 0.12f, 1e-4f);
}

TEST_F (PanelFixture, LoudnessTakesTheFirstValueThenSmoothsSeventyThirty)
{
    processor->getMeters().outLoudness.store (-20.0f);
    ticks (1);
    // The panel starts below -99, where smoothing is skipped, so one tick is enough to show a
    // first value.
    EXPECT_FLOAT_EQ (panel.getLoudnessLufs(), -20.0f);

    processor->getMeters().outLoudness.store (-10.0f);
    ticks (1);
    // 0.7 x -20 + 0.3 x -10 = -17.
    EXPECT_NEAR (panel.getLoudnessLufs(), -17.0f, 1e-4f);

    // Back to silence: once the smoothed value is below -99 the next value is taken over directly.
    processor->getMeters().outLoudness.store (-100.0f);
    int guard = 0;

    // The distance to -100 shrinks by 0.7 per tick, from 83 to below 1 in 13 ticks. The guard ends
    // the loop if the value never gets there, and the assertion below then reports it.
    while (panel.getLoudnessLufs() >= -99.0f && ++guard < 100)
        ticks (1);

    ASSERT_LT (panel.getLoudnessLufs(), -99.0f);
    processor->getMeters().outLoudness.store (-30.0f);
    ticks (1);
    EXPECT_FLOAT_EQ (panel.getLoudnessLufs(), -30.0f);
}

TEST_F (PanelFixture, ReadoutGlowsInTheColourOfItsLevel)
{
    struct Case
    {
        float lufs;
        juce::Colour core;
    };

    // Cores are the readout colours brightened by 0.4.
    const Case cases[] = { { -5.0f, juce::Colour (0xffff75c9) },
                           { -12.0f, juce::Colour (0xff64f6ff) },
                           { -20.0f, juce::Colour (0xffb9ff72) },
                           { -100.0f, juce::Colour (0xffb9ff72) } }; // "--.-" in green

    // Ends at row 68, above the meters, whose own pink, cyan and green would otherwise be counted.
    const juce::Rectangle<int> readout (10, 22, panelW - 74, 46);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lufs);
        auto p = qtest::makeProcessor();
        // A new panel for each case, since an earlier loudness would be smoothed into the next
        // one.
        MeterPanel fresh (*p);
        p->getMeters().outLoudness.store (c.lufs);
        fresh.timerTick();

        const auto img = vtest::render (fresh, panelW, panelH);

        for (const auto& other : cases)
        {
            const auto n = vtest::countNear (img, readout, other.core, 1);

            // Compares colours rather than cases, because the last two cases share the same green.
            if (other.core == c.core)
                EXPECT_GT (n, 5);
            else
                EXPECT_EQ (n, 0);
        }
    }
}

TEST_F (PanelFixture, PanelBackgroundIsTheFrameFillWithAFadingAccentWash)
{
    const auto img = image();

    for (int y : { 120, 150, 250 })
    {
        // The wash fades linearly from alpha 0x12 at the top to nothing at the bottom; at row 150
        // about 48 percent of it is left. Column 140 lies in the gap between the last peak meter
        // and the limiter.
        const auto wash = vtest::scaledAlpha (violet.withAlpha ((juce::uint8) 0x12), 1.0 - (y + 0.5) / panelH);
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (140, y), vtest::over (wash, panelFill), 2)) << y;
    }
}

//==============================================================================
TEST (MeterPanelText, LoudnessReadoutAndColourThresholds)
{
    EXPECT_EQ (MeterPanel::loudnessText (-14.04f), "-14.0");
    EXPECT_EQ (MeterPanel::loudnessText (-69.9f), "-69.9");
    // -70 itself already counts as no reading.
    EXPECT_EQ (MeterPanel::loudnessText (-70.0f), "--.-");
    EXPECT_EQ (MeterPanel::loudnessText (-100.0f), "--.-");

    EXPECT_EQ (MeterPanel::loudnessColour (-8.9f), pink);
    // Both limits belong to the quieter side: exactly -9 is cyan and exactly -14 is green.
    EXPECT_EQ (MeterPanel::loudnessColour (-9.0f), cyan);
    EXPECT_EQ (MeterPanel::loudnessColour (-13.9f), cyan);
    EXPECT_EQ (MeterPanel::loudnessColour (-14.0f), green);
    EXPECT_EQ (MeterPanel::loudnessColour (-100.0f), green);
}

TEST (MeterPanelText, GainMatchLineSignRule)
{
    // The gain carries its sign even when positive or zero, while the input loudness turns into
    // dashes at -70 and below.
    EXPECT_EQ (MeterPanel::gainMatchText (-16.3f, 2.1f), "IN -16.3   GAIN +2.1 dB");
    EXPECT_EQ (MeterPanel::gainMatchText (-100.0f, 0.0f), "IN --   GAIN +0.0 dB");
    EXPECT_EQ (MeterPanel::gainMatchText (-70.0f, -1.5f), "IN --   GAIN -1.5 dB");
    EXPECT_EQ (MeterPanel::gainMatchText (-12.0f, -0.5f), "IN -12.0   GAIN -0.5 dB");
}

TEST (MeterPanelText, LimiterReadout)
{
    EXPECT_EQ (MeterPanel::limiterText (0.0f), "0.0");
    // Reduction is published as a positive number and shown as a negative one; zero gets no sign.
    EXPECT_EQ (MeterPanel::limiterText (15.0f), "-15.0");
    EXPECT_EQ (MeterPanel::limiterText (2.345f), "-2.3");
}

TEST_F (PanelFixture, NonFiniteTapsDoNotStickInTheMeters)
{
    settle();
    // An infinite peak taken over as a level could never fall back in 1.2 dB steps, and a NaN fed
    // into a smoothed value would stay there. The values one tick later must therefore look as if
    // the bad tick had not happened.
    processor->getMeters().inPeakL.store (std::numeric_limits<float>::infinity());
    processor->getMeters().grLimiter.store (std::numeric_limits<float>::quiet_NaN());
    processor->getMeters().outLoudness.store (std::numeric_limits<float>::quiet_NaN());
    ticks (1);

    processor->getMeters().inPeakL.store (dbToMagnitude (-20.0f));
    processor->getMeters().grLimiter.store (3.0f);
    processor->getMeters().outLoudness.store (-12.0f);
    ticks (1);

    EXPECT_NEAR (panel.getLevelDb (0), -20.0f, 1e-4f);
    EXPECT_NEAR (panel.getPeakDb (0), -20.0f, 1e-4f);
    // Exactly 3.0, so nothing of the NaN tick was blended in.
    EXPECT_FLOAT_EQ (panel.getLimiterGrDb(), 3.0f);
    EXPECT_FLOAT_EQ (panel.getLoudnessLufs(), -12.0f);
}
