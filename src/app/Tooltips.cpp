#include "app/Tooltips.h"

#include "app/EveryWindow.h"

namespace qapp
{
namespace
{
/** Hands the clicks and wheel moves in the windows it listens to on to the
    tooltip window, as the desktop would have. */
class Dismissal : public juce::MouseListener
{
public:
    void mouseDown (const juce::MouseEvent& event) override
    {
        if (auto* window = tooltips.getComponent())
            asListener (*window).mouseDown (event);
    }

    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override
    {
        if (auto* window = tooltips.getComponent())
            asListener (*window).mouseWheelMove (event, wheel);
    }

    juce::Component::SafePointer<juce::TooltipWindow> tooltips;

private:
    // The window's own handlers are private to it, but public as a listener's.
    static juce::MouseListener& asListener (juce::TooltipWindow& window) { return window; }
};

// Lives as long as the program, so that no window outlives it.
Dismissal& dismissal()
{
    static Dismissal listener;
    return listener;
}
} // namespace

Tooltips::Tooltips (int delayMs)
    : juce::TooltipWindow (nullptr, delayMs)
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    dismissal().tooltips = this;
    watchWindows();
}

Tooltips::~Tooltips()
{
    if (dismissal().tooltips == this)
        dismissal().tooltips = nullptr;
}

void Tooltips::watchWindows()
{
    listenToEveryWindow (dismissal());
}
} // namespace qapp
