// The kept image behind the views' unchanging layers: the same pixels as
// painting directly, at several device scales and over transparent and opaque
// backgrounds; painted again only when the size or scale changes or when asked;
// and the views painting through it show what a fresh view of the same size shows.

#include "ViewTestUtils.h"
#include "core/QuelaraProcessor.h"
#include "editor/CachedLayer.h"
#include "views/MeterPanel.h"
#include "views/SpectrumView.h"

namespace
{
/** A layer with everything a panel has: a rounded opaque body, whose corners are
    translucent, a gradient, a translucent stroke and text. */
void paintPanelLike (juce::Graphics& g, float w, float h)
{
    g.setColour (juce::Colour (0xff140c22));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    // The tint is strongest at the bottom edge and gone a quarter of the way down: for h = 120 it
    // fades from y = 120 up to y = 30, so the body above that keeps its plain colour.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x29a16bff), 0.0f, h, juce::Colour (0x00000000), 0.0f, h * 0.25f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);
    g.setColour (juce::Colour (0x73ff3fb4));
    // Insetting by half a pixel keeps the 1-pixel stroke wholly inside the w x h area, so at scale
    // 1 its straight sides fill whole pixels and nothing is cut off at the layer's edge.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 8.0f, 1.0f);
    g.setColour (juce::Colour (0xffe9e4ff));
    g.setFont (juce::FontOptions (12.0f, juce::Font::bold));
    g.drawText ("LOUDNESS", 12, 4, 200, 18, juce::Justification::centredLeft, true);
}

// The result of comparing two pictures: how many pixels differ at all, and the largest single
// distance among them. A test can demand exact equality through the count or allow rounding
// through the worst value.
struct Difference
{
    int pixels = 0, worst = 0;
};

// Walks the bounds of the first image only, so both images must have the same size for the result
// to cover the whole picture.
Difference compare (const juce::Image& a, const juce::Image& b)
{
    Difference d;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const int dist = vtest::distance (a.getPixelAt (x, y), b.getPixelAt (x, y));
            d.pixels += dist > 0 ? 1 : 0;
            d.worst = std::max (d.worst, dist);
        }

    return d;
}
} // namespace

TEST (CachedLayer, GivesThePixelsOfPaintingDirectlyAtEveryScale)
{
    struct Case
    {
        float scale;
        bool opaqueBackground;
        int maxDifference; // what premultiplied rounding may leave on translucent pixels
    };

    // On a clear background the kept image must match exactly; on an opaque one a distance of 1 is
    // allowed, since blending the kept translucent pixels rounds once more than painting them
    // directly.
    const Case cases[] = { { 1.0f, false, 0 }, { 1.0f, true, 1 }, { 2.0f, false, 0 }, { 2.0f, true, 1 }, { 1.5f, false, 0 }, { 1.5f, true, 1 }, { 0.75f, true, 1 } };
    const int w = 252, h = 120;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("scale ") + juce::String (c.scale) + (c.opaqueBackground ? " on opaque" : " on clear"));
        // Rounding up keeps a partly covered last row or column in the picture. These sizes come
        // out whole at each scale used, for example 189 x 90 at 0.75 and 378 x 180 at 1.5.
        const int deviceW = (int) std::ceil ((float) w * c.scale), deviceH = (int) std::ceil ((float) h * c.scale);
        QuUI::CachedLayer layer;
        int paints = 0;

        // Both ways of painting go through this one function with the same background and
        // transform, so a difference in the pictures can only come from the layer.
        auto paintWith = [&] (const std::function<void (juce::Graphics&)>& paint)
        {
            return vtest::renderWith (deviceW, deviceH, [&] (juce::Graphics& g)
                                      {
                                          if (c.opaqueBackground)
                                              g.fillAll (juce::Colour (0xff3a2f55));

                                          g.addTransform (juce::AffineTransform::scale (c.scale));
                                          paint (g); });
        };

        const auto direct = paintWith ([&] (juce::Graphics& g)
                                       { paintPanelLike (g, (float) w, (float) h); });
        // Counts the painter's calls as well as drawing, which shows whether a draw came from the
        // kept image.
        auto kept = [&] (juce::Graphics& g)
        {
            layer.draw (g, w, h, [&] (juce::Graphics& lg)
                        {
                            ++paints;
                            paintPanelLike (lg, (float) w, (float) h); });
        };
        // The first draw has to fill the layer and the second has to reuse it. Both pictures are
        // checked, since a fault in keeping the image could show in just one of them.
        const auto first = paintWith (kept);
        const auto second = paintWith (kept);

        EXPECT_EQ (paints, 1);

        for (const auto* image : { &first, &second })
        {
            const auto d = compare (*image, direct);
            EXPECT_LE (d.worst, c.maxDifference) << d.pixels << " pixels differ";
        }

        // The opaque body is copied exactly; only its rounded corners may differ.
        const auto body = compare (first.getClippedImage ({ 0, deviceH / 3, deviceW, deviceH / 3 }),
                                   direct.getClippedImage ({ 0, deviceH / 3, deviceW, deviceH / 3 }));
        // The strip is the middle third, rows 40 to 79 of 120 at scale 1, well clear of the
        // 8-pixel corner radius. No rounding allowance applies here, even on the opaque
        // background.
        EXPECT_EQ (body.pixels, 0);
    }
}

