// Look-and-feel drawings rendered offscreen: knob ticks, arcs and body, the
// choice box, text buttons and on/off pills, and the shared glow painting.

#include "ViewTestUtils.h"
#include "editor/LookAndFeel.h"

#include <cmath>

namespace
{
const float startAngle = juce::MathConstants<float>::pi * 1.2f;
const float endAngle = juce::MathConstants<float>::pi * 2.8f;

const juce::Colour pink{ 0xffff3fb4 };
const juce::Colour cyan{ 0xff27f3ff };
const juce::Colour green{ 0xff9dff3a };
const juce::Colour grey{ 0xff6d6488 };

constexpr int knobSize = 80; // knob area 68 x 68: R = 34, centre (40, 40)
constexpr float cx = 40.0f, cy = 40.0f, R = 34.0f;

// The pixel that holds a point of the dial. With the angle counted clockwise from the top, sine
// gives x and minus cosine gives y, as y grows downwards: radius 31 at 2 pi is the pixel (40, 9).
juce::Point<int> polar (float radius, float angle)
{
    return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
}

/** The most opaque pixel within one pixel of a point. */
juce::Colour strongestNear (const juce::Image& img, juce::Point<int> p)
{
    // Starting from clear means that an empty neighbourhood returns a transparent colour. The
    // search makes up for thin antialiased strokes, whose strongest pixel may lie next to the
    // calculated one.
    juce::Colour best (0x00000000);

    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
        {
            const auto c = img.getPixelAt (p.x + dx, p.y + dy);

            if (c.getAlpha() > best.getAlpha())
                best = c;
        }

    return best;
}

// The largest difference in one colour channel, with alpha left out, so a half-covered edge pixel
// still counts as its stroke's colour. Pink and grey are 146 apart, from red 255 against 109.
int rgbDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

// A slider and the look that draws it. The slider supplies the range and the accent colour, while
// the position to draw is given separately.
struct Knob
{
    explicit Knob (double minimum = 0.0, double maximum = 1.0)
    {
        slider.setRange (minimum, maximum);
        slider.setColour (juce::Slider::rotarySliderFillColourId, pink);
        slider.setSize (knobSize, knobSize);
    }

    // The position goes straight to the drawing call as a proportion of the sweep; the slider's
    // own value is not changed to match it.
    juce::Image draw (float position)
    {
        return vtest::renderWith (knobSize, knobSize, [&] (juce::Graphics& g)
                                  { lnf.drawRotarySlider (g, 0, 0, knobSize, knobSize, position, startAngle, endAngle, slider); });
    }

    QuUI::LNF lnf;
    juce::Slider slider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
};

/** Which of the 21 ticks are lit: each tick's strongest pixel is nearer the accent than the grey. */
std::vector<bool> litTicks (const juce::Image& img)
{
    std::vector<bool> lit;

    for (int i = 0; i <= 20; ++i)
    {
        // Neighbouring ticks are a twentieth of the sweep apart, 0.08 pi or 14.4 degrees; tick 10
        // is at the top.
        const auto angle = startAngle + (float) i / 20.0f * (endAngle - startAngle);
        // The ticks reach from 1.5 to 4 pixels outside R, so 2.75 is the middle of their length.
        const auto c = strongestNear (img, polar (R + 2.75f, angle));
        lit.push_back (rgbDistance (c, pink) < rgbDistance (c, grey));
    }

    return lit;
}
} // namespace

//==============================================================================
TEST (LookAndFeelKnob, TicksLightUpToThePositionWithTheSmallAllowance)
{
    Knob knob;

    struct Case
    {
        float position;
        int lastLit;
    };

    // Position 0.4995 is 9.99 ticks along, just short of tick 10, yet tick 10 must be lit: that is
    // the allowance. Tick 0 is lit even at position 0.
    for (const auto& c : { Case{ 0.0f, 0 }, Case{ 0.4995f, 10 }, Case{ 1.0f, 20 } })
    {
        SCOPED_TRACE (c.position);
        const auto lit = litTicks (knob.draw (c.position));

        for (int i = 0; i <= 20; ++i)
            EXPECT_EQ (lit[(size_t) i], i <= c.lastLit) << "tick " << i;
    }
}

