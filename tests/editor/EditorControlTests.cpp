// The editor's controls: every knob, choice box and on/off button against the
// inventory (parameter, text, accent colour, bounds), the two-way link to its
// parameter, and controls whose parameter does not exist.

#include "EditorTestUtils.h"

#include <vector>

namespace
{
// Selects which of the editor's three arrays an entry is checked against: knobs, choices or
// toggles. Each array has its own indexing, so a position counts only entries of the same kind.
enum class Kind
{
    knob,
    choice,
    toggle
};

// One expected control. The text is compared for knobs and toggles only; the choice test takes its
// item texts from the parameter instead.
struct Entry
{
    Kind kind;
    juce::String id;
    juce::String text;
    juce::uint32 colour;
    juce::Rectangle<int> bounds; // as given at creation (knobs: label strip included)
};

// The band colours have the same values as green, cyan and pink below but are separate constants,
// so changing a band's colour here leaves the top and bottom rows alone.
constexpr juce::uint32 low = 0xff9dff3a, mid = 0xff27f3ff, high = 0xffff3fb4;
constexpr juce::uint32 amber = 0xffffb02e, violet = 0xffa16bff, pink = 0xffff3fb4, cyan = 0xff27f3ff,
                       green = 0xff9dff3a;

/** Every control in creation order, written out by hand. */
const std::vector<Entry>& inventory()
{
    // Built by the lambda on the first call and kept until the program ends, so the returned
    // reference stays valid for callers.
    static const std::vector<Entry> entries = []
    {
        std::vector<Entry> e{
            { Kind::choice, "os", "", violet, { 892, 18, 70, 26 } },
            { Kind::toggle, "match", "MATCH", green, { 970, 18, 74, 26 } },
            { Kind::toggle, "bypass", "BYPASS", pink, { 1052, 18, 112, 26 } },
        };

        const char* prefixes[3] = { "lo", "mid", "hi" };
        const juce::uint32 colours[3] = { low, mid, high };

        for (int b = 0; b < 3; ++b)
        {
            const juce::String p (prefixes[b]);
            // Bands are laid out 387 px apart, so x0 is 0, 387 and 774; the third band's mode box,
            // for instance, is expected at x = 774 + 26 = 800.
            const int x0 = 387 * b;
            const auto c = colours[b];

            // The push order inside a band matters: the tests pair entry i of a kind with element
            // i of the editor's array, and the band component test computes its indices from two
            // choices, two toggles and six knobs per band.
            e.push_back ({ Kind::choice, p + "Mode", "", c, { x0 + 26, 400, 104, 24 } });
            e.push_back ({ Kind::choice, p + "Focus", "", c, { x0 + 136, 400, 84, 24 } });
            e.push_back ({ Kind::toggle, p + "Solo", "SOLO", amber, { x0 + 226, 400, 56, 24 } });
            e.push_back ({ Kind::toggle, p + "Byp", "BYPASS", pink, { x0 + 286, 400, 62, 24 } });
            e.push_back ({ Kind::knob, p + "Thr", "THRESHOLD", c, { x0 + 20, 430, 108, 84 } });
            e.push_back ({ Kind::knob, p + "Ratio", "RATIO", c, { x0 + 130, 430, 108, 84 } });
            e.push_back ({ Kind::knob, p + "Att", "ATTACK", c, { x0 + 240, 430, 108, 84 } });
            e.push_back ({ Kind::knob, p + "Rel", "RELEASE", c, { x0 + 20, 516, 108, 84 } });
            e.push_back ({ Kind::knob, p + "Knee", "KNEE", c, { x0 + 130, 516, 108, 84 } });
            e.push_back ({ Kind::knob, p + "Makeup", "MAKEUP", c, { x0 + 240, 516, 108, 84 } });
        }

        const std::vector<Entry> bottom{
            { Kind::choice, "bands", "", cyan, { 26, 642, 112, 24 } },
            { Kind::choice, "stereo", "", cyan, { 26, 678, 112, 24 } },
            { Kind::knob, "scHpf", "DETECTOR HPF", cyan, { 146, 636, 96, 96 } },
            { Kind::knob, "inGain", "INPUT", cyan, { 242, 636, 96, 96 } },
            { Kind::knob, "drive", "DRIVE", amber, { 360, 636, 88, 96 } },
            { Kind::knob, "driveGr", "DRIVE ON GR", amber, { 446, 636, 88, 96 } },
            { Kind::choice, "character", "", amber, { 536, 660, 68, 24 } },
            { Kind::toggle, "limOn", "LIMIT", violet, { 630, 642, 70, 26 } },
            { Kind::toggle, "softClip", "SOFT CLIP", violet, { 630, 678, 70, 26 } },
            { Kind::knob, "push", "PUSH", violet, { 706, 636, 90, 96 } },
            { Kind::knob, "ceiling", "CEILING", violet, { 796, 636, 90, 96 } },
            { Kind::knob, "limRel", "RELEASE", violet, { 886, 636, 90, 96 } },
            { Kind::knob, "mix", "MIX", pink, { 992, 636, 86, 96 } },
            { Kind::knob, "outGain", "TRIM", pink, { 1078, 636, 86, 96 } },
        };

        // The bottom row comes after all three bands. Its first knob, scHpf, therefore has knob
        // index 18 (3 bands x 6), and its first choice, bands, has choice index 7 (os plus 3 x 2).
        e.insert (e.end(), bottom.begin(), bottom.end());
        return e;
    }();

    return entries;
}

// Keeps the inventory's relative order while filtering, which is what lets a caller use one index
// for both the result and the matching editor array. The entries are copies.
std::vector<Entry> entriesOf (Kind kind)
{
    std::vector<Entry> result;

    for (const auto& e : inventory())
        if (e.kind == kind)
            result.push_back (e);

    return result;
}

/** Every normalised parameter value but one. */
std::vector<float> othersThan (QuelaraProcessor& p, const juce::String& id)
{
    // Values follow the order of parameterIds(), so two snapshots taken with the same id can be
    // compared element by element, and an exact match means none of the others moved.
    std::vector<float> values;

    for (const auto& other : QuP::parameterIds())
        if (other != id)
            values.push_back (p.apvts.getParameter (other)->getValue());

    return values;
}

std::vector<float> allNormalised (QuelaraProcessor& p) { return othersThan (p, {}); }

using EditorControls = etest::EditorFixture;
} // namespace

