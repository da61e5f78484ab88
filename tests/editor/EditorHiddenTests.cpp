// An editor in a window nobody sees does no analysis and asks for no repaint,
// while its meters keep following the signal; shown again, it repaints its
// views whole on the next tick.

#include "EditorTestUtils.h"

#include <cmath>

namespace
{
/** Collects the areas an editor asks to repaint. */
struct AreaRecorder : public juce::CachedComponentImage
{
    explicit AreaRecorder (juce::Component& c)
        : component (c)
    {
    }

    void paint (juce::Graphics&) override {}

    bool invalidateAll() override
    {
        areas.add (component.getLocalBounds());
        return false;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }

    void releaseResources() override {}

    juce::Component& component;
    juce::RectangleList<int> areas;
};

/** A tick's worth of new samples in both analysis rings. */
void feedRings (QuelaraProcessor& processor, int tick)
{
    for (int i = 0; i < 1600; ++i)
    {
        const auto s = 0.5f * std::sin (0.03f * (float) (1600 * tick + i));
        processor.getMeters().outputRing.push (s);
        processor.getMeters().inputRing.push (0.8f * s);
    }
}
} // namespace

TEST (EditorHidden, AHiddenEditorAnalysesAndRepaintsNothingWhileItsMetersGoOn)
{
    if (!etest::hasDisplay())
        GTEST_SKIP() << "no display";

    etest::tolerateXErrors();

    auto processor = qtest::makeProcessor();
    QuelaraEditor editor (*processor);
    editor.stopTimer(); // the test ticks
    editor.addToDesktop (0);
    editor.setVisible (true);
    auto* recorder = new AreaRecorder (editor);
    editor.setCachedComponentImage (recorder);

    // Shown: each tick transforms both rings and repaints.
    int tick = 0;

    for (; tick < 3; ++tick)
    {
        feedRings (*processor, tick);
        editor.timerCallback();
    }

    EXPECT_EQ (editor.spectrum.getTransformCount(), 6);
    EXPECT_FALSE (recorder->areas.isEmpty());

    // Hidden: nothing analysed or repainted; the meters follow a new peak.
    editor.setVisible (false);
    recorder->areas.clear();
    processor->getMeters().inPeakL.store (0.5f);
    processor->getMeters().grLow.store (6.0f);

    for (; tick < 13; ++tick)
    {
        feedRings (*processor, tick);
        editor.timerCallback();
    }

    EXPECT_EQ (editor.spectrum.getTransformCount(), 6);
    EXPECT_TRUE (recorder->areas.isEmpty());
    EXPECT_NEAR (editor.meters.getLevelDb (0), 20.0f * std::log10 (0.5f), 0.01f);
    EXPECT_NEAR (editor.grMeters[0]->getGrDb(), 6.0f, 0.01f);
    EXPECT_NEAR (editor.spectrum.getBandGr (0), 6.0f, 0.01f);

    // Shown again: the next tick analyses and repaints the views whole.
    editor.setVisible (true);
    recorder->areas.clear();
    feedRings (*processor, tick);
    editor.timerCallback();

    EXPECT_EQ (editor.spectrum.getTransformCount(), 8);

    for (auto* view : std::initializer_list<juce::Component*>{ &editor.spectrum, &editor.meters, editor.grMeters[0].get() })
        EXPECT_TRUE (recorder->areas.containsRectangle (editor.getLocalArea (view, view->getLocalBounds())));

    editor.setCachedComponentImage (nullptr);
    editor.removeFromDesktop();
}
