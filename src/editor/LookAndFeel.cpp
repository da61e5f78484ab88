/*
 * Paints the editor's controls in one glowing style by laying faint, wide shapes down first and a
 * crisp line or text over them. The free functions draw glowing strokes, glowing text and panels;
 * the look-and-feel overrides are called by JUCE when it paints or lays out a control, and the
 * knob drawing reuses strokeGlow. No drawing state is kept between calls: geometry comes from the
 * size passed in or from the control itself. Knobs, pills and choice boxes read their accent from
 * the control's colour IDs, so the code that creates a control chooses its accent.
 */
#include "editor/LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace QuUI
{
namespace
{
// Colours are written as ARGB. Some drawing code below repeats these RGB values as literals with
// another alpha, such as 0x596d6488 for the muted colour and 0x8c27f3ff for the cyan, so a change
// here has to be made there too.
const juce::Colour panelColour{ 0xff140c22 };
const juce::Colour textColour{ 0xffe9e4ff };
const juce::Colour mutedColour{ 0xff6d6488 };
const juce::Colour cyanColour{ 0xff27f3ff };

// Angles follow JUCE's rotary convention: radians, 0 at twelve o'clock, growing clockwise. Hence
// sine goes with x, and cosine is subtracted because y grows downwards. An angle of pi / 2 gives
// (cx + radius, cy), the three o'clock point.
juce::Point<float> pointOnCircle (float cx, float cy, float radius, float angle) noexcept
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

//==============================================================================
void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness)
{
    if (path.isEmpty())
        return;

    const auto joint = juce::PathStrokeType::curved;
    const auto end = juce::PathStrokeType::rounded;

    // withAlpha replaces the alpha of the colour passed in, so both glow strokes have a fixed
    // strength (about 10% and 22%) even for a translucent colour; only the last stroke keeps the
    // caller's alpha. A thickness of 3 gives strokes 12, 6 and 3 wide, so the glow reaches 6 from
    // the path's centre line.
    g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
    g.strokePath (path, juce::PathStrokeType (thickness * 4.0f, joint, end));

    g.setColour (colour.withAlpha ((juce::uint8) 0x38));
    g.strokePath (path, juce::PathStrokeType (thickness * 2.0f, joint, end));

    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, joint, end));
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, const juce::String& title)
{
    g.setColour (panelColour);
    g.fillRoundedRectangle (area, 8.0f);

    // The wash fades from about 7% accent at the top edge to nothing at the bottom. It is filled
    // over the opaque base, so it tints the panel without letting what lies behind show through.
    g.setGradientFill (juce::ColourGradient (accent.withAlpha ((juce::uint8) 0x12),
                                             area.getX(),
                                             area.getY(),
                                             juce::Colour (0x00000000),
                                             area.getX(),
                                             area.getBottom(),
                                             false));
    g.fillRoundedRectangle (area, 8.0f);

    juce::Path outline;
    outline.addRoundedRectangle (area, 8.0f);

    // Strokes are centred on the outline, so the 4 wide glow reaches 2 beyond the area on each
    // side. A caller that clips to the area or repaints only the area cuts that part off.
    g.setColour (accent.withAlpha ((juce::uint8) 0x14));
    g.strokePath (outline, juce::PathStrokeType (4.0f));
    g.setColour (accent.withAlpha ((juce::uint8) 0x73));
    g.strokePath (outline, juce::PathStrokeType (1.0f));

    // The title box is 200 wide whatever the panel's width, and longer text is cut off without an
    // ellipsis.
    if (title.isNotEmpty())
        drawGlowText (g,
                      title,
                      { area.getX() + 12.0f, area.getY() + 4.0f, 200.0f, 18.0f },
                      accent,
                      12.5f,
                      juce::Justification::centredLeft);
}

void drawGlowText (juce::Graphics& g,
                   const juce::String& text,
                   juce::Rectangle<float> area,
                   juce::Colour colour,
                   float fontHeight,
                   juce::Justification justification)
{
    g.setFont (juce::FontOptions (fontHeight, juce::Font::bold));

    // Each pass draws the text at nine offsets, r pixels apart, in a tenth of full strength. The
    // passes overlap most near the glyphs, so the halo is densest there and thins out up to 3
    // pixels away. With the core this makes 28 text draws per call, which is worth caching when
    // the text seldom changes.
    for (int r = 3; r >= 1; --r)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
        const auto d = (float) r;

        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
                g.drawText (text, area.translated ((float) i * d, (float) j * d), justification, false);
    }

    // The core goes last so that the halo does not dull it.
    g.setColour (colour.brighter (0.4f));
    g.drawText (text, area, justification, false);
}

