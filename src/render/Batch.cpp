/*
 * Renders one input file or many into finished masters, with optional plots and a report. A single
 * render opens and checks its file, renders to a temporary, writes the plot, moves the temporary
 * over the target and then records the facts. A batch first gives each input its own output name,
 * then either shares those single renders among threads or, for an album with a loudness target,
 * renders all files together pass after pass and keeps the closest pass. Worker threads share an
 * atomic index, a mutex-guarded progress bar and one result slot per file. An interruption becomes
 * a Failure at the borders between stages.
 */
#include "Batch.h"

#include "JsonReport.h"
#include "LoudnessPlot.h"
#include "PushSearch.h"

#include "InputFile.h"
#include "Interruption.h"

#include <atomic>
#include <exception>
#include <functional>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace qrender
{
// With an output folder, only the extension of the plot option counts, so that each master gets a
// plot of its own beside it: "curves.PNG" and the master "song.wav" give "song.png". An empty File
// means that no plot was asked for.
juce::File plotFileFor (const Options& options, const juce::File& output)
{
    if (options.plotFile.isEmpty())
        return {};

    const auto asked = juce::File::getCurrentWorkingDirectory().getChildFile (options.plotFile);

    if (options.outputFolder.isEmpty())
        return asked;

    return output.getSiblingFile (output.getFileNameWithoutExtension() + asked.getFileExtension().toLowerCase());
}

// Finds a bad plot path ahead of any rendering. With an output folder there is nothing to look at
// here, because the plots go beside the masters.
void checkPlotTarget (const Options& options)
{
    if (options.plotFile.isEmpty() || options.outputFolder.isNotEmpty())
        return;

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.plotFile);

    if (file.isDirectory())
        fail ("--plot " + quoted (options.plotFile) + " is a folder");

    if (!file.getParentDirectory().isDirectory())
        fail ("--plot: folder " + quoted (file.getParentDirectory().getFullPathName()) + " does not exist");
}

namespace
{
/** Writes the plot of a render that asked for one, before its master goes
    into place; returns its path. A plot that cannot be written fails the
    file. */
juce::String writePlot (const Options& options, const juce::File& output, const RenderOutcome& outcome)
{
    const auto file = plotFileFor (options, output);

    // The path stays empty when no plot was asked for or when the outcome carries no history to
    // draw.
    if (file == juce::File() || outcome.chosen.history == nullptr)
        return {};

    if (!LoudnessPlot::write (*outcome.chosen.history, file))
        failInternal (Problem::about (Problem::Code::plotWriteFailed, file.getFullPathName()));

    return file.getFullPathName();
}
} // namespace

FileResult renderFile (const Options& options, const Setting& setting, ProgressBar& progress,
                       const std::atomic<bool>& cancelled)
{
    // Worked out before the input is opened, so that an interruption during any stage can name the
    // file it concerns.
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (options.output);

    // Turns the flag into a Failure between stages, so that no later stage starts on what a
    // cancelled one left behind.
    const auto stopIfCancelled = [&]
    {
        if (cancelled.load())
            throw Failure (interruption::exitStatus(), Problem::about (Problem::Code::interrupted, target.getFullPathName()));
    };

    InputFile input;
    input.open (options.input, cancelled);
    stopIfCancelled();

    OutputFile output;
    output.check (options, input);
    stopIfCancelled();

    auto outcome = render (input, output, setting, options, progress, cancelled);
    stopIfCancelled();
    // The plot comes before the move: if it cannot be written, the failure leaves the target
    // untouched.
    const auto plot = writePlot (options, output.file, outcome);

    // The temporary file is removed with the outcome when it is not moved.
    if (cancelled.load() || outcome.chosen.temporary == nullptr || !outcome.chosen.temporary->moveOverTarget())
    {
        // Cancellation takes precedence: only a move that went wrong without it is reported as an
        // internal failure.
        stopIfCancelled();
        failInternal (Problem::about (Problem::Code::outputMoveFailed, output.file.getFullPathName()));
    }

    // Only after the move, because describing the file takes over the outcome and drops its
    // temporary.
    auto result = describeWrittenFile (options, input, output, std::move (outcome));
    result.plotPath = plot;
    return result;
}

