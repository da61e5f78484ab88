/*
 * Builds the plugin's window and keeps it in step with the processor. Controls sit on a canvas in
 * fixed logical coordinates, and resized scales the whole canvas, so no control has to know the
 * window's real size. Parameter attachments carry values between controls and processor, while
 * timerCallback polls what has no attachment: latency, meters, preset name, band count and
 * crossovers. Its ticks come from either a 30 Hz timer or the display's vertical blanks; the pacer
 * chooses, and followPacer starts and stops the timers to match.
 */
#include "editor/QuelaraEditor.h"

#include "editor/BackgroundPainting.h"
#include "editor/PresetMenu.h"
#include "core/UserPresets.h"

#if QUELARA_HAS_BINARY_DATA
#include "BinaryData.h"
#endif

namespace
{
namespace Colours
{
const juce::Colour low (0xff9dff3a);
const juce::Colour mid (0xff27f3ff);
const juce::Colour high (0xffff3fb4);
const juce::Colour colourStage (0xffffb02e);
const juce::Colour limiter (0xffa16bff);
const juce::Colour output (0xffff3fb4);
const juce::Colour global (0xff27f3ff);
const juce::Colour match (0xff9dff3a);
} // namespace Colours
} // namespace

QuelaraEditor::QuelaraEditor (QuelaraProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
    , quelara (processorToEdit)
    , spectrum (processorToEdit)
    , meters (processorToEdit)
{
    // Set before the controls are made; the destructor has to clear it again before the
    // look-and-feel is destroyed.
    setLookAndFeel (&lnf);

#if QUELARA_HAS_BINARY_DATA
    logo = juce::ImageCache::getFromMemory (BinaryData::ostrel_logo_png, BinaryData::ostrel_logo_pngSize);
#endif

    // Everything visible becomes a child of the canvas, not of the editor, so that its one
    // transform scales it all.
    addAndMakeVisible (canvas);
    canvas.onPaint = [this] (juce::Graphics& g)
    { paintEditorBackground (g, *this); };

    for (auto* child : std::initializer_list<juce::Component*>{ &spectrum, &meters, &prevButton, &nextButton,
                                                                &presetButton, &saveButton })
        canvas.addAndMakeVisible (child);

    // The canvas paints the background behind the spectrum, which keeps it in
    // its own picture.
    spectrum.setBackdrop (&canvas);

    // Each control is known by its parameter ID, the preset row by its role
    // (an application around the editor finds them by these).
    prevButton.setComponentID ("presetPrevious");
    nextButton.setComponentID ("presetNext");
    presetButton.setComponentID ("presetMenu");
    saveButton.setComponentID ("presetSave");

    prevButton.onClick = [this]
    { stepFactoryPreset (quelara, -1); };
    nextButton.onClick = [this]
    { stepFactoryPreset (quelara, +1); };
    presetButton.onClick = [this]
    { showPresetMenu(); };
    saveButton.onClick = [this]
    { showSavePresetDialog (quelara); };

    // Header row.
    addChoice ("os", Colours::limiter, { 892, 18, 70, 26 });
    // Each add function returns the control it made, which lets the caller finish it, as with the
    // tooltip here.
    addToggle ("match", "MATCH", Colours::match, { 970, 18, 74, 26 })
        .setTooltip ("Level-matched bypass: dry signal is played at the processed loudness");
    addToggle ("bypass", "BYPASS", Colours::output, { 1052, 18, 112, 26 });

    // Band sections.
    static const char* const knobSuffixes[6] = { "Thr", "Ratio", "Att", "Rel", "Knee", "Makeup" };
    static const char* const knobLabels[6] = { "THRESHOLD", "RATIO", "ATTACK", "RELEASE", "KNEE", "MAKEUP" };
    const juce::Colour bandColours[3] = { Colours::low, Colours::mid, Colours::high };

    // Each band's parameter IDs are its prefix plus a suffix, and its section starts 387 to the
    // right of the previous one.
    for (int b = 0; b < 3; ++b)
    {
        const juce::String prefix (QuP::bandIdPrefixes[b]);
        const int x0 = 387 * b;
        const auto colour = bandColours[b];
        // Collects the band's controls and its meter so that timerCallback can enable or dim them
        // together.
        auto& components = bandComponents[b];

        components.add (&addChoice (prefix + "Mode", colour, { x0 + 26, 400, 104, 24 }));
        components.add (&addChoice (prefix + "Focus", colour, { x0 + 136, 400, 84, 24 }));
        components.add (&addToggle (prefix + "Solo", "SOLO", Colours::colourStage, { x0 + 226, 400, 56, 24 }));
        components.add (&addToggle (prefix + "Byp", "BYPASS", Colours::output, { x0 + 286, 400, 62, 24 }));

        for (int k = 0; k < 6; ++k)
        {
            // Three columns, 110 apart, in two rows. Knob 4 of band 1 lands in column 1 of the
            // second row: x = 387 + 20 + 110 = 517, y = 516.
            const juce::Rectangle<int> bounds (x0 + 20 + 110 * (k % 3), k < 3 ? 430 : 516, 108, 84);
            components.add (&addKnob (prefix + knobSuffixes[k], knobLabels[k], colour, bounds));
        }

        grMeters[b] = std::make_unique<GrMeter> (processorToEdit, b);
        grMeters[b]->setBounds (x0 + 356, 400, 26, 194);
        canvas.addAndMakeVisible (*grMeters[b]);
        components.add (grMeters[b].get());
    }

    // Bottom row.
    addChoice ("bands", Colours::global, { 26, 642, 112, 24 });
    addChoice ("stereo", Colours::global, { 26, 678, 112, 24 });
    addKnob ("scHpf", "DETECTOR HPF", Colours::global, { 146, 636, 96, 96 });
    addKnob ("inGain", "INPUT", Colours::global, { 242, 636, 96, 96 });
    addKnob ("drive", "DRIVE", Colours::colourStage, { 360, 636, 88, 96 });
    addKnob ("driveGr", "DRIVE ON GR", Colours::colourStage, { 446, 636, 88, 96 });
    addChoice ("character", Colours::colourStage, { 536, 660, 68, 24 });
    addToggle ("limOn", "LIMIT", Colours::limiter, { 630, 642, 70, 26 });
    addToggle ("softClip", "SOFT CLIP", Colours::limiter, { 630, 678, 70, 26 });
    addKnob ("push", "PUSH", Colours::limiter, { 706, 636, 90, 96 });
    addKnob ("ceiling", "CEILING", Colours::limiter, { 796, 636, 90, 96 });
    addKnob ("limRel", "RELEASE", Colours::limiter, { 886, 636, 90, 96 });
    addKnob ("mix", "MIX", Colours::output, { 992, 636, 86, 96 });
    addKnob ("outGain", "TRIM", Colours::output, { 1078, 636, 86, 96 });

    // The controls were made before they had a parent, so their text boxes
    // still come from the default look-and-feel: rebuild them with ours.
    canvas.sendLookAndFeelChange();

    setResizable (true, true);
    setResizeLimits (786, 520, 1770, 1170);

    // With the ratio fixed, the width alone determines the scale, which resized relies on. It is
    // set before setSize so that the first size already obeys it.
    if (auto* sizeConstrainer = getConstrainer())
        sizeConstrainer->setFixedAspectRatio ((double) logicalWidth / (double) logicalHeight);

    // Calls resized, which places the canvas, the views and the preset row; the other controls got
    // their bounds when they were made.
    setSize (logicalWidth, logicalHeight);
    // Records what the first paint will show, so the first tick does not repaint the background
    // without need.
    shownCrossovers = currentCrossovers();
    // Ticks begin on the timer; blanks take over once the pacer has accepted them.
    startTimerHz (30);

    // The ticks poll the processor's latency reports, so its own timer does
    // not wake the message thread as well.
    quelara.setLatencyPolledElsewhere (true);

    // Runs only while blanks drive the ticks. When they stop coming there is no blank left to
    // notice it, so this timer asks the pacer and hands the ticks back to the 30 Hz timer.
    blankWatch.onCheck = [this]
    {
        if (pacer.blanksStopped (juce::Time::getMillisecondCounterHiRes()))
            followPacer();
    };

    blankTicks = juce::VBlankAttachment (this, [this]
                                         { blankArrived(); });
}

QuelaraEditor::~QuelaraEditor()
{
    // Goes first: a blank arriving later could call followPacer and start a timer again. Both
    // timers are stopped next, and then the processor is told that nobody polls its latency any
    // more.
    blankTicks = {};
    blankWatch.stopTimer();
    stopTimer();
    quelara.setLatencyPolledElsewhere (false);
    setLookAndFeel (nullptr);
}

juce::Slider& QuelaraEditor::addKnob (const juce::String& parameterId, const juce::String& label, juce::Colour colour,
                                      juce::Rectangle<int> bounds)
{
    auto* knob = knobs.add (new Knob());
    auto& slider = knob->slider;
    slider.setComponentID (parameterId);

    knob->label = label;
    knob->colour = colour;
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 86, 15);
    // The slider is 12 shorter than the bounds asked for, so 84 becomes 72, with the 15 high text
    // box inside that. The clamp keeps very low bounds from going negative.
    slider.setBounds (bounds.getX(), bounds.getY(), bounds.getWidth(), juce::jmax (bounds.getHeight() - 12, 0));
    slider.setPopupDisplayEnabled (false, false, nullptr);

    // A knob only changes when it is turned, while the views around it are
    // repainted 30 times a second: keep its drawing in an image.
    slider.setBufferedToImage (true);

    // The attachment also gives the slider its range and current value, so none is set here. An ID
    // without a parameter leaves a visible knob that controls nothing.
    if (quelara.apvts.getParameter (parameterId) != nullptr)
        knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (quelara.apvts,
                                                                                                   parameterId, slider);

    canvas.addAndMakeVisible (slider);
    return slider;
}

