// The canvas background: gradient, dot grid, header rule, panels with their
// accents, texts and knob labels, checked pixel by pixel against colours
// computed here; and the range texts of the band panels.

#include "EditorTestUtils.h"

namespace
{
// The expected colours are written out here and not taken from the editor, so an accidental change
// of its palette makes these tests fail.
const juce::Colour bgTop{ 0xff1a0d2e }, bgBottom{ 0xff0a0612 };
const juce::Colour dot{ 0x12a16bff };
const juce::Colour panelFill{ 0xff140c22 };
const juce::Colour grey{ 0xff6d6488 };
const juce::Colour bandColours[3] = { juce::Colour (0xff9dff3a), juce::Colour (0xff27f3ff), juce::Colour (0xffff3fb4) };

/** The background gradient at a row (before the dot grid). */
juce::Colour backgroundAt (int y)
{
    // Samples the gradient at the pixel's centre. Row 467 is at 467.5 / 468, just short of the
    // end, and from row 468 down the value is held at 1, the plain bottom colour.
    return etest::mix (bgTop, bgBottom, std::min (1.0, (y + 0.5) / 468.0));
}

// Dots start at 8 and repeat every 16 pixels both ways: 8, 24, 40 and so on. The first two
// conditions keep out negative multiples.
bool onDotGrid (int x, int y) { return x >= 8 && y >= 8 && (x - 8) % 16 == 0 && (y - 8) % 16 == 0; }

/** What an empty place of the canvas shows. */
juce::Colour emptyAt (int x, int y)
{
    const auto bg = backgroundAt (y);
    return onDotGrid (x, y) ? etest::over (dot, bg) : bg;
}

/** A panel's own fill at a row: the panel colour under the accent wash. */
juce::Colour panelInteriorAt (juce::Rectangle<float> panel, juce::Colour accent, int y)
{
    // Runs from 0 at the top of the panel to 1 at its bottom while the wash fades from alpha 0x12
    // to nothing. Valid just for rows inside the panel. For example, row 430 of a panel at 368
    // with height 236 has t = 0.265 and an alpha of about 13.
    const double t = (y + 0.5 - panel.getY()) / panel.getHeight();
    return etest::over (etest::withAlpha (accent, 0x12 * (1.0 - t)), panelFill);
}

/** The coverage mask of a text (alpha = coverage) for a text colour. The
    renderer raises the partial coverage of glyphs drawn in colours brighter
    than 0.5, so the mask is drawn in the text colour made opaque, which has
    the same brightness. */
juce::Image textMask (const juce::String& text, juce::Rectangle<float> area, juce::Font font,
                      juce::Justification justification, juce::Colour colour, bool ellipsis = true)
{
    // Drawn on a surface of the full canvas size, so a pixel of the mask and a pixel of the
    // rendered background share the same coordinates.
    return etest::renderWith (1180, 780, [&] (juce::Graphics& g)
                              {
                                  g.setColour (colour.withAlpha (1.0f));
                                  g.setFont (font);
                                  g.drawText (text, area, justification, ellipsis); });
}

/** Checks that a text was drawn in a colour over what lies under it: every
    pixel of the area is the colour at the mask's coverage over the under colour. */
::testing::AssertionResult textDrawn (const juce::Image& image, const juce::Image& mask, juce::Rectangle<int> area,
                                      juce::Colour colour, const std::function<juce::Colour (int, int)>& under,
                                      int tolerance = 4)
{
    // Counts pixels that are more than half covered. Without this count an empty mask would
    // compare the bare background with itself and pass.
    int glyphPixels = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const double coverage = mask.getPixelAt (x, y).getAlpha() / 255.0;
            glyphPixels += coverage > 0.5 ? 1 : 0;
            // The text colour's own alpha and the coverage multiply: a colour of alpha 0x8c (140)
            // on a half covered pixel is blended at 70. At zero coverage this leaves the colour
            // underneath, so stray paint beside the glyphs fails too.
            const auto expected = etest::over (etest::withAlpha (colour, colour.getAlpha() * coverage), under (x, y));
            const auto actual = image.getPixelAt (x, y);

            if (etest::distance (actual, expected) > tolerance)
                return ::testing::AssertionFailure() << "at " << x << "," << y << " actual " << etest::hex (actual)
                                                     << " expected " << etest::hex (expected) << " (coverage "
                                                     << coverage << ")";
        }

