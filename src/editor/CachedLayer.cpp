#include "editor/CachedLayer.h"

#include "views/DeviceSpace.h"

#include <cmath>

namespace QuUI
{
void CachedLayer::invalidate()
{
    layer = {};
    opaqueLayer = {};
    opaqueArea.clear();
    blendedArea.clear();
    layerScale = 0.0f;
}

void CachedLayer::draw (juce::Graphics& g,
                        int width,
                        int height,
                        const std::function<void (juce::Graphics&)>& paintLayer)
{
    if (width <= 0 || height <= 0)
        return;

    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int deviceWidth = juce::roundToInt (std::ceil ((float) width * scale - 0.001f));
    const int deviceHeight = juce::roundToInt (std::ceil ((float) height * scale - 0.001f));

    if (!(scale > 0.0f) || deviceWidth <= 0 || deviceHeight <= 0 || deviceWidth > 8192 || deviceHeight > 8192)
    {
        paintLayer (g);
        return;
    }

    if (layerScale != scale || logicalWidth != width || logicalHeight != height)
    {
        layer = juce::Image (juce::Image::ARGB, deviceWidth, deviceHeight, true, juce::SoftwareImageType());
        layerScale = scale;
        logicalWidth = width;
        logicalHeight = height;

        {
            juce::Graphics layerGraphics (layer);
            layerGraphics.addTransform (juce::AffineTransform::scale (scale));
            paintLayer (layerGraphics);
        }

        // Each row's longest run of opaque pixels is copied; the rest is blended.
        opaqueArea.clear();

        {
            const juce::Image::BitmapData pixels (layer, juce::Image::BitmapData::readOnly);

            for (int y = 0; y < deviceHeight; ++y)
            {
                int bestLeft = 0, bestRight = 0;

                for (int x = 0; x < deviceWidth;)
                {
                    while (x < deviceWidth && pixels.getPixelColour (x, y).getAlpha() != 0xff)
                        ++x;

                    const int left = x;

                    while (x < deviceWidth && pixels.getPixelColour (x, y).getAlpha() == 0xff)
                        ++x;

                    if (x - left > bestRight - bestLeft)
                    {
                        bestLeft = left;
                        bestRight = x;
                    }
                }

                if (bestRight > bestLeft)
                    opaqueArea.addWithoutMerging ({ bestLeft, y, bestRight - bestLeft, 1 });
            }
        }

        opaqueArea.consolidate();
        blendedArea = juce::RectangleList<int> (juce::Rectangle<int> (0, 0, deviceWidth, deviceHeight));
        blendedArea.subtract (opaqueArea);
        opaqueLayer = opaqueArea.isEmpty() ? juce::Image() : layer.convertedToFormat (juce::Image::RGB);

        // A layer with nothing translucent is kept once.
        if (blendedArea.isEmpty())
            layer = {};
    }

    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);

    if (scale != 1.0f)
        g.addTransform (juce::AffineTransform::scale (1.0f / scale));

    // The framework blits an image by making an outline of all of it and
    // clipping that to the area being painted, at a cost that follows the
    // image's size however little of it is repainted. So only the part under
    // that area is blitted, where it lands on exactly the device pixels it
    // has in the whole image: when the scale and its inverse multiply to
    // exactly 1 (at 1, 0.75 and 1.5, for instance), so that nothing is
    // rounded differently.
    const juce::Rectangle<int> whole (0, 0, deviceWidth, deviceHeight);
    const auto needed = scale * (1.0f / scale) == 1.0f ? g.getClipBounds().getIntersection (whole) : whole;

    if (needed.isEmpty())
        return;

    // The framework clips an image's outline to the area painted by
    // subtracting the rest of the image's bounds from it rectangle by
    // rectangle, at a cost of every such rectangle's rows: for a few small
    // areas far apart (the views around a parent that repaint a little each)
    // that is far more than the copying. So a large part is copied in tiles,
    // each only where the area painted reaches it.
    auto blit = [&g, &needed, &whole] (const juce::Image& image)
    {
        constexpr int tile = 64;

        if (needed.getWidth() <= 2 * tile && needed.getHeight() <= 2 * tile)
        {
            if (needed == whole)
                g.drawImageAt (image, 0, 0);
            else
                g.drawImageAt (image.getClippedImage (needed), needed.getX(), needed.getY());

            return;
        }

        for (int y = needed.getY(); y < needed.getBottom(); y += tile)
        {
            for (int x = needed.getX(); x < needed.getRight(); x += tile)
            {
                const auto part = juce::Rectangle<int> (x, y, tile, tile).getIntersection (needed);

                if (g.clipRegionIntersects (part))
                    g.drawImageAt (image.getClippedImage (part), part.getX(), part.getY());
            }
        }
    };

    // Where nothing translucent is under the area, the opaque copy alone does.
    auto blends = false;

    for (const auto& part : blendedArea)
        blends = blends || (part.intersects (needed) && g.clipRegionIntersects (part));

    // The opaque part is copied straight into the window's pixels where the
    // context allows it.
    if (!opaqueArea.isEmpty() && !copyOpaqueImage (g, opaqueLayer, opaqueArea))
    {
        juce::Graphics::ScopedSaveState opaqueState (g);

        if (!blends || g.reduceClipRegion (opaqueArea))
            blit (opaqueLayer);
    }

    if (blends && g.reduceClipRegion (blendedArea))
        blit (layer);
}
} // namespace QuUI
