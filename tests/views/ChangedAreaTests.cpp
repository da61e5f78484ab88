// What the live views repaint and recompute on a tick: in silence the spectrum
// repaints only its animation (the sweep bar and the pulsing handles) and
// transforms nothing; a ring transforms again as soon as new samples arrive;
// settled meters repaint nothing, and a change repaints only its own meter.
// The pixels of those repaints are checked against the full pictures in the
// editor's frame sequence test.

#include "ViewTestUtils.h"
#include "support/TestSupport.h"
#include "views/GrMeter.h"
#include "views/MeterPanel.h"
#include "views/RepaintAreas.h"
#include "views/SpectrumView.h"

namespace
{
/** Whether every pixel of the areas lies within the allowed ones. */
bool within (const juce::RectangleList<int>& areas, const juce::RectangleList<int>& allowed)
{
    auto outside = areas;
    outside.subtract (allowed);
    return outside.isEmpty();
}

/** A view made visible with a recorder of what it asks to repaint. */
template <typename View>
vtest::AreaRecorder& record (View& view)
{
    view.setVisible (true);
    auto* recorder = new vtest::AreaRecorder (view);
    view.setCachedComponentImage (recorder);
    return *recorder;
}
} // namespace

TEST (SpectrumRepaints, InSilenceOnlyTheSweepAndTheHandlesRepaintAndNothingIsTransformed)
{
    auto processor = qtest::makeProcessor();
    SpectrumView view (*processor);
    view.setSize (890, 290);
    auto& recorder = record (view);
    recorder.clear();

    // The first tick analyses both (silent) rings and shows everything.
    view.timerTick();
    EXPECT_EQ (view.getTransformCount(), 2);
    EXPECT_EQ (recorder.wholeRepaints, 1);

    const float w = 890.0f, h = 290.0f;
    const float handles[2] = { SpectrumView::frequencyToX (qtest::getParam (*processor, "x1"), w),
                               SpectrumView::frequencyToX (qtest::getParam (*processor, "x2"), w) };

    for (int tick = 0; tick < 100; ++tick) // more than a whole sweep
    {
        SCOPED_TRACE ("tick " + juce::String (tick));
        recorder.clear();
        const auto before = view.getPhase();
        view.timerTick();
        const auto after = view.getPhase();

        // Where the sweep bar was and is, and around each handle's stem and head.
        juce::RectangleList<int> animation;

        for (const auto phase : { before, after })
            animation.add (juce::Rectangle<float> (phase * w - 62.0f, 0.0f, 64.0f, h).getSmallestIntegerContainer());

        for (const auto x : handles)
            animation.add (juce::Rectangle<float> (x - 13.0f, 0.0f, 26.0f, h).getSmallestIntegerContainer());

        EXPECT_TRUE (within (recorder.areas, animation));
        EXPECT_TRUE (recorder.areas.containsPoint ({ juce::jlimit (0, 889, juce::roundToInt (after * w - 5.0f)), 150 })) << "the sweep bar moves";
        EXPECT_LT (recorder.area(), (juce::int64) (0.12 * w * h));
        EXPECT_EQ (recorder.wholeRepaints, 0);
    }

    EXPECT_EQ (view.getTransformCount(), 2) << "silent rings are not transformed again";

    // New samples in one ring: that ring alone is transformed, on each tick they change.
    for (int tick = 0; tick < 3; ++tick)
    {
        for (int i = 0; i < 1600; ++i)
            processor->getMeters().outputRing.push (0.5f * std::sin (0.05f * (float) (i + 1600 * tick)));

        view.timerTick();
        EXPECT_EQ (view.getTransformCount(), 3 + tick);
    }

    view.setCachedComponentImage (nullptr);
}