    if (glyphPixels < 10)
        return ::testing::AssertionFailure() << "the text covers only " << glyphPixels << " pixels";

    return ::testing::AssertionSuccess();
}

struct BackgroundPainting : public etest::EditorFixture
{
    // Sets the parameter alone. Tests that look at the enabled state of knobs call timerCallback()
    // afterwards, before they render.
    void setBands (bool three) { setNormalised ("bands", three ? 1.0f : 0.0f); }
};
} // namespace

TEST_F (BackgroundPainting, GradientAndDotGridFillTheEmptyPlaces)
{
    // Column 8 carries grid dots and the other three do not, so the loops below cover both
    // outcomes of emptyAt().
    const auto image = etest::renderBackground (*editor);

    // Columns left of every panel and the spectrum, rows from the top to the
    // bottom: the gradient towards y = 468, then the solid background.
    for (int x : { 2, 3, 5, 8 })
        for (int y : { 0, 1, 7, 8, 40, 100, 200, 233, 300, 400, 466, 467, 468, 469, 520, 700, 776, 779 })
            EXPECT_TRUE (etest::colourNear (image.getPixelAt (x, y), emptyAt (x, y), 2)) << x << "," << y;

    EXPECT_TRUE (etest::colourNear (image.getPixelAt (3, 0), bgTop, 1));
    // No tolerance here: the row is below the gradient and off the grid, so it must be the plain
    // colour.
    EXPECT_TRUE (etest::colourNear (image.getPixelAt (3, 600), bgBottom, 0));

    // Dot-grid points in empty places (under the views and the footer), and
    // the pixels between them.
    const juce::Point<int> points[] = { { 8, 8 }, { 24, 200 }, { 600, 104 }, { 888, 344 }, { 1176, 776 }, { 1176, 8 }, { 600, 760 }, { 920, 120 }, { 1160, 344 } };

    for (auto p : points)
    {
        ASSERT_TRUE (onDotGrid (p.x, p.y));
        EXPECT_TRUE (etest::colourNear (image.getPixelAt (p.x, p.y), etest::over (dot, backgroundAt (p.y)), 2))
            << p.toString();

        // The four direct neighbours show that a dot is a single pixel, and the place 8 up and
        // left is the middle of a grid cell.
        for (auto n : { juce::Point<int> (1, 0), juce::Point<int> (-1, 0), juce::Point<int> (0, 1), juce::Point<int> (0, -1), juce::Point<int> (-8, -8) })
            EXPECT_TRUE (etest::colourNear (image.getPixelAt (p.x + n.x, p.y + n.y), backgroundAt (p.y + n.y), 2))
                << (p + n).toString();
    }

    // The grid: 74 columns x 49 rows, the last column at 1176 and the last row at 776.
    int dots = 0;

    // Rows 776 and 777 both lie in the solid part below the gradient, so a difference between them
    // can come just from a dot. With columns from 8 to 1176 in steps of 16 that makes 1168 / 16 +
    // 1 = 74.
    for (int x = 0; x < 1180; ++x)
        dots += image.getPixelAt (x, 776) != image.getPixelAt (x, 777) ? 1 : 0;

    EXPECT_EQ (dots, 74);
}

