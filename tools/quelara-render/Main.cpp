// quelara-render: masters audio files from the command line with the
// QUELARA processor, exactly as the plug-in processes them.

#include "Batch.h"
#include "CommandLine.h"
#include "Console.h"
#include "Interruption.h"
#include "JsonReport.h"
#include "PushSearch.h"
#include "Resampler.h"
#include "Renderer.h"
#include "Setting.h"

#include <juce_events/juce_events.h>

#include <cmath>

#if JUCE_WINDOWS
#include <windows.h>
#include <shellapi.h>
#endif

namespace
{
using qrender::figuresLine;
using qrender::loudnessText;

// Turns the outcome of the loudness search into one message. Only the reached case looks at quiet
// and at a report file of "-"; the other cases pass their warning on whatever those options say.
void reportTarget (const qrender::Options& options, const qrender::RenderOutcome& outcome)
{
    using qrender::TargetStatus;

    // This return must stay ahead of the formatting below, which dereferences targetLufs: reading
    // an empty optional is undefined behaviour.
    if (outcome.target == TargetStatus::none)
        return;

    const auto target = qrender::formatNumber (*options.targetLufs, 2) + " LUFS";
    const auto chosen = qrender::pushAndTrimText (outcome.chosen.push, outcome.chosen.trim, outcome.trimmed);
    const auto reached = loudnessText (outcome.chosen.output.integrated);
    const auto passes = juce::String (outcome.passes) + (outcome.passes == 1 ? " pass" : " passes");

    switch (outcome.target)
    {
        case TargetStatus::reached:
            // The first five characters of the text, "push ", give way to the eight of "push    ",
            // so that the value starts in the same column as after "input   " or "setting ". With
            // a trim the sentence has two subjects, hence "reach" instead of "reaches".
            if (!options.quiet && options.reportFile != "-")
                qrender::printLine (chosen.replaceSection (0, 5, "push    ") + (outcome.trimmed ? " reach " : " reaches ") + juce::String (outcome.chosen.output.integrated, 2) + " LUFS (target " + target + ", " + passes + ")");
            break;
        case TargetStatus::tooLoud:
            qrender::printWarning ("target " + target + " cannot be reached: push is limited to 18 dB; the closest is " + reached + " with " + chosen);
            break;
        case TargetStatus::tooQuiet:
            qrender::printWarning ("target " + target + " cannot be reached: even push 0 dB with trim " + juce::String (qrender::PushSearch::trimMinimum, 0) + " dB gives " + reached + "; rendering with " + chosen);
            break;
        case TargetStatus::silent:
            qrender::printWarning ("target " + target + " cannot be reached: the output has no measurable loudness;"
                                                        " rendering with " +
                                   chosen);
            break;
        case TargetStatus::notConverged:
            qrender::printWarning ("target " + target + " was not reached within " + passes + "; the closest is " + reached + " with " + chosen);
            break;
        case TargetStatus::none:
            break;
    }
}

// Options that only print are answered first, then the settings are checked, and only then does
// audio get rendered. Problems leave as exceptions, which main turns into a message and an exit
// status.
int run (const juce::StringArray& args)
{
    using namespace qrender;

    const auto options = parseCommandLine (args);

    if (options.showHelp)
    {
        printLine (helpText());
        return exitOk;
    }

    if (options.showVersion)
    {
        printLine (versionText());
        return exitOk;
    }

    // Both lists may be asked for in one call; presets then come before parameters.
    if (options.listPresets || options.listParams)
    {
        if (options.listPresets)
            listPresets();

        if (options.listParams)
            listParameters();

        return exitOk;
    }

    // Tested only when a rate was given, so a build without the resampler still does every other
    // job.
    if (options.rate.has_value() && !Resampler::isAvailable())
        fail ("--rate is not available in this build (it has no libsoxr)");

    checkReportTarget (options);
    checkPlotTarget (options);
    // A relative path is resolved against the working directory and an absolute one is taken as it
    // is: "out/a.wav" in /work gives /work/out/a.wav. The output folder wins over the single
    // output.
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (options.outputFolder.isNotEmpty() ? options.outputFolder : options.output);
    const auto setting = Setting::fromOptions (options);

    // Each phase ends early on Ctrl-C or SIGTERM; the render polls the flag
    // itself, per chunk.
    interruption::throwIfRequested (target);

    // A batch returns its own exit status and uses none of the single-file reporting below.
    if (options.outputFolder.isNotEmpty())
        return runBatch (options, setting);

    ProgressBar progress (!options.quiet && standardErrorIsTerminal());
    auto result = renderFile (options, setting, progress);
    // The bar has to go before the lines below are printed, or they could end up mixed with it.
    progress.clear();
    interruption::runEnds();

    // A reference into result, valid only until result is moved into the report list.
    const auto& outcome = result.outcome;
    reportTarget (options, outcome);

    if (!options.quiet && options.reportFile != "-")
    {
        // Every pass processes the whole duration, so passes count towards the speed: 180 s of
        // audio in 3 passes taking 27 s gives 20.0x. A time of zero gives 0 and not a division by
        // zero.
        const double speed = outcome.seconds > 0.0 ? result.duration * outcome.passes / outcome.seconds : 0.0;

        printLine ("input   " + result.inputDescription);
        printLine ("setting " + setting.describe());
        printLine (figuresLine ("input", outcome.input));
        printLine (figuresLine ("output", outcome.chosen.output));
        printLine ("written " + result.outputDescription + (result.outputIsFloat ? juce::String() : ", dither " + outcome.chosen.dither) + (outcome.chosen.resampling.isEmpty() ? juce::String() : ", resampled " + outcome.chosen.resampling) + ", latency " + juce::String (outcome.chosen.latency) + " samples removed");
        if (result.plotPath.isNotEmpty())
            printLine ("plot    " + result.plotPath);

        printLine ("speed   " + juce::String (outcome.seconds, 2) + " s for " + juce::String (outcome.passes) + (outcome.passes == 1 ? " pass" : " passes") + ", " + juce::String (speed, 1) + "x real time");
    }

    // Written even when quiet is set, which silences only the text above.
    if (options.reportFile.isNotEmpty())
    {
        std::vector<FileResult> results;
        // The move empties result, so neither it nor outcome may be read from here on.
        results.push_back (std::move (result));
        writeReport (options, setting, results);
    }

    return exitOk;
}

/** The arguments after the program's name. Windows hands main() its
    arguments converted to the ANSI code page, which has no place for most
    characters of a file name ("Mïx", "日本"): they are taken from the
    command line as Windows keeps it, in UTF-16. Elsewhere they are UTF-8. */
juce::StringArray commandLineArguments (int argc, char** argv)
{
    juce::StringArray args;

#if JUCE_WINDOWS
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            args.add (juce::String (wide[i]));

        // The array from CommandLineToArgvW belongs to the caller and is freed as one block; by
        // now juce::String holds its own copies.
        LocalFree (wide);
        return args;
    }
#endif

