#pragma once

#include "core/QuelaraProcessor.h"
#include "editor/LookAndFeel.h"
#include "editor/TickPacer.h"
#include "editor/VBlankFallback.h"
#include "views/GrMeter.h"
#include "views/MeterPanel.h"
#include "views/SpectrumView.h"

#include <functional>
#include <utility>
#include <memory>

/** The whole window content: a fixed 1180 x 780 canvas, scaled with the
    window, holding every control, the live views and the preset row. */
class QuelaraEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    explicit QuelaraEditor (QuelaraProcessor& processorToEdit);
    ~QuelaraEditor() override;

    void resized() override;
    void timerCallback() override;

    /** Chooses how the live views repaint on each tick: only what changed (the
        default), or everything, from scratch (the reference for tests and
        benchmarks). */
    void setRepaintMode (QuUI::RepaintMode mode);

    /** Called at the end of every tick, for what its owner shows next to the
        editor and updates as often: one timer then wakes the message thread
        for both. */
    std::function<void()> onTick;

    static constexpr int logicalWidth = 1180;
    static constexpr int logicalHeight = 780;

    /** The single full-size child; its paint function draws the background. */
    struct Canvas : public juce::Component
    {
        std::function<void (juce::Graphics&)> onPaint;

        void paint (juce::Graphics& g) override
        {
            if (onPaint)
                onPaint (g);
        }
    };

    struct Knob
    {
        juce::Slider slider{ juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow };
        juce::String label;
        juce::Colour colour;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    struct Choice
    {
        juce::ComboBox box;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    };

    struct Toggle
    {
        juce::ToggleButton button;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;
    };

    // Members in construction order; they are destroyed in reverse order, so
    // the look-and-feel outlives every control that uses it.
    QuelaraProcessor& quelara;
    QuUI::LNF lnf;
    Canvas canvas;
    SpectrumView spectrum;
    MeterPanel meters;
    std::unique_ptr<GrMeter> grMeters[3];
    juce::OwnedArray<Knob> knobs;
    juce::OwnedArray<Choice> choices;
    juce::OwnedArray<Toggle> toggles;
    juce::Array<juce::Component*> bandComponents[3];
    juce::TextButton prevButton{ "<" };
    juce::TextButton nextButton{ ">" };
    juce::TextButton presetButton;
    juce::TextButton saveButton{ "SAVE" };
    juce::Image logo;
    bool showsThreeBands = true;
    std::pair<float, float> shownCrossovers; // x1 and x2 as the background last showed them

    juce::Slider& addKnob (const juce::String& parameterId, const juce::String& label, juce::Colour colour,
                           juce::Rectangle<int> bounds);
    juce::ComboBox& addChoice (const juce::String& parameterId, juce::Colour colour, juce::Rectangle<int> bounds);
    juce::ToggleButton& addToggle (const juce::String& parameterId, const juce::String& text, juce::Colour colour,
                                   juce::Rectangle<int> bounds);

private:
    void showPresetMenu();
    std::pair<float, float> currentCrossovers() const;

    void blankArrived();
    void followPacer();

    /** Watches, while the ticks come from the blanks, that blanks still come. */
    struct BlankWatch : public juce::Timer
    {
        std::function<void()> onCheck;
        void timerCallback() override { onCheck(); }
    };

    static constexpr int blankWatchMs = 200;

#if JUCE_WINDOWS
    // The framework on Windows draws only on the display's vertical blanks,
    // which some displays never send (Wine, remote desktops, virtual machines).
    VBlankFallback vblankFallback;
#endif

    // Where the window's display sends blanks quickly enough, the ticks are
    // taken on them and the 30 Hz timer stops; last, so that no blank arrives
    // while the members above are destroyed.
    TickPacer pacer;
    bool ticksOnBlanks = false; // what the timers were last set up for
    BlankWatch blankWatch;
    juce::VBlankAttachment blankTicks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuelaraEditor)
};
