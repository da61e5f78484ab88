// The spectrum's kept picture and what it is made of: a component's chain of
// transforms to its window's device pixels paints what the window's own paint
// does; a shape filled as a coverage layer through a scattered region writes
// exactly the renderer's pixels there and nothing elsewhere; and a picture
// composed again only where it changed, text included, is pixel for pixel the
// picture composed whole.

#include "ViewTestUtils.h"
#include "core/JuceCompat.h"
#include "views/KeptPicture.h"

#include <cmath>

namespace
{
/** A background with structure in every channel, so that blends show. */
juce::Image background (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) (x * 7), (juce::uint8) (y * 5), (juce::uint8) ((x ^ y) * 3), (juce::uint8) 255));

    return image;
}

/** A spectrum-like line: a polyline every two pixels that wiggles. */
juce::Path wiggle (float w, float h)
{
    juce::Path path;
    path.startNewSubPath (0.0f, h * 0.5f);

    for (int x = 2; (float) x <= w; x += 2)
        path.lineTo ((float) x, h * (0.5f + 0.35f * std::sin ((float) x * 0.13f) * std::cos ((float) x * 0.031f)));

    return path;
}

struct Mismatch
{
    int inside = 0, outside = 0;
    juce::Point<int> first;
};

/** a against b inside region; outside it, b against untouched. */
Mismatch compareWithin (const juce::Image& a, const juce::Image& b, const juce::Image& untouched, const juce::RectangleList<int>& region)
{
    Mismatch m;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto in = region.containsPoint ({ x, y });
            const auto expected = in ? a.getPixelAt (x, y) : untouched.getPixelAt (x, y);

            if (b.getPixelAt (x, y) != expected)
            {
                if ((in ? m.inside++ : m.outside++) == 0 && m.inside + m.outside == 1)
                    m.first = { x, y };
            }
        }

    return m;
}

/** Rectangles scattered over the image, some touching, some cutting through shapes. */
juce::RectangleList<int> scatteredRegion (int w, int h)
{
    juce::RectangleList<int> region;

    for (int i = 0; i < 9; ++i)
        region.add ({ 7 + i * (w / 10), (i % 3) * h / 4, w / 14 + i, h / 2 + (i % 2) * h / 4 });

    region.add ({ w / 3, h / 3, w / 3, 1 });
    region.add ({ 0, h - 3, w, 3 });
    return region;
}

juce::RenderingHelpers::TranslationOrTransform deviceTransform (float scale, juce::Point<int> origin)
{
    juce::RenderingHelpers::TranslationOrTransform t;
    t.addTransform (juce::AffineTransform::scale (scale));
    t.setOrigin (origin);
    return t;
}

/** What a context with that transform, clipped to the rounded panel, draws. */
void applyTransform (juce::Graphics& g, float scale, juce::Point<int> origin)
{
    g.addTransform (juce::AffineTransform::scale (scale));
    g.setOrigin (origin);
}
} // namespace

