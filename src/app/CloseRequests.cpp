/*
 * On Windows, puts a window procedure in front of the framework's own to handle close requests
 * that a modal component would block. passCloseRequestsPastModalComponents stores the earlier
 * procedure as a property of the window, and closeRequestProcedure reads it back for each message
 * and hands on what it does not handle itself.
 */
#include "CloseRequests.h"

#include "QuickExit.h"

#if JUCE_WINDOWS
#include <windows.h>
#endif

namespace qapp
{
#if JUCE_WINDOWS
namespace
{
// Its presence also marks a window as already hooked.
const wchar_t* const previousProcedureProperty = L"QUELARA.previousWindowProcedure";

LRESULT CALLBACK closeRequestProcedure (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto previous = reinterpret_cast<WNDPROC> (GetPropW (window, previousProcedureProperty));

    if (message == WM_CLOSE)
    {
        juce::ComponentPeer* peer = nullptr;

        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* candidate = juce::ComponentPeer::getPeer (i); candidate != nullptr && candidate->getNativeHandle() == window)
                peer = candidate;

        if (peer != nullptr && peer->getComponent().isCurrentlyBlockedByAnotherModalComponent())
        {
            // Under Wine, taking the menu or dialog off the screen would
            // wait 2 s for each of its windows (see runsUnderWine); the
            // process ends with them instead.
            if (!runsUnderWine())
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();

            peer->getComponent().userTriedToCloseWindow();
            // Handled here, so the framework's procedure does not see this request.
            return 0;
        }
    }

    // The last message a window gets: the property must go before the window does. The local copy
    // of the earlier procedure still serves the call below.
    if (message == WM_NCDESTROY)
    {
        RemovePropW (window, previousProcedureProperty);
        SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (previous));
    }

    return CallWindowProcW (previous, window, message, wParam, lParam);
}
} // namespace

void passCloseRequestsPastModalComponents (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (peer == nullptr)
        return;

    const auto handle = static_cast<HWND> (peer->getNativeHandle());

    // Hooking twice would store closeRequestProcedure as its own predecessor, and it would then
    // call itself without end.
    if (handle == nullptr || GetPropW (handle, previousProcedureProperty) != nullptr)
        return;

    const auto previous = GetWindowLongPtrW (handle, GWLP_WNDPROC);
    // The property goes in first, because the new procedure needs it from its first message on.
    SetPropW (handle, previousProcedureProperty, reinterpret_cast<HANDLE> (previous));
    SetWindowLongPtrW (handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (&closeRequestProcedure));
}
#else
void passCloseRequestsPastModalComponents (juce::Component&)
{
}
#endif
} // namespace qapp
