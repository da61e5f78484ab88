// Spectrum view: analysis of known signals written into the processor's rings
// (checked against a direct DFT), curve ballistics, the level at a pixel
// column, rendered grid, regions, curtains and handles, and the mouse handling
// of the crossover handles.

#include "ViewTestUtils.h"
#include "support/TestSupport.h"
#include "views/SpectrumView.h"

#include <cmath>
#include <complex>
#include <functional>

namespace
{
// Checks the spectrum view from the signal to the pixel: test signals go into the processor's
// analysis rings, ticks are called by hand, and the resulting curves are compared with a direct
// transform computed here. Rendered images are then checked for grid, region tints, handles,
// reduction curtains and the output line, using coordinate helpers that repeat the view's own
// mapping. Synthetic mouse events cover hovering and dragging of the crossover handles, with
// listeners that count parameter gestures. The last part tests the label layout, first as
// rectangles over a table of cases and then as rendered text at two scales.
constexpr int viewW = 890;
constexpr int viewH = 290;
constexpr double pi = 3.14159265358979323846;

const juce::Colour panelFill{ 0xff06030c };
const juce::Colour bandColours[3] = { juce::Colour (0xff9dff3a), juce::Colour (0xff27f3ff), juce::Colour (0xffff3fb4) };

// Logarithmic axis from 20 Hz at the left edge to 20 kHz at the right, a ratio of 1000. 200 Hz is
// a third of the way: 296.7.
float xOf (double hz)
{
    return (float) (std::log (hz / 20.0) * viewW / std::log (1000.0));
}

// The top edge is +6 dB and the bottom -90 dB, so 0 dB falls at 18.1.
float yOf (double db)
{
    return (float) ((6.0 - db) / 96.0 * viewH);
}

/** Writes a signal into a ring so that age 0 is the newest sample, and sets the write index. */
void fillRing (AnalysisRing& ring, int writeIndex, const std::function<float (int age)>& signal)
{
    // The newest sample sits just before the write index. The mask wraps negative positions too:
    // with a write index of 0, age 0 lands in the ring's last slot.
    for (int age = 0; age < AnalysisRing::size; ++age)
        ring.samples[(writeIndex - 1 - age) & AnalysisRing::mask].store (signal (age));

    // Stored after the samples, as the index tells the reader where the newest one is.
    ring.writeIndex.store (writeIndex);
}

/** The tilted level each bin should settle at, computed directly: the newest 2048 samples,
    oldest first, times the normalised Hann window, a plain DFT, m = |X| * 4 / 2048. */
std::vector<double> referenceTargets (const AnalysisRing& ring, double sampleRate)
{
    const int n = 2048;
    const int wi = ring.writeIndex.load();
    std::vector<double> frame ((size_t) n), window ((size_t) n);
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        // Divides by n - 1, the symmetric form that reaches zero at both ends. Its sum is 1023.5,
        // and a periodic window would give slightly different levels.
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
        sum += window[(size_t) i];
    }

    // Index n - 1 reads the slot before the write index, the newest sample. The factor n / sum
    // scales the window to an average of one, so it sums to 2048.
    for (int i = 0; i < n; ++i)
        frame[(size_t) i] = ring.samples[(wi + i - n) & AnalysisRing::mask].load() * window[(size_t) i] * n / sum;

    // Bin 0 keeps this value and gets no tilt, because the loop below starts at 1.
    std::vector<double> targets (1024, -120.0);

    for (int k = 1; k < 1024; ++k)
    {
        std::complex<double> x{};

        // A plain sum over the frame for each bin: slow, but independent of the transform used by
        // the view.
        for (int i = 0; i < n; ++i)
            x += frame[(size_t) i] * std::polar (1.0, -2.0 * pi * k * i / n);

        const auto m = std::abs (x) * 4.0 / n;
        // The floor is applied before the tilt, so a silent bin does not rest at -120 exactly: at
        // 100 Hz the tilt of -10 dB takes it to about -130.
        const auto level = m > 0.0 ? std::max (20.0 * std::log10 (m), -120.0) : -120.0;
        const auto f = k * sampleRate / n;
        // 3 dB per octave, with 1 kHz as the pivot. Frequencies below 20 Hz are treated as 20 Hz,
        // about -16.9 dB.
        targets[(size_t) k] = level + 3.0 * std::log2 (std::max (20.0, f) / 1000.0);
    }

    return targets;
}

// The tilt on its own, for bins whose level is known to be the floor.
double tilt (int bin, double sampleRate)
{
    return 3.0 * std::log2 (std::max (20.0, bin * sampleRate / 2048.0) / 1000.0);
}

// Builds a single-click event without modifiers. The press position equals the current one even in
// a drag, so the tests rely on the view using the event's own position.
juce::MouseEvent mouseAt (juce::Component& c, int x, int y = 120)
{
    const juce::Point<float> p ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             p,
                             juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure,
                             0.0f,
                             0.0f,
                             0.0f,
                             0.0f,
                             &c,
                             &c,
                             now,
                             p,
                             now,
                             1,
                             false);
}

// Counts notifications, so that a test can require exactly one begin and one end per drag and none
// for an untouched parameter. It must be removed from the parameter before it goes out of scope.
struct GestureLog : public juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }

    void clear() { begins = ends = changes = 0; }

    int begins = 0, ends = 0, changes = 0;
};

struct SpectrumFixture : public ::testing::Test
{
    // Runs after the members are built, so the view already has its size when a mouse test asks
    // for handle positions.
    SpectrumFixture() { view.setSize (viewW, viewH); }

    void ticks (int count)
    {
        for (int i = 0; i < count; ++i)
            view.timerTick();
    }

