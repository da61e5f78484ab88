/*
 * Prints the tool's messages and turns problems into the Failure exceptions that end a run.
 * Ordinary lines go to standard output, errors, warnings and the progress bar to standard error,
 * so redirected output holds no bar. The bar stays on its line without a line break, so clear()
 * has to come before other text is printed to the same terminal.
 */
#include "Console.h"

#include <cmath>
#include <cstdio>

#if JUCE_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qrender
{
namespace
{
constexpr const char* toolName = "quelara-render";

void writeLine (std::FILE* stream, const juce::String& text)
{
    std::fputs (text.toRawUTF8(), stream);
    std::fputc ('\n', stream);
    std::fflush (stream);
}
} // namespace

void fail (const juce::String& message)
{
    throw Failure (exitUsage, message);
}

void failInternal (const juce::String& message)
{
    throw Failure (exitInternal, message);
}

void fail (const Problem& problem)
{
    throw Failure (exitUsage, problem);
}

void failInternal (const Problem& problem)
{
    throw Failure (exitInternal, problem);
}

void printError (const juce::String& message)
{
    writeLine (stderr, juce::String (toolName) + ": error: " + message);
}

void printWarning (const juce::String& message)
{
    writeLine (stderr, juce::String (toolName) + ": warning: " + message);
}

void printLine (const juce::String& text)
{
    writeLine (stdout, text);
}

juce::String quoted (const juce::String& value)
{
    return "'" + value + "'";
}

juce::String formatNumber (double value, int maxDecimals)
{
    if (!std::isfinite (value))
        return value > 0 ? "inf" : (value < 0 ? "-inf" : "nan");

    auto text = juce::String (value, maxDecimals);

    // Zeros are trimmed only behind a decimal point, or 100 would become 1. With three decimals
    // -0.0004 turns from -0.000 into -0, which the next test makes 0.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    if (text == "-0")
        text = "0";

    return text;
}

bool standardErrorIsTerminal()
{
#if JUCE_WINDOWS
    return _isatty (_fileno (stderr)) != 0;
#else
    return isatty (fileno (stderr)) != 0;
#endif
}

ProgressBar::ProgressBar (bool shouldDraw)
    : enabled (shouldDraw)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::update (double fraction, const juce::String& label)
{
    if (onProgress)
        onProgress (fraction);

    if (!enabled)
        return;

    const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
    const auto now = juce::Time::getMillisecondCounter();

    // A percent already shown is skipped, and so is a new one within 100 ms of the last drawing
    // unless it is 100. The unsigned difference stays right when the millisecond counter wraps
    // around.
    if (percent == lastPercent || (drawn && now - lastDrawTime < 100 && percent < 100))
        return;

    lastPercent = percent;
    lastDrawTime = now;

    constexpr int width = 30;
    const int filled = percent * width / 100;
    juce::String bar;
    bar << "\r" << toolName << ": [" << juce::String::repeatedString ("#", filled)
        << juce::String::repeatedString ("-", width - filled) << "] "
        << juce::String (percent).paddedLeft (' ', 3) << "%  " << label << "\x1b[K";

    std::fputs (bar.toRawUTF8(), stderr);
    std::fflush (stderr);
    drawn = true;
}

void ProgressBar::clear()
{
    if (!drawn)
        return;

    std::fputs ("\r\x1b[K", stderr);
    std::fflush (stderr);
    drawn = false;
    // Makes the next update() draw even if the percent has not changed.
    lastPercent = -1;
}
} // namespace qrender
