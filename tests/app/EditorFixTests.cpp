// Two display faults of the editor, seen from the application: the band
// readout of the spectrum under the output curve, and the band panels'
// frequency ranges after the crossovers move without the band count.

#include <gtest/gtest.h>

#include "core/FactoryPresets.h"
#include "core/QuelaraProcessor.h"
#include "editor/QuelaraEditor.h"
#include "views/SpectrumView.h"
#include "support/TestSupport.h"

#include <cmath>

namespace
{
/** Loud low tones in the output ring: the curve runs high across the LOW band. */
void feedLowTones (QuelaraProcessor& processor, float gain)
{
    const double sampleRate = 48000.0;
    processor.getMeters().sampleRate.store (sampleRate);

    for (int age = 0; age < AnalysisRing::size; ++age)
    {
        double sum = 0.0;

        for (int f = 20; f < 120; f += 7)
            sum += std::sin (2.0 * juce::MathConstants<double>::pi * f * (20000 - age) / sampleRate + f);

        processor.getMeters().outputRing.samples[(size_t) ((3000 - 1 - age) & AnalysisRing::mask)].store (gain * (float) sum);
    }

    processor.getMeters().outputRing.writeIndex.store (3000);
}

/** Pixels of the readout's box brighter than the dark panel. */
int brightPixelsIn (const juce::Image& image, juce::Rectangle<float> box)
{
    int count = 0;

    for (int y = (int) box.getY(); y < (int) box.getBottom(); ++y)
        for (int x = (int) box.getX(); x < (int) box.getRight(); ++x)
            count += image.getPixelAt (x, y).getPerceivedBrightness() > 0.25f ? 1 : 0;

    return count;
}
} // namespace

TEST (EditorFix, TheLowReadoutStaysReadableWhereTheCurvePassesUnderIt)
{
    auto processor = qtest::makeProcessor();
    SpectrumView view (*processor);
    view.setSize (890, 290);

    // A reduction that puts the readout where the loud curve runs.
    processor->getMeters().grLow.store (6.0f);
    const float gr[3] = { 6.0f, 0.0f, 0.0f };
    const auto layout = SpectrumView::layoutLabels (890.0f, 290.0f, true, qtest::getParam (*processor, "x1"), qtest::getParam (*processor, "x2"), gr);
    ASSERT_EQ (layout.bands[0].band, 0);
    const auto box = layout.bands[0].box;

    const auto render = [&] (float gain)
    {
        feedLowTones (*processor, gain);

        for (int i = 0; i < 40; ++i)
            view.timerTick();

        return view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    };

    const auto quiet = render (0.0f);
    const auto loud = render (0.6f);

    // The curve does pass under the readout ...
    const auto level = SpectrumView::curveLevelAt (view.getOutputCurve(), box.getCentreX(), 890.0f, 48000.0);
    ASSERT_GT (level, -30.0f) << "the curve runs high under the readout";

    // ... and the readout's box shows the text as over the empty panel: the
    // curve's line and fill do not light it up.
    const int textAlone = brightPixelsIn (quiet, box);
    const int overTheCurve = brightPixelsIn (loud, box);
    EXPECT_GT (textAlone, 40);
    EXPECT_LE (overTheCurve, textAlone + textAlone / 5) << "text alone " << textAlone;
}

namespace
{
/** Records what a component asks to have repainted. */
struct RepaintRecorder : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add ({ 0, 0, 1 << 20, 1 << 20 });
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}

    juce::RectangleList<int> areas;
};
} // namespace

TEST (EditorFix, TheBandPanelsFollowACrossoverMovedByAPreset)
{
    auto processor = qtest::makeProcessor();
    std::unique_ptr<QuelaraEditor> editor (dynamic_cast<QuelaraEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    editor->timerCallback();

    // "Club Master" moves x1 and keeps three bands.
    int club = -1;

    for (int i = 0; i < numFactoryPresets; ++i)
        if (juce::String (factoryPresets()[(size_t) i].name) == "Club Master")
            club = i;

    ASSERT_GE (club, 0);
    const float x1Before = qtest::getParam (*processor, "x1");
    const float bandsBefore = qtest::getParam (*processor, "bands");
    processor->applyFactoryPreset (club);
    ASSERT_NE (qtest::getParam (*processor, "x1"), x1Before);
    ASSERT_EQ (qtest::getParam (*processor, "bands"), bandsBefore);

    auto* recorder = new RepaintRecorder();
    editor->canvas.setCachedComponentImage (recorder);
    recorder->areas.clear(); // setting it repaints everything once
    editor->timerCallback();

    // The LOW BAND panel's header, where its range is written.
    const juce::Rectangle<int> lowRange (192, 374, 186, 16);
    EXPECT_TRUE (recorder->areas.intersects (lowRange)) << "the background is repainted";

    // A tick without a change repaints no more of it.
    recorder->areas.clear();
    editor->timerCallback();
    EXPECT_FALSE (recorder->areas.intersects (lowRange));
    editor->canvas.setCachedComponentImage (nullptr);
}