    // The parameter is a switch: 1 stands for three bands, 0 for two.
    void setThreeBand (bool three) { qtest::setParam (*processor, "bands", three ? 1.0f : 0.0f); }
    float param (const char* id) { return qtest::getParam (*processor, id); }

    juce::Image image() { return vtest::render (view, viewW, viewH); }

    // Declared before the view, which is constructed from a reference to it and has to be
    // destroyed first.
    std::unique_ptr<QuelaraProcessor> processor = qtest::makeProcessor();
    SpectrumView view{ *processor };
};
} // namespace

//==============================================================================
TEST_F (SpectrumFixture, FullScaleSineAtABinCentreReadsSixDbBeforeTilt)
{
    // Bin 64 at 48 kHz is 1500 Hz. The normalised Hann window sums to 2048, so |X| = 1024
    // and m = 1024 * 4 / 2048 = 2: +6.02 dB, plus the tilt of 3 * log2 (1.5).
    const double sr = 48000.0;
    processor->getMeters().sampleRate.store (sr);
    // The time index falls as the age grows, so the sine runs forwards from oldest to newest
    // sample.
    fillRing (processor->getMeters().outputRing, 3000, [&] (int age)
              { return (float) std::sin (2.0 * pi * 1500.0 * (10000 - age) / sr); });

    // Each tick closes 55 percent of the remaining gap, so after 60 ticks nothing measurable is
    // left of the start at -120 dB.
    ticks (60);

    const auto expected = 20.0 * std::log10 (2.0) + 3.0 * std::log2 (1.5);
    // 6.02 + 1.75 = 7.78 dB, above the visible top of +6: the curve itself is not clipped to the
    // display range.
    EXPECT_NEAR (view.getOutputCurve()[64], expected, 0.02);
    EXPECT_LT (view.getOutputCurve()[80], expected - 60.0);               // far from the main lobe
    EXPECT_NEAR (view.getInputCurve()[64], -120.0 + tilt (64, sr), 1e-3); // the silent input ring
}

TEST_F (SpectrumFixture, AnalysisOfTheNewestFrameMatchesADirectTransform)
{
    // A 1 kHz sine between bins, at 44.1 kHz, in a frame that wraps around the ring's end.
    // Everything older than the newest 2048 samples is loud noise that must not be analysed.
    const double sr = 44100.0;
    processor->getMeters().sampleRate.store (sr);
    juce::Random random (7);
    // With the write index at 1000 the frame takes the ring's first 1000 slots and the last 1048.
    // The fixed seed keeps the noise the same in each run.
    fillRing (processor->getMeters().outputRing,
              1000,
              [&] (int age)
              {
                  if (age >= 2048)
                      return random.nextFloat() * 2.0f - 1.0f;

                  // 1000 Hz is bin 46.4 at this rate, so its energy spreads over neighbouring bins
                  // and tests more than a single peak.
                  return 0.25f * (float) std::sin (2.0 * pi * 1000.0 * (5000 - age) / sr);
              });

    const auto targets = referenceTargets (processor->getMeters().outputRing, sr);
    ticks (60);

    int compared = 0;

    for (int k = 1; k < 1024; ++k)
    {
        // Bins above -80 dB must match closely; the quieter ones only have to stay below -70.
        if (targets[(size_t) k] > -80.0)
        {
            ASSERT_NEAR (view.getOutputCurve()[(size_t) k], targets[(size_t) k], 0.05) << "bin " << k;
            ++compared;
        }
        else
        {
            ASSERT_LT (view.getOutputCurve()[(size_t) k], -70.0f) << "bin " << k;
        }
    }

    // Makes sure the close comparison really ran, as a silent reference would pass the loop
    // without it.
    EXPECT_GT (compared, 5);
    EXPECT_EQ (view.getOutputCurve()[0], -120.0f); // bin 0 is never written
}

TEST_F (SpectrumFixture, CurvesRiseFiftyFivePercentAndFallOnePointSixDbPerTick)
{
    const double sr = 48000.0;
    auto sine = [&] (int age)
    { return (float) std::sin (2.0 * pi * 1500.0 * (10000 - age) / sr); };
    // The sample rate is not stored in this test, so the reference matches only while the
    // processor starts out at 48 kHz.
    fillRing (processor->getMeters().inputRing, 0, sine);
    const auto target = referenceTargets (processor->getMeters().inputRing, sr)[64];

    ticks (1);
    // The target is about 7.8 dB, which gives 4.3 - 54 = -49.7 after the first tick and -18.1
    // after the second.
    EXPECT_NEAR (view.getInputCurve()[64], 0.55 * target + 0.45 * -120.0, 0.02);
    ticks (1);
    const auto second = 0.55 * target + 0.45 * (0.55 * target + 0.45 * -120.0);
    EXPECT_NEAR (view.getInputCurve()[64], second, 0.02);

    // Silence puts the target far below the curve, and the fixed fall of 1.6 dB per tick replaces
    // the proportional rise.
    fillRing (processor->getMeters().inputRing, 0, [] (int)
              { return 0.0f; });

    for (int i = 1; i <= 20; ++i)
    {
        ticks (1);
        // The fall is linear: twenty ticks take the bin from -18.1 to -50.1 dB.
        ASSERT_NEAR (view.getInputCurve()[64], second - 1.6 * i, 0.03) << "tick " << i;
    }

    // Silence settles at the floor plus the tilt in every bin (-120 at 1 kHz, about -130 at 100 Hz).
    ticks (200);

    // The remaining 70 dB need about 44 ticks, so 200 leave ample room. The fall must stop at the
    // target and not run past it.
    for (int k = 1; k < 1024; ++k)
        ASSERT_NEAR (view.getInputCurve()[(size_t) k], -120.0 + tilt (k, sr), 1e-3) << "bin " << k;
}