TEST (CachedLayer, PaintsAgainOnlyForANewSizeOrScaleOrWhenInvalidated)
{
    QuUI::CachedLayer layer;
    int paints = 0;
    // The painter captures this by reference, so changing it later changes what a new paint would
    // show without the layer knowing.
    juce::Colour fill (0xff27f3ff);

    // Draws the one shared layer at a logical size and a device scale. The calls below depend on
    // their order, because each one starts from the image the previous call left behind.
    auto drawAt = [&] (int w, int h, float scale)
    {
        return vtest::renderWith ((int) std::ceil ((float) w * scale), (int) std::ceil ((float) h * scale), [&] (juce::Graphics& g)
                                  {
                                      g.addTransform (juce::AffineTransform::scale (scale));
                                      layer.draw (g, w, h, [&] (juce::Graphics& lg)
                                                  {
                                                      ++paints;
                                                      lg.setColour (fill);
                                                      lg.fillRect (0, 0, w, h); }); });
    };

    drawAt (40, 30, 1.0f);
    drawAt (40, 30, 1.0f);
    EXPECT_EQ (paints, 1);

    const auto wider = drawAt (60, 30, 1.0f);
    EXPECT_EQ (paints, 2);
    // Column 55 lies beyond the old width of 40, so it would not have the fill if the former image
    // were reused.
    EXPECT_EQ (wider.getPixelAt (55, 10), fill) << "the whole new width is painted";

    // The logical size stays 60 x 30 and only the scale changes, which still needs a new image
    // because the device size is now 120 x 60.
    drawAt (60, 30, 2.0f);
    EXPECT_EQ (paints, 3);

    // Something the layer shows has changed: the owner says so, and the next draw shows it.
    fill = juce::Colour (0xffff3fb4);
    EXPECT_EQ (drawAt (60, 30, 2.0f).getPixelAt (10, 10), juce::Colour (0xff27f3ff)) << "kept until invalidated";
    layer.invalidate();
    // This draw is the fourth paint: one each for the first size, the wider size and the doubled
    // scale, and one after invalidating.
    EXPECT_EQ (drawAt (60, 30, 2.0f).getPixelAt (10, 10), fill);
    EXPECT_EQ (paints, 4);

    // Nothing to draw for an empty size, and no call of the painter.
    drawAt (0, 30, 1.0f);
    EXPECT_EQ (paints, 4);
}

TEST (CachedLayer, ViewsResizedShowWhatAFreshViewOfThatSizeShows)
{
    QuelaraProcessor processor;

    struct Size
    {
        int w, h;
    };

    // One size is smaller than the 890 x 290 drawn first and the other is larger, so an image kept
    // from the first size would be wrong in both directions.
    for (const auto size : { Size{ 600, 200 }, Size{ 1335, 435 } })
    {
        SCOPED_TRACE (juce::String (size.w) + "x" + juce::String (size.h));

        SpectrumView resized (processor), fresh (processor);
        // This picture is thrown away. It only makes the view keep its layers at another size
        // before it is drawn at the size under test.
        vtest::render (resized, 890, 290);
        const auto a = vtest::render (resized, size.w, size.h);
        const auto b = vtest::render (fresh, size.w, size.h);
        EXPECT_EQ (compare (a, b).pixels, 0);

        MeterPanel resizedMeters (processor), freshMeters (processor);
        vtest::render (resizedMeters, 252, 290);
        const auto c = vtest::render (resizedMeters, size.w / 3, size.h);
        const auto d = vtest::render (freshMeters, size.w / 3, size.h);
        EXPECT_EQ (compare (c, d).pixels, 0);
    }
}

