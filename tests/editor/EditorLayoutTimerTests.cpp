// The editor's frame: the scaled canvas and its resize limits, the views and
// preset row at their places, and the timer (preset name, two-band dimming).

#include "EditorTestUtils.h"

namespace
{
using EditorLayout = etest::EditorFixture;
using EditorTimer = etest::EditorFixture;

float scaleOf (const juce::Component& c)
{
    const auto t = c.getTransform();
    EXPECT_FLOAT_EQ (t.mat01, 0.0f);
    EXPECT_FLOAT_EQ (t.mat10, 0.0f);
    EXPECT_FLOAT_EQ (t.mat02, 0.0f);
    EXPECT_FLOAT_EQ (t.mat12, 0.0f);
    EXPECT_FLOAT_EQ (t.mat00, t.mat11);
    return t.mat00;
}

// Components keep their alpha in 8 bits: 0.3 is stored as 77 / 255.
bool isDimmed (const juce::Component& c) { return !c.isEnabled() && std::abs (c.getAlpha() - 0.3f) < 0.5f / 255.0f; }
bool isLit (const juce::Component& c) { return c.isEnabled() && c.getAlpha() == 1.0f; }

/** Renders the whole editor at its current size with the software renderer. */
juce::Image snapshotOf (juce::Component& editor)
{
    return etest::renderWith (editor.getWidth(), editor.getHeight(),
                              [&] (juce::Graphics& g)
                              { editor.paintEntireComponent (g, true); });
}
} // namespace

TEST_F (EditorLayout, OpensAtTheLogicalSizeWithAnUnscaledFullSizeCanvas)
{
    EXPECT_EQ (editor->getWidth(), 1180);
    EXPECT_EQ (editor->getHeight(), 780);
    EXPECT_EQ (editor->canvas.getBounds(), juce::Rectangle<int> (0, 0, 1180, 780));
    EXPECT_EQ (editor->canvas.getParentComponent(), editor.get());
    EXPECT_TRUE (editor->canvas.isVisible());
    EXPECT_FLOAT_EQ (scaleOf (editor->canvas), 1.0f);
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorLayout, ViewsAndPresetRowSitAtTheirPlaces)
{
    struct Place
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    const Place places[] = {
        { &editor->spectrum, { 14, 70, 890, 290 } },
        { &editor->meters, { 914, 70, 252, 290 } },
        { &editor->prevButton, { 484, 16, 28, 30 } },
        { &editor->presetButton, { 516, 16, 240, 30 } },
        { &editor->nextButton, { 760, 16, 28, 30 } },
        { &editor->saveButton, { 794, 16, 60, 30 } },
    };

    for (int size : { 1180, 885, 1770 })
    {
        editor->setSize (size, size * 780 / 1180);

        for (const auto& p : places)
        {
            EXPECT_EQ (p.component->getBounds(), p.bounds) << p.component->getName() << " at width " << size;
            EXPECT_EQ (p.component->getParentComponent(), &editor->canvas);
            EXPECT_TRUE (p.component->isVisible());
        }
    }

    EXPECT_EQ (editor->prevButton.getButtonText(), "<");
    EXPECT_EQ (editor->nextButton.getButtonText(), ">");
    EXPECT_EQ (editor->saveButton.getButtonText(), "SAVE");
    EXPECT_EQ (editor->presetButton.getButtonText(), "");
}

TEST_F (EditorLayout, ResizingScalesTheCanvasAndKeepsEveryChildsLogicalBounds)
{
    const auto sliderBounds = editor->knobs[5]->slider.getBounds();

    editor->setSize (885, 585);
    EXPECT_FLOAT_EQ (scaleOf (editor->canvas), 0.75f);
    EXPECT_EQ (editor->canvas.getBounds(), juce::Rectangle<int> (0, 0, 1180, 780));
    EXPECT_EQ (editor->canvas.getBoundsInParent(), juce::Rectangle<int> (0, 0, 885, 585));
    EXPECT_EQ (editor->knobs[5]->slider.getBounds(), sliderBounds);

    editor->setSize (1770, 1170);
    EXPECT_FLOAT_EQ (scaleOf (editor->canvas), 1.5f);

    editor->setSize (1180, 780);
    EXPECT_FLOAT_EQ (scaleOf (editor->canvas), 1.0f);
}

