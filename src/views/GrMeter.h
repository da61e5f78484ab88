#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/JuceCompat.h"
#include "views/RepaintMode.h"

class QuelaraProcessor;

/** A narrow meter of one band's gain reduction: a bar in the band's colour that
    hangs from the top of its trough, with the value in dB below. The owner
    calls timerTick() on every tick of its 30 Hz timer.

    A tick repaints the rows where the bar's end moved and the value when its
    text changes; a meter at rest repaints nothing. In a minimised or hidden
    window the value goes on following the band but nothing is repainted. */
class GrMeter : public juce::Component
{
public:
    /** band: 0 LOW, 1 MID, 2 HIGH. */
    GrMeter (QuelaraProcessor& processorToShow, int bandIndex);

    /** Follows the band's reduction (instant rise, 15 % of the gap per tick on
        the way down) and repaints what changed. */
    void timerTick();

    /** Chooses how ticks repaint (changed areas by default). */
    void setRepaintMode (QuUI::RepaintMode newMode);

    void paint (juce::Graphics& g) override;

    float getGrDb() const noexcept { return grDb; }
    int getBand() const noexcept { return band; }

    /** The value under the meter: the reduction with one decimal, no sign or unit ("0.0" when it reads as none). */
    static juce::String valueText (float grDb);

    /** The band's colour: LOW green, MID cyan, HIGH pink. */
    static juce::Colour bandColour (int band);

    /** A bar shorter than this (in the meter's pixels) draws nothing. The
        renderer puts a shape's edges at 1/256 of a device pixel after adding
        the meter's position in float: from 256 device pixels down and at
        scales up to 3, such a bar ends where it starts, and nearer the top
        of the window the rounding leaves at most the lowest level, which
        changes no pixel. After a reduction ends the value falls by 15 % a
        tick and reaches the smallest floats only after some twenty seconds;
        below this length the bar is not repainted meanwhile. */
    static constexpr float invisibleLength = 1.0e-6f;

private:
    /** The bar's length in pixels and whether its glow shows, as painted. */
    float barLength() const noexcept;

    static float drawnLength (float length) noexcept;
    bool glows() const noexcept;

    QuelaraProcessor& processor;
    int band = 0;
    float grDb = 0.0f;
    QuUI::RepaintMode mode = QuUI::RepaintMode::changedAreas;

    // What the last tick asked to have on screen.
    bool shownValid = false;
    int shownHeight = 0;
    float shownLength = 0.0f;
    bool shownGlow = false;
    juce::String shownText, nextText;
    float shownValue = 0.0f; // the value nextText was made from

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GrMeter)
};
