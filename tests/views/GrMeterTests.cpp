// Gain-reduction meter: ballistics driven through the processor's published
// values, and the rendered trough, bar, glow and segment lines.

#include "ViewTestUtils.h"
#include "support/TestSupport.h"
#include "views/GrMeter.h"

namespace
{
constexpr int meterW = 26;
constexpr int meterH = 194;
constexpr float troughH = meterH - 16.0f; // 178

const juce::Colour trough{ 0xff07040e };
const juce::Colour segment{ 0x12ffffff };
const juce::Colour bandColours[3] = { juce::Colour (0xff9dff3a), juce::Colour (0xff27f3ff), juce::Colour (0xffff3fb4) };

std::atomic<float>& sourceOf (QuelaraProcessor& p, int band)
{
    return band == 0 ? p.getMeters().grLow : (band == 1 ? p.getMeters().grMid : p.getMeters().grHigh);
}

/** A meter of one band settled at a value: one tick after the source rose to it. */
struct MeterAt
{
    MeterAt (int band, float grDb)
        : processor (qtest::makeProcessor())
        , meter (*processor, band)
    {
        sourceOf (*processor, band).store (grDb);
        meter.timerTick();
        image = vtest::render (meter, meterW, meterH);
    }

    std::unique_ptr<QuelaraProcessor> processor;
    GrMeter meter;
    juce::Image image;
};

/** The bar's own colour at a row: band colour fading from opaque to alpha 0x59 down the trough. */
juce::Colour barAt (juce::Colour c, int row)
{
    return vtest::alphaRamp (c, 0xff, 0x59, (row + 0.5) / troughH);
}
} // namespace

TEST (GrMeter, EachMeterFollowsOnlyItsOwnBand)
{
    auto processor = qtest::makeProcessor();
    GrMeter meters[3] = { { *processor, 0 }, { *processor, 1 }, { *processor, 2 } };

    processor->getMeters().grLow.store (3.0f);
    processor->getMeters().grMid.store (6.0f);
    processor->getMeters().grHigh.store (9.0f);

    for (auto& m : meters)
        m.timerTick();

    EXPECT_FLOAT_EQ (meters[0].getGrDb(), 3.0f);
    EXPECT_FLOAT_EQ (meters[1].getGrDb(), 6.0f);
    EXPECT_FLOAT_EQ (meters[2].getGrDb(), 9.0f);
}

TEST (GrMeter, RisesAtOnceAndClosesFifteenPercentOfTheGapPerTick)
{
    auto processor = qtest::makeProcessor();
    GrMeter meter (*processor, 2);

    processor->getMeters().grHigh.store (10.0f);
    meter.timerTick();
    EXPECT_FLOAT_EQ (meter.getGrDb(), 10.0f);

    processor->getMeters().grHigh.store (2.0f);
    float expected = 10.0f;

    for (int tick = 0; tick < 20; ++tick)
    {
        meter.timerTick();
        expected = 0.85f * expected + 0.15f * 2.0f;
        ASSERT_NEAR (meter.getGrDb(), expected, 1e-4f) << "tick " << tick;
    }

    EXPECT_GT (meter.getGrDb(), 2.0f);

    processor->getMeters().grHigh.store (4.0f); // a new rise above the shown value is taken over at once
    meter.timerTick();
    EXPECT_FLOAT_EQ (meter.getGrDb(), 4.0f);
}

TEST (GrMeter, ValueTextHasOneDecimalNoSignNoUnit)
{
    EXPECT_EQ (GrMeter::valueText (0.0f), "0.0");
    EXPECT_EQ (GrMeter::valueText (2.46f), "2.5");
    EXPECT_EQ (GrMeter::valueText (30.0f), "30.0");
}

TEST (GrMeter, EmptyTroughShowsSegmentLinesAndNoBar)
{
    MeterAt m (0, 0.0f);

    // Rows between segment lines show the bare trough, across the inner width.
    for (int y : { 2, 41, 99, 150, 174 })
        for (int x : { 2, 13, 23 })
            EXPECT_TRUE (vtest::colourNear (m.image.getPixelAt (x, y), trough, 2)) << x << "," << y;

    // Segment lines every 4 pixels from y = 4 down to the end of the trough.
    const auto line = vtest::over (segment, trough);

    for (int y = 4; y < 178; y += 4)
        ASSERT_TRUE (vtest::colourNear (m.image.getPixelAt (13, y), line, 2)) << "row " << y;

    // The outline: the left column carries half a pixel of the band colour at alpha 0x80.
    EXPECT_TRUE (vtest::colourNear (
        m.image.getPixelAt (0, 50), vtest::over (vtest::scaledAlpha (bandColours[0].withAlpha ((juce::uint8) 0x80), 0.5), trough), 6));
}