TEST_F (EditorLayout, TheConstrainerKeepsTheAspectRatioWithinTheLimits)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 786);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1770);
    EXPECT_EQ (constrainer->getMinimumHeight(), 520);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1170);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1180.0 / 780.0);

    struct Case
    {
        int w, h;   // requested, dragging the bottom-right corner
        int ew, eh; // expected (-1: only the limits and the ratio are checked)
    };

    const Case cases[] = {
        { 885, 585, 885, 585 },     // the 0.75 scale
        { 885, 500, 885, 585 },     // height follows width
        { 3000, 2000, 1770, 1170 }, // clamped at the top
        { 400, 300, -1, -1 },       // clamped at the bottom
        { 1500, 900, -1, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        constrainer->setBoundsForComponent (editor.get(), { 0, 0, c.w, c.h }, false, false, true, true);
        const int w = editor->getWidth(), h = editor->getHeight();

        if (c.ew > 0)
        {
            EXPECT_EQ (w, c.ew);
            EXPECT_NEAR (h, c.eh, 1);
        }

        EXPECT_GE (w, 786);
        EXPECT_LE (w, 1770);
        EXPECT_GE (h, 520);
        EXPECT_LE (h, 1170);
        EXPECT_NEAR ((double) w / (double) h, 1180.0 / 780.0, 0.004);
        EXPECT_FLOAT_EQ (scaleOf (editor->canvas), (float) w / 1180.0f);
    }
}

TEST_F (EditorLayout, AScaledWindowShowsTheWholeLayoutScaled)
{
    const auto full = snapshotOf (*editor);
    editor->setSize (885, 585);
    const auto small = snapshotOf (*editor);
    ASSERT_EQ (small.getWidth(), 885);

    // Flat places of the layout: empty background (gradient and solid), panel
    // interiors of a band panel and of the section panels.
    // Points in flat places of the layout (empty background, gradient and
    // solid, panel interiors; away from the window's corner resizer), at multiples of 4 so that they map onto whole
    // pixels, and away from the dot grid.
    const juce::Point<int> places[] = { { 604, 764 }, { 1100, 52 }, { 44, 748 }, { 80, 724 }, { 700, 740 }, { 1120, 764 }, { 4, 300 }, { 204, 396 } };

    for (auto p : places)
    {
        const auto expected = full.getPixelAt (p.x, p.y);
        const auto actual = small.getPixelAt (p.x * 3 / 4, p.y * 3 / 4);
        EXPECT_TRUE (etest::colourNear (actual, expected, 3)) << p.toString();
    }

    // The layout's far corner is inside the small window: the OUTPUT panel's
    // outline reaches its bottom right at about (1166, 744) * 0.75.
    int accentPixels = 0;

    for (int y = 548; y < 562; ++y)
        for (int x = 866; x < 878; ++x)
        {
            const auto c = small.getPixelAt (x, y);
            accentPixels += (c.getRed() > c.getGreen() + 20 && c.getBlue() > c.getGreen()) ? 1 : 0;
        }

    EXPECT_GT (accentPixels, 3);
}

TEST_F (EditorTimer, RunsAtThirtyHertz)
{
    EXPECT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 33);

    // Left to its own timer, the editor copies the preset name within a few ticks.
    processor->presetName = "Kick Snap";
    etest::pumpUntil ([&]
                      { return editor->presetButton.getButtonText() == "Kick Snap"; });
    EXPECT_EQ (editor->presetButton.getButtonText(), "Kick Snap");
}

// An open editor's ticks poll the latency the audio thread flags, and the
// processor's own timer rests; closing the editor hands the polling back.
TEST_F (EditorTimer, TicksReportTheProcessorsLatencyWhileTheProcessorsOwnTimerRests)
{
    EXPECT_FALSE (processor->pollsLatencyItself());

    processor->pendingLatency.store (123);
    processor->latencyReportDue.store (true);
    editor->timerCallback();
    EXPECT_FALSE (processor->latencyReportDue.load());
    ASSERT_TRUE (processor->isUpdatePending());
    processor->handleUpdateNowIfNeeded();
    EXPECT_EQ (processor->getLatencySamples(), 123);

    // A second editor and the first closing: the one still open polls.
    auto second = std::make_unique<QuelaraEditor> (*processor);
    editor.reset();
    EXPECT_FALSE (processor->pollsLatencyItself());

    // A report flagged just before the last editor closes is not lost.
    processor->pendingLatency.store (321);
    processor->latencyReportDue.store (true);
    second.reset();
    EXPECT_TRUE (processor->pollsLatencyItself());
    etest::pumpUntil ([&]
                      { return processor->getLatencySamples() == 321; });
    EXPECT_EQ (processor->getLatencySamples(), 321);

    processor->pendingLatency.store (45);
    processor->latencyReportDue.store (true);
    etest::pumpUntil ([&]
                      { return processor->getLatencySamples() == 45; });
    EXPECT_EQ (processor->getLatencySamples(), 45) << "the processor's timer reports on its own again";
}