// The totals come from 1 choice and 2 toggles on top, 2 choices, 2 toggles and 6 knobs in each of
// three bands, and 3 choices, 2 toggles and 9 knobs at the bottom: 10, 10 and 27, or 47 together.
TEST_F (EditorControls, CountsAndEveryParameterButTheCrossoversHasOneControl)
{
    EXPECT_EQ (editor->knobs.size(), 27);
    EXPECT_EQ (editor->choices.size(), 10);
    EXPECT_EQ (editor->toggles.size(), 10);
    EXPECT_EQ (inventory().size(), 47u);

    juce::StringArray covered;

    for (const auto& e : inventory())
        covered.add (e.id);

    // Comparing two booleans checks both directions: a parameter without an entry fails, and so
    // does an entry for x1 or x2.
    for (const auto& id : QuP::parameterIds())
        EXPECT_EQ (covered.contains (id), id != "x1" && id != "x2") << id;
}

TEST_F (EditorControls, KnobsMatchTheInventory)
{
    const auto table = entriesOf (Kind::knob);
    // Must stop the test on a mismatch, because the loop below indexes the editor's array with the
    // table's size.
    ASSERT_EQ ((int) table.size(), editor->knobs.size());

    for (int i = 0; i < (int) table.size(); ++i)
    {
        SCOPED_TRACE (table[(size_t) i].id);
        const auto& e = table[(size_t) i];
        auto& knob = *editor->knobs[i];
        auto& s = knob.slider;

        EXPECT_EQ (knob.label, e.text);
        EXPECT_EQ (knob.colour.getARGB(), e.colour);
        // findColour falls back to the look-and-feel when a component has no colour of its own, so
        // this first makes sure the colour was set on the slider itself.
        EXPECT_TRUE (s.isColourSpecified (juce::Slider::rotarySliderFillColourId));
        EXPECT_EQ (s.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), e.colour);
        // The slider gives up the lowest 12 px of its area to the label. loThr is listed as 108 x
        // 84 at y = 430, so its slider is 72 high and ends at 502, leaving 502 to 514 for the
        // text.
        EXPECT_EQ (s.getBounds(), e.bounds.withHeight (e.bounds.getHeight() - 12));
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (s.isTextBoxEditable());
        EXPECT_EQ (s.getTextBoxWidth(), 86);
        EXPECT_EQ (s.getTextBoxHeight(), 15);
        // Bounds are relative to the parent, so the inventory's coordinates only mean what they
        // say if the canvas, not the editor, holds the control.
        EXPECT_EQ (s.getParentComponent(), &editor->canvas);
        EXPECT_TRUE (s.isVisible());
        EXPECT_NE (knob.attachment, nullptr);

        // The attachment took the parameter's range.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->apvts.getParameter (e.id));
        // Fatal rather than EXPECT, since the range checks that follow dereference the pointer.
        ASSERT_NE (parameter, nullptr);
        EXPECT_FLOAT_EQ ((float) s.getMinimum(), parameter->getNormalisableRange().start);
        EXPECT_FLOAT_EQ ((float) s.getMaximum(), parameter->getNormalisableRange().end);
    }
}