TEST (LookAndFeelKnob, ValueArcCoversTheTrackUpToThePosition)
{
    Knob knob;
    // The arc's centre line lies 3 pixels inside R, at radius 31.
    const auto arcR = R - 3.0f;
    const auto track = juce::Colour (0x4c6d6488);

    // Position 0: no value arc anywhere, the bare track at the top of the dial.
    auto img = knob.draw (0.0f);
    // Two pi is the top of the dial, half way along the sweep, where an arc at position 0 must not
    // reach.
    auto top = polar (arcR, juce::MathConstants<float>::twoPi);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (top.x, top.y), track, 4));

    // Position 1: the arc's core (the accent itself) along the whole track.
    img = knob.draw (1.0f);

    // The samples stay away from both ends of the sweep, where the shape of the stroke's end would
    // affect the colour.
    for (float t : { 0.1f, 0.5f, 0.9f })
    {
        const auto p = polar (arcR, startAngle + t * (endAngle - startAngle));
        EXPECT_TRUE (vtest::colourNear (strongestNear (img, p), pink, 3)) << t;
    }
}

TEST (LookAndFeelKnob, BipolarKnobGrowsFromItsCentre)
{
    // Zero lies in the middle of this range, so 0 dB is at proportion 0.5 and +6 dB at 30 / 48 =
    // 0.625.
    Knob knob (-24.0, 24.0);
    const auto arcR = R - 3.0f;
    const auto twoPi = juce::MathConstants<float>::twoPi;
    const auto pi = juce::MathConstants<float>::pi;

    // At 0 dB (position 0.5) the two angles coincide: no arc, bare track left and right of the top.
    auto img = knob.draw ((float) knob.slider.valueToProportionOfLength (0.0));

    for (float a : { twoPi - 0.1f * pi, twoPi + 0.1f * pi })
    {
        const auto c = strongestNear (img, polar (arcR, a));
        // The bare track is grey, far more than 60 from the accent, so the threshold tells the two
        // apart without fixing the track's exact blend.
        EXPECT_GT (rgbDistance (c, pink), 60) << a;
    }

    // At +6 dB (position 0.625) the arc runs clockwise from the top to 0.2 pi past it.
    img = knob.draw ((float) knob.slider.valueToProportionOfLength (6.0));
    // Position 0.625 is the angle 1.2 pi + 0.625 * 1.6 pi = 2.2 pi. The three samples are the
    // middle of the arc, its mirror image left of the top, and a point beyond the arc's end; only
    // the first may be pink.
    EXPECT_TRUE (vtest::colourNear (strongestNear (img, polar (arcR, twoPi + 0.1f * pi)), pink, 3));
    EXPECT_GT (rgbDistance (strongestNear (img, polar (arcR, twoPi - 0.1f * pi)), pink), 60);
    EXPECT_GT (rgbDistance (strongestNear (img, polar (arcR, twoPi + 0.3f * pi)), pink), 60);
}

TEST (LookAndFeelKnob, BodyHasAVerticalGradient)
{
    Knob knob;
    const auto img = knob.draw (0.5f); // pointer straight up, away from the sampled points
    // The body's radius, about 21.1 pixels. The farthest sample is about 16 pixels from the
    // centre, so each one lies inside the body and clear of its rim.
    const auto r = 0.62f * R;

    for (int dy : { -12, 0, 12 })
    {
        const int y = (int) cy + dy;
        // The gradient runs over the body's height, not the control's. The half takes the pixel's
        // centre: row 40 is (40.5 - 18.92) / 42.16, about 0.51 of the way down.
        const auto expected = vtest::mix (juce::Colour (0xff2a1f42), juce::Colour (0xff120b1f), (y + 0.5 - (cy - r)) / (2.0 * r));

        // Pixels are named by their left edge, so the offsets -10 and 9 put both pixel centres 9.5
        // from the middle. A sideways change of colour would show up between them.
        for (int dx : { -10, 9 })
            EXPECT_TRUE (vtest::colourNear (img.getPixelAt ((int) cx + dx, y), expected, 3)) << dx << "," << dy;
    }
}