TEST_F (BackgroundPainting, HeaderRuleRunsFromPinkToCyanOnRow61)
{
    const auto image = etest::renderBackground (*editor);
    // Row 61 is not a grid row (61 - 8 = 53), so the rule lies on the bare gradient along its
    // whole length.
    const auto bg = backgroundAt (61);

    EXPECT_TRUE (etest::colourNear (image.getPixelAt (0, 61), etest::over (juce::Colour (0x80ff3fb4), bg), 3));
    EXPECT_TRUE (etest::colourNear (image.getPixelAt (1179, 61), etest::over (juce::Colour (0x8027f3ff), bg), 3));

    // Halfway along, the two end colours are mixed in equal parts at the same alpha of 0x80.
    const auto middle = etest::over (juce::Colour (0x80ff3fb4).interpolatedWith (juce::Colour (0x8027f3ff), 0.5f), bg);
    EXPECT_TRUE (etest::colourNear (image.getPixelAt (590, 61), middle, 4));

    // The rows directly above and below must be untouched, so the rule is exactly one pixel high.
    for (int x : { 0, 300, 1179 })
    {
        EXPECT_TRUE (etest::colourNear (image.getPixelAt (x, 60), emptyAt (x, 60), 2)) << x;
        EXPECT_TRUE (etest::colourNear (image.getPixelAt (x, 62), emptyAt (x, 62), 2)) << x;
    }
}

TEST_F (BackgroundPainting, BandPanelsCarryTheirAccentsAndTheMidPanelGoesGreyWithTwoBands)
{
    for (bool three : { true, false })
    {
        SCOPED_TRACE (three ? "three bands" : "two bands");
        setBands (three);
        const auto image = etest::renderBackground (*editor);

        for (int b = 0; b < 3; ++b)
        {
            SCOPED_TRACE (b);
            // The panels are 378 wide at a pitch of 387, so they start at 14, 401 and 788 with 9
            // pixels between them.
            const juce::Rectangle<float> panel (14.0f + 387.0f * (float) b, 368.0f, 378.0f, 236.0f);
            // With two bands the middle panel stays in place but takes the grey accent; the outer
            // two keep their colours.
            const auto accent = (b == 1 && !three) ? grey : bandColours[b];
            const int px = (int) panel.getX();

            // None of these rows is a grid row, so the plain gradient is the right colour outside
            // the panel.
            for (int y : { 430, 490, 560 })
            {
                // Two strokes follow the panel's edge: a faint wide one at alpha 0x14 and a thin
                // one at 0x73. The thin one is centred on the edge, so it covers half of the pixel
                // on each side, hence the factor 0.5. Going inwards, px - 2 has the wide stroke
                // alone over the background, px - 1 and px have both, and px + 3 is past them.
                const auto outer = etest::over (accent.withAlpha ((juce::uint8) 0x14), backgroundAt (y));
                const auto edgeOut = etest::over (etest::withAlpha (accent, 0x73 * 0.5), outer);
                // Inside the edge the strokes lie over the panel's fill and wash, where outside
                // they lie over the gradient; the order of blending matters because each layer is
                // translucent.
                const auto inner = etest::over (accent.withAlpha ((juce::uint8) 0x14), panelInteriorAt (panel, accent, y));
                const auto edgeIn = etest::over (etest::withAlpha (accent, 0x73 * 0.5), inner);

                EXPECT_TRUE (etest::colourNear (image.getPixelAt (px - 2, y), outer, 3)) << y;
                EXPECT_TRUE (etest::colourNear (image.getPixelAt (px - 1, y), edgeOut, 4)) << y;
                EXPECT_TRUE (etest::colourNear (image.getPixelAt (px, y), edgeIn, 4)) << y;
                EXPECT_TRUE (etest::colourNear (image.getPixelAt (px + 3, y), panelInteriorAt (panel, accent, y), 3)) << y;
            }

            // The wash under the top edge, between the title and the range text.
            for (int y : { 372, 380, 395 })
                EXPECT_TRUE (etest::colourNear (image.getPixelAt (px + 160, y), panelInteriorAt (panel, accent, y), 2)) << y;
        }
    }
}