TEST_F (SpectrumFixture, TiltIsHeldAtItsTwentyHertzValueBelowTwentyHertz)
{
    // A bin is 3.906 Hz wide here: bin 5 is 19.5 Hz and bin 6 is 23.4 Hz.
    const double sr = 8000.0; // bins 1 to 5 lie below 20 Hz
    processor->getMeters().sampleRate.store (sr);
    ticks (200);

    // About -136.9 dB. The curves start at -120, so these bins have to fall by 17 dB, which takes
    // 11 ticks.
    const auto held = -120.0 + 3.0 * std::log2 (20.0 / 1000.0);

    for (int k = 1; k <= 5; ++k)
        EXPECT_NEAR (view.getOutputCurve()[(size_t) k], held, 1e-3) << k;

    EXPECT_GT (view.getOutputCurve()[6], held);
}

TEST_F (SpectrumFixture, BandReductionRisesAtOnceAndDecaysFifteenPercentPerTick)
{
    processor->getMeters().grLow.store (10.0f);
    processor->getMeters().grMid.store (4.0f);
    ticks (1);
    EXPECT_FLOAT_EQ (view.getBandGr (0), 10.0f);
    EXPECT_FLOAT_EQ (view.getBandGr (1), 4.0f);
    EXPECT_FLOAT_EQ (view.getBandGr (2), 0.0f);

    processor->getMeters().grLow.store (0.0f);
    ticks (1);
    // Each tick keeps 85 percent: 10 becomes 8.5 and then 7.225.
    EXPECT_NEAR (view.getBandGr (0), 8.5f, 1e-5f);
    ticks (1);
    EXPECT_NEAR (view.getBandGr (0), 7.225f, 1e-5f);

    processor->getMeters().grLow.store (20.0f);
    ticks (1);
    // A rise is taken over whole, with nothing left of the decaying value.
    EXPECT_FLOAT_EQ (view.getBandGr (0), 20.0f);

    processor->getMeters().grHigh.store (std::numeric_limits<float>::quiet_NaN());
    ticks (1);
    // Only asks for a finite result, as a NaN kept in the decay would never leave it.
    EXPECT_TRUE (std::isfinite (view.getBandGr (2)));
}

TEST_F (SpectrumFixture, PhaseWrapsAfterEightyThreeTicks)
{
    ticks (83);
    // 83 x 0.012 = 0.996, still below one.
    EXPECT_NEAR (view.getPhase(), 83 * 0.012f, 1e-4f);
    ticks (1);
    // The wrap subtracts one and keeps the rest, 0.008, so the motion does not jump back to zero.
    EXPECT_NEAR (view.getPhase(), 84 * 0.012f - 1.0f, 1e-4f);
}

//==============================================================================
TEST (SpectrumLevelAtColumn, InterpolatesWhereBinsAreSparseAndTakesTheMaxWhereDense)
{
    std::vector<float> curve (1024);

    // A shallow ramp gives each bin its own level, which lets the tests tell the bins apart.
    for (size_t k = 0; k < curve.size(); ++k)
        curve[k] = -100.0f + 0.05f * (float) k;

    // One loud bin in the dense part of the axis, to be found by the maximum.
    curve[300] = -3.0f;
    const float w = (float) viewW;

    // At the left edge (b0 = 0.85 at 48 kHz) the bin is clamped to 1, t to 0.
    EXPECT_FLOAT_EQ (SpectrumView::curveLevelAt (curve, 0.0f, w, 48000.0), curve[1]);

    // A column whose bin position is 5.5: halfway between bins 5 and 6.
    const auto x55 = (float) (std::log (5.5 * 48000.0 / 2048.0 / 20.0) / std::log (1000.0) * viewW);
    EXPECT_NEAR (SpectrumView::curveLevelAt (curve, x55, w, 48000.0), 0.5f * (curve[5] + curve[6]), 1e-3f);

    // Where two pixels span several bins, the loudest of them counts.
    const auto x300 = (float) (std::log (299.5 * 48000.0 / 2048.0 / 20.0) / std::log (1000.0) * viewW);
    EXPECT_FLOAT_EQ (SpectrumView::curveLevelAt (curve, x300, w, 48000.0), -3.0f);
}

TEST (SpectrumLevelAtColumn, ColumnsBeyondTheLastBinRepeatBin1023AtLowSampleRates)
{
    std::vector<float> curve (1024, -100.0f);
    curve[1023] = -12.0f;
    // Set apart from its neighbours, so that a wrong index near the end of the curve shows in the
    // result.
    curve[1022] = -50.0f;

    // At 22.05 kHz bin 1023 is 11014 Hz; columns above about 11.1 kHz lie beyond it.
    for (float x = std::ceil (xOf (11100.0)); x <= (float) viewW; x += 2.0f)
        ASSERT_FLOAT_EQ (SpectrumView::curveLevelAt (curve, x, (float) viewW, 22050.0), -12.0f) << x;
}

