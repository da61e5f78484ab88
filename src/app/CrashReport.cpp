/*
 * Leaves a text report on disk when the program dies, and offers it to the user at a later start.
 * install() fills the fixed path and header buffers and hooks the crash, abort and terminate
 * handlers, which all end in writeReport(). While the program runs, clicks and other noted actions
 * go into a small ring that writeReport() prints with the time, the cause and the stack. The
 * handlers share file-level state, so install() has to run first; until then writeReport() returns
 * without writing. The offering half works only from the file's time and size and one remembered
 * setting.
 */
#include "CrashReport.h"
#include "EveryWindow.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#if JUCE_LINUX || JUCE_MAC
#include <execinfo.h>
#define QUELARA_HAS_EXECINFO 1
#endif
#endif

namespace qapp
{
namespace crashReport
{
// The extern declaration in the header gives this constant external linkage; a const pointer at
// namespace scope would otherwise be private to this source file.
const char* const offerTitle = "QUELARA closed unexpectedly";

namespace
{
const char* const offeredKey = "crashReportOffered";

//==============================================================================
// Everything the crash handler reads is prepared here beforehand, in fixed
// buffers: after a crash the heap may be broken, and a handler that
// allocates could hang instead of ending the program.

constexpr int numActions = 8;
// In bytes of UTF-8, with the terminating zero: at most 199 bytes of text.
constexpr int actionLength = 200;

// One slot of the ring of noted actions. The time is a millisecond counter value, not a date, so
// it is only useful as a difference from another reading.
struct Action
{
    std::atomic<juce::uint32> when{ 0 };
    char text[actionLength] = {};
};

Action actions[numActions];
// Counts every action noted and is never reduced to the ring's size. The next slot is this count
// modulo numActions, and the count also tells how many slots are filled.
std::atomic<unsigned int> actionsNoted{ 0 };

// Zero-filled, as the path buffers are, so a copy that stops one short of the size stays
// terminated.
char headerLine[512] = {};
juce::uint32 startTime = 0;
std::atomic<bool> installed{ false };
// Set by the first report and checked by later ones; install() and writeNow() clear it.
std::atomic<bool> reportWritten{ false };

#if JUCE_WINDOWS
wchar_t reportPath[2048] = {};
#else
char reportPath[4096] = {};
#endif

//==============================================================================
/** Writes to the report file with the system's own calls, through a small
    buffer on the stack. */
class Writer
{
public:
    Writer()
    {
#if JUCE_WINDOWS
        // CREATE_ALWAYS, like O_TRUNC below, replaces an earlier report, so the file holds one
        // crash at most.
        file = CreateFileW (reportPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        file = ::open (reportPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
#endif
    }

    ~Writer()
    {
        // The buffered rest has to go out before the handle is closed, or the end of the report
        // would be lost.
        flush();
#if JUCE_WINDOWS
        if (isOpen())
            CloseHandle (file);
#else
        if (isOpen())
            ::close (file);
#endif
    }

    bool isOpen() const
    {
#if JUCE_WINDOWS
        return file != INVALID_HANDLE_VALUE;
#else
        return file >= 0;
#endif
    }

    Writer& operator<< (const char* text)
    {
        // A null text writes nothing.
        for (; text != nullptr && *text != 0; ++text)
            put (*text);

        return *this;
    }

    // Digits come out lowest first, so they are collected in an array and written backwards after
    // any padding. For example, 5 with minDigits 2 collects one digit, pads one zero and gives 05.
    // The longest 64-bit value in base 10 has 20 digits, which fits.
    Writer& number (unsigned long long value, int base = 10, int minDigits = 1)
    {
        char digits[32];
        int count = 0;

        // A do loop, so that zero still yields one digit.
        do
        {
            digits[count++] = "0123456789abcdef"[value % (unsigned) base];
            value /= (unsigned) base;
        } while (value != 0 && count < 32);

        for (int i = count; i < minDigits; ++i)
            put ('0');

        while (count > 0)
            put (digits[--count]);

        return *this;
    }

    Writer& hex (unsigned long long value)
    {
        *this << "0x";
        return number (value, 16);
    }

    void flush()
    {
        if (used > 0 && isOpen())
        {
#if JUCE_WINDOWS
            DWORD written = 0;
            WriteFile (file, buffer, (DWORD) used, &written, nullptr);
#else
            const auto ignored = ::write (file, buffer, (size_t) used);
            (void) ignored;
#endif
        }

        // Emptied even when the file is not open or the write failed, so put() always finds room
        // again.
        used = 0;
    }

#if !JUCE_WINDOWS
    // For calls that write to the file themselves. Call flush() first, or their output lands ahead
    // of text still in the buffer.
    int descriptor() const
    {
        return file;
    }
#endif

private:
    void put (char c)
    {
        // Flushing before the store keeps the index inside the buffer.
        if (used == (int) sizeof (buffer))
            flush();

        buffer[used++] = c;
    }

#if JUCE_WINDOWS
    HANDLE file = INVALID_HANDLE_VALUE;
#else
    int file = -1;
#endif
    char buffer[1024];
    int used = 0;
};

/** Now, in UTC, as 2024-05-01 12:34:56 UTC. */
void writeTime (Writer& out)
{
    int year, month, day, hour, minute, second;
#if JUCE_WINDOWS
    SYSTEMTIME now;
    GetSystemTime (&now);
    year = now.wYear, month = now.wMonth, day = now.wDay;
    hour = now.wHour, minute = now.wMinute, second = now.wSecond;
#else
    // The civil date of the day count (Howard Hinnant's algorithm): gmtime
    // may take locks.
    const auto seconds = (long long) std::time (nullptr);
    const long long days = seconds / 86400;
    const long long rest = seconds - days * 86400;
    hour = (int) (rest / 3600), minute = (int) (rest / 60 % 60), second = (int) (rest % 60);
    // Shifts the day count so that it starts at 1 March of year 0. With years starting in March,
    // the leap day is the last day of a year and needs no special case. Example: 2024-05-01 is day
    // 19844, so z is 739312, era 5 and doe 8827.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    // Year within the 400-year era, with the leap days taken out first: 8827 gives 8821 / 365 =
    // 24, and doy is then 61.
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March as 0. For doy 61 it is 307 / 153 = 2, so the day is 61 - 61 + 1 = 1
    // and the month 2 + 3 = 5.
    const long long mp = (5 * doy + 2) / 153;
    day = (int) (doy - (153 * mp + 2) / 5 + 1);
    month = (int) (mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year before, so they get one added.
    year = (int) (yoe + era * 400 + (month <= 2 ? 1 : 0));
#endif
    out.number ((unsigned) year, 10, 4) << "-";
    out.number ((unsigned) month, 10, 2) << "-";
    out.number ((unsigned) day, 10, 2) << " ";
    out.number ((unsigned) hour, 10, 2) << ":";
    out.number ((unsigned) minute, 10, 2) << ":";
    out.number ((unsigned) second, 10, 2) << " UTC";
}

// Cuts to tenths without rounding: 12345 ms is written as 12.3 s. Integer arithmetic only, so no
// formatting library is called.
void writeSeconds (Writer& out, juce::uint32 milliseconds)
{
    out.number (milliseconds / 1000) << ".";
    out.number ((milliseconds % 1000) / 100) << " s";
}

#if JUCE_WINDOWS
/** An address as the module it lies in and the offset into it:
    QUELARA.exe+0x1a2b3c, which addr2line resolves against the build. */
void writeAddress (Writer& out, const void* address)
{
    HMODULE module = nullptr;

    // UNCHANGED_REFCOUNT means the handle need not be released afterwards.
    const auto flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    const bool found = GetModuleHandleExW (flags, static_cast<LPCWSTR> (address), &module) && module != nullptr;

    // Asked about no address, GetModuleHandleEx names the program itself.
    if (address != nullptr && found && (const char*) address >= (const char*) module)
    {
        wchar_t path[1024];
        const auto length = GetModuleFileNameW (module, path, 1024);
        const wchar_t* name = path;

        // Leaves name just past the last separator, so the report shows the file name without its
        // folders.
        for (DWORD i = 0; i < length; ++i)
            if (path[i] == L'\\' || path[i] == L'/')
                name = path + i + 1;

        char utf8[512];
        const int bytes = WideCharToMultiByte (CP_UTF8, 0, name, -1, utf8, (int) sizeof (utf8), nullptr, nullptr);
        out << (bytes > 0 ? utf8 : "?") << "+";
        // A module handle is the address the module is loaded at, so the difference is the offset.
        // Loaded at 0x140000000, the address 0x1401a2b3c gives +0x1a2b3c, which stays the same
        // wherever the module is loaded.
        out.hex ((unsigned long long) ((const char*) address - (const char*) module));
        return;
    }

    // Reached for a null address or one outside any loaded module, such as a jump through a bad
    // pointer; the bare address is written.
    out.hex ((unsigned long long) address);
}

const char* exceptionName (DWORD code)
{
    switch (code)
    {
        case EXCEPTION_ACCESS_VIOLATION:
            return "access violation";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "misaligned data";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "division by zero";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "illegal instruction";
        case EXCEPTION_IN_PAGE_ERROR:
            return "page could not be read";
        case EXCEPTION_STACK_OVERFLOW:
            return "stack overflow";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "privileged instruction";
        default:
            return "exception";
    }
}
#else
const char* signalName (int signal)
{
    switch (signal)
    {
        case SIGSEGV:
            return "SIGSEGV (invalid memory access)";
        case SIGBUS:
            return "SIGBUS (bus error)";
        case SIGILL:
            return "SIGILL (illegal instruction)";
        case SIGFPE:
            return "SIGFPE (arithmetic error)";
        case SIGABRT:
            return "SIGABRT (aborted)";
        default:
            return "signal";
    }
}
#endif

/** The whole report. WHAT is the cause's text; the Windows exception, when
    there is one, follows it. */
void writeReport (const char* what, const void* windowsException)
{
    // One report per crash: an uncaught exception aborts, and the abort
    // would write over what the exception wrote.
    if (reportWritten.exchange (true) || !installed.load())
        return;

    Writer out;

    if (!out.isOpen())
        return;

    // Read once, so that the crash time and the ages of the actions share one reference. The
    // unsigned subtractions stay right when the 32-bit counter wraps.
    const auto now = juce::Time::getMillisecondCounter();
    out << headerLine << "Crashed: ";
    writeTime (out);
    out << ", ";
    writeSeconds (out, now - startTime);
    out << " after the start\nWhat happened: " << what << "\n";

#if JUCE_WINDOWS
    if (windowsException != nullptr)
    {
        const auto* pointers = static_cast<const EXCEPTION_POINTERS*> (windowsException);
        const auto* record = pointers->ExceptionRecord;
        out << "Exception: " << exceptionName (record->ExceptionCode) << " (";
        out.hex (record->ExceptionCode) << ") at ";
        writeAddress (out, record->ExceptionAddress);

        // For an access violation Windows passes the kind of access first (0 read, 1 write, 8
        // execute) and the address touched second.
        if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        {
            out << (record->ExceptionInformation[0] == 1 ? ", writing " : (record->ExceptionInformation[0] == 8 ? ", executing " : ", reading "));
            out.hex ((unsigned long long) record->ExceptionInformation[1]);
        }

        out << "\n";
    }
#else
    juce::ignoreUnused (windowsException);
#endif

    out << "\nLast actions (newest last):\n";
    const auto noted = actionsNoted.load();
    // The oldest action still in the ring. After 10 actions it is 2, so the loop reads slots 2 to
    // 7, then 0 and 1; after 3 it is 0.
    const auto first = noted > (unsigned) numActions ? noted - (unsigned) numActions : 0u;

    if (noted == 0)
        out << "  none\n";

    for (auto i = first; i < noted; ++i)
    {
        const auto& action = actions[i % (unsigned) numActions];
        out << "  ";
        writeSeconds (out, now - action.when.load());
        out << " before: ";
        // Printed from a local copy with a forced terminator, so a crash in the middle of
        // noteAction() cannot make the output run past the slot.
        char text[actionLength];
        std::memcpy (text, action.text, sizeof (text));
        text[actionLength - 1] = 0;
        out << text << "\n";
    }

    out << "\nStack (innermost first):\n";

#if JUCE_WINDOWS
    void* frames[62];
    const auto count = CaptureStackBackTrace (0, 62, frames, nullptr);

    for (USHORT i = 0; i < count; ++i)
    {
        out << "  ";
        out.number (i) << ": ";
        writeAddress (out, frames[i]);
        out << "\n";
    }
#elif QUELARA_HAS_EXECINFO
    void* frames[64];
    const int count = backtrace (frames, 64);
    // backtrace_symbols_fd writes straight to the descriptor and, unlike backtrace_symbols, does
    // not call malloc. Flushing first keeps the stack below its heading.
    out.flush();
    backtrace_symbols_fd (frames, count, out.descriptor());
#else
    out << "  (not available on this system)\n";
#endif
}

//==============================================================================
void handleCrash (void* details)
{
#if JUCE_WINDOWS
    writeReport ("the program was stopped by a Windows exception", details);
#else
    // Outside Windows the framework passes the signal number itself in the pointer, so it is
    // converted back and never dereferenced.
    writeReport (signalName ((int) (juce::pointer_sized_int) details), nullptr);
#endif
}

#if JUCE_WINDOWS
// abort() raises a signal rather than a Windows exception, so it needs this handler of its own.
void handleAbort (int)
{
    writeReport ("the program aborted (abort)", nullptr);
}
#endif

std::terminate_handler previousTerminate = nullptr;

void handleTerminate()
{
    // A fixed static buffer, so composing the text needs no allocation.
    static char text[400];
    std::strcpy (text, "an uncaught C++ exception");

    if (auto current = std::current_exception())
    {
        try
        {
            // Rethrowing is the way to learn the type of the current exception. One not derived
            // from std::exception keeps the general text.
            std::rethrow_exception (current);
        }
        catch (const std::exception& exception)
        {
            std::strcat (text, ": ");
            // The limit is the room left less one for the terminator, so a long message is cut.
            std::strncat (text, exception.what(), sizeof (text) - std::strlen (text) - 1);
        }
        catch (...)
        {
        }
    }
    else
    {
        std::strcpy (text, "std::terminate was called");
    }

    writeReport (text, nullptr);

    if (previousTerminate != nullptr)
        previousTerminate();

    // Ends the program should the previous handler return, as a terminate handler must not. The
    // abort signal that follows finds reportWritten set and leaves this report alone.
    std::abort();
}

/** Notes every click in the program's windows: the control and its window. */
class ClickNotes : public juce::MouseListener
{
public:
    void mouseDown (const juce::MouseEvent& event) override
    {
        auto* component = event.originalComponent;

        if (component == nullptr)
            return;

        juce::String what;

        // Climbs from the clicked component to the nearest ancestor that can be described, as a
        // click often lands on an inner part: the label inside a choice box is noted as the choice
        // box.
        for (auto* c = component; c != nullptr && what.isEmpty(); c = c->getParentComponent())
        {
            if (auto* button = dynamic_cast<juce::Button*> (c))
                what = "'" + button->getButtonText() + "'";
            else if (auto* box = dynamic_cast<juce::ComboBox*> (c))
                what = "the choice box showing '" + box->getText() + "'";
            else if (auto* slider = dynamic_cast<juce::Slider*> (c))
                what = "the knob '" + (slider->getTitle().isNotEmpty() ? slider->getTitle() : slider->getName()) + "'";
            else if (c->getTitle().isNotEmpty())
                what = "'" + c->getTitle() + "'";
        }

        // Nothing on the way up had a description, so the clicked component's own name is the last
        // resort.
        if (what.isEmpty())
            what = component->getName().isNotEmpty() ? "'" + component->getName() + "'" : juce::String ("a blank place");

        const auto window = component->getTopLevelComponent()->getName();
        noteAction ("click on " + what + (window.isNotEmpty() ? " in the window '" + window + "'" : juce::String()));
    }
};

// One instance for the whole run: it outlives the windows, and attaching it again on each
// watchWindows() call adds no second listener.
ClickNotes& clickNotes()
{
    static ClickNotes notes;
    return notes;
}
} // namespace

//==============================================================================
juce::File fileFor (const juce::File& settingsFile)
{
    return settingsFile.getSiblingFile ("QUELARA crash report.txt");
}

void install (const juce::File& report, const juce::String& version)
{
    report.getParentDirectory().createDirectory();

#if JUCE_WINDOWS
    const auto path = report.getFullPathName();
    const auto length = juce::jmin ((int) path.length(), (int) std::size (reportPath) - 1);
    const auto* utf16 = path.toUTF16().getAddress();

    for (int i = 0; i < length; ++i)
        reportPath[i] = (wchar_t) utf16[i];

    reportPath[length] = 0;
#else
    std::strncpy (reportPath, report.getFullPathName().toRawUTF8(), sizeof (reportPath) - 1);
#endif

    const auto header = "QUELARA " + version + " crash report\nSystem: " + juce::SystemStats::getOperatingSystemName() + "\n";
    std::strncpy (headerLine, header.toRawUTF8(), sizeof (headerLine) - 1);
    startTime = juce::Time::getMillisecondCounter();

#if QUELARA_HAS_EXECINFO
    // The first call loads the unwinder; after a crash it could not.
    void* frames[4];
    backtrace (frames, 4);
#endif

    // Set only after the path, header and start time are filled, since writeReport() takes this
    // flag as leave to use them.
    installed.store (true);
    reportWritten.store (false);
    juce::SystemStats::setApplicationCrashHandler (handleCrash);
#if JUCE_WINDOWS
    std::signal (SIGABRT, handleAbort);
#endif
    // Kept so that handleTerminate() can pass control on after writing.
    previousTerminate = std::set_terminate (handleTerminate);
}

void watchWindows()
{
    listenToEveryWindow (clickNotes());
}

void noteAction (const juce::String& action)
{
    // Once the ring is full this is the oldest entry, which gets overwritten.
    auto& slot = actions[actionsNoted.load() % (unsigned) numActions];
    slot.when.store (juce::Time::getMillisecondCounter());
    const auto text = action.toUTF8();
    auto length = std::strlen (text.getAddress());

    // A long text is cut before a whole character.
    if (length > (size_t) actionLength - 1)
        for (length = (size_t) actionLength - 1; length > 0 && (text.getAddress()[length] & 0xc0) == 0x80;)
            --length;

    std::memcpy (slot.text, text.getAddress(), length);
    slot.text[length] = 0;
    // Raised last, so a new slot is counted only once its time and text are complete.
    actionsNoted.fetch_add (1);
}

juce::StringArray lastActions()
{
    juce::StringArray result;
    const auto noted = actionsNoted.load();

    for (auto i = noted > (unsigned) numActions ? noted - (unsigned) numActions : 0u; i < noted; ++i)
        result.add (juce::String::fromUTF8 (actions[i % (unsigned) numActions].text));

    return result;
}

void writeNow (const char* what)
{
    // Cleared before, so that an earlier report does not block this one, and again after, so that
    // a real crash later is still written. Without install() nothing is written.
    reportWritten.store (false);
    writeReport (what, nullptr);
    reportWritten.store (false);
}

juce::File pendingReport (const juce::File& report, juce::PropertySet& settings)
{
    if (!report.existsAsFile())
        return {};

    // Modification time and size identify one particular report; a new crash rewrites the file and
    // so changes the stamp. markOffered() must build exactly the same string, or every start would
    // offer the report again.
    const auto stamp = juce::String (report.getLastModificationTime().toMilliseconds()) + " " + juce::String (report.getSize());
    return settings.getValue (offeredKey) == stamp ? juce::File() : report;
}

void markOffered (const juce::File& report, juce::PropertySet& settings)
{
    settings.setValue (offeredKey, juce::String (report.getLastModificationTime().toMilliseconds()) + " " + juce::String (report.getSize()));
}

void offer (const juce::File& report, juce::PropertySet& settings)
{
    // Marked before the window is shown, so the report is not offered again however the window is
    // closed.
    markOffered (report, settings);

    const auto when = report.getLastModificationTime().toString (true, true, false, true);
    auto options = juce::MessageBoxOptions()
                       .withIconType (juce::MessageBoxIconType::WarningIcon)
                       .withTitle (offerTitle)
                       .withMessage ("QUELARA closed unexpectedly the last time it ran (" + when + "). It left a short report:\n\n" + report.getFullPathName() + "\n\nSending it to Ostrel Audio helps to find the cause.")
                       .withButton ("Open the report")
                       .withButton ("Not now");

    // The call returns at once, so the callback holds its own copy of the file rather than a
    // reference to the parameter.
    juce::AlertWindow::showAsync (options, [report] (int result)
                                  {
                                      if (result == 1)
                                          report.startAsProcess(); });
}
} // namespace crashReport
} // namespace qapp