// A control too small for a dial must still draw without spilling out. The picture is twice the
// control's size, so that anything drawn outside the control can be seen.
TEST (LookAndFeelKnob, TinyControlKeepsOnlyTheTicks)
{
    QuUI::LNF lnf;
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderFillColourId, pink);

    // 10 x 10: R = 0, the ticks sit 1.5 to 4 pixels from the centre (5, 5); nothing else is drawn.
    const auto img = vtest::renderWith (20, 20, [&] (juce::Graphics& g)
                                        { lnf.drawRotarySlider (g, 0, 0, 10, 10, 1.0f, startAngle, endAngle, slider); });

    // Position 1 lights the ticks, so the accent has to appear around the centre. The two clear
    // pixels after this lie outside the 10 x 10 control.
    EXPECT_GT (vtest::countNear (img, { 0, 0, 11, 11 }, pink, 40), 0);
    EXPECT_EQ (img.getPixelAt (15, 15).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (5, 12).getAlpha(), 0);
}

//==============================================================================
TEST (LookAndFeelComboBox, FilledBoxWithAccentBorderAndArrow)
{
    QuUI::LNF lnf;
    juce::ComboBox box;
    box.setLookAndFeel (&lnf);
    box.setColour (juce::ComboBox::arrowColourId, green);
    box.setSize (120, 24);

    const auto img = vtest::renderWith (120, 24, [&] (juce::Graphics& g)
                                        { lnf.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, box); });
    // The box lets go of the look while both still exist, because JUCE asserts when a
    // look-and-feel is destroyed while something still refers to it.
    box.setLookAndFeel (nullptr);

    const juce::Colour fill (0xff292236);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (60, 12), fill, 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (60, 3), fill, 1));

    // The top row: half a pixel of fill, half a pixel of outer glow, the full 1-pixel border.
    const auto row0 = qtest::over (green.withAlpha ((juce::uint8) 0xbf),
                                   qtest::over (vtest::scaledAlpha (green.withAlpha ((juce::uint8) 0x1f), 0.5),
                                                vtest::scaledAlpha (fill, 0.5)));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (60, 0), row0, 6));

    // The arrow points down near the right edge: (106.5, 10), (113.5, 10), (110, 14.5).
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (109, 11), green, 2));
    // These two pixels lie below the arrow's tip and above its base, so they would turn green if
    // the arrow were larger, shifted or pointing up.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (110, 17), fill, 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (110, 7), fill, 1));
}

//==============================================================================
TEST (LookAndFeelButtons, TextButtonFillAndBorderFollowItsState)
{
    QuUI::LNF lnf;
    juce::TextButton button ("SAVE");
    button.setSize (100, 24);

    struct Case
    {
        bool highlighted, down;
        juce::Colour fill, border;
    };

    // The two flags act separately: the fill follows the pressed state first and the highlight
    // second, while the border follows the highlight alone. A button pressed without a highlight
    // therefore has the lightest fill and the weaker border.
    const Case cases[] = { { false, false, juce::Colour (0xff21192e), juce::Colour (0x8c27f3ff) },
                           { true, false, juce::Colour (0xff30293d), juce::Colour (0xe627f3ff) },
                           { true, true, juce::Colour (0xff433c4e), juce::Colour (0xe627f3ff) },
                           { false, true, juce::Colour (0xff433c4e), juce::Colour (0x8c27f3ff) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.highlighted) + " " + juce::String ((int) c.down));
        // Red stands in for the background colour the caller passes. No expected colour contains
        // it, so the look must use its own fill.
        const auto img = vtest::renderWith (100, 24, [&] (juce::Graphics& g)
                                            { lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, c.down); });

        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (6, 12), c.fill, 1));
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 3), c.fill, 1));
        EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 0), qtest::over (c.border, vtest::scaledAlpha (c.fill, 0.5)), 6));
    }
}