//==============================================================================
TEST_F (SpectrumFixture, GridLinesAreBrighterAtDecades)
{
    // Defaults: three bands, x1 160 Hz, x2 2800 Hz. Row 60 lies between level lines, above the bottom glow.
    const auto img = image();
    const int y = 60;

    struct Case
    {
        double hz;
        juce::Colour line;
        int band;
    };

    // The decades use alpha 0x21 and the lines between them 0x0f. The last number is the region
    // whose tint covers the line with the default crossovers.
    const Case cases[] = { { 100.0, juce::Colour (0x2127f3ff), 0 },
                           { 1000.0, juce::Colour (0x2127f3ff), 1 },
                           { 10000.0, juce::Colour (0x2127f3ff), 2 },
                           { 200.0, juce::Colour (0x0f27f3ff), 1 },
                           { 5000.0, juce::Colour (0x0f27f3ff), 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        // Truncated, not rounded: 1 kHz lies at 503.4 and its line is looked up in column 503.
        const int x = (int) xOf (c.hz);
        const auto tint = bandColours[c.band].withAlpha ((juce::uint8) 0x09);

        // The blending order matters: the grid line goes over the panel fill, and the region tint
        // over both.
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x, y), vtest::over (tint, vtest::over (c.line, panelFill)), 2));
        // Two pixels further on the line must be gone, which shows that it is thin and that the
        // tint alone remains.
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (x + 2, y), vtest::over (tint, panelFill), 2));
    }

    // The level line at 0 dB (row 18).
    const auto tint = bandColours[1].withAlpha ((juce::uint8) 0x09);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (400, 18), vtest::over (tint, vtest::over (juce::Colour (0x0d27f3ff), panelFill)), 2));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (400, 20), vtest::over (tint, panelFill), 2));
}

TEST_F (SpectrumFixture, HandlesSitAtTheirCrossoversAndTwoBandModeShowsOne)
{
    qtest::setParam (*processor, "x1", 200.0f);
    qtest::setParam (*processor, "x2", 3000.0f);

    const juce::Colour white (0xffffffff);
    // A handle's ring takes the halfway mix of the two band colours it separates.
    const auto ring0 = vtest::mix (bandColours[0], bandColours[1], 0.5);
    const auto ring1 = vtest::mix (bandColours[1], bandColours[2], 0.5);

    auto img = image();
    const int h0 = (int) xOf (200.0), h1 = (int) xOf (3000.0);

    // Row 23 is at the centre of the head, whose core is white, and row 15 is on the ring around
    // it.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (h0, 23), white, 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (h1, 23), white, 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (h0, 15), ring0, 3));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (h1, 15), ring1, 3));
    // The white found across the full width must equal the white found in the two small boxes, so
    // no third handle and no other white lies in these rows.
    EXPECT_EQ (vtest::countNear (img, { 0, 20, viewW, 6 }, white, 1), vtest::countNear (img, { h0 - 4, 20, 8, 6 }, white, 1) + vtest::countNear (img, { h1 - 4, 20, 8, 6 }, white, 1));

    // Middle region tinted MID in three-band mode, HIGH in two-band mode; no x2 handle then.
    const int xMid = 400;
    // Column 400 is about 446 Hz, between the two crossovers.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (xMid, 60), vtest::over (bandColours[1].withAlpha ((juce::uint8) 0x09), panelFill), 1));

    setThreeBand (false);
    img = image();
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (xMid, 60), vtest::over (bandColours[2].withAlpha ((juce::uint8) 0x09), panelFill), 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (h0, 23), white, 1));
    // The ring of x1 keeps its LOW and MID mix in two-band mode, although the region to its right
    // now belongs to HIGH.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (h0, 15), ring0, 3));
    EXPECT_EQ (vtest::countNear (img, { h1 - 10, 10, 20, 25 }, white, 1), 0);
}

TEST_F (SpectrumFixture, CurtainDepthFollowsReductionUpToTwentyFourDb)
{
    // Column 100 lies in the LOW region, clear of grid lines. The curtain's edge line core
    // (1.5 px, the band colour itself) sits at t = gr / 24 * 0.45 * 290.
    const auto c = bandColours[0];

    auto coreRow = [&] (float gr)
    {
        // A new processor and view for each depth: a reduction rises at once but decays slowly, so
        // a smaller value in a reused view would show the old curtain.
        auto p = qtest::makeProcessor();
        SpectrumView v (*p);
        p->getMeters().grLow.store (gr);
        v.timerTick();
        const auto img = vtest::render (v, viewW, viewH);

        int row = -1;

        // Keeps the first row that matches, the upper edge of the line's core.
        for (int y = 0; y < viewH; ++y)
            if (vtest::colourNear (img.getPixelAt (100, y), c, 2))
                row = row < 0 ? y : row;

        return std::make_pair (row, img);
    };

    auto [none, imgNone] = coreRow (0.0f);
    EXPECT_EQ (none, -1) << "no curtain and no line without reduction";

    auto [half, imgHalf] = coreRow (12.0f);
    EXPECT_EQ (half, 65); // t = 65.25

    // Inside the curtain: its gradient from alpha 0x4c at the top to 0x05 at the depth, over the region tint.
    const auto base = vtest::over (c.withAlpha ((juce::uint8) 0x09), panelFill);
    // Row 30 is sampled at its centre, 30.5 / 65.25 = 0.47 of the way down, where the alpha is
    // about 43.
    const auto curtainAt30 = vtest::over (vtest::alphaRamp (c, 0x4c, 0x05, 30.5 / 65.25), base);
    EXPECT_TRUE (vtest::colourNear (imgHalf.getPixelAt (100, 30), curtainAt30, 3));
    // Just below the edge line only the region tint is left.
    EXPECT_TRUE (vtest::colourNear (imgHalf.getPixelAt (100, 69), base, 1));

    auto [full, imgFull] = coreRow (24.0f);
    auto [beyond, imgBeyond] = coreRow (36.0f);
    EXPECT_EQ (full, 130); // t = 130.5
    // The depth stops growing at 24 dB, so 36 dB gives the same row.
    EXPECT_EQ (beyond, 130);
}

TEST_F (SpectrumFixture, TwoBandModeShowsTheHighReductionInTheUpperRegion)
{
    setThreeBand (false);
    processor->getMeters().grHigh.store (12.0f);
    // If it were drawn, 24 dB would put its edge at row 130, inside the strip searched below.
    processor->getMeters().grMid.store (24.0f); // not shown in two-band mode
    ticks (1);

    const auto img = image();
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (400, 65), bandColours[2], 2));
    // A wide tolerance, so that even a faint or blended trace of the MID colour would be counted.
    EXPECT_EQ (vtest::countNear (img, { 400, 120, 1, 20 }, bandColours[1], 40), 0);
}