// Takes the outcome by value, since it ends up inside the result; input and output are only read,
// so both must still be open and checked. The caller fills in the plot path.
FileResult describeWrittenFile (const Options& options, const InputFile& input, const OutputFile& output, RenderOutcome outcome)
{
    FileResult result;
    result.outcome = std::move (outcome);
    // The master is in place by now, so results kept until the report need not hold on to the
    // temporary.
    result.outcome.chosen.temporary.reset();
    result.inputPath = input.file.getFullPathName();
    result.outputPath = output.file.getFullPathName();
    result.inputRate = input.sampleRate;
    // Without a requested rate the output keeps that of the input.
    result.outputRate = options.rate.value_or (input.sampleRate);
    // Samples over rate gives seconds: 441000 samples at 44100 Hz are 10.0.
    result.duration = (double) input.length / input.sampleRate;
    result.numChannels = input.numChannels;
    result.inputIsFloat = input.reader->usesFloatingPointData;
    result.inputBits = (int) input.reader->bitsPerSample;
    result.outputBits = output.bitsPerSample;
    result.outputIsFloat = output.isFloat;
    result.outputType = output.typeName;
    result.inputDescription = input.describe();
    result.outputDescription = output.describe();
    return result;
}

namespace
{
// An explicit format decides. Otherwise a supported input extension is kept and anything else
// becomes WAV: "Take.FLAC" stays ".FLAC", while "take.mp3" turns into ".wav".
juce::String outputExtension (const Options& options, const juce::File& input)
{
    if (options.format == "wav")
        return ".wav";

    if (options.format == "aiff")
        return ".aiff";

    if (options.format == "flac")
        return ".flac";

    const auto extension = input.getFileExtension();
    const auto lower = extension.toLowerCase();

    // Compared in lower case but returned as the input spells it.
    if (lower == ".wav" || lower == ".aif" || lower == ".aiff" || lower == ".flac")
        return extension;

    return ".wav";
}

/** The batch's one progress bar: every job's progress through its file,
    summed over the batch. */
class BatchProgress
{
public:
    BatchProgress (bool enabled, int totalToUse)
        : bar (enabled)
        , total (totalToUse)
        , fractions ((size_t) totalToUse, 0.0)
    {
    }

    // Called from the worker threads; the lock covers both the fractions and the drawing.
    void fileProgress (int index, double fraction)
    {
        std::lock_guard<std::mutex> lock (mutex);
        fractions[(size_t) index] = fraction;
        draw();
    }

    // Counts a file as complete whether it succeeded or failed, so the bar still reaches the end.
    // The bar is cleared before the line is printed, so the two do not mix on the terminal. An
    // empty line only counts the file.
    void fileDone (int index, const juce::String& line, bool toErrorStream)
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++done;
        fractions[(size_t) index] = 1.0;
        bar.clear();

        if (line.isNotEmpty())
        {
            if (toErrorStream)
                printError (line);
            else
                printLine (line);
        }

        // After the last file the bar stays cleared.
        if (done < total)
            draw();
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock (mutex);
        bar.clear();
    }

private:
    std::mutex mutex;
    ProgressBar bar;
    int total;
    int done = 0;
    std::vector<double> fractions;

    // The caller must hold the mutex; locking it again here would deadlock. With four files, one
    // done, two halfway and one not started, the sum is 2.0 and the bar shows 0.5 with "1 of 4
    // files done".
    void draw()
    {
        double sum = 0.0;

        for (auto fraction : fractions)
            sum += fraction;

        bar.update (sum / total, juce::String (done) + " of " + juce::String (total) + " files done");
    }
};
/** Runs body (0..count-1) on up to numJobs threads; the first Failure (or
    other exception) is thrown again once every thread has ended. */
void parallelFor (int count, int numJobs, const std::function<void (int)>& body)
{
    std::atomic<int> next{ 0 };
    std::mutex mutex;
    std::exception_ptr firstError;

    auto work = [&]
    {
        // The atomic increment hands each index to exactly one thread, and a thread that finishes
        // early simply takes the next one.
        for (int index = next++; index < count; index = next++)
        {
            try
            {
                body (index);
            }
            catch (...)
            {
                std::lock_guard<std::mutex> lock (mutex);

                if (firstError == nullptr)
                    firstError = std::current_exception();

                next = count; // the others stop after their current file
            }
        }
    };

    std::vector<std::thread> threads;

    // Counts from 1 because the calling thread works too: 4 jobs for 3 files start two threads,
    // and 1 job starts none.
    for (int i = 1; i < juce::jmin (numJobs, count); ++i)
        threads.emplace_back (work);

    work();

    for (auto& thread : threads)
        thread.join();

    // All threads have been joined, so firstError can be read without the lock.
    if (firstError != nullptr)
        std::rethrow_exception (firstError);
}

