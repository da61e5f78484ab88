#pragma once

namespace qapp
{
/** True when the program runs under Wine rather than on Windows itself. */
bool runsUnderWine();

/** Ends the process at once with STATUS, without taking down its windows
    one by one (the system removes them with the process). Only for when
    everything the program keeps has been saved and every thread it started
    has finished. */
[[noreturn]] void endProcessNow (int status);
} // namespace qapp