TEST_F (SpectrumFixture, OutputLineTracesAnImpulsesTiltedFlatSpectrum)
{
    // A unit impulse in the middle of the frame has a flat spectrum: |X| = the window's
    // middle value (normalised), so m = w[1023] * 2048 / sum (w) * 4 / 2048. With the tilt
    // the line rises 3 dB per octave: almost horizontal, so its opaque core marks the level.
    const double sr = 48000.0;
    // Age 1024 is frame index 2047 - 1024 = 1023, next to the window's maximum, so almost nothing
    // is lost to the window.
    fillRing (processor->getMeters().outputRing, 0, [] (int age)
              { return age == 1024 ? 1.0f : 0.0f; });
    ticks (60);

    const double middle = 0.5 - 0.5 * std::cos (2.0 * pi * 1023.0 / 2047.0);
    // 1023.5 is the sum of the unscaled window. m is about 0.0039, or -48.2 dB before the tilt.
    const double m = middle * 2048.0 / 1023.5 * 4.0 / 2048.0;
    const auto img = image();

    for (int x : { 120, 400, 560, 760 })
    {
        SCOPED_TRACE (x);
        const double f = 20.0 * std::pow (1000.0, x / (double) viewW);
        const double level = 20.0 * std::log10 (m) + 3.0 * std::log2 (f / 1000.0);
        // Checks the number before the pixels, which separates an analysis error from a drawing
        // error. At column 400 the frequency is 446 Hz and the level about -51.7 dB, row 174.
        EXPECT_NEAR (SpectrumView::curveLevelAt (view.getOutputCurve(), (float) x, (float) viewW, sr), level, 0.1);

        // The thin line is drawn opaque over the dimmed halo: the column's brightest pixel lies on it.
        int bestRow = -1, bestSum = -1;

        // Starts below the handle heads, whose rings end at row 34 and whose white cores would
        // outshine the line.
        for (int y = 36; y < viewH; ++y)
        {
            const auto p = img.getPixelAt (x, y);
            const auto sum = p.getRed() + p.getGreen() + p.getBlue();

            if (sum > bestSum)
            {
                bestSum = sum;
                bestRow = y;
            }
        }

        // Half a pixel moves the row number to the pixel's centre, where it can be compared with
        // the exact position.
        EXPECT_NEAR (bestRow + 0.5, yOf (level), 1.5);
        // Rules out a merely least dark background pixel: the panel fill adds up to only 21.
        EXPECT_GT (bestSum, 350);
    }
}

//==============================================================================
TEST (SpectrumText, CrossoverAndBandLabels)
{
    EXPECT_EQ (SpectrumView::crossoverText (1000.0f), "1.00 kHz");
    // The unit is chosen from the exact value before rounding, so 999.6 stays in Hz and still
    // reads 1000.
    EXPECT_EQ (SpectrumView::crossoverText (999.6f), "1000 Hz");
    EXPECT_EQ (SpectrumView::crossoverText (160.0f), "160 Hz");
    // Half a hertz rounds up.
    EXPECT_EQ (SpectrumView::crossoverText (160.5f), "161 Hz");
    EXPECT_EQ (SpectrumView::crossoverText (2800.0f), "2.80 kHz");
    EXPECT_EQ (SpectrumView::crossoverText (12000.0f), "12.00 kHz");

    EXPECT_EQ (SpectrumView::bandText (0, 2.5f), "LOW  -2.5 dB");
    EXPECT_EQ (SpectrumView::bandText (1, 0.0f), "MID  0.0 dB");
    EXPECT_EQ (SpectrumView::bandText (2, 36.0f), "HIGH  -36.0 dB");
}

//==============================================================================
TEST_F (SpectrumFixture, HitTestPrefersTheUpperHandle)
{
    qtest::setParam (*processor, "x1", 200.0f);
    qtest::setParam (*processor, "x2", 3000.0f);
    const auto x1 = xOf (200.0);

    EXPECT_EQ (view.handleAt ((int) std::round (x1)), 0);
    // x1 lies at 296.7, so column 288 is 8.7 pixels away and hits, while column 287 is 9.7 pixels
    // away and misses.
    EXPECT_EQ (view.handleAt ((int) std::ceil (x1 - 9.0f)), 0);
    EXPECT_EQ (view.handleAt ((int) std::floor (x1 - 9.0f)), -1);
    EXPECT_EQ (view.handleAt ((int) std::round (xOf (3000.0))), 1);
    EXPECT_EQ (view.handleAt (50), -1);

    // Both within 9 pixels: 800 Hz at 475.3, 900 Hz at 490.5; a press at 483 takes x2.
    qtest::setParam (*processor, "x1", 800.0f);
    qtest::setParam (*processor, "x2", 900.0f);
    EXPECT_EQ (view.handleAt (483), 1);

    // Two-band mode tests only x1.
    setThreeBand (false);
    // The x2 parameter still holds 900 Hz, but its handle is not shown in this mode and must not
    // be found.
    EXPECT_EQ (view.handleAt (483), 0);
    // About 17 pixels from x1, right next to the hidden x2.
    EXPECT_EQ (view.handleAt ((int) std::round (xOf (900.0)) + 2), -1);
}