/** The album with a loudness target: every file opened and checked first (one
    bad file stops the album before anything renders), then passes over all
    files with one push each, searched until the album's integrated loudness
    (all outputs gated together) is within 0.1 LU of the target. The files of
    the best pass are moved into place together. */
int renderAlbum (const Options& options, const Setting& setting, const std::vector<Options>& jobs, int numJobs)
{
    // Opened once and kept for the whole search, so that every pass renders from the same open
    // inputs.
    struct AlbumFile
    {
        InputFile input;
        OutputFile output;
    };

    const auto& interrupted = interruption::flag();
    const int numFiles = (int) jobs.size();
    std::vector<std::unique_ptr<AlbumFile>> files;

    for (const auto& job : jobs)
    {
        auto file = std::make_unique<AlbumFile>();
        file->input.open (job.input, interrupted);
        interruption::throwIfRequested (juce::File::getCurrentWorkingDirectory().getChildFile (job.output));
        file->output.check (job, file->input);
        files.push_back (std::move (file));
    }

    const double target = *options.targetLufs;
    int passes = 0;
    // The search begins with the setting's own trim, the second value of the pair.
    PushSearch search (startingPushAndTrim (setting).second);

    // One rendering of the whole album. The outcomes own their temporaries, so dropping a pass
    // also drops its files.
    struct AlbumPass
    {
        std::vector<RenderOutcome> outcomes;
        double push = 0.0, trim = 0.0;
        double loudness = -HUGE_VAL;
    };

    // Renders every file with the same push and trim and measures the outputs as one programme.
    // Empty arguments leave both values to the setting. Each index writes only its own slot of the
    // outcomes, so the threads need no lock there.
    auto evaluate = [&] (std::optional<double> push, std::optional<double> trim)
    {
        ++passes;
        AlbumPass pass;
        pass.outcomes.resize ((size_t) numFiles);
        parallelFor (numFiles, numJobs, [&] (int index)
                     {
                         ProgressBar silent (false);
                         Options single = jobs[(size_t) index];
                         // The target belongs to the album as a whole; with it removed, no file
                         // aims for the target by itself and all share one push.
                         single.targetLufs.reset();
                         pass.outcomes[(size_t) index] = render (files[(size_t) index]->input, files[(size_t) index]->output,
                                                                 setting, single, silent, interrupted, push, trim); });

        std::vector<const LoudnessAnalysis*> analyses;

        // These pointers are borrowed from the outcomes, which must stay alive until the loudness
        // has been combined.
        for (const auto& outcome : pass.outcomes)
            analyses.push_back (outcome.chosen.outputAnalysis.get());

        // All files had the same push and trim, so the first speaks for the album.
        pass.push = pass.outcomes[0].chosen.push;
        pass.trim = pass.outcomes[0].chosen.trim;
        pass.loudness = LoudnessAnalysis::combined (analyses).integrated;

        if (!options.quiet && options.reportFile != "-")
            printLine ("album   pass " + juce::String (passes) + ": " + pushAndTrimText (pass.push, pass.trim, search.isTrimming()) + " gives " + (std::isfinite (pass.loudness) ? juce::String (pass.loudness, 2) + " LUFS" : juce::String ("-inf LUFS")));

        return pass;
    };

    std::optional<AlbumPass> best;
    std::optional<double> nextPush, nextTrim; // the setting's own first

    for (;;)
    {
        auto pass = evaluate (nextPush, nextTrim);
        // Positive means too loud: -13.2 LUFS against a target of -14 gives 0.8.
        const double error = pass.loudness - target;
        // A setting's own push may lie outside the range of the search, so it is limited before
        // being added.
        const double push = juce::jlimit (PushSearch::pushMinimum, PushSearch::pushMaximum, pass.push);
        // A pass without measurable loudness counts as infinitely far away and loses to any
        // measurable one.
        const auto distance = [target] (const AlbumPass& p)
        { return std::isfinite (p.loudness) ? std::abs (p.loudness - target) : HUGE_VAL; };

        // The first pass is kept in any case, so best holds a value after the loop. For a target
        // of -14, passes at -15.0 and -13.6 lie 1.0 and 0.4 away, and the second replaces the
        // first; a tie keeps the earlier one.
        if (!best.has_value() || distance (pass) < distance (*best))
            best = std::move (pass);

        // The pass may have been moved from by now, but its trim is a plain double, which a move
        // merely copies.
        if (!search.add (push, pass.trim, error))
            break;

        nextPush = search.next();
        nextTrim = search.nextTrim();
    }

    juce::String outcomeText;

    // A missed target is no failure: the text becomes a warning and the closest pass is still
    // written. It stays empty when the target was reached.
    switch (search.status())
    {
        case TargetStatus::silent:
            outcomeText = "cannot be reached: the album has no measurable loudness";
            break;
        case TargetStatus::tooLoud:
            outcomeText = "cannot be reached: push is limited to 18 dB";
            break;
        case TargetStatus::tooQuiet:
            outcomeText = "cannot be reached: even push 0 dB with trim " + juce::String (PushSearch::trimMinimum, 0) + " dB is louder";
            break;
        case TargetStatus::notConverged:
            outcomeText = "was not reached within " + juce::String (PushSearch::maximumPasses) + " passes";
            break;
        case TargetStatus::none:
        case TargetStatus::reached:
            break;
    }

    // All files of the chosen pass go into place, or none does; their plots first.
    std::vector<FileResult> results;
    std::vector<juce::String> plots;

    // A plot that fails here stops the album before the first master is moved.
    for (int i = 0; i < numFiles; ++i)
        plots.push_back (writePlot (jobs[(size_t) i], files[(size_t) i]->output.file, best->outcomes[(size_t) i]));

    for (int i = 0; i < numFiles; ++i)
    {
        auto& outcome = best->outcomes[(size_t) i];

        if (outcome.chosen.temporary == nullptr || !outcome.chosen.temporary->moveOverTarget())
        {
            if (interrupted.load())
                throw Failure (interruption::exitStatus(), Problem::about (Problem::Code::interrupted, files[(size_t) i]->output.file.getFullPathName()));

            failInternal (Problem::about (Problem::Code::outputMoveFailed, files[(size_t) i]->output.file.getFullPathName()));
        }

        // Counts the passes of the whole search, not the position of the chosen one, and must be
        // set before the outcome is moved into its result.
        outcome.passes = passes;
        outcome.trimmed = search.isTrimming();
        results.push_back (describeWrittenFile (jobs[(size_t) i], files[(size_t) i]->input, files[(size_t) i]->output, std::move (outcome)));
        results.back().plotPath = plots[(size_t) i];
    }

    interruption::runEnds();
    const auto targetText = formatNumber (target, 2) + " LUFS";

    const auto chosenText = pushAndTrimText (best->push, best->trim, search.isTrimming());

    if (outcomeText.isNotEmpty())
        printWarning ("album target " + targetText + " " + outcomeText + "; the closest is " + juce::String (best->loudness, 2) + " LUFS with " + chosenText);

    if (!options.quiet && options.reportFile != "-")
    {
        for (const auto& result : results)
            printLine ("done    " + juce::File (result.outputPath).getFileName() + "  " + juce::String (result.outcome.chosen.output.integrated, 1) + " LUFS");

        printLine ("album   " + chosenText + (search.isTrimming() ? " reach " : " reaches ") + juce::String (best->loudness, 2) + " LUFS (target " + targetText + ", " + juce::String (passes) + (passes == 1 ? " pass)" : " passes)"));
    }

    if (options.reportFile.isNotEmpty())
        writeReport (options, setting, results);

    // Also returned when the target was missed; failures leave this function as exceptions.
    return exitOk;
}
} // namespace

