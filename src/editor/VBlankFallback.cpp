#include "editor/VBlankFallback.h"

#include <algorithm>
#include <utility>

bool VBlankFallback::Watch::isLive() const noexcept
{
    return juce::ComponentPeer::isValidPeer (peer) && peer->getUniqueID() == peerId;
}

VBlankFallback::~VBlankFallback()
{
    for (auto& watch : watches)
        if (watch->isLive())
            watch->peer->removeVBlankListener (watch.get());
}

int VBlankFallback::check()
{
    // A closed window took its listener list with it.
    watches.erase (std::remove_if (watches.begin(), watches.end(), [] (const auto& watch)
                                   { return !watch->isLive(); }),
                   watches.end());

    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);

        if (std::none_of (watches.begin(), watches.end(), [peer] (const auto& watch)
                          { return watch->peer == peer; }))
        {
            watches.push_back (std::make_unique<Watch> (*peer));
            peer->addVBlankListener (watches.back().get());
        }
    }

    std::vector<std::pair<juce::ComponentPeer*, juce::uint32>> toFlush;

    for (auto& watch : watches)
    {
        watch->checksSinceVBlank = std::min (watch->checksSinceVBlank + 1, checksWithoutVBlank);

        if (watch->checksSinceVBlank < checksWithoutVBlank)
            continue;

        const auto bounds = watch->peer->getBounds();

        if (!watch->peer->getComponent().isOpaque() && watch->flushed && bounds == watch->flushedBounds)
            continue;

        watch->flushed = true;
        watch->flushedBounds = bounds;
        toFlush.emplace_back (watch->peer, watch->peerId);
    }

    // A flush may deliver messages that close windows or delete the owner of
    // this object: only the list above is used, and each window is looked up
    // again before it is flushed.
    for (const auto& [peer, peerId] : toFlush)
        if (juce::ComponentPeer::isValidPeer (peer) && peer->getUniqueID() == peerId)
            peer->performAnyPendingRepaintsNow();

    return (int) toFlush.size();
}
