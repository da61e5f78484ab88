// The editor's pictures tick by tick: an editor that repaints only what
// changed shows, after every tick, the pixels of one that repaints every view
// whole and computes everything again. Each editor's window is modelled as an
// image that is brought up to date only in the areas the editor asked to
// repaint, as a window system does; both run on one processor fed with
// programme, then silence, with a hover, a crossover move and a switch to two
// bands along the way.
//
// The framework's software renderer draws a pixel on the edge of the painted
// area (the first or last row or column of a repainted rectangle) up to one
// level per channel differently from a paint of the whole view when shapes
// cover it partly: such pixels may differ by one; every other pixel must be
// the same. The spectrum keeps its picture in the window's pixels and copies
// it, so its pixels must be the same everywhere, edges included.

#include "EditorTestUtils.h"

#include "views/RepaintMode.h"
#include "support/ModelledWindow.h"

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
using qtest::programme;
using qtest::RepaintRecorder;

/** An editor in a modelled window: its screen image, brought up to date
    through the areas it asks to repaint. */
struct ModelledWindow
{
    ModelledWindow (QuelaraProcessor& processor, float scale, QuUI::RepaintMode mode, juce::Image::PixelFormat format = juce::Image::ARGB)
        : editor (processor)
    {
        editor.stopTimer(); // the test ticks
        editor.setRepaintMode (mode);
        editor.setSize (juce::roundToInt (1180.0f * scale), juce::roundToInt (780.0f * scale));
        editor.setVisible (true);
        editor.setCachedComponentImage (recorder = new RepaintRecorder());

        // The first picture of a window that has just opened: all of it.
        screen = juce::Image (format, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
        cutEdge.assign ((size_t) (editor.getWidth() * editor.getHeight()), false);
        juce::Graphics g (screen);
        editor.paintEntireComponent (g, true);
        recorder->take (editor.getLocalBounds());
    }

    /** Paints what the editor asked for since the last call; returns the number of pixels repainted. */
    juce::int64 update()
    {
        const auto region = recorder->take (editor.getLocalBounds());

        for (const auto& area : region)
        {
            screen.clear (area); // as the window system's buffer is before a paint

            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    cutEdge[(size_t) (y * screen.getWidth() + x)] = x == area.getX() || x == area.getRight() - 1 || y == area.getY() || y == area.getBottom() - 1;
        }

        juce::Graphics g (screen);

        if (g.reduceClipRegion (region))
            editor.paintEntireComponent (g, true);

        juce::int64 pixels = 0;

        for (const auto& area : region)
            pixels += (juce::int64) area.getWidth() * area.getHeight();

        return pixels;
    }

    QuelaraEditor editor;
    RepaintRecorder* recorder = nullptr;
    juce::Image screen;
    std::vector<bool> cutEdge; // per pixel: last painted on the edge of a repainted rectangle
};

juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1,
                             false);
}

struct Difference
{
    int pixels = 0;     // differing where they must be the same
    int edgePixels = 0; // differing by one on a cut edge
    juce::Point<int> first;
};

/** a against b, allowing one level on the pixels marked in cutEdge (none when
    it is empty) outside exact. */
Difference compare (const juce::Image& a, const juce::Image& b, const std::vector<bool>& cutEdge = {}, juce::Rectangle<int> exact = {})
{
    Difference d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto ca = pa.getPixelColour (x, y), cb = pb.getPixelColour (x, y);

            if (ca == cb)
                continue;

            if (!cutEdge.empty() && cutEdge[(size_t) (y * a.getWidth() + x)] && !exact.contains (x, y) && etest::distance (ca, cb) <= 1)
                ++d.edgePixels;
            else if (d.pixels++ == 0)
                d.first = { x, y };
        }

    return d;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (juce::SystemStats::getEnvironmentVariable ("QUELARA_BUILD_DIR", juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName()))
                          .getChildFile ("frame-sequence")
                          .getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Where the editor shows the spectrum, in its own pixels. */
juce::Rectangle<int> spectrumArea (QuelaraEditor& editor)
{
    return editor.getLocalArea (&editor.spectrum, editor.spectrum.getLocalBounds());
}