TEST_F (BackgroundPainting, SectionPanelsCarryTheirAccents)
{
    struct Section
    {
        juce::Rectangle<float> area;
        juce::Colour accent;
        const char* title;
    };

    const Section sections[] = { { { 14, 612, 330, 132 }, juce::Colour (0xff27f3ff), "GLOBAL" },
                                 { { 352, 612, 262, 132 }, juce::Colour (0xffffb02e), "COLOR" },
                                 { { 622, 612, 358, 132 }, juce::Colour (0xffa16bff), "LIMITER" },
                                 { { 988, 612, 178, 132 }, juce::Colour (0xffff3fb4), "OUTPUT" } };

    const auto image = etest::renderBackground (*editor);
    // The middle row of the panels (612 + 66), where the wash is at about half strength and no
    // title or grid dot gets in the way at the edges.
    const int y = 678;

    for (const auto& s : sections)
    {
        SCOPED_TRACE (s.title);
        const int px = (int) s.area.getX();
        // The first column past the panel. That makes right + 1 the mirror of px - 2, and right -
        // 1 the mirror of px.
        const int right = (int) s.area.getRight();
        const auto outer = etest::over (s.accent.withAlpha ((juce::uint8) 0x14), backgroundAt (y));
        const auto inner = etest::over (s.accent.withAlpha ((juce::uint8) 0x14), panelInteriorAt (s.area, s.accent, y));

        EXPECT_TRUE (etest::colourNear (image.getPixelAt (px - 2, y), outer, 3));
        EXPECT_TRUE (etest::colourNear (image.getPixelAt (px, y), etest::over (etest::withAlpha (s.accent, 0x73 * 0.5), inner), 4));
        EXPECT_TRUE (etest::colourNear (image.getPixelAt (right + 1, y), outer, 3));
        EXPECT_TRUE (etest::colourNear (image.getPixelAt (right - 1, y), etest::over (etest::withAlpha (s.accent, 0x73 * 0.5), inner), 4));

        // The title glows in the accent and has a core of the accent brightened by 0.4.
        const auto titleMask = textMask (s.title, { s.area.getX() + 12.0f, s.area.getY() + 4.0f, 200.0f, 18.0f },
                                         juce::FontOptions (12.5f, juce::Font::bold), juce::Justification::centredLeft,
                                         s.accent.brighter (0.4f), false);
        // Just fully covered pixels are checked, since there the core hides the glow. At the rim
        // of a glyph the glow shows through, and its colour is not computed here.
        int core = 0;

        for (int yy = 612; yy < 638; ++yy)
            for (int xx = px + 8; xx < px + 100; ++xx)
                if (titleMask.getPixelAt (xx, yy).getAlpha() == 255)
                {
                    ++core;
                    EXPECT_TRUE (etest::colourNear (image.getPixelAt (xx, yy), s.accent.brighter (0.4f), 2)) << xx << "," << yy;
                }

        // Makes sure that the mask had solid pixels to check; otherwise the loop would pass
        // without testing anything.
        EXPECT_GT (core, 5);
    }
}

TEST_F (BackgroundPainting, ProductNameHasABrightCoreAndAPinkHalo)
{
    const auto image = etest::renderBackground (*editor);
    const auto mask = textMask ("QUELARA", { 150.0f, 8.0f, 320.0f, 34.0f }, juce::FontOptions (31.0f, juce::Font::bold),
                                juce::Justification::centredLeft, juce::Colour (0xffff75c9), false);
    int core = 0, halo = 0;

    for (int y = 0; y < 56; ++y)
        for (int x = 140; x < 480; ++x)
        {
            const int coverage = mask.getPixelAt (x, y).getAlpha();
            const auto c = image.getPixelAt (x, y);

            // Solid glyph pixels must show the core colour itself, whatever halo was painted
            // beneath them.
            if (coverage == 255)
            {
                ++core;
                EXPECT_TRUE (etest::colourNear (c, juce::Colour (0xffff75c9), 2)) << x << "," << y;
            }
            else if (coverage == 0 && mask.getPixelAt (x - 2, y).getAlpha() == 255)
            {
                // Two pixels right of a glyph pixel: inside the halo, pinkish over the dark background.
                ++halo;
                // The halo's exact strength is left open. It must lift red by more than 20 over
                // the empty canvas, and red must also lead green by more than 20, so a neutral
                // grey glow would fail.
                EXPECT_GT (c.getRed(), emptyAt (x, y).getRed() + 20) << x << "," << y;
                EXPECT_GT (c.getRed(), c.getGreen() + 20) << x << "," << y;
            }
        }

    // Both kinds of pixels must have turned up, or the checks above would have proved nothing.
    EXPECT_GT (core, 50);
    EXPECT_GT (halo, 10);
}