TEST_F (EditorControls, ChoicesMatchTheInventoryWithOneItemPerChoice)
{
    const auto table = entriesOf (Kind::choice);
    ASSERT_EQ ((int) table.size(), editor->choices.size());

    for (int i = 0; i < (int) table.size(); ++i)
    {
        SCOPED_TRACE (table[(size_t) i].id);
        const auto& e = table[(size_t) i];
        auto& box = editor->choices[i]->box;
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (processor->apvts.getParameter (e.id));
        ASSERT_NE (parameter, nullptr);

        ASSERT_EQ (box.getNumItems(), parameter->choices.size());

        for (int item = 0; item < box.getNumItems(); ++item)
        {
            EXPECT_EQ (box.getItemText (item), parameter->choices[item]);
            // Item ids start at 1 because a ComboBox uses id 0 for "nothing selected"; choice
            // index 0 therefore has id 1.
            EXPECT_EQ (box.getItemId (item), item + 1);
        }

        EXPECT_TRUE (box.isColourSpecified (juce::ComboBox::arrowColourId));
        EXPECT_EQ (box.findColour (juce::ComboBox::arrowColourId).getARGB(), e.colour);
        EXPECT_EQ (box.getBounds(), e.bounds);
        EXPECT_EQ (box.getParentComponent(), &editor->canvas);
        EXPECT_TRUE (box.isVisible());
        EXPECT_NE (editor->choices[i]->attachment, nullptr);
        // The box already shows the parameter's current choice without any user action. This needs
        // the items to be present when the initial value is applied, as an empty box has nothing
        // to select.
        EXPECT_EQ (box.getSelectedItemIndex(), parameter->getIndex());
    }
}

TEST_F (EditorControls, TogglesMatchTheInventory)
{
    const auto table = entriesOf (Kind::toggle);
    ASSERT_EQ ((int) table.size(), editor->toggles.size());

    for (int i = 0; i < (int) table.size(); ++i)
    {
        SCOPED_TRACE (table[(size_t) i].id);
        const auto& e = table[(size_t) i];
        auto& button = editor->toggles[i]->button;

        EXPECT_EQ (button.getButtonText(), e.text);
        EXPECT_TRUE (button.isColourSpecified (juce::ToggleButton::tickColourId));
        EXPECT_EQ (button.findColour (juce::ToggleButton::tickColourId).getARGB(), e.colour);
        EXPECT_EQ (button.getBounds(), e.bounds);
        EXPECT_EQ (button.getParentComponent(), &editor->canvas);
        EXPECT_TRUE (button.isVisible());
        EXPECT_NE (editor->toggles[i]->attachment, nullptr);
        // Only the match button may carry a tooltip; its exact wording is checked after the loop
        // through index 0, the first toggle created.
        EXPECT_EQ (button.getTooltip().isNotEmpty(), e.id == "match");
    }

    EXPECT_EQ (editor->toggles[0]->button.getTooltip(),
               "Level-matched bypass: dry signal is played at the processed loudness");
}

