/*
 * Shows input and output peaks, limiter reduction and loudness read through MeterTaps. Each
 * timerTick() moves the smoothed members one step, then repaints the whole panel or lets
 * invalidateChanges() compare the new look with the one kept in `shown` and repaint the parts that
 * differ. paint() draws from the same members, so the boxes and height formulas used for the
 * comparison must match what it draws, or old pixels stay behind. The gain-match line is the
 * exception: its two values come straight from the taps, unsmoothed.
 */
#include "views/MeterPanel.h"

#include "core/Parameters.h"
#include "core/QuelaraProcessor.h"
#include "editor/LookAndFeel.h"
#include "views/MeterTaps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::Colour accentColour{ 0xffa16bff };
const juce::Colour mutedColour{ 0xff6d6488 };
const juce::Colour troughColour{ 0xff07040e };
const juce::Colour pinkColour{ 0xffff3fb4 };
const juce::Colour cyanColour{ 0xff27f3ff };
const juce::Colour greenColour{ 0xff9dff3a };

// Top of the troughs. Their bottom is the panel's height less 26, which leaves room for the labels
// beneath.
constexpr float meterTop = 92.0f;
// Left edges of the 18-pixel columns, two for IN and then two for OUT. The gap from 60 to 86 holds
// the level scale.
constexpr int meterColumns[4] = { 18, 42, 86, 110 };

/** Whether two values are the very same (a text made from one reads as made from the other). */
bool sameBits (float a, float b) noexcept
{
    // Compares bits and not with ==, so that an unchanged NaN counts as the same value and does
    // not force a new text on every tick; 0.0 and -0.0 count as different.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

/** Where the glowing loudness readout draws: its box, its halo three pixels
    around it and the overhang of 40-pixel glyphs. */
juce::Rectangle<int> readoutInk (float w)
{
    return juce::Rectangle<float> (10.0f, 22.0f, w - 74.0f, 46.0f).getSmallestIntegerContainer().expanded (8);
}

juce::Rectangle<int> gainLineBox (int wi) { return { 12, 70, wi - 24, 14 }; }

const juce::Rectangle<int> limiterReadoutBox{ 214, 92, 34, 14 };

/** The rows of a meter column between two heights, with room for the
    antialiased edges and rounded corners (radius 2) there. */
juce::Rectangle<int> rowsBetween (float left, float width, float y0, float y1, float corner)
{
    // The heights may come in either order: 100 and 110 with a corner of 2 give rows 97 to 113.
    return juce::Rectangle<float>::leftTopRightBottom (left, std::min (y0, y1) - corner - 1.0f, left + width, std::max (y0, y1) + corner + 1.0f)
        .getSmallestIntegerContainer();
}
} // namespace

//==============================================================================
MeterPanel::MeterPanel (QuelaraProcessor& processorToShow)
    : processor (processorToShow)
{
}

void MeterPanel::setRepaintMode (QuUI::RepaintMode newMode)
{
    mode = newMode;
    // Makes the next visible changed-areas tick repaint everything, since `shown` does not follow
    // the ticks of the other mode.
    shown.valid = false;
    repaint();
}

//==============================================================================
float MeterPanel::magnitudeToDb (float magnitude) noexcept
{
    // Written as a negated test so that NaN fails it too. Zero, negative and infinite input also
    // read as -100.
    if (!(magnitude > 0.0f) || !std::isfinite (magnitude))
        return -100.0f;

    // 1.0 gives 0 dB and 0.5 about -6 dB; 0.000001 would be -120 and is held at -100.
    return std::max (20.0f * std::log10 (magnitude), -100.0f);
}

juce::String MeterPanel::loudnessText (float lufs)
{
    // NaN fails this comparison as well and shows the dashes, as does -70 itself.
    return lufs > -70.0f ? QuP::formatNumber (lufs, 1) : juce::String ("--.-");
}