juce::ComboBox& QuelaraEditor::addChoice (const juce::String& parameterId, juce::Colour colour,
                                          juce::Rectangle<int> bounds)
{
    auto* choice = choices.add (new Choice());
    auto& box = choice->box;
    box.setComponentID (parameterId);

    // Filled before the attachment is made, because the attachment selects the current value by
    // its place among the items. IDs start at 1 since a ComboBox uses 0 for no selection.
    if (auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (quelara.apvts.getParameter (parameterId)))
        box.addItemList (parameter->choices, 1);

    box.setColour (juce::ComboBox::arrowColourId, colour);
    box.setBounds (bounds);

    if (quelara.apvts.getParameter (parameterId) != nullptr)
        choice->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (quelara.apvts,
                                                                                                       parameterId, box);

    canvas.addAndMakeVisible (box);
    return box;
}

juce::ToggleButton& QuelaraEditor::addToggle (const juce::String& parameterId, const juce::String& text,
                                              juce::Colour colour, juce::Rectangle<int> bounds)
{
    auto* toggle = toggles.add (new Toggle());
    auto& button = toggle->button;
    button.setComponentID (parameterId);

    button.setButtonText (text);
    button.setColour (juce::ToggleButton::tickColourId, colour);
    button.setBounds (bounds);

    if (quelara.apvts.getParameter (parameterId) != nullptr)
        toggle->attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (quelara.apvts,
                                                                                                     parameterId, button);

    canvas.addAndMakeVisible (button);
    return button;
}