//==============================================================================
LNF::LNF()
{
    // These IDs serve the stock drawing that is not overridden here, such as pop-up menus and
    // alert windows. The knob fill and toggle tick colours are left out because each control sets
    // its own; a control's own colour takes precedence over the one set here.
    setColour (juce::ComboBox::backgroundColourId, panelColour);
    setColour (juce::ComboBox::textColourId, textColour);
    setColour (juce::ComboBox::arrowColourId, cyanColour);
    setColour (juce::ComboBox::outlineColourId, mutedColour);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff120a1e));
    setColour (juce::PopupMenu::textColourId, textColour);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0x59ff3fb4));
    setColour (juce::PopupMenu::headerTextColourId, cyanColour);
    setColour (juce::Slider::textBoxTextColourId, textColour);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::TextButton::textColourOffId, textColour);
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xff0a0612));
    setColour (juce::TextEditor::backgroundColourId, panelColour);
    setColour (juce::TextEditor::textColourId, textColour);
    setColour (juce::AlertWindow::backgroundColourId, panelColour);
    setColour (juce::AlertWindow::textColourId, textColour);
}

//==============================================================================
void LNF::drawButtonBackground (juce::Graphics& g,
                                juce::Button& button,
                                const juce::Colour&,
                                bool shouldDrawButtonAsHighlighted,
                                bool shouldDrawButtonAsDown)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    // The half-pixel inset puts the centre of the 1 wide outline on pixel centres, so it fills
    // whole pixels at scale 1 and stays within the bounds. The size is clamped at 0 because a
    // button narrower than 1 would give a negative width.
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f));

    // Down is tested first because a button pressed with the mouse is normally highlighted as
    // well, and the pressed shade has to win.
    const auto amount = shouldDrawButtonAsDown ? 0.25f : (shouldDrawButtonAsHighlighted ? 0.14f : 0.06f);
    g.setColour (panelColour.brighter (amount));
    g.fillRoundedRectangle (r, 4.0f);

    g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0xe627f3ffu : 0x8c27f3ffu));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font LNF::getTextButtonFont (juce::TextButton&, int)
{
    return juce::FontOptions (13.0f, juce::Font::bold);
}

// The on state is shown by the accent and a faint glow, the off state by muted colours. Hovering
// only lightens the pill while it is off.
void LNF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    // An inset of 1 leaves room for the thicker border of the on state: 1.6 wide, it reaches 0.8
    // outwards and so ends 0.2 inside the bounds.
    const juce::Rectangle<float> q (1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f));

    juce::Colour fill, border, text;
    float borderLine;

    if (button.getToggleState())
    {
        g.setColour (tick.withAlpha ((juce::uint8) 0x26));
        g.fillRoundedRectangle ({ -0.5f, -0.5f, std::max (w + 1.0f, 0.0f), std::max (h + 1.0f, 0.0f) }, 6.0f);

        fill = tick.withAlpha ((juce::uint8) 0x47);
        border = tick;
        borderLine = 1.6f;
        text = juce::Colour (0xffffffff);
    }
    else
    {
        fill = panelColour.brighter (shouldDrawButtonAsHighlighted ? 0.15f : 0.06f);
        border = mutedColour;
        borderLine = 1.0f;
        text = juce::Colour (0x99e9e4ff);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (q, 4.0f);
    g.setColour (border);
    g.drawRoundedRectangle (q, 4.0f, borderLine);

    g.setColour (text);
    g.setFont (juce::FontOptions (11.5f, juce::Font::bold));
    // Limited to one line, so a long caption is squeezed or shortened instead of wrapping. The
    // text keeps 3 pixels clear on the left and right.
    g.drawFittedText (button.getButtonText(),
                      juce::Rectangle<int> (3, 0, std::max (button.getWidth() - 6, 0), std::max (button.getHeight(), 0)),
                      juce::Justification::centred,
                      1);
}

//==============================================================================
juce::Font LNF::getPopupMenuFont()
{
    return juce::FontOptions (13.0f, juce::Font::plain);
}

//==============================================================================
void LNF::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const juce::Rectangle<float> r (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f));
    const auto arrow = box.findColour (juce::ComboBox::arrowColourId);

    g.setColour (juce::Colour (0xff292236));
    g.fillRoundedRectangle (r, 4.0f);

    g.setColour (arrow.withAlpha ((juce::uint8) 0x1f));
    g.drawRoundedRectangle ({ -0.5f, -0.5f, std::max (w + 1.0f, 0.0f), std::max (h + 1.0f, 0.0f) }, 5.0f, 2.0f);

    g.setColour (arrow.withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    juce::Path triangle;
    // The arrow is 7 wide and 4.5 high, centred 10 from the right edge. Its left corner at w -
    // 13.5 has to stay right of the label that positionComboBoxText places.
    triangle.addTriangle (w - 13.5f, h * 0.5f - 2.0f, w - 6.5f, h * 0.5f - 2.0f, w - 10.0f, h * 0.5f + 2.5f);
    g.setColour (arrow);
    g.fillPath (triangle);
}

juce::Font LNF::getComboBoxFont (juce::ComboBox&)
{
    return juce::FontOptions (12.0f, juce::Font::bold);
}