TEST (CoverageLayer, FillsThroughARegionWhatTheRendererFillsThereAndNothingElse)
{
    const float w = 300.0f, h = 120.0f;
    const juce::Point<int> origin (14, 9);

    enum class Shape
    {
        curvedStroke,
        closedArea,
        fractionalRect,
        ring
    };

    struct Case
    {
        const char* name;
        Shape shape;
        bool gradient;
        float scale;
    };

    const Case cases[] = {
        { "stroke, colour, 1", Shape::curvedStroke, false, 1.0f },
        { "stroke, gradient, 0.773", Shape::curvedStroke, true, 0.773f },
        { "area, vertical gradient, 1.5", Shape::closedArea, true, 1.5f },
        { "area, colour, 1", Shape::closedArea, false, 1.0f },
        { "fractional rectangle, gradient, 1", Shape::fractionalRect, true, 1.0f },
        { "fractional rectangle, colour, 0.773", Shape::fractionalRect, false, 0.773f },
        { "even-odd ring, colour, 2", Shape::ring, false, 2.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const int iw = (int) std::ceil ((w + (float) origin.x) * c.scale) + 2, ih = (int) std::ceil ((h + (float) origin.y) * c.scale) + 2;
        const auto t = deviceTransform (c.scale, origin);
        const auto viewBounds = juce::Rectangle<float> (w, h).transformedBy (t.getTransform()).getSmallestIntegerContainer();

        juce::Path rounded;
        rounded.addRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

        juce::Path shape;
        auto colour = juce::Colour (0x8c27f3ff);
        juce::ColourGradient gradient (juce::Colour (0xff9dff3a), 0.0f, 0.0f, juce::Colour (0x40ff3fb4), w, 0.0f, false);

        switch (c.shape)
        {
            case Shape::curvedStroke:
                juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt).createStrokedPath (shape, wiggle (w, h), {}, c.scale);
                break;
            case Shape::closedArea:
                shape = wiggle (w, h);
                shape.lineTo (w, h);
                shape.lineTo (0.0f, h);
                shape.closeSubPath();
                gradient = juce::ColourGradient (juce::Colour (0x3827f3ff), 0.0f, 0.3f * h, juce::Colour (0x0aff3fb4), 0.0f, h, false);
                break;
            case Shape::fractionalRect:
                break;
            case Shape::ring:
                shape.addEllipse (40.3f, 20.0f, 17.0f, 17.0f);
                shape.addEllipse (42.3f, 22.0f, 13.0f, 13.0f);
                shape.setUsingNonZeroWinding (false);
                colour = juce::Colour (0xff27f3ff);
                break;
        }

        const juce::Rectangle<float> rect (20.37f, 10.6f, 200.2f, 77.45f);

        // The renderer's own fill.
        auto expected = background (iw, ih);
        {
            juce::Graphics g (expected);
            g.reduceClipRegion (viewBounds);
            applyTransform (g, c.scale, origin);
            g.reduceClipRegion (rounded);

            if (c.gradient)
                g.setGradientFill (gradient);
            else
                g.setColour (colour);

            if (c.shape == Shape::fractionalRect)
                g.fillRect (rect);
            else
                g.fillPath (shape);
        }

        // The layer, through a scattered region.
        const auto clip = QuUI::CoverageBuilder{ t, viewBounds, nullptr }.clipTo (rounded);
        const QuUI::CoverageBuilder inside{ t, viewBounds, clip.get() };
        QuUI::CoverageLayer layer;
        layer.setCoverage (c.shape == Shape::fractionalRect ? inside.fillRect (rect) : inside.fill (shape));

        if (c.gradient)
            layer.setGradient (gradient, t);
        else
            layer.setColour (colour);

        const auto untouched = background (iw, ih);
        auto filled = background (iw, ih);
        auto region = scatteredRegion (iw, ih);
        QuUI::RowSpans spans;
        spans.set (region);
        layer.fill (juce::Image::BitmapData (filled, juce::Image::BitmapData::readWrite), spans);

        const auto mismatch = compareWithin (expected, filled, untouched, region);
        EXPECT_EQ (mismatch.inside, 0) << "first at " << mismatch.first.toString();
        EXPECT_EQ (mismatch.outside, 0);

        // Something was drawn in the region at all.
        EXPECT_GT (compareWithin (untouched, filled, untouched, region).inside, 50);
    }
}