/** One tick's audio: programme for the first 30 ticks, silence after. */
void processTick (QuelaraProcessor& processor, int tick, juce::AudioBuffer<float>& block, juce::int64& position, juce::Random& random)
{
    if (tick < 30)
        programme (block, position, random);
    else
        block.clear();

    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

/** A window's scale, and the format of its pixels: with alpha as on X11,
    or without as in an opaque window on Windows. */
struct WindowKind
{
    float scale = 1.0f;
    juce::Image::PixelFormat format = juce::Image::ARGB;

    friend std::ostream& operator<< (std::ostream& out, const WindowKind& kind)
    {
        return out << kind.scale << (kind.format == juce::Image::RGB ? " RGB" : " ARGB");
    }
};

class EditorFrameSequence : public ::testing::TestWithParam<WindowKind>
{
};

class EditorFrameSequenceInSilence : public ::testing::TestWithParam<float>
{
};
} // namespace

TEST_P (EditorFrameSequence, RepaintingOnlyWhatChangedShowsTheSamePixelsEveryTick)
{
    const auto scale = GetParam().scale;
    const auto format = GetParam().format;
    auto processor = qtest::makeProcessor();
    processor->setPlayConfigDetails (2, 2, 48000.0, 1600);
    processor->prepareToPlay (48000.0, 1600);
    processor->applyFactoryPreset (3); // every band and the limiter reduce gain

    ModelledWindow reference (*processor, scale, QuUI::RepaintMode::everything, format);
    ModelledWindow changed (*processor, scale, QuUI::RepaintMode::changedAreas, format);

    juce::AudioBuffer<float> block (2, 1600);
    juce::Random random (11);
    juce::int64 position = 0;
    juce::int64 referencePixels = 0, changedPixels = 0, edgePixels = 0;
    const int ticks = 60;

    for (int tick = 0; tick < ticks; ++tick)
    {
        SCOPED_TRACE ("tick " + juce::String (tick));

        processTick (*processor, tick, block, position, random);

        // The user's hand and the host along the way.
        for (auto* window : { &reference, &changed })
        {
            auto& spectrum = window->editor.spectrum;
            const auto handleX = juce::roundToInt (SpectrumView::frequencyToX (qtest::getParam (*processor, "x1"), (float) spectrum.getWidth()));

            if (tick == 8)
                spectrum.mouseMove (mouseAt (spectrum, handleX, 120));

            if (tick == 14)
                spectrum.mouseExit (mouseAt (spectrum, 5, 120));
        }

        if (tick == 20)
            qtest::setParam (*processor, "x1", 240.0f);

        if (tick == 40)
            qtest::setParam (*processor, "bands", 0.0f);

        reference.editor.timerCallback();
        changed.editor.timerCallback();
        referencePixels += reference.update();
        changedPixels += changed.update();

        const auto difference = compare (changed.screen, reference.screen, changed.cutEdge, spectrumArea (changed.editor));
        EXPECT_EQ (difference.pixels, 0) << "first at " << difference.first.toString();
        edgePixels += difference.edgePixels;

        if (difference.pixels != 0)
        {
            const auto name = juce::String (scale) + (format == juce::Image::RGB ? "-rgb" : "") + "-tick" + juce::String (tick);
            savePng (reference.screen, name + "-reference.png");
            savePng (changed.screen, name + "-changed.png");

            break;
        }
    }

    std::cout << "scale " << scale << ": " << changedPixels << " of " << referencePixels << " pixels repainted; "
              << edgePixels << " differed by one on a cut edge\n";

    // Not a test of speed, but of the point of it all: less is painted.
    EXPECT_LT (changedPixels, referencePixels);
}

INSTANTIATE_TEST_SUITE_P (Scales, EditorFrameSequence,
                          ::testing::Values (WindowKind{ 1.0f }, WindowKind{ 0.75f }, WindowKind{ 1.5f }, WindowKind{ 2.0f }, WindowKind{ 0.773f },
                                             WindowKind{ 1.0f, juce::Image::RGB }, WindowKind{ 1.5f, juce::Image::RGB }));