TEST_F (BackgroundPainting, CaptionsAndRangeTextsAreDrawnInTheirColoursAndPlaces)
{
    // Fixed crossovers make the range texts below predictable.
    qtest::setParam (*processor, "x1", 160.0f);
    qtest::setParam (*processor, "x2", 2800.0f);

    for (bool three : { true, false })
    {
        SCOPED_TRACE (three ? "three bands" : "two bands");
        setBands (three);
        const auto image = etest::renderBackground (*editor);

        // The first row holds the texts for two bands and the second those for three. With two
        // bands the high band starts at x1, and x2 appears nowhere.
        const juce::String expectedTexts[2][3] = { { "20 - 160 Hz", "OFF IN 2-BAND MODE", "160 - 20k Hz" },
                                                   { "20 - 160 Hz", "160 - 2.8k Hz", "2.8k - 20k Hz" } };

        for (int b = 0; b < 3; ++b)
        {
            SCOPED_TRACE (b);
            const juce::Rectangle<float> panel (14.0f + 387.0f * (float) b, 368.0f, 378.0f, 236.0f);
            const auto accent = (b == 1 && !three) ? grey : bandColours[b];
            // Each box ends 14 pixels short of its panel's right edge (378 against 392 for the
            // first), and the text is set against that right end.
            const juce::Rectangle<float> area ((float) (192 + 387 * b), 374.0f, 186.0f, 16.0f);
            const auto mask = textMask (expectedTexts[three ? 1 : 0][b], area, juce::FontOptions (11.0f, juce::Font::plain),
                                        juce::Justification::right, juce::Colour (0x8ce9e4ff));

            // The text colour is translucent, so the panel's fill and wash beneath it go into the
            // expected colour at each row.
            EXPECT_TRUE (textDrawn (image, mask, area.toNearestInt(), juce::Colour (0x8ce9e4ff),
                                    [&] (int, int y)
                                    { return panelInteriorAt (panel, accent, y); }));
        }
    }

    // Rendered anew for the fixed captions. The loop above ended with two bands, so this image
    // shows that state.
    const auto image = etest::renderBackground (*editor);

    const auto oversample = textMask ("OVERSAMPLE", { 864.0f, 4.0f, 120.0f, 12.0f }, juce::FontOptions (10.0f, juce::Font::bold),
                                      juce::Justification::left, grey);
    // This caption crosses grid row 8, with a dot at column 872 for example, so the colour beneath
    // comes from emptyAt() and not from the gradient alone.
    EXPECT_TRUE (textDrawn (image, oversample, { 864, 4, 120, 12 }, grey, emptyAt));

    const juce::Rectangle<float> colourPanel (352.0f, 612.0f, 262.0f, 132.0f);
    const auto character = textMask ("CHARACTER", { 530.0f, 644.0f, 80.0f, 12.0f }, juce::FontOptions (10.0f, juce::Font::bold),
                                     juce::Justification::centred, grey);
    // The caption sits on the colour panel, so its underlay is that panel's interior in its own
    // orange accent.
    EXPECT_TRUE (textDrawn (image, character, { 530, 644, 80, 12 }, grey,
                            [&] (int, int y)
                            { return panelInteriorAt (colourPanel, juce::Colour (0xffffb02e), y); }));

    // The subtitle, checked below the product name's halo.
    const auto subtitle = textMask ("MULTIBAND MASTERING DYNAMICS", { 152.0f, 40.0f, 320.0f, 14.0f },
                                    juce::FontOptions (10.5f, juce::Font::bold), juce::Justification::left,
                                    juce::Colour (0xd927f3ff));
    // Counts well covered pixels in the lower half of the subtitle, so that an empty strip cannot
    // pass.
    int subtitlePixels = 0;

    for (int y = 47; y < 54; ++y)
        for (int x = 152; x < 472; ++x)
        {
            // The expected colour is the subtitle's alpha of 0xd9 scaled by the coverage: full
            // coverage gives 217, none leaves the empty canvas.
            const double coverage = subtitle.getPixelAt (x, y).getAlpha() / 255.0;
            subtitlePixels += coverage > 0.5 ? 1 : 0;
            EXPECT_TRUE (etest::colourNear (image.getPixelAt (x, y),
                                            etest::over (etest::withAlpha (juce::Colour (0xd927f3ff), 0xd9 * coverage), emptyAt (x, y)), 4))
                << x << "," << y;
        }

    EXPECT_GT (subtitlePixels, 20);
}