TEST (CoverageLayer, TheFilledCopyGivesTheSamePixelsAsFillingAgain)
{
    // A translucent stroke first touches some pixels; then an area whose
    // wholly covered pixels come from a copy of the background kept filled.
    const int w = 240, h = 100;
    const auto t = deviceTransform (1.0f, { 3, 4 });
    const juce::Rectangle<int> bounds (0, 0, w, h);

    juce::Path stroke;
    juce::PathStrokeType (1.0f).createStrokedPath (stroke, wiggle (200.0f, 80.0f), {}, 1.0f);
    juce::Path area = wiggle (200.0f, 80.0f);
    area.lineTo (200.0f, 90.0f);
    area.lineTo (0.0f, 90.0f);
    area.closeSubPath();

    const QuUI::CoverageBuilder shapes{ t, bounds, nullptr };
    QuUI::CoverageLayer first, second;
    first.setCoverage (shapes.fill (stroke));
    first.setColour (juce::Colour (0x2ee9e4ff));
    second.setCoverage (shapes.fill (area));
    second.setGradient (juce::ColourGradient (juce::Colour (0x3827f3ff), 0.0f, 24.0f, juce::Colour (0x0aff3fb4), 0.0f, 80.0f, false), t);

    QuUI::RowSpans whole;
    whole.set (juce::RectangleList<int> (bounds));

    const auto under = background (w, h);
    auto filledUnder = background (w, h);
    second.fillWhole (juce::Image::BitmapData (filledUnder, juce::Image::BitmapData::readWrite), whole);

    auto plain = background (w, h), quick = background (w, h);

    for (auto* image : { &plain, &quick })
        first.fill (juce::Image::BitmapData (*image, juce::Image::BitmapData::readWrite), whole);

    second.fill (juce::Image::BitmapData (plain, juce::Image::BitmapData::readWrite), whole);
    second.fill (juce::Image::BitmapData (quick, juce::Image::BitmapData::readWrite), whole, juce::Image::BitmapData (under, juce::Image::BitmapData::readOnly), juce::Image::BitmapData (filledUnder, juce::Image::BitmapData::readOnly));

    const auto mismatch = compareWithin (plain, quick, under, juce::RectangleList<int> (bounds));
    EXPECT_EQ (mismatch.inside, 0) << "first at " << mismatch.first.toString();
}

namespace
{
/** Shapes, a gradient and text that overhang each other, like a view's picture. */
struct PictureScene
{
    float w = 320.0f, h = 140.0f;
    float x = 0.0f;                // where the moving parts are
    QuUI::CoverageLayer bar, line; // the bar lies between the ground and the rest
    juce::String text = "MID  -3.5 dB";

    void paintGround (juce::Graphics& g) const
    {
        g.setColour (juce::Colour (0xff06030c));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
        g.setColour (juce::Colour (0x2127f3ff));

        for (int i = 1; i < 8; ++i)
            g.fillRect ((float) (i * 40), 0.0f, 1.0f, h);
    }

    void makeLayers (const QuUI::DeviceChain& chain, const QuUI::CoverageTable& clip)
    {
        const QuUI::CoverageBuilder inside{ chain.getTransform(), chain.getClipBounds(), &clip };
        bar.setCoverage (inside.fillRect (juce::Rectangle<float> (x + 10.3f, 0.0f, 60.0f, h)));
        bar.setGradient (juce::ColourGradient (juce::Colour (0x00000000), x + 10.3f, 0.0f, juce::Colour (0x4f27f3ff), x + 70.3f, 0.0f, false), chain.getTransform());

        juce::Path stem;
        stem.startNewSubPath (x + 40.5f, 20.0f);
        stem.lineTo (x + 90.0f, h);
        line.setCoverage (inside.stroke (stem, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)));
        line.setColour (juce::Colour (0xc0ff3fb4));
    }

    /** Makes the layers for the scene as it is and composes picture in areas
        (the ground first, when makeBase), with or without the text step. */
    void compose (QuUI::KeptPicture& picture, const QuUI::DeviceChain& chain, const QuUI::CoverageTable& clip, const juce::RectangleList<int>& areas, bool makeBase, bool withText = true)
    {
        makeLayers (chain, clip);

        if (makeBase)
            picture.makeBase ([this] (juce::Graphics& g)
                              { paintGround (g); },
                              {},
                              nullptr);

        auto all = steps();

        if (!withText)
            all.erase (all.begin());

        picture.compose (areas, { &bar }, {}, all);
    }