    // Also reached on Windows, when CommandLineToArgvW returns null. Index 0 is the program's
    // name.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return args;
}

#if JUCE_WINDOWS
/** Messages are written in UTF-8: a console shows them so while the program
    runs, and gets its own code page back when it ends. */
struct ConsoleCodePage
{
    // Members are initialised before the constructor's body runs, so previous already holds the
    // old code page when this call replaces it.
    ConsoleCodePage() { SetConsoleOutputCP (CP_UTF8); }
    ~ConsoleCodePage()
    {
        // Zero means the code page could not be read, for example without a console, so there is
        // nothing to restore.
        if (previous != 0)
            SetConsoleOutputCP (previous);
    }

    const UINT previous = GetConsoleOutputCP();
};
#endif
} // namespace

int main (int argc, char** argv)
{
    // An interrupted render stops cleanly: the temporary file is removed and
    // an existing OUTPUT stays as it was.
    qrender::interruption::install();

#if JUCE_WINDOWS
    // Declared outside the try block so that it outlives the handlers: their error messages are
    // still printed in UTF-8.
    const ConsoleCodePage utf8Console;
#endif

    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    const auto args = commandLineArguments (argc, argv);

    // Catching here lets destructors run on the way out; an uncaught exception may end the program
    // without unwinding.
    try
    {
        return run (args);
    }
    catch (const qrender::Failure& failure)
    {
        qrender::interruption::runEnds();
        qrender::printError (juce::String::fromUTF8 (failure.what()));
        return failure.status;
    }
    catch (const std::exception& exception)
    {
        // Anything that is not a Failure is unexpected and gets an exit status of its own. This
        // handler must stay second, as it would also take a Failure derived from std::exception.
        qrender::interruption::runEnds();
        qrender::printError (juce::String ("internal failure: ") + exception.what());
        return qrender::exitInternal;
    }
}