TEST (LookAndFeelButtons, OnOffPillsUseTheTickColourWhenOn)
{
    QuUI::LNF lnf;
    juce::ToggleButton toggle ("ON");
    toggle.setColour (juce::ToggleButton::tickColourId, cyan);
    toggle.setSize (80, 24);

    // Draws the one toggle in a given state without telling listeners. The pressed flag stays
    // false, so these pictures cover only on, off and highlighted.
    auto draw = [&] (bool on, bool highlighted)
    {
        toggle.setToggleState (on, juce::dontSendNotification);
        return vtest::renderWith (80, 24, [&] (juce::Graphics& g)
                                  { lnf.drawToggleButton (g, toggle, highlighted, false); });
    };

    // On: the outer glow (alpha 0x26) under the inner fill (alpha 0x47), both in the tick colour.
    const auto onFill = qtest::over (cyan.withAlpha ((juce::uint8) 0x47), cyan.withAlpha ((juce::uint8) 0x26));
    auto img = draw (true, false);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (6, 12), onFill, 3));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (40, 4), onFill, 3));

    // Off: an opaque dark pill, lighter when highlighted, nothing outside it.
    img = draw (false, false);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (6, 12), juce::Colour (0xff21192e), 1));
    img = draw (false, true);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (6, 12), juce::Colour (0xff322b3e), 1));

    // Empty text still draws the pill.
    toggle.setButtonText ({});
    // With the text gone, the middle of the pill can be sampled; the earlier samples keep to the
    // left end and the upper edge, away from the glyphs.
    img = draw (true, false);
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (40, 12), onFill, 3));
}

//==============================================================================
TEST (SharedPainting, StrokeGlowDrawsThreeWidthsOfOnePath)
{
    const juce::Colour bg (0xff000000);
    juce::Path line;
    line.startNewSubPath (10.0f, 20.0f);
    line.lineTo (90.0f, 20.0f);

    const auto img = vtest::renderWith (100, 40, [&] (juce::Graphics& g)
                                        {
                                            g.fillAll (bg);
                                            QuUI::strokeGlow (g, line, pink, 2.0f); });

    // The expected colours build up from the widest stroke inwards, each blended over the one
    // before: the outer band is one faint layer on black and the middle band is two.
    const auto outer = vtest::over (pink.withAlpha ((juce::uint8) 0x1a), bg);
    const auto middle = vtest::over (pink.withAlpha ((juce::uint8) 0x38), outer);

    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 19), pink, 1)); // core: 19 .. 21
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 20), pink, 1));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 21), middle, 3)); // twice as wide: 18 .. 22
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 23), outer, 3));  // four times: 16 .. 24
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (50, 25), bg, 1));
    // The path ends at x = 90. The 4-wide stroke's round end reaches 92 and covers this pixel,
    // while the 2-wide core stops at 91 and leaves it out.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (91, 20), middle, 6)); // rounded ends reach past the path

    // An empty path must leave the picture untouched, so all 20 x 20 = 400 pixels stay clear.
    const auto empty = vtest::renderWith (20, 20, [&] (juce::Graphics& g)
                                          { QuUI::strokeGlow (g, juce::Path(), pink, 2.0f); });
    EXPECT_EQ (vtest::countNear (empty, empty.getBounds(), juce::Colour (0x00000000), 0), 400);
}

TEST (SharedPainting, PanelFillWashAndOutline)
{
    const juce::Colour fill (0xff140c22);
    const auto img = vtest::renderWith (200, 100, [&] (juce::Graphics& g)
                                        { QuUI::drawPanel (g, { 0.0f, 0.0f, 200.0f, 100.0f }, cyan, {}); });

    // The panel's expected colour at a row, away from the outline. The wash weakens in a straight
    // line from top to bottom: row 10 keeps 0.895 of its alpha and row 50 keeps 0.495.
    auto base = [&] (int y)
    { return vtest::over (vtest::scaledAlpha (cyan.withAlpha ((juce::uint8) 0x12), 1.0 - (y + 0.5) / 100.0), fill); };

    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (100, 50), base (50), 2));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (100, 10), base (10), 2));
    // Column 3 is just inside the outline, which ends at x = 2, so only fill and wash may show.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (3, 50), base (50), 2));
    // Outline: 4 wide at alpha 0x14 covers columns 0 and 1, 1 wide at alpha 0x73 half of column 0.
    const auto wide = vtest::over (cyan.withAlpha ((juce::uint8) 0x14), base (50));
    // Column 1 has the wide stroke alone. Column 0 also has the inner half of the 1-wide stroke,
    // which is centred on the panel's edge, hence the 0.5 on the next line.
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (1, 50), wide, 2));
    EXPECT_TRUE (vtest::colourNear (img.getPixelAt (0, 50), vtest::over (vtest::scaledAlpha (cyan.withAlpha ((juce::uint8) 0x73), 0.5), wide), 4));
}