    /** The panel's rounded outline, as the clip of every shape inside it. */
    static std::shared_ptr<QuUI::CoverageTable> panelClip (const QuUI::DeviceChain& chain)
    {
        juce::Path rounded;
        rounded.addRoundedRectangle (0.0f, 0.0f, 320.0f, 140.0f, 8.0f);
        return QuUI::CoverageBuilder{ chain.getTransform(), chain.getClipBounds(), nullptr }.clipTo (rounded);
    }

    std::vector<QuUI::KeptPicture::Step> steps() const
    {
        return { { nullptr,
                   false,
                   nullptr,
                   [this] (juce::Graphics& g)
                   {
                       juce::Path rounded;
                       rounded.addRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
                       g.reduceClipRegion (rounded);
                       g.setColour (juce::Colour (0xd9e9e4ff));
                       g.setFont (juce::FontOptions (13.0f, juce::Font::bold));
                       g.drawText (text, juce::Rectangle<float> (x + 30.5f, 30.0f, 160.0f, 16.0f), juce::Justification::left, true);
                   },
                   juce::Rectangle<int> (0, 0, 4000, 4000) },
                 { &line, false, nullptr, {}, {} } };
    }
};

/** A view inside a parent scaled as the editor scales its canvas. */
template <typename View = juce::Component>
struct Window
{
    juce::Component top, canvas;
    View view;

    explicit Window (float scale)
    {
        top.setSize (420, 220);
        top.addAndMakeVisible (canvas);
        canvas.setBounds (0, 0, 420, 220);
        canvas.setTransform (juce::AffineTransform::scale (scale));
        canvas.addAndMakeVisible (view);
        view.setBounds (14, 37, 320, 140);
    }
};
} // namespace

TEST (KeptPicture, ComposedAgainWhereItChangedEqualsComposedWhole)
{
    for (const auto scale : { 1.0f, 0.773f, 1.5f })
    {
        SCOPED_TRACE (scale);

        Window<> window (scale);
        const auto chain = QuUI::DeviceChain::of (window.view);
        ASSERT_TRUE (chain.isValid());

        const auto clip = PictureScene::panelClip (chain);
        const auto whole = juce::RectangleList<int> (chain.getClipBounds());

        auto compose = [&] (QuUI::KeptPicture& picture, PictureScene& scene, const juce::RectangleList<int>& areas, bool makeBase)
        { scene.compose (picture, chain, *clip, areas, makeBase); };

        // Kept: first at 0, then moved to 37 and composed only where the
        // moving parts were and are (the pixels the framework would redraw).
        QuUI::KeptPicture kept;
        ASSERT_TRUE (kept.prepare (chain));
        PictureScene keptScene;
        compose (kept, keptScene, whole, true);

        keptScene.x = 37.0f;
        keptScene.text = "MID  -12.0 dB";
        juce::RectangleList<int> changed;

        // In slices that cut through the text and the shapes, as the strips
        // along a moving curve do.
        for (const auto from : { 0.0f, 37.0f })
        {
            const auto area = chain.toDevice (juce::Rectangle<float> (from + 5.0f, 0.0f, 200.0f, 140.0f));

            for (int left = area.getX(); left < area.getRight(); left += 13)
                changed.add (area.withLeft (left).withWidth (std::min (13, area.getRight() - left)));
        }

        compose (kept, keptScene, changed, false);

        // Fresh: composed whole at 37.
        QuUI::KeptPicture fresh;
        ASSERT_TRUE (fresh.prepare (chain));
        PictureScene freshScene;
        freshScene.x = 37.0f;
        freshScene.text = keptScene.text;
        compose (fresh, freshScene, whole, true);

        const auto& a = kept.getPicture();
        const auto& b = fresh.getPicture();
        int differing = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}

TEST (KeptPicture, TheChainPaintsWhatTheWindowPaintsAndTheBlitPutsItBack)
{
    // A view that paints shapes with fractional edges through the chain of a
    // scaled parent: drawn into a kept image through the chain and copied back
    // into a paint of the whole window, it shows what the window shows when the
    // view paints itself.
    struct Painted : public juce::Component
    {
        bool fromPicture = false;
        QuUI::KeptPicture picture;
        std::vector<juce::Rectangle<int>> noAreas;

        void paintShapes (juce::Graphics& g)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff9dff3a), 0.0f, 0.0f, juce::Colour (0xffff3fb4), (float) getWidth(), 0.0f, false));
            g.fillRoundedRectangle (getLocalBounds().toFloat().reduced (0.3f), 8.0f);
            g.setColour (juce::Colour (0xc00a0612));
            g.strokePath (wiggle ((float) getWidth(), (float) getHeight()), juce::PathStrokeType (2.5f));
        }

        void paint (juce::Graphics& g) override
        {
            if (fromPicture)
                EXPECT_TRUE (picture.blit (g, noAreas));
            else
                paintShapes (g);
        }
    };

    for (const auto scale : { 1.0f, 0.773f, 1.5f, 2.0f })
    {
        SCOPED_TRACE (scale);

        Window<Painted> window (scale);
        auto& top = window.top;
        auto& view = window.view;

        const auto iw = (int) std::ceil (420.0f * scale), ih = (int) std::ceil (220.0f * scale);
        auto direct = vtest::renderWith (iw, ih, [&] (juce::Graphics& g)
                                         { top.paintEntireComponent (g, true); });

        const auto chain = QuUI::DeviceChain::of (view);
        ASSERT_TRUE (view.picture.prepare (chain));
        view.picture.makeBase ([&view] (juce::Graphics& g)
                               { view.paintShapes (g); },
                               {},
                               nullptr);
        view.picture.compose (juce::RectangleList<int> (chain.getClipBounds()), {}, {}, {});
        view.picture.setComplete();
        view.fromPicture = true;

        auto copied = vtest::renderWith (iw, ih, [&] (juce::Graphics& g)
                                         { top.paintEntireComponent (g, true); });

        int differing = 0;

        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x)
                differing += direct.getPixelAt (x, y) != copied.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}