TEST (GrMeter, BarHangsFromTheTopToTheValueWithItsGlow)
{
    for (int band = 0; band < 3; ++band)
    {
        SCOPED_TRACE (band);
        const auto c = bandColours[band];

        MeterAt m (band, 6.0f); // a quarter of 24 dB: the bar ends at 44.5

        // Inside the bar (rows not on a segment line): trough, bar, then the glow.
        for (int y : { 2, 21, 42 })
        {
            const auto expected = vtest::over (c.withAlpha ((juce::uint8) 0x40), vtest::over (barAt (c, y), trough));
            EXPECT_TRUE (vtest::colourNear (m.image.getPixelAt (13, y), expected, 4)) << "row " << y;
        }

        // Beside the bar (x = 1, outside the 3-pixel inset) only the glow covers the trough.
        EXPECT_TRUE (vtest::colourNear (m.image.getPixelAt (1, 21), vtest::over (c.withAlpha ((juce::uint8) 0x40), trough), 3));

        // Below the bar: bare trough.
        for (int y : { 46, 90, 170 })
            EXPECT_TRUE (vtest::colourNear (m.image.getPixelAt (13, y), trough, 2)) << "row " << y;
    }
}

TEST (GrMeter, ThirtyDbFillsTheWholeTrough)
{
    MeterAt m (1, 30.0f);
    const auto c = bandColours[1];

    for (int y : { 2, 90, 174 })
    {
        const auto expected = vtest::over (c.withAlpha ((juce::uint8) 0x40), vtest::over (barAt (c, y), trough));
        EXPECT_TRUE (vtest::colourNear (m.image.getPixelAt (13, y), expected, 4)) << "row " << y;
    }
}

TEST (GrMeter, GlowStartsAboveOnePercentOfTheScale)
{
    // 0.2 dB: a bar of 0.8 % (1.5 px) and no glow; 0.3 dB: above 1 %, with glow.
    // Pixels at x = 1 and 24 lie beside the bar, so only the glow can change them.
    MeterAt none (2, 0.0f);
    MeterAt small (2, 0.2f);
    MeterAt larger (2, 0.3f);

    for (int x : { 1, 24 })
    {
        EXPECT_LE (vtest::distance (small.image.getPixelAt (x, 1), none.image.getPixelAt (x, 1)), 1) << x;
        EXPECT_GT (vtest::distance (larger.image.getPixelAt (x, 1), none.image.getPixelAt (x, 1)), 20) << x;
    }

    // The small bar itself is drawn in its top row.
    EXPECT_GT (vtest::distance (small.image.getPixelAt (13, 0), none.image.getPixelAt (13, 0)), 100);
}

TEST (GrMeter, NonFiniteSourceReadsAsNoReduction)
{
    auto processor = qtest::makeProcessor();
    GrMeter meter (*processor, 0);

    processor->getMeters().grLow.store (std::numeric_limits<float>::quiet_NaN());
    meter.timerTick();
    EXPECT_FLOAT_EQ (meter.getGrDb(), 0.0f);

    processor->getMeters().grLow.store (5.0f);
    meter.timerTick();
    EXPECT_FLOAT_EQ (meter.getGrDb(), 5.0f);
}

TEST (GrMeter, ABarShorterThanTheInvisibleLengthDrawsNothingAtAnyScaleOrPosition)
{
    // The meter's bar just under the length it stops repainting at, against
    // no bar at all: the same pixels wherever a window puts the meter.
    const auto tiny = 0.99f * GrMeter::invisibleLength * 24.0f / troughH;
    MeterAt none (1, 0.0f), faint (1, tiny);
    ASSERT_GT (faint.meter.getGrDb(), 0.0f);

    for (const auto scale : { 0.773f, 1.0f, 1.5f, 2.0f, 3.0f })
    {
        for (const auto top : { 0.0f, 0.37f, 100.498f, 266.6f, 400.0f * scale, 1021.5f })
        {
            SCOPED_TRACE (juce::String (scale) + " at " + juce::String (top));
            const auto width = (int) std::ceil ((float) meterW * scale) + 2;
            const auto height = (int) std::ceil (top + (float) meterH * scale) + 2;

            auto paint = [&] (GrMeter& meter)
            {
                juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
                juce::Graphics g (image);
                g.addTransform (juce::AffineTransform::scale (scale).translated (0.0f, top));
                meter.paint (g);
                return image;
            };

            const auto a = paint (none.meter), b = paint (faint.meter);
            int differing = 0;

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

            EXPECT_EQ (differing, 0);
        }
    }
}
