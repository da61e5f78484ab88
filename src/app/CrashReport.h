#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qapp
{
/** A short report when the application crashes, so that a crash on a user's
    machine leaves a trace: the version, the time, what happened (the signal
    or Windows exception, or an uncaught C++ exception), the user's last
    actions and the stack. It is written beside the settings file, and the
    next start offers to open it.

    The report is written from inside the crash: the path and the fixed
    lines are prepared at install(), the actions are kept in fixed buffers,
    and the file is written with the system's own calls. */
namespace crashReport
{
/** The report's file for a settings file: beside it. */
juce::File fileFor (const juce::File& settingsFile);

/** Installs the handlers (the framework's crash handler, SIGABRT and
    std::terminate); a crash writes REPORT. VERSION is the program's. */
void install (const juce::File& report, const juce::String& version);

/** Notes what the user did, for the report (message thread). */
void noteAction (const juce::String& action);

/** Notes every click in the program's windows that are open now, from now
    on (message thread). Call it as often as windows may open: the
    application does on each of the editor's ticks. */
void watchWindows();

/** The last actions noted, newest last (for the tests). */
juce::StringArray lastActions();

/** Writes the report as a crash would, with WHAT as the cause (for the
    tests: the stack is this caller's). */
void writeNow (const char* what);

/** A report not yet offered to the user: REPORT when it exists and is not
    the one SETTINGS remember as offered, else an empty File. */
juce::File pendingReport (const juce::File& report, juce::PropertySet& settings);

/** Remembers REPORT as offered, so that the next start stays quiet. */
void markOffered (const juce::File& report, juce::PropertySet& settings);

/** Asks, in a window of its own, whether to open the report left by the
    last run's crash; marks it offered. */
void offer (const juce::File& report, juce::PropertySet& settings);

/** The title of that window. */
extern const char* const offerTitle;
} // namespace crashReport
} // namespace qapp
