/*
 * Smooths one band's gain reduction on each tick and asks for repaints of just the rows that
 * changed, then draws trough, bar, glow, scan lines and value. timerTick compares the new bar
 * length, glow and text with those recorded at the previous tick, while paint works from the
 * smoothed value alone. The two agree only while barLength and glows use the same formulas as
 * paint.
 */
#include "views/GrMeter.h"

#include "core/Parameters.h"
#include "views/MeterTaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

//==============================================================================
GrMeter::GrMeter (QuelaraProcessor& processorToShow, int bandIndex)
    : processor (processorToShow)
    , band (bandIndex)
{
}

void GrMeter::setRepaintMode (QuUI::RepaintMode newMode)
{
    // Dropping the record makes the next changedAreas tick repaint the whole meter instead of
    // comparing with stale values.
    mode = newMode;
    shownValid = false;
    repaint();
}

juce::String GrMeter::valueText (float value)
{
    return QuP::formatNumber (value, 1);
}

juce::Colour GrMeter::bandColour (int bandIndex)
{
    switch (bandIndex)
    {
        case 0:
            return juce::Colour (0xff9dff3a);
        case 1:
            return juce::Colour (0xff27f3ff);
        default:
            return juce::Colour (0xffff3fb4);
    }
}

//==============================================================================
void GrMeter::timerTick()
{
    auto source = MeterTaps::bandReduction (processor, band);

    // A non-finite value would stick in the smoothed value for good; it reads as no reduction.
    if (!std::isfinite (source))
        source = 0.0f;

    // With no reduction coming in, 10 dB falls to 8.5, then 7.225 on the next tick.
    if (grDb < source)
        grDb = source;
    else
        grDb = 0.85f * grDb + 0.15f * source;

    if (QuUI::isHiddenOnScreen (*this))
    {
        // Nothing drawn before is relied on later, so the first tick back on screen repaints
        // everything.
        shownValid = false;
        return;
    }

    if (mode == QuUI::RepaintMode::everything)
    {
        repaint();
        return;
    }

    const auto length = barLength();
    const auto glow = glows();

    // The value's text is made again only when the value has changed.
    if (!shownValid || std::memcmp (&grDb, &shownValue, sizeof (float)) != 0)
    {
        nextText = valueText (grDb);
        shownValue = grDb;
    }

    const auto& text = nextText;

    if (!shownValid || shownHeight != getHeight())
    {
        repaint();
    }
    else
    {
        // The bar's end with its rounded corners (radius 3 with the glow); the
        // whole bar when the glow comes or goes, or when the bar is so short
        // that its corners shrink.
        if (drawnLength (length) != drawnLength (shownLength) || glow != shownGlow)
        {
            // A bar shrinking from 50 to 42.5 pixels repaints from 38.5 to 51, widened to whole
            // pixels 38 to 51.
            const auto shorter = std::min (length, shownLength);
            const auto top = glow != shownGlow || shorter < 8.0f ? 0.0f : shorter - 4.0f;
            repaint (juce::Rectangle<float>::leftTopRightBottom (0.0f, top, (float) getWidth(), std::max (length, shownLength) + 1.0f)
                         .getSmallestIntegerContainer());
        }

        if (text != shownText)
            repaint (0, getHeight() - 16, getWidth(), 16);
    }

    shownValid = true;
    shownHeight = getHeight();
    shownLength = length;
    shownGlow = glow;
    shownText = text;
}

float GrMeter::drawnLength (float length) noexcept
{
    return length < invisibleLength ? 0.0f : length;
}

float GrMeter::barLength() const noexcept
{
    // The bottom 16 pixels belong to the value: at height 116, 12 dB gives a 50 pixel bar, and 24
    // dB or more fills all 100.
    const auto t = std::max ((float) getHeight() - 16.0f, 0.0f);
    return t * juce::jlimit (0.0f, 1.0f, grDb / 24.0f);
}

bool GrMeter::glows() const noexcept
{
    // The glow starts just above 0.24 dB; paint tests the same threshold.
    return juce::jlimit (0.0f, 1.0f, grDb / 24.0f) > 0.01f;
}

void GrMeter::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    const auto w = (float) W;
    const auto h = (float) getHeight();
    const auto colour = bandColour (band);
    const auto t = std::max (h - 16.0f, 0.0f);
    const auto fr = juce::jlimit (0.0f, 1.0f, grDb / 24.0f);

    g.setColour (juce::Colour (0xff07040e));
    g.fillRoundedRectangle (0.0f, 0.0f, w, t, 3.0f);

    // The gradient spans the trough, not the bar, so a row keeps its colour as the length changes
    // and repainting the bar's end is enough.
    g.setGradientFill (
        juce::ColourGradient (colour, 0.0f, 0.0f, colour.withAlpha ((juce::uint8) 0x59), 0.0f, t, false));
    g.fillRoundedRectangle (3.0f, 0.0f, std::max (w - 6.0f, 0.0f), t * fr, 2.0f);

    if (fr > 0.01f)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (-1.5f, 0.0f, w + 3.0f, t * fr, 3.0f);
    }

    if (W > 0)
    {
        g.setColour (juce::Colour (0x12ffffff));

        for (float y = 4.0f; y < t; y += 4.0f)
            g.fillRect (0.0f, (float) (int) y, w, 1.0f);
    }

    g.setColour (colour.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (0.0f, 0.0f, w, t, 3.0f, 1.0f);

    g.setColour (colour);
    g.setFont (juce::FontOptions (10.0f, juce::Font::bold));
    // Formatted afresh because nextText is not updated in the everything mode.
    g.drawText (valueText (grDb), juce::Rectangle<float> (0.0f, h - 14.0f, w, 14.0f), juce::Justification::centred, true);
}