TEST_F (BackgroundPainting, KnobLabelsUseTheAccentAtE6AndDimToAlpha4C)
{
    // A label with many stems shows the colour on fully covered pixels as well.
    // lo THRESHOLD, mid RATIO, mid RELEASE, hi RATIO, hi MAKEUP, DETECTOR HPF, PUSH, TRIM
    const int probes[] = { 0, 7, 9, 13, 17, 18, 22, 26 };

    for (bool three : { true, false })
    {
        SCOPED_TRACE (three ? "three bands" : "two bands");
        setBands (three);
        // Runs the editor's periodic update by hand, so the new band count reaches the knobs
        // before their enabled state and labels are looked at.
        editor->timerCallback();

        for (int i : probes)
        {
            auto& knob = *editor->knobs[i];
            SCOPED_TRACE (knob.label);
            // The knob is rendered once with a label of straight stems and once with none. The
            // second image gives the exact colours under the text, whatever else is painted there.
            // The real label is put back before the next knob, or later renders would lack it.
            const auto savedLabel = knob.label;

            knob.label = "HIHIHIHI";
            const auto with = etest::renderBackground (*editor);
            knob.label = {};
            const auto under = etest::renderBackground (*editor);
            knob.label = savedLabel;

            const auto b = knob.slider.getBounds();
            // The label strip reaches 10 pixels past the slider on both sides, starts on the
            // slider's last row and is 12 rows high.
            const juce::Rectangle<int> strip (b.getX() - 10, b.getBottom() - 1, b.getWidth() + 20, 12);
            // A knob is dimmed when there are two bands and it belongs to the middle one; the
            // global, limiter and output knobs keep full strength in both modes.
            const bool dimmed = !three && editor->bandComponents[1].contains (&knob.slider);
            // 0xe6 is about 90 percent and 0x4c about 30 percent opacity of the knob's accent.
            const auto colour = knob.colour.withAlpha ((juce::uint8) (dimmed ? 0x4c : 0xe6));
            const auto mask = textMask ("HIHIHIHI", strip.toFloat(), juce::FontOptions (10.5f, juce::Font::bold),
                                        juce::Justification::centred, colour);

            // Dimming and being disabled must go together, so a faded knob cannot still be turned.
            EXPECT_EQ (knob.slider.isEnabled(), !dimmed);
            EXPECT_TRUE (textDrawn (with, mask, strip, colour, [&] (int x, int y)
                                    { return under.getPixelAt (x, y); }));
        }
    }
}

// Covers every knob with its real label, where the test above takes a few with a replaced one. All
// are expected at 0xe6, so this depends on the fixture starting with no dimmed band.
TEST_F (BackgroundPainting, KnobLabelsSitInTheStripUnderTheirSliders)
{
    const auto image = etest::renderBackground (*editor);

    for (auto* knob : editor->knobs)
    {
        SCOPED_TRACE (knob->label);
        const auto b = knob->slider.getBounds();
        const juce::Rectangle<int> strip (b.getX() - 10, b.getBottom() - 1, b.getWidth() + 20, 12);
        const auto mask = textMask (knob->label, strip.toFloat(), juce::FontOptions (10.5f, juce::Font::bold),
                                    juce::Justification::centred, knob->colour);

        // Every fully covered glyph pixel of the label shows the accent at 0xe6 over a dark place.
        int glyphPixels = 0, matching = 0;

        // Partly covered pixels are skipped, because their colour would depend on the exact place
        // beneath them.
        for (int y = strip.getY(); y < strip.getBottom(); ++y)
            for (int x = strip.getX(); x < strip.getRight(); ++x)
                if (mask.getPixelAt (x, y).getAlpha() == 255)
                {
                    ++glyphPixels;
                    const auto c = image.getPixelAt (x, y);
                    // At 0xe6 about a tenth of what lies below shows through, so the plain panel
                    // colour is close enough and the wash on top of it fits within the tolerance
                    // of 8.
                    const auto expected = etest::over (knob->colour.withAlpha ((juce::uint8) 0xe6), panelFill);
                    matching += etest::distance (c, expected) <= 8 ? 1 : 0;
                }

        // Narrow labels have few solid pixels, so a small minimum is asked for; it still rules out
        // a mask that missed the strip.
        EXPECT_GT (glyphPixels, 3);
        EXPECT_EQ (matching, glyphPixels);
    }
}

