#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace QuUI
{
/** Where a component's painting lands in the pixels of its window.

    The framework paints a window from its top-level component down: each
    child adds its transform (if it has one), clips to its bounds and moves
    the origin to its position. The chain records those steps for one
    component. A juce::Graphics on an image of the top-level component's
    device pixels that goes through the same steps computes exactly what a
    paint of the component into the window computes (the same floating-point
    transform, the same clip rectangles, so the same coverage and rounding),
    which lets a view draw parts of its picture into kept images and copy
    them to the window pixel for pixel. */
class DeviceChain
{
public:
    /** The chain of the component as it sits now; invalid when a step rotates
        or mirrors (the framework then clips with paths rather than rectangles). */
    static DeviceChain of (const juce::Component& component);

    bool isValid() const noexcept { return valid; }

    /** The number of components below the top-level one, the component itself
        included (0 for a top-level component). */
    int getNumSteps() const noexcept { return (int) steps.size(); }

    /** Takes g, a context on an image of device pixels (no transform yet),
        through the top-level component's transform and the first count steps:
        all of them for the component itself, one less for its parent. */
    void apply (juce::Graphics& g, int count) const;
    void apply (juce::Graphics& g) const { apply (g, getNumSteps()); }

    /** Takes g through one step (index 0 is the top-level component's child). */
    void applyStep (juce::Graphics& g, int index) const;

    /** The component's transform from its own coordinates to device pixels. */
    const juce::RenderingHelpers::TranslationOrTransform& getTransform() const noexcept { return transform; }

    /** The device pixels the component's paint is clipped to. */
    juce::Rectangle<int> getClipBounds() const noexcept { return clipBounds; }

    /** The device pixels a rectangle of the component's coordinates touches. */
    juce::Rectangle<int> toDevice (juce::Rectangle<float> area) const;
    juce::Rectangle<int> toDevice (juce::Rectangle<int> area) const { return toDevice (area.toFloat()); }

    bool operator== (const DeviceChain& other) const noexcept;
    bool operator!= (const DeviceChain& other) const noexcept { return !operator== (other); }

private:
    struct Step
    {
        bool transformed = false;
        juce::AffineTransform transform;
        juce::Rectangle<int> bounds; // in the parent's coordinates
        juce::Point<int> position;

        bool operator== (const Step& other) const noexcept;
    };

    bool valid = false;
    float peerScale = 1.0f;
    bool topTransformed = false;
    juce::AffineTransform topTransform;
    std::vector<Step> steps;
    juce::RenderingHelpers::TranslationOrTransform transform;
    juce::Rectangle<int> clipBounds;
};

/** Draws the pixels of image (an image of the chain's device space) into g,
    a paint of the chain's component, so that each lands on the window pixel
    it stands for: only the part g paints, copied where opaque. False, with
    nothing drawn, when g's scale is not the chain's (a snapshot at another
    scale, for instance). */
bool blitDevicePixels (juce::Graphics& g, const juce::Image& image, const DeviceChain& chain);

/** The same, for the part of g's clip within area (in the component's
    coordinates), as after g.reduceClipRegion (area). */
bool blitDevicePixels (juce::Graphics& g, const juce::Image& image, const DeviceChain& chain, juce::Rectangle<int> area);

/** Copies the pixels of image (an image of the chain's device space, every
    pixel opaque) straight into the image under g, a paint of the chain's
    component, wherever g paints within the chain's clip: the pixels
    blitDevicePixels draws, without the framework's image fill (which blends
    pixel by pixel even where the source is opaque). Possible where g is the
    framework's software renderer clipped to rectangles, on an image of
    image's pixel format, with a transform that takes the chain's pixels onto
    whole ones; false, with nothing copied, otherwise. */
bool copyDevicePixels (juce::Graphics& g, const juce::Image& image, const DeviceChain& chain);

/** Copies the pixels of an RGB image within area (in the image's pixels)
    straight into the image under g, wherever g paints: the bytes
    g.reduceClipRegion (area) and g.drawImageAt (image, 0, 0) write, at full
    opacity, without the framework's outline and clipping of the image (whose
    cost follows the image's size and the number of rectangles g paints,
    however little of the image is painted). Possible where g is the
    framework's software renderer clipped to rectangles and moved by whole
    pixels only, on an RGB or ARGB image; false, with nothing copied,
    otherwise. */
bool copyOpaqueImage (juce::Graphics& g, const juce::Image& image, const juce::RectangleList<int>& area);
} // namespace QuUI