TEST_F (EditorControls, BandComponentsHoldEachBandsElevenControlsInCreationOrder)
{
    const char* prefixes[3] = { "lo", "mid", "hi" };

    for (int b = 0; b < 3; ++b)
    {
        SCOPED_TRACE (b);
        const auto& comps = editor->bandComponents[b];
        // Fixes the size before the direct indexing below: two choices, two toggles, six knobs and
        // the meter.
        ASSERT_EQ (comps.size(), 11);

        const juce::String p (prefixes[b]);
        // The offsets skip the top row, which has one choice (os) and two toggles (match, bypass)
        // but no knobs. For the third band, b = 2, they give choice 5, toggle 6 and knob 12.
        const int choiceBase = 1 + 2 * b, toggleBase = 2 + 2 * b, knobBase = 6 * b;

        EXPECT_EQ (comps[0], &editor->choices[choiceBase]->box);
        EXPECT_EQ (comps[1], &editor->choices[choiceBase + 1]->box);
        EXPECT_EQ (comps[2], &editor->toggles[toggleBase]->button);
        EXPECT_EQ (comps[3], &editor->toggles[toggleBase + 1]->button);

        for (int k = 0; k < 6; ++k)
            EXPECT_EQ (comps[4 + k], &editor->knobs[knobBase + k]->slider);

        ASSERT_NE (editor->grMeters[b], nullptr);
        EXPECT_EQ (comps[10], editor->grMeters[b].get());
        // The meter stands to the right of the band's controls: for b = 1 it starts at x = 387 +
        // 356 = 743, while that band's rightmost knob column ends at 387 + 348 = 735.
        EXPECT_EQ (editor->grMeters[b]->getBounds(), juce::Rectangle<int> (387 * b + 356, 400, 26, 194));
        EXPECT_EQ (editor->grMeters[b]->getParentComponent(), &editor->canvas);
        EXPECT_TRUE (editor->grMeters[b]->isVisible());
    }
}

TEST_F (EditorControls, EveryKnobMovesItsOwnParameterAndFollowsItBack)
{
    const auto table = entriesOf (Kind::knob);

    for (int i = 0; i < (int) table.size(); ++i)
    {
        SCOPED_TRACE (table[(size_t) i].id);
        const auto& id = table[(size_t) i].id;
        auto& slider = editor->knobs[i]->slider;
        auto* parameter = processor->apvts.getParameter (id);
        // Taken before the slider moves, so the comparison afterwards exposes a control that is
        // wired to a second parameter or to the wrong one.
        const auto others = othersThan (*processor, id);

        // Slider -> parameter: the parameter lands on the slider's value, nothing else moves.
        slider.setValue (slider.proportionOfLengthToValue (0.73), juce::sendNotificationSync);
        // The tight tolerance compares the two ends of the link with each other. The looser 0.02
        // on the next check allows for a value that was rounded to a step and so misses 0.73
        // slightly.
        EXPECT_NEAR (parameter->getValue(), slider.valueToProportionOfLength (slider.getValue()), 1e-4);
        EXPECT_NEAR (parameter->getValue(), 0.73, 0.02);
        EXPECT_EQ (othersThan (*processor, id), others);

        // Parameter -> slider.
        parameter->setValueNotifyingHost (0.21f);
        etest::pumpMessages (5);
        // 0.21 is far from the 0.73 set above, so the slider can only agree if it really followed
        // the parameter. Messages are pumped first to let queued updates arrive.
        EXPECT_NEAR (slider.valueToProportionOfLength (slider.getValue()), parameter->getValue(), 1e-4);
        EXPECT_NEAR (parameter->getValue(), 0.21, 0.02);

        // The text box shows the parameter's own text.
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), parameter->getCurrentValueAsText());
    }
}

