#pragma once

// Helpers for the editor tests: an editor on a fresh processor, message
// pumping, offscreen rendering with the software renderer and colour
// arithmetic done independently of the renderer.

#include <gtest/gtest.h>

#include "editor/BackgroundPainting.h"
#include "editor/QuelaraEditor.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <memory>

namespace juce
{
// The framework's own single-step message dispatch.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace etest
{
/** Delivers posted messages (async updates, timers, modal callbacks) for a while. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

/** Whether a display is there to open windows on. */
inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** Keeps X protocol errors from ending the test program. Without a window
    manager some window-manager atoms do not exist, and the framework, which
    installs its own tolerant handler only inside a standalone application,
    would then meet the default handler, which exits. */
inline void tolerateXErrors()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto set = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            set ([] (void*, void*)
                 { return 0; });
}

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

/** top over any bottom, straight (non-premultiplied) colours, exact arithmetic. */
inline juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    const double ta = top.getAlpha() / 255.0, ba = bottom.getAlpha() / 255.0;
    const double oa = ta + ba * (1.0 - ta);

    if (oa <= 0.0)
        return juce::Colour (0x00000000);

    auto ch = [&] (int t, int b)
    { return (juce::uint8) std::lround ((t * ta + b * ba * (1.0 - ta)) / oa); };
    return juce::Colour (ch (top.getRed(), bottom.getRed()),
                         ch (top.getGreen(), bottom.getGreen()),
                         ch (top.getBlue(), bottom.getBlue()),
                         (juce::uint8) std::lround (oa * 255.0));
}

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
