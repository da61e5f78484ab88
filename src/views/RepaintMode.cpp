/*
 * Decides whether a live view is out of sight, checking the visibility of the component and its
 * parents before asking for the window's minimised state. That state is cached in an unlocked
 * static map keyed by the peer's id, which is refreshed and pruned on demand.
 */
#include "views/RepaintMode.h"

#include <map>

namespace QuUI
{
namespace
{
struct MinimisedState
{
    juce::uint32 checkedAt = 0;
    bool minimised = false;
};

bool isMinimised (juce::ComponentPeer& peer)
{
    // Message thread only, like everything that asks.
    static std::map<juce::uint32, MinimisedState> states;
    constexpr juce::uint32 keepMs = 250;

    const auto now = juce::Time::getMillisecondCounter();
    auto found = states.find (peer.getUniqueID());

    // Unsigned subtraction keeps the age right when the millisecond counter wraps round to zero.
    if (found != states.end() && now - found->second.checkedAt < keepMs)
        return found->second.minimised;

    // Forget the windows that have not been asked about for a while.
    for (auto it = states.begin(); it != states.end();)
        it = now - it->second.checkedAt > 10 * keepMs ? states.erase (it) : std::next (it);

    // Looked up again because the pruning may have erased the entry that found refers to; a window
    // without an entry gets a new one.
    auto& state = states[peer.getUniqueID()];
    state.checkedAt = now;
    state.minimised = peer.isMinimised();
    return state.minimised;
}
} // namespace

bool isHiddenOnScreen (const juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return false;

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return true;

    return isMinimised (*peer);
}
} // namespace QuUI