void QuelaraEditor::resized()
{
    // Children keep their logical bounds at every window size; only this factor changes.
    const float scale = (float) getWidth() / (float) logicalWidth;

    canvas.setBounds (0, 0, logicalWidth, logicalHeight);
    canvas.setTransform (juce::AffineTransform::scale (scale));

    spectrum.setBounds (14, 70, 890, 290);
    meters.setBounds (914, 70, 252, 290);

    prevButton.setBounds (484, 16, 28, 30);
    presetButton.setBounds (516, 16, 240, 30);
    nextButton.setBounds (760, 16, 28, 30);
    saveButton.setBounds (794, 16, 60, 30);
}

// Passed on to every view that repaints on ticks, so that they all work in the same mode.
void QuelaraEditor::setRepaintMode (QuUI::RepaintMode mode)
{
    spectrum.setRepaintMode (mode);
    meters.setRepaintMode (mode);

    for (auto& meter : grMeters)
        meter->setRepaintMode (mode);
}

void QuelaraEditor::blankArrived()
{
    // The pacer is told of every blank but may decline to tick on it, so the tick rate need not
    // equal the display's refresh rate. The timers are switched before the tick, so a change of
    // source takes effect at once.
    const auto tickNow = pacer.blank (juce::Time::getMillisecondCounterHiRes());
    followPacer();

    if (tickNow)
        timerCallback();
}