TEST_F (BackgroundPainting, AnInvalidLogoLeavesOnlyTheBackground)
{
    ASSERT_TRUE (editor->logo.isValid()); // the resource is compiled in
    EXPECT_EQ (editor->logo.getWidth(), 356);
    EXPECT_EQ (editor->logo.getHeight(), 132);

    // Has to be rendered before the logo is replaced below, since the image is not put back
    // afterwards.
    const auto withLogo = etest::renderBackground (*editor);
    // A default constructed image is null, which stands for a logo that could not be loaded.
    // Painting must then skip it and leave nothing in its place.
    editor->logo = juce::Image();
    const auto without = etest::renderBackground (*editor);

    int differing = 0;

    // The area left of the product name and above the header rule, where nothing but the logo
    // covers the gradient and the dots.
    for (int y = 8; y < 54; ++y)
        for (int x = 0; x < 140; ++x)
        {
            EXPECT_TRUE (etest::colourNear (without.getPixelAt (x, y), emptyAt (x, y), 2)) << x << "," << y;
            differing += withLogo.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;
        }

    EXPECT_GT (differing, 500); // the logo had been drawn there
}

TEST (RangeFrequencyFormat, WholeHertzBelowAThousandAndOneDecimalKiloHertzFromIt)
{
    // The choice between the two forms is made on the value before rounding. 999.6 is below a
    // thousand, so it rounds to "1000" and not to "1.0k". In the kilohertz form the decimal is
    // kept even when it is zero, as in "12.0k".
    const std::pair<float, const char*> cases[] = {
        { 160.0f, "160" },
        { 2800.0f, "2.8k" },
        { 1000.0f, "1.0k" },
        { 999.6f, "1000" },
        { 999.4f, "999" },
        { 20.0f, "20" },
        { 60.4f, "60" },
        { 1049.0f, "1.0k" },
        { 1051.0f, "1.1k" },
        { 12000.0f, "12.0k" },
        { 19999.0f, "20.0k" },
        { 0.0f, "0" },
    };

    for (const auto& [hz, text] : cases)
        EXPECT_EQ (formatRangeFrequency (hz), juce::String (text)) << hz;
}

TEST (BandRangeText, ThreeAndTwoBandTexts)
{
    // The outer limits are fixed texts: the top reads "20k", where the number format would give
    // "20.0k".
    EXPECT_EQ (bandRangeText (0, true, 160.0f, 2800.0f), "20 - 160 Hz");
    EXPECT_EQ (bandRangeText (1, true, 160.0f, 2800.0f), "160 - 2.8k Hz");
    EXPECT_EQ (bandRangeText (2, true, 160.0f, 2800.0f), "2.8k - 20k Hz");

    // With two bands x1 is the one crossover left, so 2800 has no effect on any of these texts.
    EXPECT_EQ (bandRangeText (0, false, 160.0f, 2800.0f), "20 - 160 Hz");
    EXPECT_EQ (bandRangeText (1, false, 160.0f, 2800.0f), "OFF IN 2-BAND MODE");
    EXPECT_EQ (bandRangeText (2, false, 160.0f, 2800.0f), "160 - 20k Hz");

    // Crossovers in the wrong order are printed as given, without sorting, and each is formatted
    // by itself: 1000 becomes "1.0k" while 999.6 becomes "1000".
    EXPECT_EQ (bandRangeText (1, true, 1000.0f, 999.6f), "1.0k - 1000 Hz");
}

