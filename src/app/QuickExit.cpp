#include "QuickExit.h"

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qapp
{
bool runsUnderWine()
{
#if defined(_WIN32)
    // Wine's ntdll exports its version; Windows' has no such function.
    if (auto* ntdll = GetModuleHandleW (L"ntdll.dll"))
        return GetProcAddress (ntdll, "wine_get_version") != nullptr;
#endif
    return false;
}

void endProcessNow (int status)
{
    std::fflush (nullptr);
#if defined(_WIN32)
    TerminateProcess (GetCurrentProcess(), (UINT) status);
#endif
    std::_Exit (status);
}
} // namespace qapp
