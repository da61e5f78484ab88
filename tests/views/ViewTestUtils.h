#pragma once

// Helpers for the view tests: offscreen rendering with the software renderer,
// colour arithmetic done independently of the renderer, and tolerant colour
// comparison.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/GuiTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vtest
{
/** A cleared ARGB image drawn by the software renderer. */
inline juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    draw (g);
    return image;
}

/** Renders a component at a size through its own paint(). */
inline juce::Image render (juce::Component& component, int width, int height)
{
    component.setSize (width, height);
    return renderWith (width, height, [&] (juce::Graphics& g)
                       { component.paint (g); });
}

/** top composited over an opaque bottom: each channel c = top * a + bottom * (1 - a). */
inline juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    const auto a = top.getAlpha() / 255.0;
    auto mix = [a] (int t, int b)
    { return (juce::uint8) std::lround (t * a + b * (1.0 - a)); };
    return juce::Colour (mix (top.getRed(), bottom.getRed()),
                         mix (top.getGreen(), bottom.getGreen()),
                         mix (top.getBlue(), bottom.getBlue()),
                         (juce::uint8) 255);
}

/** A colour at a fraction of its alpha (a partly covered pixel, or a point on a
    gradient that fades to transparent black). */
inline juce::Colour scaledAlpha (juce::Colour c, double fraction)
{
    return c.withAlpha ((juce::uint8) std::lround (c.getAlpha() * std::clamp (fraction, 0.0, 1.0)));
}

/** A point on a two-colour gradient between colours of the same RGB. */
inline juce::Colour alphaRamp (juce::Colour rgb, int alpha0, int alpha1, double t)
{
    return rgb.withAlpha ((juce::uint8) std::lround (alpha0 + (alpha1 - alpha0) * std::clamp (t, 0.0, 1.0)));
}

inline juce::String hex (juce::Colour c)
{
    return "0x" + juce::String::toHexString ((int) c.getARGB()).paddedLeft ('0', 8);
}

/** Every ARGB channel within tolerance. */
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const int da = std::abs (actual.getAlpha() - expected.getAlpha());
    const int dr = std::abs (actual.getRed() - expected.getRed());
    const int dg = std::abs (actual.getGreen() - expected.getGreen());
    const int db = std::abs (actual.getBlue() - expected.getBlue());

    if (std::max ({ da, dr, dg, db }) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "actual " << hex (actual) << " expected " << hex (expected)
                                         << " (tolerance " << tolerance << ")";
}

inline int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getAlpha() - b.getAlpha()),
                       std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

/** The number of pixels in a rectangle within tolerance of a colour. */
inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;

    return count;
}

/** Counts the repaints a component asks for, through its cached-image hook
    (the component must be visible for repaint() to reach it). */
struct RepaintCounter : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

    int count = 0;
};

/** Collects the areas a component asks to repaint without passing them on
    (the component must be visible for repaint() to reach it); a repaint of
    the whole component counts as its bounds. */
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
        ++wholeRepaints;
        return false;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area.getIntersection (component.getLocalBounds()));
        return false;
    }

    void releaseResources() override {}

    juce::int64 area() const
    {
        juce::int64 total = 0;

        for (const auto& r : areas)
            total += (juce::int64) r.getWidth() * r.getHeight();

        return total;
    }

    void clear()
    {
        areas.clear();
        wholeRepaints = 0;
    }

    juce::Component& component;
    juce::RectangleList<int> areas;
    int wholeRepaints = 0;
};

/** Linear mix of two opaque colours. */
inline juce::Colour mix (juce::Colour a, juce::Colour b, double t)
{
    auto m = [t] (int x, int y)
    { return (juce::uint8) std::lround (x + (y - x) * t); };
    return juce::Colour (m (a.getRed(), b.getRed()), m (a.getGreen(), b.getGreen()), m (a.getBlue(), b.getBlue()), (juce::uint8) 255);
}
} // namespace vtest