TEST_F (BackgroundPainting, TheKeptImageGivesTheSamePixelsAsPaintingLayerByLayer)
{
    // Whole windows at several sizes and states, painted through the kept image
    // (twice, so that the second paint copies it) and layer by layer.
    struct State
    {
        int width;
        bool threeBands;
        float x1, x2;
    };

    // The widths give scales below, at and above 1, including the uneven 1000 / 1180. The first
    // two states differ in size alone and others in bands or crossovers, so an image kept from the
    // previous state would be caught as stale.
    const State states[] = { { 1180, true, 160.0f, 2800.0f }, { 885, true, 160.0f, 2800.0f }, { 1770, true, 160.0f, 2800.0f }, { 1180, false, 160.0f, 2800.0f }, { 1180, true, 999.6f, 5000.0f }, { 885, false, 250.0f, 3000.0f }, { 1000, true, 160.0f, 2800.0f } };

    for (const auto& s : states)
    {
        SCOPED_TRACE (juce::String (s.width) + (s.threeBands ? " three" : " two") + " " + juce::String (s.x1));
        setBands (s.threeBands);
        qtest::setParam (*processor, "x1", s.x1);
        qtest::setParam (*processor, "x2", s.x2);
        editor->timerCallback();
        // The height is an integer division that drops the fraction: 885 gives 585, and 1000 gives
        // 661.
        editor->setSize (s.width, s.width * 780 / 1180);
        // Taken from the width alone and used for both axes, so the canvas keeps its proportions
        // when the height was rounded down.
        const float scale = (float) s.width / 1180.0f;
        const int w = editor->getWidth(), h = editor->getHeight();

        // All three paints go through the same size and transform, so a difference can come just
        // from the way the background is painted.
        auto paintWith = [&] (auto&& paint)
        {
            return etest::renderWith (w, h, [&] (juce::Graphics& g)
                                      {
                                          g.addTransform (juce::AffineTransform::scale (scale));
                                          paint (g); });
        };

        const auto layers = paintWith ([&] (juce::Graphics& g)
                                       { paintEditorBackgroundLayers (g, *editor); });
        const auto firstKept = paintWith ([&] (juce::Graphics& g)
                                          { paintEditorBackground (g, *editor); });
        const auto kept = paintWith ([&] (juce::Graphics& g)
                                     { paintEditorBackground (g, *editor); });
        // Shows that an image was really kept. If the second function simply painted the layers
        // again, the pixels would match without testing the copy.
        ASSERT_TRUE (editor->canvas.getProperties().contains ("quelaraBackgroundCache"));

        int differing = 0, worst = 0;

        // The comparison leaves out the last row and the last column of the window.
        for (int y = 0; y < h - 1; ++y)
            for (int x = 0; x < w - 1; ++x)
            {
                // Takes the larger distance of the two kept paints, so both the one that may build
                // the image and the one that reuses it must match the layers.
                const int d = std::max (etest::distance (kept.getPixelAt (x, y), layers.getPixelAt (x, y)),
                                        etest::distance (firstKept.getPixelAt (x, y), layers.getPixelAt (x, y)));
                differing += d > 0 ? 1 : 0;
                worst = std::max (worst, d);
            }

        // A single differing pixel fails; the worst distance is given just to tell a rounding
        // difference from a wrong picture.
        EXPECT_EQ (differing, 0) << "worst difference " << worst;
    }

    // A change of the crossover shows at the next paint.
    editor->setSize (1180, 780);
    qtest::setParam (*processor, "x1", 160.0f);
    const auto before = etest::renderBackground (*editor);
    // No timer update runs between this change and the next render, so the painting itself has to
    // notice that the kept image is out of date.
    qtest::setParam (*processor, "x1", 400.0f);
    const auto after = etest::renderBackground (*editor);
    int changed = 0;

    // The box of the low band's range text, which should go from "20 - 160 Hz" to "20 - 400 Hz".
    for (int y = 374; y < 390; ++y)
        for (int x = 192; x < 378; ++x)
            changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (changed, 10);
}