TEST (KeptPicture, TheInkOfADrawingHoldsEveryPixelItChangesInThePicture)
{
    // The text step's ink, found on its own, against the pixels that differ
    // between the picture composed whole with and without it: at scales and
    // positions that put the glyphs' edges at every kind of fraction.
    for (const auto scale : { 1.0f, 0.773f, 1.5f })
    {
        for (const auto x : { 0.0f, 0.3f, 17.77f })
        {
            SCOPED_TRACE (juce::String (scale) + " at " + juce::String (x));

            Window<> window (scale);
            const auto chain = QuUI::DeviceChain::of (window.view);
            ASSERT_TRUE (chain.isValid());

            const auto clip = PictureScene::panelClip (chain);

            auto composed = [&] (bool withText)
            {
                QuUI::KeptPicture picture;
                picture.prepare (chain);
                PictureScene scene;
                scene.x = x;
                scene.compose (picture, chain, *clip, juce::RectangleList<int> (chain.getClipBounds()), true, withText);
                return picture.getPicture().createCopy();
            };

            const auto without = composed (false);
            const auto with = composed (true);
            juce::Rectangle<int> changed;

            for (int py = 0; py < with.getHeight(); ++py)
                for (int px = 0; px < with.getWidth(); ++px)
                    if (with.getPixelAt (px, py) != without.getPixelAt (px, py))
                        changed = changed.isEmpty() ? juce::Rectangle<int> (px, py, 1, 1) : changed.getUnion ({ px, py, 1, 1 });

            ASSERT_FALSE (changed.isEmpty());

            QuUI::KeptPicture picture;
            ASSERT_TRUE (picture.prepare (chain));
            PictureScene scene;
            scene.x = x;
            const auto ink = picture.inkOf (chain.getClipBounds(), scene.steps().front().draw);

            EXPECT_TRUE (ink.contains (changed)) << ink.toString() << " for " << changed.toString();
            EXPECT_TRUE (changed.expanded (1).contains (ink)) << ink.toString() << " for " << changed.toString();
        }
    }
}
