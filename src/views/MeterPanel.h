#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/JuceCompat.h"
#include "editor/CachedLayer.h"
#include "views/RepaintMode.h"

class QuelaraProcessor;

/** The loudness panel: short-term output loudness, the input loudness and gain
    match line, four peak meters with peak hold, and the limiter's gain
    reduction. The owner calls timerTick() on every tick of its 30 Hz timer.

    A tick repaints only the parts whose pixels change: a readout whose text or
    colour changes, the rows between a bar's or marker's old and new place. A
    panel that has settled (in silence, after its bars and markers have fallen)
    repaints nothing. In a minimised or hidden window the meters go on moving
    but nothing is repainted. */
class MeterPanel : public juce::Component
{
public:
    static constexpr int holdTicks = 45;
    static constexpr float barFallDb = 1.2f;
    static constexpr float markerFallDb = 0.8f;

    explicit MeterPanel (QuelaraProcessor& processorToShow);

    /** Pulls the peaks, limiter reduction and output loudness, applies the
        meter ballistics and repaints what changed. */
    void timerTick();

    /** Chooses how ticks repaint (changed areas by default). */
    void setRepaintMode (QuUI::RepaintMode newMode);
    QuUI::RepaintMode getRepaintMode() const noexcept { return mode; }

    void paint (juce::Graphics& g) override;

    //==============================================================================
    // Read-only views of the state, for the owner and for tests.
    float getLevelDb (int meter) const noexcept { return levelDb[meter]; }
    float getPeakDb (int meter) const noexcept { return peakDb[meter]; }
    int getPeakHold (int meter) const noexcept { return peakHold[meter]; }
    float getLimiterGrDb() const noexcept { return limiterGrDb; }
    float getLoudnessLufs() const noexcept { return loudnessLufs; }

    //==============================================================================
    // Pure helpers for the texts and colours the panel paints.

    /** The big readout: one decimal above -70 LUFS ("0.0" rather than "-0.0"), otherwise "--.-". */
    static juce::String loudnessText (float lufs);

    /** The readout colour: pink above -9 LUFS, cyan above -14, green otherwise. */
    static juce::Colour loudnessColour (float lufs);

    /** "IN -16.3   GAIN +2.1 dB"; "--" for an input at or below -70 LUFS. The gain has one decimal and a
        sign as it reads: "+" when it reads above zero, none when it reads 0.0 ("GAIN 0.0 dB"). */
    static juce::String gainMatchText (float inputLufs, float gainMatchDb);

    /** The limiter readout: the reduction as a negative value with one decimal ("-2.3"); "0.0" when it reads as none. */
    static juce::String limiterText (float grDb);

    /** The peak marker colour: pink above -0.2 dB, otherwise the text colour. */
    static juce::Colour peakMarkerColour (float peakDb);

    /** A level in dB as a linear magnitude reads: 20 log10, not below -100; -100 for 0 or less. */
    static float magnitudeToDb (float magnitude) noexcept;

private:
    /** Everything a tick asked to have on screen, to compare the next tick with. */
    struct Shown
    {
        bool valid = false; // false: the next tick repaints the whole panel
        int width = 0, height = 0;
        juce::String readout, gainLine, limiterReadout;
        float readoutValue = 0.0f, inputValue = 0.0f, gainValue = 0.0f, limiterValue = 0.0f; // what the texts were made from
        juce::Colour readoutColour;
        float barTop[4] = {}, markerY[4] = {};
        juce::Colour markerColour[4];
        float limiterHeight = 0.0f;
    };

    void invalidateChanges();
    void rememberShown();
    float levelToY (float db) const noexcept;
    float limiterBarHeight() const noexcept;

    QuelaraProcessor& processor;
    float levelDb[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float peakDb[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
    float limiterGrDb = 0.0f;
    float loudnessLufs = -100.0f;
    int peakHold[4] = { 0, 0, 0, 0 };
    QuUI::CachedLayer panelLayer;
    QuUI::RepaintMode mode = QuUI::RepaintMode::changedAreas;
    Shown shown;
    juce::RectangleList<int> dirtyAreas;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterPanel)
};