TEST_F (SpectrumFixture, HoverChangesCursorAndRepaintsOnlyWhenTheHandleChanges)
{
    // The view takes ownership through the call below and deletes the counter, so the raw pointer
    // is only good while the view keeps it.
    auto* counter = new vtest::RepaintCounter();
    view.setCachedComponentImage (counter);
    view.setVisible (true);
    // Reset after the view is made visible, since that can request a repaint of its own.
    counter->count = 0;

    qtest::setParam (*processor, "x1", 200.0f);
    qtest::setParam (*processor, "x2", 3000.0f);
    const int h0 = (int) std::round (xOf (200.0));

    view.mouseMove (mouseAt (view, h0));
    EXPECT_EQ (view.getHoverHandle(), 0);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
    EXPECT_EQ (counter->count, 1);

    view.mouseMove (mouseAt (view, h0 + 3)); // same handle: nothing happens
    EXPECT_EQ (counter->count, 1);

    view.mouseMove (mouseAt (view, (int) std::round (xOf (3000.0))));
    EXPECT_EQ (view.getHoverHandle(), 1);
    EXPECT_EQ (counter->count, 2);

    view.mouseMove (mouseAt (view, 50));
    EXPECT_EQ (view.getHoverHandle(), -1);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    EXPECT_EQ (counter->count, 3);

    view.mouseMove (mouseAt (view, 60)); // still off every handle
    EXPECT_EQ (counter->count, 3);

    view.mouseMove (mouseAt (view, h0));
    // Leaving clears the hover and asks for one repaint. Together with the move before it the
    // count goes from 3 to 5.
    view.mouseExit (mouseAt (view, h0));
    EXPECT_EQ (view.getHoverHandle(), -1);
    EXPECT_EQ (counter->count, 5);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor)) << "exit keeps the cursor";

    view.setVisible (false);
}

TEST_F (SpectrumFixture, DraggingKeepsTheCrossoverRatioInThreeBandMode)
{
    GestureLog x1Log, x2Log;
    auto* p1 = processor->apvts.getParameter ("x1");
    auto* p2 = processor->apvts.getParameter ("x2");
    p1->addListener (&x1Log);
    p2->addListener (&x2Log);

    qtest::setParam (*processor, "x1", 700.0f);
    qtest::setParam (*processor, "x2", 3000.0f);
    // Setting the parameters above notifies the listeners too, so the counts start again here.
    x1Log.clear();
    x2Log.clear();

    // x2 dragged down to 900 Hz stops at 1.5 x 700 = 1050 Hz.
    view.mouseDown (mouseAt (view, (int) std::round (xOf (3000.0))));
    EXPECT_EQ (view.getDragHandle(), 1);
    // The gesture opens on the press, before the mouse has moved.
    EXPECT_EQ (x2Log.begins, 1);
    view.mouseDrag (mouseAt (view, (int) std::round (xOf (900.0))));
    EXPECT_NEAR (param ("x2"), 1050.0f, 0.5f);
    // The limit applies to each position anew: once the mouse is back above 1050 Hz the handle
    // follows it again.
    view.mouseDrag (mouseAt (view, (int) std::round (xOf (5000.0))));
    // Mouse positions are whole pixels. 5000 Hz rounds to column 711, which is about 4985 Hz, so
    // the expected value is computed from the column.
    EXPECT_NEAR (param ("x2"), 20.0f * std::pow (1000.0f, std::round (xOf (5000.0)) / viewW), 1.0f);
    view.mouseUp (mouseAt (view, 0));
    EXPECT_EQ (x2Log.ends, 1);
    EXPECT_EQ (view.getDragHandle(), -1);
    // The dragged handle stops at the limit and does not push the other one: x1 sees neither a
    // gesture nor a change.
    EXPECT_EQ (x1Log.begins + x1Log.ends + x1Log.changes, 0);

    // x1 dragged up towards 1 kHz stops at x2 / 1.5.
    qtest::setParam (*processor, "x1", 200.0f);
    qtest::setParam (*processor, "x2", 1200.0f);
    view.mouseDown (mouseAt (view, (int) std::round (xOf (200.0))));
    EXPECT_EQ (view.getDragHandle(), 0);
    EXPECT_EQ (x1Log.begins, 1);
    view.mouseDrag (mouseAt (view, (int) std::round (xOf (1000.0))));
    // 1200 / 1.5 = 800.
    EXPECT_NEAR (param ("x1"), 800.0f, 0.5f);

    // Past the left edge: 20 Hz is asked for, and the parameter's own range makes it 30 Hz.
    view.mouseDrag (mouseAt (view, -300));
    EXPECT_NEAR (param ("x1"), 30.0f, 0.01f);
    view.mouseUp (mouseAt (view, -300));
    EXPECT_EQ (x1Log.ends, 1);

    // The logs are locals and the processor outlives them, so they have to be detached before the
    // test ends.
    p1->removeListener (&x1Log);
    p2->removeListener (&x2Log);
}

TEST_F (SpectrumFixture, TwoBandDragHasNoLimitFromX2AndEdgesClampToTheRange)
{
    setThreeBand (false);
    qtest::setParam (*processor, "x1", 200.0f);
    qtest::setParam (*processor, "x2", 1200.0f);

    view.mouseDown (mouseAt (view, (int) std::round (xOf (200.0))));
    view.mouseDrag (mouseAt (view, (int) std::round (xOf (900.0))));
    EXPECT_NEAR (param ("x1"), 20.0f * std::pow (1000.0f, std::round (xOf (900.0)) / viewW), 1.0f);
    // Above 800 Hz, where x2 / 1.5 would have stopped it with three bands.
    EXPECT_GT (param ("x1"), 800.0f);

    view.mouseDrag (mouseAt (view, viewW + 500)); // 20 kHz asked, 1000 Hz allowed
    EXPECT_NEAR (param ("x1"), 1000.0f, 0.01f);
    view.mouseUp (mouseAt (view, viewW + 500));
    // x1 came within the forbidden ratio of x2, yet x2 keeps its value.
    EXPECT_NEAR (param ("x2"), 1200.0f, 0.01f);
}