TEST_P (EditorFrameSequenceInSilence, TheSpectrumShowsTheSamePixelsThroughALongSilenceAfterProgramme)
{
    // The curves fall for seconds after the programme stops, and the sweep bar
    // crosses the view several times over the settled picture.
    const auto scale = GetParam();
    auto processor = qtest::makeProcessor();
    processor->setPlayConfigDetails (2, 2, 48000.0, 1600);
    processor->prepareToPlay (48000.0, 1600);
    processor->applyFactoryPreset (3);

    ModelledWindow reference (*processor, scale, QuUI::RepaintMode::everything);
    ModelledWindow changed (*processor, scale, QuUI::RepaintMode::changedAreas);

    juce::AudioBuffer<float> block (2, 1600);
    juce::Random random (3);
    juce::int64 position = 0;

    for (int tick = 0; tick < 300; ++tick)
    {
        SCOPED_TRACE ("tick " + juce::String (tick));

        processTick (*processor, tick, block, position, random);
        reference.editor.timerCallback();
        changed.editor.timerCallback();
        reference.update();
        changed.update();

        const auto area = spectrumArea (changed.editor);
        const auto difference = compare (changed.screen.getClippedImage (area), reference.screen.getClippedImage (area));
        ASSERT_EQ (difference.pixels, 0) << "first at " << difference.first.toString();
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, EditorFrameSequenceInSilence, ::testing::Values (1.0f, 0.773f));

TEST (EditorFrameSequenceOfHandles, PulsingHandlesLeaveTheTextsBesideThemAloneAndShowTheSamePixels)
{
    // In silence only the handles pulse and the sweep bar moves. The pulse of
    // a ring or stem line ends a pixel short of the texts beside it (its own
    // frequency, a readout moved below the heads): those are drawn again only
    // when the sweep bar passes. Crossovers at many places put the rings'
    // edges at every fraction of a pixel; every frame must show the pixels of
    // a whole paint.
    const float positions[][2] = { { 120.0f, 2500.0f }, { 133.3f, 1777.7f }, { 241.9f, 5010.0f }, { 87.65f, 3200.4f } };

    for (const auto scale : { 1.0f, 0.773f, 1.5f })
    {
        for (const auto& crossovers : positions)
        {
            SCOPED_TRACE (juce::String (scale) + ": " + juce::String (crossovers[0]) + " and " + juce::String (crossovers[1]) + " Hz");

            auto processor = qtest::makeProcessor();
            processor->setPlayConfigDetails (2, 2, 48000.0, 1600);
            processor->prepareToPlay (48000.0, 1600);
            qtest::setParam (*processor, "x1", crossovers[0]);
            qtest::setParam (*processor, "x2", crossovers[1]);

            ModelledWindow reference (*processor, scale, QuUI::RepaintMode::everything);
            ModelledWindow changed (*processor, scale, QuUI::RepaintMode::changedAreas);
            auto& spectrum = changed.editor.spectrum;
            const auto w = (float) spectrum.getWidth();
            const auto h = (float) spectrum.getHeight();
            const float noReduction[3] = {};
            const auto layout = SpectrumView::layoutLabels (w, h, true, crossovers[0], crossovers[1], noReduction);

            // Whether the sweep bar, where it was or is (60 wide, left of its
            // position), comes near a text.
            auto sweepNearText = [&] (float phase)
            {
                const auto bar = juce::Range<float> (phase * w - 70.0f, phase * w + 10.0f);
                auto near = [&bar] (juce::Rectangle<int> area)
                { return bar.intersects ({ (float) area.getX() - 4.0f, (float) area.getRight() + 4.0f }); };

                for (int i = 0; i < layout.numBands; ++i)
                    if (near (layout.bands[i].area))
                        return true;

                for (int i = 0; i < layout.numHandles; ++i)
                    if (near (layout.handles[i].area))
                        return true;

                return false;
            };

            int quietTicks = 0, drawsOnQuietTicks = 0;

            for (int tick = 0; tick < 100; ++tick)
            {
                SCOPED_TRACE ("tick " + juce::String (tick));
                const auto phaseBefore = spectrum.getPhase();
                const auto drawsBefore = spectrum.getTextDrawCount();

                reference.editor.timerCallback();
                changed.editor.timerCallback();
                reference.update();
                changed.update();

                if (tick > 0 && !sweepNearText (phaseBefore) && !sweepNearText (spectrum.getPhase()))
                {
                    ++quietTicks;
                    drawsOnQuietTicks += spectrum.getTextDrawCount() - drawsBefore;
                }

                const auto area = spectrumArea (changed.editor);
                const auto difference = compare (changed.screen.getClippedImage (area), reference.screen.getClippedImage (area));
                ASSERT_EQ (difference.pixels, 0) << "first at " << difference.first.toString();
            }

            EXPECT_GT (quietTicks, 8);
            EXPECT_EQ (drawsOnQuietTicks, 0);
        }
    }
}