TEST (MeterPanelRepaints, ASettledPanelRepaintsNothingAndAPeakOnlyItsOwnMeter)
{
    auto processor = qtest::makeProcessor();
    MeterPanel panel (*processor);
    panel.setSize (252, 290);
    auto& recorder = record (panel);

    for (int tick = 0; tick < 150; ++tick) // the start-up fall
        panel.timerTick();

    recorder.clear();

    for (int tick = 0; tick < 30; ++tick)
        panel.timerTick();

    EXPECT_TRUE (recorder.areas.isEmpty());

    // Input left at -6 dB: its bar and marker rise, nothing else moves.
    processor->getMeters().inPeakL.store (0.5f);
    panel.timerTick();
    EXPECT_FALSE (recorder.areas.isEmpty());
    EXPECT_TRUE (within (recorder.areas, juce::RectangleList<int> ({ 16, 0, 22, 290 })));

    // The loudness readout changes: only the readout is repainted.
    processor->getMeters().inPeakL.store (0.0f);

    for (int tick = 0; tick < 150; ++tick)
        panel.timerTick();

    recorder.clear();
    processor->getMeters().outLoudness.store (-12.0f);
    panel.timerTick();
    EXPECT_FALSE (recorder.areas.isEmpty());
    EXPECT_TRUE (within (recorder.areas, juce::RectangleList<int> ({ 0, 12, 252, 66 })));

    panel.setCachedComponentImage (nullptr);
}

TEST (GrMeterRepaints, AMeterAtRestRepaintsNothingAndAReductionRepaintsTheBarItReaches)
{
    auto processor = qtest::makeProcessor();
    GrMeter meter (*processor, 0);
    meter.setSize (26, 194);
    auto& recorder = record (meter);

    meter.timerTick();
    recorder.clear();

    for (int tick = 0; tick < 20; ++tick)
        meter.timerTick();

    EXPECT_TRUE (recorder.areas.isEmpty());

    // 6 dB: a quarter of the 178-pixel trough, and the value below.
    processor->getMeters().grLow.store (6.0f);
    meter.timerTick();
    juce::RectangleList<int> barAndValue ({ 0, 0, 26, 47 });
    barAndValue.add ({ 0, 178, 26, 16 });
    EXPECT_TRUE (within (recorder.areas, barAndValue));
    EXPECT_TRUE (recorder.areas.containsRectangle ({ 0, 178, 26, 16 })) << "the value 6.0 is shown";

    meter.setCachedComponentImage (nullptr);
}

TEST (GrMeterRepaints, AfterAReductionTheBarStopsRepaintingOnceItIsTooShortToDraw)
{
    auto processor = qtest::makeProcessor();
    GrMeter meter (*processor, 0);
    meter.setSize (26, 194);
    auto& recorder = record (meter);

    processor->getMeters().grLow.store (6.0f);
    meter.timerTick();
    processor->getMeters().grLow.store (0.0f);

    // 15 % a tick: under a millionth of a pixel after some 110 ticks, and
    // more than ten times as long before the value stops changing.
    int lastRepaint = -1;

    for (int tick = 0; tick < 300; ++tick)
    {
        recorder.clear();
        meter.timerTick();

        if (!recorder.areas.isEmpty())
            lastRepaint = tick;
    }

    EXPECT_GT (lastRepaint, 60);
    EXPECT_LT (lastRepaint, 130);
    EXPECT_GT (meter.getGrDb(), 0.0f) << "the value still falls: the bar stopped repainting because it draws nothing";

    meter.setCachedComponentImage (nullptr);
}

TEST (RepaintAreas, JoiningKeepsEveryAreaAndTheCountAndJoinsWhatAddsLeast)
{
    juce::RectangleList<int> areas;

    for (int i = 0; i < 40; ++i) // a curve's strips
        areas.add ({ 10 * i, 100 + (i % 5) * 3, 12, 20 });

    areas.add ({ 600, 0, 60, 290 }); // a sweep bar
    areas.add ({ 700, 10, 20, 20 }); // a ring

    auto asList = [] (const std::vector<juce::Rectangle<int>>& rects)
    {
        juce::RectangleList<int> list;

        for (const auto& r : rects)
            list.add (r);

        return list;
    };

    for (const int count : { 1, 3, 8, 30 })
    {
        const auto joined = QuUI::coalesced (areas, count);
        EXPECT_LE ((int) joined.size(), count);
        EXPECT_TRUE (within (areas, asList (joined))) << count;
    }

    // Two areas next to each other go together before far ones.
    juce::RectangleList<int> three;
    three.add ({ 0, 0, 10, 10 });
    three.add ({ 10, 0, 10, 10 });
    three.add ({ 500, 500, 10, 10 });
    const auto two = asList (QuUI::coalesced (three, 2));
    EXPECT_TRUE (two.containsRectangle ({ 0, 0, 20, 10 }));
    EXPECT_TRUE (two.containsRectangle ({ 500, 500, 10, 10 }));
    EXPECT_FALSE (two.containsPoint ({ 250, 250 }));
}
