// The application's tooltips: the framework's tooltip window, dismissed by
// clicks in the windows it watches rather than through the desktop's global
// listeners.

#include <gtest/gtest.h>

#include "app/Tooltips.h"
#include "support/GuiTestHelpers.h"
#include "support/MessagePump.h"

namespace
{
struct Window : juce::Component
{
    Window()
    {
        setName ("Tooltip test");
        setBounds (100, 100, 240, 120);
        button.setTooltip ("PLAY: start the file (Space)");
        button.setBounds (20, 20, 120, 40);
        addAndMakeVisible (button);
        addToDesktop (0);
        setVisible (true);
    }

    void mouse (juce::ModifierKeys buttons, juce::int64 time) { qtest::sendMouse (*this, { 40.0f, 30.0f }, buttons, time); }

    juce::TextButton button{ "PLAY" };
};

// A click on the control under a shown tip dismisses it in a window the
// tooltips watch; in a window they do not, the click goes unheard and the tip
// stays (as it would for any click without the watch).
TEST (Tooltips, AClickInAWatchedWindowDismissesTheTip)
{
    if (!qtest::hasDisplay())
        GTEST_SKIP() << "no display";

    qtest::tolerateXErrors();

    for (const bool watched : { false, true })
    {
        SCOPED_TRACE (watched ? "watched" : "not watched");
        qapp::Tooltips tooltips (300);
        Window window; // opened after the tooltips: heard only once watched
        ASSERT_NE (window.getPeer(), nullptr);

        if (watched)
            qapp::Tooltips::watchWindows();

        // Tips show only while the program is in the foreground.
        window.getPeer()->grabFocus();
        ASSERT_TRUE (qtest::pumpUntil ([]
                                       { return juce::Process::isForegroundProcess(); }));

        // The pointer comes to rest on the button.
        const auto start = juce::Time::currentTimeMillis();
        window.mouse ({}, start);
        ASSERT_TRUE (qtest::pumpUntil ([&]
                                       { return tooltips.isVisible(); },
                                       3000));

        window.mouse (juce::ModifierKeys::leftButtonModifier, start + 10);
        window.mouse ({}, start + 30);

        const auto hidden = qtest::pumpUntil ([&]
                                              { return !tooltips.isVisible(); },
                                              250);
        EXPECT_EQ (hidden, watched);
    }
}
} // namespace