TEST (SharedPainting, GlowTextCoreIsTheColourBrightenedByPointFour)
{
    struct Case
    {
        juce::Colour colour, core;
    };

    // Each core follows from JUCE's brighter (0.4), which divides a channel's distance to 255 by
    // 1.4. Pink's green channel 63 is 192 short; 192 / 1.4 is 137.1, which leaves 117, or 0x75.
    const Case cases[] = { { pink, juce::Colour (0xffff75c9) },
                           { green, juce::Colour (0xffb9ff72) },
                           { cyan, juce::Colour (0xff64f6ff) } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (vtest::hex (c.colour).toStdString());
        const auto img = vtest::renderWith (300, 60, [&] (juce::Graphics& g)
                                            { QuUI::drawGlowText (g, "QUELARA", { 10.0f, 5.0f, 280.0f, 50.0f }, c.colour, 40.0f, juce::Justification::centred); });

        // Text edges are antialiased, so only a minimum number of pixels can be required to have
        // the exact core colour.
        EXPECT_GT (vtest::countNear (img, img.getBounds(), c.core, 1), 30);
        EXPECT_EQ (vtest::countNear (img, img.getBounds(), c.colour, 1), 0) << "the core is brighter than the colour";

        // The halo: faint pixels of the colour's own hue around the glyphs.
        int halo = 0;

        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
            {
                const auto p = img.getPixelAt (x, y);

                // The alpha limits leave out solid glyph pixels and almost clear ones. The colour
                // limit leaves out the glyphs' soft edges, because each core differs from its
                // colour by more than 50 in one channel.
                if (p.getAlpha() > 0x10 && p.getAlpha() < 0x90 && rgbDistance (p, c.colour) < 12)
                    ++halo;
            }

        EXPECT_GT (halo, 100);
        // Column 5 lies left of the text area, which starts at 10, and the halo must not reach
        // that far.
        EXPECT_EQ (img.getPixelAt (5, 30).getAlpha(), 0);
    }
}

//==============================================================================
TEST (LookAndFeelWidgets, SliderTextBoxAndComboBoxLabelAreRestyled)
{
    QuUI::LNF lnf;
    juce::Slider slider;
    // The look hands over a new label that the caller owns, so the pointer takes charge of
    // deleting it.
    std::unique_ptr<juce::Label> box (lnf.createSliderTextBox (slider));

    EXPECT_EQ (box->getFont(), juce::Font (juce::FontOptions (11.0f, juce::Font::plain)));
    EXPECT_EQ (box->getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colour (0xd9e9e4ff));
    EXPECT_TRUE (box->findColour (juce::Label::outlineColourId).isTransparent());
    EXPECT_TRUE (box->findColour (juce::Label::backgroundColourId).isTransparent());

    juce::ComboBox combo;
    combo.setSize (140, 26);
    juce::Label label;
    lnf.positionComboBoxText (combo, label);
    // The label ends at x = 124, which leaves 16 pixels on the right for the arrow. In the
    // 120-wide box above, the arrow starts 13.5 pixels from the right edge, so the text stays
    // clear of it.
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (4, 0, 120, 26));
    EXPECT_EQ (label.getFont(), juce::Font (juce::FontOptions (12.0f, juce::Font::bold)));
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centred);

    // The stock widgets' colour scheme.
    EXPECT_EQ (lnf.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x59ff3fb4));
    EXPECT_EQ (lnf.findColour (juce::TextButton::textColourOnId), juce::Colour (0xff0a0612));
    EXPECT_TRUE (lnf.findColour (juce::Slider::textBoxOutlineColourId).isTransparent());
}