juce::Colour MeterPanel::loudnessColour (float lufs)
{
    // Both limits are exclusive: exactly -9 is cyan and exactly -14 is green.
    if (lufs > -9.0f)
        return pinkColour;

    if (lufs > -14.0f)
        return cyanColour;

    return greenColour;
}

juce::String MeterPanel::gainMatchText (float inputLufs, float gainMatchDb)
{
    // An input of -18.2 with a gain of 3 reads "IN -18.2   GAIN +3.0 dB"; at -70 or below the
    // input becomes "--".
    const auto input = inputLufs > -70.0f ? QuP::formatNumber (inputLufs, 1) : juce::String ("--");
    const auto gain = QuP::formatNumber (gainMatchDb, 1);

    // A gain that reads as zero or above gets a plus ("+0.0" at rest), one
    // that reads below zero its minus.
    const auto sign = gain.startsWithChar ('-') ? "" : "+";

    return "IN " + input + "   GAIN " + sign + gain + " dB";
}

juce::String MeterPanel::limiterText (float grDb)
{
    // Reduction is held as a positive number and shown as negative gain, so 3.2 reads "-3.2".
    return QuP::formatNumber (-grDb, 1);
}

juce::Colour MeterPanel::peakMarkerColour (float peakDb)
{
    return peakDb > -0.2f ? pinkColour : juce::Colour (0xffe9e4ff);
}

//==============================================================================
void MeterPanel::timerTick()
{
    float sources[4];
    MeterTaps::peaks (processor, sources);

    for (int ch = 0; ch < 4; ++ch)
    {
        const auto d = magnitudeToDb (sources[ch]);

        // A louder level is taken at once, a quieter one approached by a fixed step per tick. A
        // step that lands below the level is put right on the next tick, when the first branch
        // applies.
        if (levelDb[ch] < d)
            levelDb[ch] = d;
        else
            levelDb[ch] -= barFallDb;

        // With >= a steady level keeps restarting the hold, so the marker starts to fall only
        // after holdTicks ticks spent below it.
        if (d >= peakDb[ch])
        {
            peakDb[ch] = d;
            peakHold[ch] = holdTicks;
        }
        else if (peakHold[ch] > 0)
        {
            // The count stops at 0, so an idle marker never runs the counter away.
            --peakHold[ch];
        }
        else
        {
            peakDb[ch] -= markerFallDb;
        }
    }

    // A non-finite tap would stick in the smoothed values for good; it reads as no reduction / no signal.
    auto grLimiter = MeterTaps::limiterReduction (processor);

    if (!std::isfinite (grLimiter))
        grLimiter = 0.0f;

    // Rises at once, then closes 12 % of the gap per tick: when 6 dB of reduction stops, the next
    // values are 5.28 and 4.65.
    if (limiterGrDb < grLimiter)
        limiterGrDb = grLimiter;
    else
        limiterGrDb = 0.88f * limiterGrDb + 0.12f * grLimiter;

    auto outLoudness = MeterTaps::outputLoudness (processor);

    if (!std::isfinite (outLoudness))
        outLoudness = -100.0f;

    // Coming from silence, the reading is taken over whole. Smoothed from -100, a first reading of
    // -14 would show as -74.2 and take many ticks to climb.
    if (loudnessLufs < -99.0f)
        loudnessLufs = outLoudness;
    else
        loudnessLufs = 0.7f * loudnessLufs + 0.3f * outLoudness;

    // The values above are updated before this test, so a panel that comes back into view shows
    // current readings; the cleared flag makes its first visible tick repaint it whole.
    if (QuUI::isHiddenOnScreen (*this))
        shown.valid = false;
    else if (mode == QuUI::RepaintMode::everything)
        repaint();
    else
        invalidateChanges();
}