TEST (CachedLayer, APartRepaintedGivesThePixelsOfTheWholeLayerThere)
{
    // A layer with translucent corners, drawn at a component position as a
    // scaled window places it, once whole and once into scattered areas.
    struct Case
    {
        float scale;
        juce::Point<int> origin;
    };

    // At 0.75 the origins fall between device pixels: 914 becomes 685.5 and 70 becomes 52.5. The
    // other scales place the layer on whole pixels.
    const Case cases[] = { { 1.0f, { 914, 70 } }, { 0.75f, { 914, 70 } }, { 0.75f, { 14, 70 } }, { 1.5f, { 914, 70 } }, { 2.0f, { 3, 5 } } };
    const int w = 252, h = 120;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("scale ") + juce::String (c.scale) + " at " + c.origin.toString());
        // Two spare device pixels leave some background to the right of and below the layer, so
        // its far edges are part of the picture.
        const int deviceW = (int) std::ceil ((float) (c.origin.x + w) * c.scale) + 2;
        const int deviceH = (int) std::ceil ((float) (c.origin.y + h) * c.scale) + 2;
        QuUI::CachedLayer layer;

        auto drawInto = [&] (juce::Image& image, const juce::RectangleList<int>& area)
        {
            juce::Graphics g (image);

            // The clip is set before the transform, so the areas are in device pixels. An empty
            // list stands for no clip and draws the whole picture.
            if (!area.isEmpty())
                g.reduceClipRegion (area);

            g.fillAll (juce::Colour (0xff3a2f55));
            g.addTransform (juce::AffineTransform::scale (c.scale));
            // Set after the scale, so the origin is in logical units and is scaled along with the
            // layer.
            g.setOrigin (c.origin);
            layer.draw (g, w, h, [&] (juce::Graphics& lg)
                        { paintPanelLike (lg, (float) w, (float) h); });
        };

        juce::Image whole (juce::Image::ARGB, deviceW, deviceH, true, juce::SoftwareImageType());
        drawInto (whole, {});

        // Areas over the body, over a rounded corner and across the edge, alone and together.
        const auto at = [&] (float x, float y)
        { return juce::Point<int> ((int) ((float) (c.origin.x) * c.scale + x * c.scale), (int) ((float) (c.origin.y) * c.scale + y * c.scale)); };
        const juce::Rectangle<int> body (at (40, 30), at (90, 80)), corner (at (-3, -3), at (10, 10)), edge (at (200, 100), at (260, 130));
        int differing = 0, painted = 0;

        // The last entry clips to two separate rectangles at once, which a single bounding
        // rectangle would not reproduce.
        for (const auto& areaRects : { std::vector<juce::Rectangle<int>>{ body }, { corner }, { edge }, { body, edge } })
        {
            juce::RectangleList<int> area;

            for (const auto& r : areaRects)
                area.add (r);

            juce::Image parts (juce::Image::ARGB, deviceW, deviceH, true, juce::SoftwareImageType());
            drawInto (parts, area);

            // Only pixels inside the areas are compared. Outside the clip not even the background
            // is filled, so the two pictures differ there by design.
            for (const auto& r : area)
                for (int y = r.getY(); y < r.getBottom(); ++y)
                    for (int x = r.getX(); x < r.getRight(); ++x)
                    {
                        ++painted;
                        differing += whole.getPixelAt (x, y) != parts.getPixelAt (x, y) ? 1 : 0;
                    }
        }

        // Guards against passing without having compared a single pixel.
        EXPECT_GT (painted, 0);
        EXPECT_EQ (differing, 0);
    }
}
