// The fallback that flushes the pending repaints of windows whose display
// sends no vertical blanks: which windows it flushes and when, on windows
// whose blanks the test sends itself, and that real windows, which get their
// blanks, are left alone.

#include "EditorTestUtils.h"

#include "editor/VBlankFallback.h"

#include <string>
#include <vector>

namespace
{
/** A window that sends a vertical blank only when told to and counts the
    flushes of its pending repaints. */
class FakePeer : public juce::ComponentPeer
{
public:
    explicit FakePeer (juce::Component& c, juce::Rectangle<int> area = { 0, 0, 200, 100 })
        : juce::ComponentPeer (c, 0)
        , bounds (area)
    {
    }

    void sendVBlank()
    {
        vBlankListeners.call ([] (auto& l)
                              { l.onVBlank(); });
    }

    int numVBlankListeners() const { return vBlankListeners.size(); }

    int flushes = 0;
    juce::Rectangle<int> bounds;

    void performAnyPendingRepaintsNow() override { ++flushes; }
    void repaint (const juce::Rectangle<int>&) override {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p; }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p; }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int>, bool) const override { return false; }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
};

/** An opaque window content, as every window of the editor has. */
struct OpaqueContent : public juce::Component
{
    OpaqueContent() { setOpaque (true); }
};

/** The flush count of one window after each check, written as a string:
    "." for no flush, "F" for a flush. */
std::string flushPattern (VBlankFallback& fallback, FakePeer& peer, const std::string& blanksBeforeEachCheck)
{
    std::string result;

    for (const auto blanks : blanksBeforeEachCheck)
    {
        for (int i = 0; i < blanks - '0'; ++i)
            peer.sendVBlank();

        const auto before = peer.flushes;
        fallback.check();
        result += peer.flushes > before ? 'F' : '.';
    }

    return result;
}
} // namespace

TEST (VBlankFallback, FlushesAWindowOnlyWhileItsBlanksStayAway)
{
    // Each digit: the blanks the window's display sends before a check. The
    // first check starts watching the window.
    struct Case
    {
        const char* what;
        const char* blanks;
        const char* flushes;
    };

    const Case cases[] = {
        { "no blank ever", "00000000", "..FFFFFF" },
        { "a blank before every check (60 Hz)", "02222222", "........" },
        { "blanks slower than the checks (24 Hz)", "0111101111011110", "................" },
        { "a display that stops sending blanks", "0222000000", ".....FFFFF" },
        { "blanks that come back stop the flushing", "0000010000", "..FFF..FFF" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        OpaqueContent content;
        FakePeer peer (content);
        VBlankFallback fallback;

        EXPECT_EQ (flushPattern (fallback, peer, c.blanks), c.flushes);
    }
}

TEST (VBlankFallback, FlushesEveryWindowOnItsOwn)
{
    OpaqueContent contentA, contentB;
    FakePeer withBlanks (contentA), withoutBlanks (contentB);
    VBlankFallback fallback;

    for (int i = 0; i < 6; ++i)
    {
        withBlanks.sendVBlank();
        fallback.check();
    }

    EXPECT_EQ (withBlanks.flushes, 0);
    EXPECT_EQ (withoutBlanks.flushes, 4);

    // A window opened later is watched from the next check on.
    OpaqueContent contentC;
    FakePeer opened (contentC);

    for (int i = 0; i < VBlankFallback::checksWithoutVBlank; ++i)
    {
        withBlanks.sendVBlank();
        EXPECT_EQ (fallback.check(), 1 + (i + 1 == VBlankFallback::checksWithoutVBlank ? 1 : 0));
    }

    EXPECT_EQ (opened.flushes, 1);
}

TEST (VBlankFallback, FlushesAWindowWithTransparencyOnlyWhenItIsNewOrMoved)
{
    juce::Component translucent; // not opaque: the framework repaints such a window whole
    FakePeer peer (translucent);
    VBlankFallback fallback;

    EXPECT_EQ (flushPattern (fallback, peer, "000000"), "..F...");

    peer.bounds.translate (10, 0);
    EXPECT_EQ (flushPattern (fallback, peer, "000"), "F..");

    peer.bounds.setWidth (300);
    EXPECT_EQ (flushPattern (fallback, peer, "0"), "F");
}

TEST (VBlankFallback, ForgetsClosedWindowsAndLeavesNoListenerBehind)
{
    OpaqueContent content;
    auto closed = std::make_unique<FakePeer> (content);
    auto kept = std::make_unique<FakePeer> (content);

    {
        VBlankFallback fallback;
        fallback.check();
        EXPECT_EQ (closed->numVBlankListeners(), 1);
        EXPECT_EQ (kept->numVBlankListeners(), 1);

        closed.reset();

        // A window opened in its place (perhaps at the same address) is a new
        // window: watched afresh, flushed after the full count of checks.
        auto reopened = std::make_unique<FakePeer> (content);
        EXPECT_EQ (fallback.check(), 0);
        EXPECT_EQ (reopened->numVBlankListeners(), 1);
        EXPECT_EQ (fallback.check(), 1); // kept
        EXPECT_EQ (fallback.check(), 2); // kept and reopened
        EXPECT_EQ (reopened->flushes, 1);
        EXPECT_EQ (kept->flushes, 2);
    }

    // Gone with the fallback: a later blank reaches nothing.
    EXPECT_EQ (kept->numVBlankListeners(), 0);
    kept->sendVBlank();
}

TEST (VBlankFallback, LeavesARealWindowAloneWhileItsBlanksArrive)
{
    if (!etest::hasDisplay())
        GTEST_SKIP() << "no display";

    etest::tolerateXErrors();
    OpaqueContent content;
    content.setBounds (100, 100, 200, 120);
    content.addToDesktop (0);
    content.setVisible (true);
    ASSERT_NE (content.getPeer(), nullptr);

    // Counts the window's blanks next to the fallback's own listener.
    struct Counter : public juce::ComponentPeer::VBlankListener
    {
        int blanks = 0;
        void onVBlank() override { ++blanks; }
    } counter;

    content.getPeer()->addVBlankListener (&counter);
    VBlankFallback fallback;
    int flushed = 0;

    for (int i = 0; i < 4 * VBlankFallback::checksWithoutVBlank; ++i)
    {
        const auto before = counter.blanks;
        ASSERT_TRUE (etest::pumpUntil ([&]
                                       { return counter.blanks > before; }));
        flushed += fallback.check();
    }

    EXPECT_EQ (flushed, 0);
    content.getPeer()->removeVBlankListener (&counter);
}
