#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace QuUI
{
/** A layer of a component's painting that depends on nothing but the size and the
    device scale, such as a panel's background. It is painted once into an image at
    device resolution and then copied pixel for pixel.

    Copying a pixel costs a fraction of blending one, so the rows of the layer that
    are fully opaque are kept a second time without alpha and copied; only the
    translucent rest, such as rounded corners, is blended. The result equals the
    layer drawn directly, with the usual rounding of premultiplied colours. */
class CachedLayer
{
public:
    /** Draws the layer at (0, 0) of g's coordinates, for a component of the given
        logical size; paintLayer paints it in those coordinates when the image must
        be made again. */
    void draw (juce::Graphics& g, int width, int height, const std::function<void (juce::Graphics&)>& paintLayer);

    /** Forgets the image, so the next draw paints the layer again. */
    void invalidate();

private:
    juce::Image layer, opaqueLayer; // layer only while blendedArea is not empty
    juce::RectangleList<int> opaqueArea, blendedArea;
    float layerScale = 0.0f; // 0 while nothing is kept
    int logicalWidth = 0, logicalHeight = 0;
};
} // namespace QuUI