void QuelaraEditor::followPacer()
{
    // Acting only on a change matters because starting a running timer resets its countdown. At 60
    // Hz a blank comes about every 17 ms, so restarting the 33 ms timer on each one would keep it
    // from ever firing.
    if (pacer.onBlanks() == ticksOnBlanks)
        return;

    ticksOnBlanks = pacer.onBlanks();

    if (ticksOnBlanks)
    {
        // One of the two timers runs at a time: the tick timer without blanks, the watch timer
        // with them.
        stopTimer();
        blankWatch.startTimer (blankWatchMs);
    }
    else
    {
        blankWatch.stopTimer();
        startTimerHz (30);
    }
}

void QuelaraEditor::timerCallback()
{
    // Reported for ticks from either source, so the pacer knows when the last one happened.
    pacer.ticked (juce::Time::getMillisecondCounterHiRes());
    quelara.reportLatencyIfDue();

    spectrum.timerTick();
    meters.timerTick();

    for (auto& meter : grMeters)
        meter->timerTick();

    // Polled, so a name changed by any route shows up by the next tick.
    if (quelara.presetName != presetButton.getButtonText())
        presetButton.setButtonText (quelara.presetName);

    const auto* bands = quelara.apvts.getRawParameterValue ("bands");
    // The raw value of a choice is its index as a float, so 0.5 separates index 0 from index 1.
    // Without the parameter the editor acts as if there were two bands.
    const bool threeBands = bands != nullptr && bands->load() > 0.5f;

    if (threeBands != showsThreeBands)
    {
        showsThreeBands = threeBands;

        // Index 1 is the middle band, the one that drops out with two bands. Its controls stay
        // visible at 30% but cannot be used.
        for (auto* component : bandComponents[1])
        {
            component->setEnabled (threeBands);
            component->setAlpha (threeBands ? 1.0f : 0.3f);
        }

        canvas.repaint();
        // The spectrum holds its own picture of the background, so repainting the canvas alone
        // would leave the old one behind it.
        spectrum.backdropChanged();
    }

    // The band panels name their frequency ranges, which follow the
    // crossovers: a preset or a drag that moves them repaints the background.
    const auto crossovers = currentCrossovers();

    // An exact comparison is enough: an untouched parameter reads back the same float, and even
    // the smallest move should update the ranges.
    if (crossovers != shownCrossovers)
    {
        shownCrossovers = crossovers;
        canvas.repaint();
        spectrum.backdropChanged();
    }

    // Runs after the views and controls have been updated, so a listener sees this tick's state.
    if (onTick != nullptr)
        onTick();

#if JUCE_WINDOWS
    // Last: a flush paints at once and may deliver messages.
    vblankFallback.check();
#endif
}

std::pair<float, float> QuelaraEditor::currentCrossovers() const
{
    // Raw values are in the parameter's own units, not normalised to 0 to 1. A missing parameter
    // counts as 0.
    const auto* x1 = quelara.apvts.getRawParameterValue ("x1");
    const auto* x2 = quelara.apvts.getRawParameterValue ("x2");
    return { x1 != nullptr ? x1->load() : 0.0f, x2 != nullptr ? x2->load() : 0.0f };
}

void QuelaraEditor::showPresetMenu()
{
    // The list is copied into the callback because item IDs are positions in it; reading the
    // folder again on selection could pick another file if it had changed meanwhile.
    const auto files = listUserPresets();
    auto menu = buildPresetMenu (quelara.presetName, files);
    // showMenuAsync returns at once, and the editor may be closed while the menu is open; the
    // callback then finds a null pointer and does nothing.
    juce::Component::SafePointer<QuelaraEditor> safeThis (this);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        [safeThis, files] (int result)
                        {
                            if (safeThis != nullptr)
                                handlePresetMenuResult (safeThis->quelara, result, files);
                        });
}