TEST_F (EditorControls, EveryChoiceMovesItsOwnParameterAndFollowsItBack)
{
    const auto table = entriesOf (Kind::choice);

    for (int i = 0; i < (int) table.size(); ++i)
    {
        SCOPED_TRACE (table[(size_t) i].id);
        const auto& id = table[(size_t) i].id;
        auto& box = editor->choices[i]->box;
        auto* parameter = dynamic_cast<juce::AudioParameterChoice*> (processor->apvts.getParameter (id));
        const auto others = othersThan (*processor, id);
        const int last = box.getNumItems() - 1;
        const int start = parameter->getIndex();
        // Picks an index other than the current one whenever there are at least two items: with
        // three items, start 0 gives target 2 and start 2 gives target 0. Selecting the current
        // item again would prove nothing.
        const int target = start == last ? 0 : last;

        box.setSelectedItemIndex (target, juce::sendNotificationSync);
        EXPECT_EQ (parameter->getIndex(), target);
        EXPECT_EQ (othersThan (*processor, id), others);

        // Hosts set parameters as 0 to 1, so the index has to be converted first; with three
        // choices, index 1 becomes 0.5.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) start));
        etest::pumpMessages (5);
        EXPECT_EQ (box.getSelectedItemIndex(), start);
    }
}

TEST_F (EditorControls, EveryToggleMovesItsOwnParameterAndFollowsItBack)
{
    const auto table = entriesOf (Kind::toggle);

    for (int i = 0; i < (int) table.size(); ++i)
    {
        SCOPED_TRACE (table[(size_t) i].id);
        const auto& id = table[(size_t) i].id;
        auto& button = editor->toggles[i]->button;
        auto* parameter = processor->apvts.getParameter (id);
        const auto others = othersThan (*processor, id);
        const bool start = parameter->getValue() > 0.5f;
        // Button and parameter must agree before the flip. If the button already showed !start,
        // setting that state would change nothing and send no notification.
        ASSERT_EQ (button.getToggleState(), start);

        // The synchronous notification lets the attachment write the parameter before the next
        // line reads it, so no message pumping is needed in this direction.
        button.setToggleState (!start, juce::sendNotificationSync);
        EXPECT_EQ (parameter->getValue() > 0.5f, !start);
        EXPECT_EQ (othersThan (*processor, id), others);

        parameter->setValueNotifyingHost (start ? 1.0f : 0.0f);
        etest::pumpMessages (5);
        EXPECT_EQ (button.getToggleState(), start);
    }
}

TEST_F (EditorControls, ClickingAToggleFlipsItsParameter)
{
    auto& bypassButton = editor->toggles[1]->button;
    // The bands' own bypass buttons carry the same text, so the index selects the global one and
    // the text only confirms that a bypass button is there.
    ASSERT_EQ (bypassButton.getButtonText(), "BYPASS");
    ASSERT_LT (normalised ("bypass"), 0.5f);

    // triggerClick posts the click as a message instead of performing it at once; without the pump
    // below, the parameter would still hold its old value.
    bypassButton.triggerClick();
    etest::pumpMessages (20);
    EXPECT_GT (normalised ("bypass"), 0.5f);
    EXPECT_TRUE (bypassButton.getToggleState());
}

