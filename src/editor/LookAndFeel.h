#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "core/JuceCompat.h"

namespace QuUI
{
/** Strokes a path three times (wide and faint, medium, then the line itself) so
    that it seems to glow. Curved joints, rounded ends. An empty path draws nothing. */
void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float thickness);

/** A rounded dark panel with a faint accent wash from the top, an accent outline
    and an optional glowing title at its top left. */
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, const juce::String& title);

/** Bold text with a soft halo in the given colour and a slightly brighter core. */
void drawGlowText (juce::Graphics& g,
                   const juce::String& text,
                   juce::Rectangle<float> area,
                   juce::Colour colour,
                   float fontHeight,
                   juce::Justification justification);

/** The editor's look-and-feel: a dark colour scheme for the stock widgets and
    custom drawing for knobs, choice boxes, text buttons and on/off pills.
    Accent colours come from each control's own colour IDs. */
struct LNF : public juce::LookAndFeel_V4
{
    LNF();

    // Button
    void drawButtonBackground (juce::Graphics&,
                               juce::Button&,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&,
                           juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    // Pop-up menu
    juce::Font getPopupMenuFont() override;

    // Combo box
    void drawComboBox (juce::Graphics&,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    // Slider
    void drawRotarySlider (juce::Graphics&,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
};
} // namespace QuUI