TEST_F (SpectrumFixture, APressThatMissesDoesNothing)
{
    GestureLog log1, log2;
    processor->apvts.getParameter ("x1")->addListener (&log1);
    processor->apvts.getParameter ("x2")->addListener (&log2);
    const auto before1 = param ("x1"), before2 = param ("x2");

    // Default x1 lies at about column 268, far from this press.
    view.mouseDown (mouseAt (view, 40));
    EXPECT_EQ (view.getDragHandle(), -1);
    // Without a handle taken on the press, the drag and the release have nothing to act on, even
    // as the mouse passes over x1.
    view.mouseDrag (mouseAt (view, 500));
    view.mouseUp (mouseAt (view, 500));

    // An exact comparison is right here, since nothing may have been written at all.
    EXPECT_EQ (param ("x1"), before1);
    EXPECT_EQ (param ("x2"), before2);
    EXPECT_EQ (log1.begins + log1.ends + log1.changes + log2.begins + log2.ends + log2.changes, 0);

    processor->apvts.getParameter ("x1")->removeListener (&log1);
    processor->apvts.getParameter ("x2")->removeListener (&log2);
}

//==============================================================================
namespace
{
/** The advance width of a line in the font of the band and crossover texts, measured here
    independently of the view. */
float labelWidth (const juce::String& text)
{
    return juce::Font (juce::FontOptions (11.0f, juce::Font::bold)).getStringWidthFloat (text);
}

struct LabelCase
{
    const char* name;
    bool threeBand;
    float x1, x2;
    // Indexed by band, not by region: in two-band mode the right region reads entry 2 and entry 1
    // goes unread.
    float gr[3];
    int width, height;
    // Two-band cases list two values, and the unset third is never read.
    int labelY[3]; // each region's readout top, left to right: 6 below its curtain, or 36 below the heads
};

// GoogleTest finds this by name and uses it to describe a failing case.
void PrintTo (const LabelCase& c, std::ostream* os) { *os << c.name << " at " << c.width << "x" << c.height; }

class SpectrumLabels : public ::testing::TestWithParam<LabelCase>
{
};
} // namespace

TEST_P (SpectrumLabels, ReadoutsNeverTouchAHandleHead)
{
    const auto& c = GetParam();
    // Works from plain numbers, without a view or an image, so the cases can cover sizes and
    // crossovers cheaply.
    const auto layout = SpectrumView::layoutLabels ((float) c.width, (float) c.height, c.threeBand, c.x1, c.x2, c.gr);

    ASSERT_EQ (layout.numBands, c.threeBand ? 3 : 2);
    ASSERT_EQ (layout.numHandles, c.threeBand ? 2 : 1);

    for (int h = 0; h < layout.numHandles; ++h)
    {
        const auto& handle = layout.handles[h];
        const auto hz = h == 0 ? c.x1 : c.x2;
        // xOf assumes the full view width, so its result is scaled to the width of the case.
        const auto x = xOf (hz) * (float) c.width / (float) viewW;
        SCOPED_TRACE (handle.text);

        EXPECT_NEAR (handle.x, x, 1e-3f);
        EXPECT_EQ (handle.text, SpectrumView::crossoverText (hz));
        EXPECT_EQ (handle.area.toString(), juce::Rectangle<int> ((int) x + 12, 16, 80, 14).toString());

        // The ring (x - 11 to x + 11, 12 to 34) and the text as far as it reaches.
        EXPECT_NEAR (handle.box.getX(), x - 11.0f, 1e-3f);
        EXPECT_EQ (handle.box.getY(), 12.0f);
        EXPECT_EQ (handle.box.getBottom(), 34.0f);
        EXPECT_NEAR (handle.box.getRight(), (float) handle.area.getX() + labelWidth (handle.text), 0.01f);
    }

    for (int i = 0; i < layout.numBands; ++i)
    {
        const auto& label = layout.bands[i];
        // Two regions map to bands 0 and 2, LOW and HIGH.
        const auto band = c.threeBand ? i : i * 2;
        SCOPED_TRACE (label.text);

        EXPECT_EQ (label.band, band);
        EXPECT_EQ (label.text, SpectrumView::bandText (band, c.gr[band]));
        // The same depth rule as the drawn curtain: 0.8 dB in a view 200 high hangs 3 pixels.
        EXPECT_NEAR (label.depth, juce::jlimit (0.0f, 24.0f, c.gr[band]) / 24.0f * 0.45f * (float) c.height, 1e-3f);
        // Six below the curtain normally, or row 36 where that place would run into a head. With
        // 5.2 dB the curtain is 28.3 deep, so the readout starts at 34 and just clears it.
        EXPECT_EQ (label.area.toString(), juce::Rectangle<int> ((int) label.left + 8, c.labelY[i], 160, 14).toString());
        EXPECT_EQ (label.box.getPosition(), label.area.getPosition().toFloat());
        EXPECT_EQ (label.box.getHeight(), 14.0f);
        EXPECT_NEAR (label.box.getWidth(), labelWidth (label.text), 0.01f);

        for (int h = 0; h < layout.numHandles; ++h)
            EXPECT_FALSE (label.box.intersects (layout.handles[h].box)) << "handle " << h << " at " << layout.handles[h].box.toString();
    }
}

