/*
 * Walks the desktop's current windows from last to first, attaching the listener to each with its
 * nested components.
 */
#include "app/EveryWindow.h"

namespace qapp
{
void listenToEveryWindow (juce::MouseListener& listener)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* window = desktop.getComponent (i))
            window->addMouseListener (&listener, true);
}
} // namespace qapp