void LNF::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The label ends 16 from the right edge (4 + width - 20), which leaves 2.5 between it and the
    // arrow.
    label.setBounds (4, 0, box.getWidth() - 20, box.getHeight());

    // The same font as getComboBoxFont returns; change both together. The label is touched only
    // where it differs, so laying the box out again does not alter it needlessly.
    const juce::Font font = juce::FontOptions (12.0f, juce::Font::bold);

    if (label.getFont() != font)
        label.setFont (font);

    if (label.getJustificationType() != juce::Justification::centred)
        label.setJustificationType (juce::Justification::centred);
}

//==============================================================================
void LNF::drawRotarySlider (juce::Graphics& g,
                            int x,
                            int y,
                            int width,
                            int height,
                            float position,
                            float startAngle,
                            float endAngle,
                            juce::Slider& slider)
{
    const auto accent = slider.findColour (juce::Slider::rotarySliderFillColourId);

    // Leaves a margin of 6 on every side for the ticks, which reach R + 4. The smaller dimension
    // sets the radius: an area of 100 by 60 gives W = 88, H = 48 and R = 24, with the dial centred
    // in the area.
    const auto W = (float) std::max (width - 12, 0);
    const auto H = (float) std::max (height - 12, 0);
    const auto R = std::min (W, H) * 0.5f;
    const auto cx = (float) x + 6.0f + W * 0.5f;
    const auto cy = (float) y + 6.0f + H * 0.5f;

    // Scale ticks
    for (int i = 0; i <= 20; ++i)
    {
        const auto t = (float) i / 20.0f;
        const auto angle = startAngle + t * (endAngle - startAngle);
        const auto inner = pointOnCircle (cx, cy, R + 1.5f, angle);
        const auto outer = pointOnCircle (cx, cy, R + 4.0f, angle);

        // The small tolerance lights a tick that the value sits on exactly, even if rounding puts
        // the position just below it. At position 0.5 ticks 0 to 10 are lit; at 0 the first one
        // still is.
        g.setColour (position + 0.001f >= t ? accent.withAlpha ((juce::uint8) 0xe6) : juce::Colour (0x596d6488));
        g.drawLine (inner.x, inner.y, outer.x, outer.y, 1.0f);
    }

    // Track and value arc. A dial too small for the arc radius draws neither.
    const auto arcRadius = R - 3.0f;

    if (arcRadius > 0.0f)
    {
        juce::Path track;
        track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, endAngle, true);
        g.setColour (juce::Colour (0x4c6d6488));
        g.strokePath (track, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        const auto valueAngle = startAngle + position * (endAngle - startAngle);
        auto fromAngle = startAngle;

        // A range that spans zero grows its arc from zero instead of from the start, so cut and
        // boost point opposite ways. For an unskewed -12 to 12 the proportion of 0 is 0.5 and the
        // arc begins in the middle; valueToProportionOfLength takes a skewed range into account.
        if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
            fromAngle = startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle);

        // Below about half a degree no arc is drawn, since the rounded ends would leave a glowing
        // dot at a value of zero.
        if (std::abs (valueAngle - fromAngle) > 0.01f)
        {
            juce::Path arc;
            arc.addCentredArc (cx,
                               cy,
                               arcRadius,
                               arcRadius,
                               0.0f,
                               std::min (fromAngle, valueAngle),
                               std::max (fromAngle, valueAngle),
                               true);
            strokeGlow (g, arc, accent, 3.0f);
        }
    }

    // Body and pointer
    const auto r = 0.62f * R;

    // Checked apart from the arc: with R = 2 there is no arc, but a body of radius 1.24 is still
    // drawn. At R = 0 both are skipped, which also avoids a gradient whose two ends coincide.
    if (r > 0.0f)
    {
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a1f42),
                                                 cx,
                                                 cy - r,
                                                 juce::Colour (0xff120b1f),
                                                 cx,
                                                 cy + r,
                                                 false));
        g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
        g.setColour (accent.withAlpha ((juce::uint8) 0x73));
        g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, 1.0f);

        const auto valueAngle = startAngle + position * (endAngle - startAngle);
        juce::Path pointer;
        // The pointer runs from a quarter to nine tenths of the body's radius, along the same
        // angle at which the value arc ends.
        pointer.startNewSubPath (pointOnCircle (cx, cy, 0.25f * r, valueAngle));
        pointer.lineTo (pointOnCircle (cx, cy, 0.9f * r, valueAngle));
        strokeGlow (g, pointer, juce::Colour (0xffffffff), 1.8f);
    }
}

// JUCE calls this when a slider builds its text box, and the slider takes ownership of the
// returned label. The base class makes and configures it first.
juce::Label* LNF::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);

    const juce::Font font = juce::FontOptions (11.0f, juce::Font::plain);

    if (label->getFont() != font)
        label->setFont (font);

    if (label->getJustificationType() != juce::Justification::centred)
        label->setJustificationType (juce::Justification::centred);

    // Set after the base class has copied the slider's text box colours to the label, so these
    // override them.
    label->setColour (juce::Label::textColourId, juce::Colour (0xd9e9e4ff));
    label->setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    label->setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));

    return label;
}
} // namespace QuUI
