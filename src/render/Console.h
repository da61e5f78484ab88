#pragma once

#include "Problem.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <stdexcept>

namespace qrender
{
/** Exit statuses of the tool. */
enum ExitStatus
{
    exitOk = 0,
    exitInternal = 1,
    exitUsage = 2,
    // Ctrl-C and SIGTERM end a run with 128 + the signal number: 130 and 143
    // (see Interruption.h).
};

/** A failure that ends the run: the problem as data, and the tool's one
    line for it (what()). */
class Failure : public std::runtime_error
{
public:
    Failure (int statusToUse, const Problem& problemToReport)
        : std::runtime_error (toolText (problemToReport).toStdString())
        , status (statusToUse)
        , problem (problemToReport)
    {
    }

    /** A problem only the command line meets (or an internal one, with
        exitInternal), worded where it arises. */
    Failure (int statusToUse, const juce::String& messageToShow)
        : Failure (statusToUse, wordedProblem (statusToUse, messageToShow))
    {
    }

    int status;
    Problem problem;

private:
    static Problem wordedProblem (int status, const juce::String& message)
    {
        Problem p;
        p.code = status == exitInternal ? Problem::Code::internal : Problem::Code::commandLine;
        p.detail = message;
        return p;
    }
};

/** Throws a Failure with exit status 2 (bad input or usage). */
[[noreturn]] void fail (const juce::String& message);

/** Throws a Failure for the problem with exit status 2 (bad input). */
[[noreturn]] void fail (const Problem& problem);

/** Throws a Failure for the problem with exit status 1 (something went wrong inside). */
[[noreturn]] void failInternal (const Problem& problem);

/** Throws a Failure with exit status 1 (something went wrong inside). */
[[noreturn]] void failInternal (const juce::String& message);

/** Prints "quelara-render: error: ..." on standard error. */
void printError (const juce::String& message);

/** Prints "quelara-render: warning: ..." on standard error (never silenced). */
void printWarning (const juce::String& message);

/** Prints a line on standard output. */
void printLine (const juce::String& text);

/** Quotes a value for a message: 'value'. */
juce::String quoted (const juce::String& value);

/** A number with up to the given decimals and no trailing zeros. */
juce::String formatNumber (double value, int maxDecimals = 3);

/** True when standard error is an interactive terminal. */
bool standardErrorIsTerminal();

/** A one-line progress bar on standard error, drawn only on a terminal. */
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled);
    ~ProgressBar();

    /** Shows the fraction done (0..1) with a label; redraws at most ten times a second. */
    void update (double fraction, const juce::String& label);

    /** Removes the bar from the terminal line. */
    void clear();

    /** Called with every fraction update() gets, drawn or not (a batch sums
        its jobs' progress into one bar). */
    std::function<void (double)> onProgress;

private:
    bool enabled;
    bool drawn = false;
    int lastPercent = -1;
    juce::uint32 lastDrawTime = 0;
};
} // namespace qrender