TEST_F (EditorControls, AControlWithAnUnknownParameterIsShownAndTurnsButChangesNothing)
{
    // Full snapshot of the parameters, compared again after the three unattached controls have
    // been operated.
    const auto before = allNormalised (*processor);

    auto& slider = editor->addKnob ("noSuchParameter", "GHOST", juce::Colour (0xff123456), { 10, 20, 60, 72 });
    auto& box = editor->addChoice ("noSuchChoice", juce::Colour (0xff654321), { 100, 20, 60, 24 });
    auto& button = editor->addToggle ("noSuchSwitch", "GHOST", juce::Colour (0xff112233), { 200, 20, 60, 24 });

    EXPECT_EQ (editor->knobs.size(), 28);
    EXPECT_EQ (editor->choices.size(), 11);
    EXPECT_EQ (editor->toggles.size(), 11);
    EXPECT_EQ (editor->knobs.getLast()->attachment, nullptr);
    EXPECT_EQ (editor->choices.getLast()->attachment, nullptr);
    EXPECT_EQ (editor->toggles.getLast()->attachment, nullptr);

    // The casts give the braced list a single element type; the three references are of different
    // component classes and could not be deduced together.
    for (juce::Component* c : { (juce::Component*) &slider, (juce::Component*) &box, (juce::Component*) &button })
    {
        EXPECT_EQ (c->getParentComponent(), &editor->canvas);
        EXPECT_TRUE (c->isVisible());
    }

    // The label strip is taken off here as well: a height of 72 leaves a slider of 60, ending at y
    // = 80.
    EXPECT_EQ (slider.getBounds(), juce::Rectangle<int> (10, 20, 60, 60));
    EXPECT_EQ (slider.findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0xff123456u);
    // The item texts come from the parameter's choices, so without a parameter the box stays
    // empty.
    EXPECT_EQ (box.getNumItems(), 0);
    EXPECT_EQ (button.getButtonText(), "GHOST");

    // It can be turned and switched, and the processor does not notice.
    const double start = slider.getValue();
    slider.setValue (slider.proportionOfLengthToValue (0.9), juce::sendNotificationSync);
    EXPECT_NE (slider.getValue(), start);
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (button.getToggleState());
    etest::pumpMessages (10);

    EXPECT_EQ (allNormalised (*processor), before);

    // And the background paints its label like any other knob's.
    const auto withLabel = etest::renderBackground (*editor);
    // Clearing the label between the two renders makes it the only intended difference, so changed
    // pixels in the strip must come from its text.
    editor->knobs.getLast()->label = {};
    const auto without = etest::renderBackground (*editor);
    int changed = 0;

    for (int y = 79; y < 92; ++y)
        for (int x = 0; x < 80; ++x)
            changed += withLabel.getPixelAt (x, y) != without.getPixelAt (x, y) ? 1 : 0;

    // The slider ends at y = 80 and its strip at 92, so the scan covers the strip plus one row
    // above and 10 px on either side. The low threshold asks only that some text was drawn, not
    // for exact glyph shapes.
    EXPECT_GT (changed, 10);
}

TEST_F (EditorControls, EditorInstallsItsLookAndFeelOnEveryControl)
{
    // Compares addresses, so it must be the editor's own lnf member and not just another object of
    // the same class.
    EXPECT_EQ (&editor->getLookAndFeel(), &editor->lnf);

    // getLookAndFeel searches up through the parents, so a slider passes whether it was given lnf
    // directly or inherits it.
    for (auto* knob : editor->knobs)
        EXPECT_EQ (&knob->slider.getLookAndFeel(), &editor->lnf);

    // The slider text boxes were rebuilt by our look-and-feel: transparent outline, centred.
    for (auto* child : editor->knobs[0]->slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
        {
            // The slider's text box is a child Label made by the look-and-feel, which is why it is
            // reached through the children; children of other types are skipped by the cast.
            EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xd9e9e4ffu);
            EXPECT_EQ (label->findColour (juce::Label::outlineColourId).getAlpha(), 0);
            EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centred));
        }
}

TEST (EditorLifetime, ProcessorCreatesTheEditorAndOutlivesSeveralOfThem)
{
    // Declared outside the loop so that it outlives the editors; an editor refers to its processor
    // and has to be destroyed first.
    auto processor = qtest::makeProcessor();
    EXPECT_TRUE (processor->hasEditor());

    for (int round = 0; round < 3; ++round)
    {
        // createEditor hands ownership to the caller. The unique_ptr deletes the editor at the end
        // of each round, before the next one is created.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        auto* quelaraEditor = dynamic_cast<QuelaraEditor*> (editor.get());
        ASSERT_NE (quelaraEditor, nullptr);
        EXPECT_TRUE (quelaraEditor->isTimerRunning());
        EXPECT_EQ (quelaraEditor->getTimerInterval(), 33);
        // Calls the timer handler directly so that at least one tick runs on a freshly created
        // editor, whatever the message loop delivers during the pump.
        quelaraEditor->timerCallback();
        etest::pumpMessages (40);
    }

    // With all three editors gone, the processor must still accept and return a parameter value,
    // which also exercises it after the attachments have been removed.
    qtest::setParam (*processor, "loThr", -30.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "loThr"), -30.0f);
}