int runBatch (const Options& options, const Setting& setting)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (options.outputFolder);

    if (!folder.exists())
        fail ("output folder " + quoted (options.outputFolder) + " does not exist");

    if (!folder.isDirectory())
        fail ("-o " + quoted (options.outputFolder) + " is not a folder");

    // Every input gets its output name first; two inputs may not meet in one file.
    std::vector<Options> jobs;
    std::map<juce::String, juce::String> taken;

    for (const auto& inputPath : options.inputs)
    {
        const auto input = juce::File::getCurrentWorkingDirectory().getChildFile (inputPath);
        const auto name = input.getFileNameWithoutExtension() + outputExtension (options, input);
        // Lower case, so that names differing only in case also collide: "a/Mix.wav" and
        // "b/mix.WAV" share the key "mix.wav". A forced format can cause this too, as when
        // "mix.wav" and "mix.aiff" both become "mix.flac".
        const auto key = name.toLowerCase();

        if (auto it = taken.find (key); it != taken.end())
            fail ("inputs " + quoted (it->second) + " and " + quoted (inputPath) + " would both be written as " + quoted (name) + " (rename one)");

        taken[key] = inputPath;

        // The copy keeps the output folder option, which makes plotFileFor name a plot after each
        // master.
        Options job = options;
        job.input = inputPath;
        // A full path, so resolving it against the working directory later leaves it unchanged.
        job.output = folder.getChildFile (name).getFullPathName();
        jobs.push_back (job);
    }

    interruption::throwIfRequested (folder);

    const int numFiles = (int) jobs.size();
    // Never more threads than files: 3 inputs on 8 cores use 3. The standard library may report 0
    // cores when it cannot tell, hence the minimum of 1.
    const int numJobs = juce::jlimit (1, numFiles, options.jobs > 0 ? options.jobs : (int) juce::jmax (1u, std::thread::hardware_concurrency()));

    if (options.album)
    {
        if (options.targetLufs.has_value())
            return renderAlbum (options, setting, jobs, numJobs);

        // Without a target the album only adds its figures; but it is
        // rendered whole or not at all, so every file is checked first.
        for (const auto& job : jobs)
        {
            // Opened only for the check and closed at the end of each turn; renderFile opens the
            // file again. A failure here leaves before any rendering.
            InputFile input;
            input.open (job.input, interruption::flag());
            interruption::throwIfRequested (juce::File::getCurrentWorkingDirectory().getChildFile (job.output));
            OutputFile output;
            output.check (job, input);
        }
    }
    // Sized in advance, so each thread fills its own slot without a lock and the report follows
    // the order of the inputs.
    std::vector<FileResult> results ((size_t) numFiles);
    std::atomic<int> next{ 0 };
    BatchProgress progress (!options.quiet && standardErrorIsTerminal(), numFiles);

    // Unlike parallelFor, one bad file does not stop the others: its failure is stored in its
    // result. An exception that escaped a worker thread would end the process.
    auto work = [&]
    {
        for (int index = next++; index < numFiles; index = next++)
        {
            auto& result = results[(size_t) index];
            // Draws nothing itself; it only passes the file's fraction on to the shared bar.
            ProgressBar jobProgress (false);
            jobProgress.onProgress = [&progress, index] (double fraction)
            { progress.fileProgress (index, fraction); };

            try
            {
                // After an interruption the remaining files fail here at once, without being
                // opened.
                if (interruption::flag().load())
                    throw Failure (interruption::exitStatus(), Problem::about (Problem::Code::interrupted, jobs[(size_t) index].output));

                result = renderFile (jobs[(size_t) index], setting, jobProgress);
                const auto& chosen = result.outcome.chosen;
                progress.fileDone (index, options.quiet || options.reportFile == "-" ? juce::String() : "done    " + juce::File (result.outputPath).getFileName() + "  " + (std::isfinite (chosen.output.integrated) ? juce::String (chosen.output.integrated, 1) + " LUFS" : juce::String ("-inf LUFS")) + ", push " + juce::String (chosen.push, 2) + " dB", false);
            }
            catch (const Failure& failure)
            {
                // The result is assigned only when renderFile returns, so a failed file needs its
                // paths filled in for the report.
                result.inputPath = jobs[(size_t) index].input;
                result.outputPath = jobs[(size_t) index].output;
                result.status = failure.status;
                result.message = juce::String::fromUTF8 (failure.what());
                // No line per file on an interruption; a single message covers the whole batch
                // once the threads have ended.
                progress.fileDone (index, interruption::flag().load() ? juce::String() : result.message, true);
            }
            catch (const std::exception& exception)
            {
                result.inputPath = jobs[(size_t) index].input;
                result.outputPath = jobs[(size_t) index].output;
                result.status = exitInternal;
                result.message = juce::String ("internal failure: ") + exception.what();
                progress.fileDone (index, result.message, true);
            }
        }
    };

    std::vector<std::thread> threads;

    for (int i = 1; i < numJobs; ++i)
        threads.emplace_back (work);

    work();

    for (auto& thread : threads)
        thread.join();

    progress.clear();

    // Comes before the report, so an interrupted batch writes none. Masters already moved into
    // place stay there.
    if (interruption::flag().load())
        throw Failure (interruption::exitStatus(), "interrupted; the files not finished were not written");

    if (options.reportFile.isNotEmpty())
        writeReport (options, setting, results);

    interruption::runEnds();

    int status = exitOk;

    // An internal failure outranks everything, and any other failure gives exitUsage. The test for
    // exitOk keeps a later, milder failure from replacing exitInternal.
    for (const auto& result : results)
    {
        if (result.status == exitInternal)
            status = exitInternal;
        else if (result.status != exitOk && status == exitOk)
            status = exitUsage;
    }

    return status;
}
} // namespace qrender
