#pragma once

// Helpers for the editor tests: an editor on a fresh processor, message
// pumping, offscreen rendering with the software renderer and colour
// arithmetic done independently of the renderer.

#include <gtest/gtest.h>

#include "editor/BackgroundPainting.h"
#include "editor/QuelaraEditor.h"
#include "support/GuiTestHelpers.h"
#include "support/MessagePump.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace etest
{
using qtest::pumpMessages;
using qtest::pumpUntil;

using qtest::hasDisplay;
using qtest::tolerateXErrors;

/** A processor with an editor on it; the editor goes first. */
struct EditorFixture : public ::testing::Test
{
    std::unique_ptr<QuelaraProcessor> processor = qtest::makeProcessor();
    std::unique_ptr<QuelaraEditor> editor = std::make_unique<QuelaraEditor> (*processor);

    void TearDown() override { editor.reset(); }

    /** Sets a parameter to a normalised value through the host path. */
    void setNormalised (const juce::String& id, float value)
    {
        processor->apvts.getParameter (id)->setValueNotifyingHost (value);
    }

    float normalised (const juce::String& id) { return processor->apvts.getParameter (id)->getValue(); }
};

/** A cleared ARGB image drawn by the software renderer. */
inline juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    draw (g);
    return image;
}

/** The canvas background alone (no children), as the canvas paint function draws it. */
inline juce::Image renderBackground (const QuelaraEditor& editor)
{
    return renderWith (1180, 780, [&] (juce::Graphics& g)
                       { paintEditorBackground (g, editor); });
}

using qtest::over;

/** A colour with its alpha given as a real number of 0..255 (partial coverage, gradient steps). */
inline juce::Colour withAlpha (juce::Colour c, double alpha)
{
    return c.withAlpha ((juce::uint8) std::lround (std::clamp (alpha, 0.0, 255.0)));
}

/** Linear mix of two opaque colours, t = 0 gives a. */
inline juce::Colour mix (juce::Colour a, juce::Colour b, double t)
{
    auto m = [t] (int x, int y)
    { return (juce::uint8) std::lround (x + (y - x) * t); };
    return juce::Colour (m (a.getRed(), b.getRed()), m (a.getGreen(), b.getGreen()), m (a.getBlue(), b.getBlue()),
                         (juce::uint8) 255);
}

inline juce::String hex (juce::Colour c)
{
    return "0x" + juce::String::toHexString ((int) c.getARGB()).paddedLeft ('0', 8);
}

inline int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** Every ARGB channel within tolerance. */
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    if (distance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "actual " << hex (actual) << " expected " << hex (expected)
                                         << " (tolerance " << tolerance << ")";
}

/** Counts the repaints a component asks for, through its cached-image hook
    (the component must be visible for repaint() to reach it). wholeCount
    counts repaints of the whole component; count also includes the areas that
    children pass up. */
struct RepaintCounter : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++count;
        ++wholeCount;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>&) override
    {
        ++count;
        return false;
    }
    void releaseResources() override {}

    int count = 0;
    int wholeCount = 0;
};
} // namespace etest