// Defaults are x1 160 Hz and x2 2800 Hz. A reduction of 5.1 dB hangs the curtain 28 px at the
// height of 290 (its readout then starts at the bottom of the heads, 34), 6 dB hangs it 32.6 px.
INSTANTIATE_TEST_SUITE_P (
    Views, SpectrumLabels,
    ::testing::Values (
        LabelCase{ "three bands, no reduction", true, 160.0f, 2800.0f, { 0.0f, 0.0f, 0.0f }, 890, 290, { 6, 36, 36 } },
        LabelCase{ "mid near 0 dB next to x1", true, 160.0f, 2800.0f, { 0.0f, 0.8f, 0.0f }, 890, 290, { 6, 36, 36 } },
        LabelCase{ "high near 0 dB next to x2", true, 160.0f, 2800.0f, { 0.0f, 6.0f, 0.8f }, 890, 290, { 6, 38, 36 } },
        LabelCase{ "mid curtain just above the heads' bottom", true, 160.0f, 2800.0f, { 0.0f, 4.9f, 0.0f }, 890, 290, { 6, 36, 36 } },
        LabelCase{ "mid curtain just clear of the heads", true, 160.0f, 2800.0f, { 0.0f, 5.2f, 0.0f }, 890, 290, { 6, 34, 36 } },
        LabelCase{ "low region narrower than its readout", true, 30.0f, 2800.0f, { 0.3f, 0.0f, 0.0f }, 890, 290, { 36, 36, 36 } },
        LabelCase{ "narrow mid runs under x2", true, 800.0f, 1200.0f, { 0.0f, 6.0f, 0.2f }, 890, 290, { 6, 38, 36 } },
        LabelCase{ "x2 at the top of its range", true, 1000.0f, 12000.0f, { 2.0f, 0.0f, 0.1f }, 890, 290, { 16, 36, 36 } },
        LabelCase{ "deep curtains stay as designed", true, 160.0f, 2800.0f, { 12.0f, 12.0f, 24.0f }, 890, 290, { 71, 71, 136 } },
        LabelCase{ "two bands, high next to x1", false, 160.0f, 2800.0f, { 0.0f, 0.0f, 0.8f }, 890, 290, { 6, 36 } },
        LabelCase{ "two bands, x1 at its low end", false, 30.0f, 2800.0f, { 0.0f, 0.0f, 0.0f }, 890, 290, { 36, 36 } },
        LabelCase{ "two bands, x1 at its top", false, 1000.0f, 2800.0f, { 0.4f, 0.0f, 0.0f }, 890, 290, { 8, 36 } },
        LabelCase{ "smaller view, mid and high near 0 dB", true, 160.0f, 2800.0f, { 0.0f, 0.8f, 0.8f }, 600, 200, { 6, 36, 36 } },
        LabelCase{ "smaller view, low under x1", true, 50.0f, 2800.0f, { 0.5f, 0.0f, 0.0f }, 600, 200, { 36, 36, 36 } },
        LabelCase{ "smaller view, two bands", false, 300.0f, 2800.0f, { 0.0f, 0.0f, 3.0f }, 600, 200, { 6, 36 } }));

//==============================================================================
TEST_F (SpectrumFixture, ReadoutPixelsStayOutOfTheCrossoverTextAtEveryScale)
{
    // A readout near 0 dB sits six pixels from the top, across the crossover text to its left.
    struct Case
    {
        const char* name;
        bool threeBand;
        int band;
        int handle;
    };

    // The band's reduction is set to 0.8 dB and the handle is the one at the region's left edge.
    const Case cases[] = { { "MID next to x1", true, 1, 0 }, { "HIGH next to x2", true, 2, 1 }, { "HIGH next to x1, two bands", false, 2, 0 } };

    for (const auto& c : cases)
    {
        // At 1.5 text and boxes no longer fall on whole pixels, so an overlap hidden by rounding
        // at 1.0 can show.
        for (const float scale : { 1.0f, 1.5f })
        {
            SCOPED_TRACE (juce::String (c.name) + " at scale " + juce::String (scale));

            auto p = qtest::makeProcessor();
            qtest::setParam (*p, "bands", c.threeBand ? 1.0f : 0.0f);
            (c.band == 1 ? p->getMeters().grMid : p->getMeters().grHigh).store (0.8f);

            SpectrumView v (*p);
            // One tick takes over the reduction at once, because a rise is not smoothed.
            v.timerTick();
            v.setSize (viewW, viewH);
            const auto img = vtest::renderWith ((int) std::ceil (viewW * scale), (int) std::ceil (viewH * scale), [&] (juce::Graphics& g)
                                                {
                                                    g.addTransform (juce::AffineTransform::scale (scale));
                                                    v.paint (g); });

            const auto colour = bandColours[c.band];
            // The text is drawn at alpha 0xd9, so the colour to look for is a blend with the
            // tinted background, not the band colour itself.
            const auto ink = vtest::over (colour.withAlpha ((juce::uint8) 0xd9), vtest::over (colour.withAlpha ((juce::uint8) 0x09), panelFill));
            const auto hz = qtest::getParam (*p, c.handle == 0 ? "x1" : "x2");
            const auto text = SpectrumView::crossoverText (hz);
            // Repeats the crossover text's place, 12 right of the truncated handle position, but
            // only as wide as the text really is.
            const juce::Rectangle<float> textBox ((float) (int) xOf (hz) + 12.0f, 16.0f, labelWidth (text), 14.0f);
            // Rounds outwards, so that pixels partly covered at the edges are searched too.
            const auto scaled = [scale] (juce::Rectangle<float> r)
            { return (r * scale).getSmallestIntegerContainer(); };

            // The readout is drawn (right of the handle, in the top rows) ...
            const juce::Rectangle<float> readoutRows (xOf (hz) + 8.0f, 0.0f, 100.0f, 60.0f);
            // Proves that the readout is there. Without it the zero below would also pass for a
            // label that was never drawn.
            EXPECT_GT (vtest::countNear (img, scaled (readoutRows), ink, 40), 10);

            // ... but none of it inside the crossover text.
            EXPECT_EQ (vtest::countNear (img, scaled (textBox), ink, 40), 0) << text;
        }
    }
}