TEST_F (EditorTimer, PresetButtonFollowsTheNameAndIsLeftAloneWhenItIsUnchanged)
{
    EXPECT_EQ (editor->presetButton.getButtonText(), "");

    auto* counter = new etest::RepaintCounter();
    editor->presetButton.setCachedComponentImage (counter); // the button owns it

    editor->timerCallback();
    EXPECT_EQ (editor->presetButton.getButtonText(), "Init");
    const int afterFirst = counter->count;
    EXPECT_GT (afterFirst, 0);

    for (int tick = 0; tick < 5; ++tick)
        editor->timerCallback();

    EXPECT_EQ (counter->count, afterFirst);

    processor->presetName = "Club Master";
    editor->timerCallback();
    EXPECT_EQ (editor->presetButton.getButtonText(), "Club Master");
    EXPECT_GT (counter->count, afterFirst);

    // Loading a preset of the same name changes nothing on the button.
    const int afterSecond = counter->count;
    processor->applyFactoryPreset (4);
    ASSERT_EQ (processor->presetName, "Club Master");
    editor->timerCallback();
    editor->timerCallback();
    EXPECT_EQ (counter->count, afterSecond);

    editor->presetButton.setCachedComponentImage (nullptr);
}

TEST_F (EditorTimer, TwoBandModeDimsTheMidBandWithinOneTickAndRestoresIt)
{
    auto* canvasCounter = new etest::RepaintCounter();
    editor->canvas.setCachedComponentImage (canvasCounter);

    editor->timerCallback();
    const int quiet = canvasCounter->wholeCount;

    setNormalised ("bands", 0.0f); // "2 BANDS"
    editor->timerCallback();

    EXPECT_FALSE (editor->showsThreeBands);
    EXPECT_GT (canvasCounter->wholeCount, quiet);

    for (auto* c : editor->bandComponents[1])
        EXPECT_TRUE (isDimmed (*c)) << c->getName();

    for (int b : { 0, 2 })
        for (auto* c : editor->bandComponents[b])
            EXPECT_TRUE (isLit (*c));

    // Nothing outside the mid band is touched either.
    for (auto* knob : editor->knobs)
    {
        if (!editor->bandComponents[1].contains (&knob->slider))
        {
            EXPECT_TRUE (isLit (knob->slider));
        }
    }

    // A steady band count repaints nothing more.
    const int dimmedCount = canvasCounter->wholeCount;
    editor->timerCallback();
    editor->timerCallback();
    EXPECT_EQ (canvasCounter->wholeCount, dimmedCount);

    setNormalised ("bands", 1.0f);
    editor->timerCallback();
    EXPECT_TRUE (editor->showsThreeBands);
    EXPECT_GT (canvasCounter->wholeCount, dimmedCount);

    for (int b = 0; b < 3; ++b)
        for (auto* c : editor->bandComponents[b])
            EXPECT_TRUE (isLit (*c));

    editor->canvas.setCachedComponentImage (nullptr);
}

TEST (EditorOpenedInTwoBandMode, DimsOnItsFirstTickNotInTheConstructor)
{
    auto processor = qtest::makeProcessor();
    qtest::setParam (*processor, "bands", 0.0f);

    QuelaraEditor editor (*processor);
    EXPECT_TRUE (editor.showsThreeBands);

    for (auto* c : editor.bandComponents[1])
        EXPECT_TRUE (isLit (*c));

    editor.timerCallback();
    EXPECT_FALSE (editor.showsThreeBands);

    for (auto* c : editor.bandComponents[1])
        EXPECT_TRUE (isDimmed (*c));

    for (int b : { 0, 2 })
        for (auto* c : editor.bandComponents[b])
            EXPECT_TRUE (isLit (*c));
}

TEST_F (EditorTimer, DimmedMidBandShowsDimmedLabelsAndAGreyPanelInTheWholeWindow)
{
    const auto three = snapshotOf (*editor);
    setNormalised ("bands", 0.0f);
    editor->timerCallback();
    const auto two = snapshotOf (*editor);

    // The mid panel's area changes; the low and high panels' areas stay identical
    // (apart from the high panel's range text and the gain-reduction meters, which are left out).
    auto changedIn = [&] (juce::Rectangle<int> area)
    {
        int changed = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                changed += three.getPixelAt (x, y) != two.getPixelAt (x, y) ? 1 : 0;

        return changed;
    };

    EXPECT_GT (changedIn ({ 401, 392, 350, 212 }), 2000); // mid controls and knobs
    EXPECT_EQ (changedIn ({ 14, 392, 340, 212 }), 0);     // low band, left of its meter
    EXPECT_EQ (changedIn ({ 788, 392, 340, 212 }), 0);    // high band, left of its meter
}