float MeterPanel::levelToY (float db) const noexcept
{
    const auto yB = (float) getHeight() - 26.0f;
    const auto N = yB - meterTop;
    // Maps -60..0 dB onto the trough and clamps levels outside it. At a height of 326, yB is 300
    // and N is 208, so -30 dB lies at 196.
    return yB - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f) * N;
}

float MeterPanel::limiterBarHeight() const noexcept
{
    const auto N = (float) getHeight() - 26.0f - meterTop;
    // A reduction of 12 dB fills the trough and 6 dB reaches half way down it.
    return juce::jlimit (0.0f, 1.0f, limiterGrDb / 12.0f) * N;
}

// Records how the current values look, for the next tick to compare with. Texts and colours come
// from the same functions paint() uses, so a difference here means a difference on screen.
void MeterPanel::rememberShown()
{
    shown.width = getWidth();
    shown.height = getHeight();
    // A text is made again only when the value it shows has changed (so a
    // settled panel makes none).
    const auto wasValid = shown.valid;
    const auto input = MeterTaps::inputLoudness (processor);
    const auto gain = MeterTaps::gainMatch (processor);

    if (!wasValid || !sameBits (loudnessLufs, shown.readoutValue))
    {
        shown.readout = loudnessText (loudnessLufs);
        shown.readoutValue = loudnessLufs;
    }

    if (!wasValid || !sameBits (input, shown.inputValue) || !sameBits (gain, shown.gainValue))
    {
        shown.gainLine = gainMatchText (input, gain);
        shown.inputValue = input;
        shown.gainValue = gain;
    }

    if (!wasValid || !sameBits (limiterGrDb, shown.limiterValue))
    {
        shown.limiterReadout = limiterText (limiterGrDb);
        shown.limiterValue = limiterGrDb;
    }

    shown.readoutColour = loudnessColour (loudnessLufs);
    shown.limiterHeight = limiterBarHeight();

    for (int i = 0; i < 4; ++i)
    {
        shown.barTop[i] = levelToY (levelDb[i]);
        shown.markerY[i] = levelToY (peakDb[i]);
        shown.markerColour[i] = peakMarkerColour (peakDb[i]);
    }

    shown.valid = true;
}

void MeterPanel::invalidateChanges()
{
    // After a resize, a mode change or a hidden spell the old rows say nothing about what is on
    // screen, so the whole panel is repainted and a new record begun.
    if (!shown.valid || shown.width != getWidth() || shown.height != getHeight())
    {
        repaint();
        rememberShown();
        return;
    }

    // Must be a copy taken first, because rememberShown() overwrites `shown`.
    const auto before = shown;
    rememberShown();

    const auto w = (float) getWidth();
    const auto yB = (float) getHeight() - 26.0f;
    auto& dirty = dirtyAreas; // kept, so that a tick allocates nothing once it has grown
    dirty.clear();

    // The colour is compared as well as the text: values on either side of a limit, such as -9.01
    // and -8.99, can read alike and still differ in colour.
    if (shown.readout != before.readout || shown.readoutColour != before.readoutColour)
        dirty.add (readoutInk (w));

    // The gain-match line is painted from the values at paint time; a change
    // seen here repaints it.
    if (shown.gainLine != before.gainLine)
        dirty.add (QuUI::textInk (gainLineBox (getWidth())));

    for (int i = 0; i < 4; ++i)
    {
        const auto X = (float) meterColumns[i];

        // A bar's top edge and its rounded corners move; a bar shorter than its
        // corners also changes at the bottom.
        if (shown.barTop[i] != before.barTop[i])
        {
            // Starts as the lower of the two tops. With yB at 300 and the top moving from 285 to
            // 296, the bar ends up 4 pixels tall, so the area is carried down to 300.
            auto bottom = std::max (shown.barTop[i], before.barTop[i]);

            if (yB - bottom < 6.0f)
                bottom = yB;

            dirty.add (rowsBetween (X, 18.0f, std::min (shown.barTop[i], before.barTop[i]), bottom, 2.0f));
        }

        if (shown.markerY[i] != before.markerY[i] || shown.markerColour[i] != before.markerColour[i])
        {
            // The old and new places are separate areas, so a marker that jumps far does not
            // repaint the rows between. Each covers the 2-pixel marker with 2 pixels to spare
            // above and below.
            dirty.add (rowsBetween (X, 18.0f, before.markerY[i] - 1.0f, before.markerY[i] + 1.0f, 1.0f));
            dirty.add (rowsBetween (X, 18.0f, shown.markerY[i] - 1.0f, shown.markerY[i] + 1.0f, 1.0f));
        }
    }

    if (shown.limiterHeight != before.limiterHeight)
    {
        // This bar hangs from meterTop, so its lower end is the one that moves, and a short bar
        // extends the area upwards instead of down.
        auto top = meterTop + std::min (shown.limiterHeight, before.limiterHeight);

        if (top - meterTop < 6.0f)
            top = meterTop;

        dirty.add (rowsBetween (170.0f, 22.0f, top, meterTop + std::max (shown.limiterHeight, before.limiterHeight), 2.0f));
    }

    if (shown.limiterReadout != before.limiterReadout)
        dirty.add (QuUI::textInk (limiterReadoutBox));

    for (const auto& area : dirty)
        repaint (area);
}

