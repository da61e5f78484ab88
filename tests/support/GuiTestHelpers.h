#pragma once

// Helpers shared by the test programs that paint or open windows.

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <dlfcn.h>

namespace qtest
{
/** Whether a display is there to open windows on. */
inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

/** Hands WINDOW (on the desktop) a mouse event at AT, in its own pixels, with
    BUTTONS held, as the window system would. */
inline void sendMouse (juce::Component& window, juce::Point<float> at, juce::ModifierKeys buttons, juce::int64 time)
{
    if (auto* peer = window.getPeer())
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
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
} // namespace qtest