//==============================================================================
void MeterPanel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto wi = getWidth();
    const auto yB = h - 26.0f;
    const auto yBi = (int) yB;
    const auto N = yB - meterTop;

    // The same mapping as levelToY(), which places the rows to repaint; a change to one needs the
    // same change in the other.
    auto yOf = [&] (float db)
    { return yB - juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f) * N; };

    // Text wholly outside the area being repainted is not laid out; the
    // reference draws everything.
    const auto reference = mode == QuUI::RepaintMode::everything;
    const auto clipBounds = g.getClipBounds();
    auto touches = [&] (juce::Rectangle<int> area)
    { return reference || clipBounds.intersects (area); };

    // The panel with its title glow depends only on the size and costs more than
    // everything drawn over it.
    panelLayer.draw (g,
                     wi,
                     getHeight(),
                     [w, h] (juce::Graphics& lg)
                     { QuUI::drawPanel (lg, { 0.0f, 0.0f, w, h }, accentColour, "LOUDNESS"); });

    // Loudness readout
    if (touches (readoutInk (w)))
        QuUI::drawGlowText (g,
                            loudnessText (loudnessLufs),
                            { 10.0f, 22.0f, w - 74.0f, 46.0f },
                            loudnessColour (loudnessLufs),
                            40.0f,
                            juce::Justification::centredRight);

    g.setFont (juce::FontOptions (11.0f, juce::Font::bold));
    g.setColour (mutedColour);
    // One test serves both lines, as the box from 30 to 60 encloses them.
    if (touches (QuUI::textInk ({ wi - 60, 30, 56, 30 })))
    {
        g.drawText ("LUFS", wi - 60, 30, 50, 14, juce::Justification::left, true);
        g.drawText ("SHORT-T", wi - 60, 46, 56, 14, juce::Justification::left, true);
    }

    // Gain-match line, read unsmoothed at paint time
    g.setFont (juce::FontOptions (10.5f, juce::Font::plain));
    g.setColour (juce::Colour (0xb2e9e4ff));
    if (touches (QuUI::textInk (gainLineBox (wi))))
        g.drawText (gainMatchText (MeterTaps::inputLoudness (processor), MeterTaps::gainMatch (processor)),
                    gainLineBox (wi),
                    juce::Justification::centred,
                    true);

    // Peak meters
    juce::ColourGradient barGradient (greenColour, 0.0f, yB, pinkColour, 0.0f, meterTop, false);
    // The gradient spans the whole trough, so a colour stands for a level whatever the bar's
    // length: cyan at 70 % is -18 dB and orange at 90 % is -6 dB.
    barGradient.addColour (0.7, cyanColour);
    barGradient.addColour (0.9, juce::Colour (0xffffb02e));

    for (int i = 0; i < 4; ++i)
    {
        const auto X = (float) meterColumns[i];

        const auto top = yOf (levelDb[i]);

        g.setColour (troughColour);
        g.fillRoundedRectangle (X, meterTop, 18.0f, N, 3.0f);

        g.setGradientFill (barGradient);
        g.fillRoundedRectangle (X + 2.0f, top, 14.0f, std::max (yB - top, 0.0f), 2.0f);

        g.setColour (juce::Colour (0x14ffffff));

        // Drawn after the bar so that the lines cut it into segments, and before the peak marker
        // so that the marker stays whole.
        for (float y = 96.0f; y < yB; y += 4.0f)
            g.fillRect (X, (float) (int) y, 18.0f, 1.0f);

        g.setColour (peakMarkerColour (peakDb[i]));
        g.fillRect (X + 1.0f, yOf (peakDb[i]) - 1.0f, 16.0f, 2.0f);

        // One label serves each pair. Its 42 pixels are two 18-pixel columns and the 6 between
        // them.
        if (i == 0 || i == 2)
        {
            g.setColour (mutedColour);
            g.setFont (juce::FontOptions (10.0f, juce::Font::bold));

            if (touches (QuUI::textInk ({ (int) X, yBi + 4, 42, 12 })))
                g.drawText (i == 0 ? "IN" : "OUT", (int) X, yBi + 4, 42, 12, juce::Justification::centred, true);
        }
    }

    // Level scale
    g.setFont (juce::FontOptions (9.0f, juce::Font::plain));

    for (int d = 0; d >= -60; d -= 6)
    {
        g.setColour (mutedColour);
        // The 10-pixel box begins 5 above the level's height, which centres the number on it.
        const juce::Rectangle<int> box (62, (int) yOf ((float) d) - 5, 22, 10);

        if (touches (QuUI::textInk (box)))
            g.drawText (juce::String (d), box, juce::Justification::centred, true);
    }

    // Limiter meter
    g.setColour (troughColour);
    g.fillRoundedRectangle (170.0f, meterTop, 22.0f, N, 3.0f);

    g.setGradientFill (juce::ColourGradient (accentColour, 0.0f, meterTop, pinkColour, 0.0f, yB, false));
    // The height must equal limiterBarHeight(), from which invalidateChanges() takes the rows to
    // repaint.
    g.fillRoundedRectangle (172.0f, meterTop, 18.0f, juce::jlimit (0.0f, 1.0f, limiterGrDb / 12.0f) * N, 2.0f);

    for (int k = 0; k <= 12; k += 3)
    {
        g.setColour (mutedColour);
        // This scale runs downwards like its bar: 0 is at the top of the trough, 3 a quarter of
        // the way down and 12 at the bottom.
        const juce::Rectangle<int> box (196, (int) (meterTop + (float) k / 12.0f * N) - 5, 20, 10);

        if (touches (QuUI::textInk (box)))
            g.drawText (juce::String (k), box, juce::Justification::centred, true);
    }

    g.setColour (mutedColour);
    g.setFont (juce::FontOptions (10.0f, juce::Font::bold));

    if (touches (QuUI::textInk ({ 160, yBi + 4, 42, 12 })))
        g.drawText ("LIM GR", 160, yBi + 4, 42, 12, juce::Justification::centred, true);

    g.setColour (accentColour);
    g.setFont (juce::FontOptions (11.0f, juce::Font::bold));

    // The number is formatted again from limiterGrDb; the texts kept in `shown` serve only the
    // comparison between ticks.
    if (touches (QuUI::textInk (limiterReadoutBox)))
        g.drawText (limiterText (limiterGrDb), limiterReadoutBox, juce::Justification::left, true);
}
