/*
 * Renders one input to one output, and runs many such renders on worker threads. The batch settles
 * the output name for every input before any rendering starts, so a clash stops the run with
 * nothing written. Workers then claim files from a shared atomic index, call the single-file path
 * and store each result in that file's own slot. A failed file is recorded and the others go on,
 * while an interruption ends the whole run once the workers have joined. The report and the exit
 * status come from the collected results.
 */
#include "Batch.h"

#include "JsonReport.h"

#include "InputFile.h"
#include "Interruption.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace qrender
{
// The rendered data sits in a temporary until the final move, so the target gets its new content
// only after render() has returned. Interruption is checked between the stages, and render() gets
// the flag itself to watch.
FileResult renderFile (const Options& options, const Setting& setting, ProgressBar& progress)
{
    const auto& interrupted = interruption::flag();
    InputFile input;
    input.open (options.input, interrupted);
    interruption::throwIfRequested();

    OutputFile output;
    output.check (options, input);
    interruption::throwIfRequested();

    auto outcome = render (input, output, setting, options, progress, interrupted);

    if (outcome.chosen.temporary == nullptr || !outcome.chosen.temporary->moveOverTarget())
    {
        // An interruption can also leave no temporary, so the flag is read first to keep a stop
        // from being reported as an internal failure.
        if (interrupted.load())
            throw Failure (interruption::exitStatus(), "interrupted; " + quoted (output.file.getFullPathName()) + " was not written");

        failInternal ("cannot move the rendered file to " + quoted (output.file.getFullPathName()));
    }

    return describeWrittenFile (options, input, output, std::move (outcome));
}

FileResult describeWrittenFile (const Options& options, const InputFile& input, const OutputFile& output, RenderOutcome outcome)
{
    FileResult result;
    result.outcome = std::move (outcome);
    // The move has already happened, so the temporary is let go here and results kept for the
    // report do not hold on to it.
    result.outcome.chosen.temporary.reset();
    result.inputPath = input.file.getFullPathName();
    result.outputPath = output.file.getFullPathName();
    result.inputRate = input.sampleRate;
    result.outputRate = options.rate.value_or (input.sampleRate);
    // Length over rate gives seconds: 96000 samples at 48000 make 2.0.
    result.duration = (double) input.length / input.sampleRate;
    result.numChannels = input.numChannels;
    result.inputIsFloat = input.reader->usesFloatingPointData;
    result.inputBits = (int) input.reader->bitsPerSample;
    result.outputBits = output.bitsPerSample;
    result.outputIsFloat = output.isFloat;
    result.outputType = output.typeName;
    return result;
}

namespace
{
juce::String outputExtension (const Options& options, const juce::File& input)
{
    if (options.format == "wav")
        return ".wav";

    if (options.format == "aiff")
        return ".aiff";

    if (options.format == "flac")
        return ".flac";

    // With no format named, a supported input keeps its extension with its letter case, so "a.AIF"
    // gives ".AIF", while "a.mp3" falls through to ".wav".
    const auto extension = input.getFileExtension();
    const auto lower = extension.toLowerCase();

    if (lower == ".wav" || lower == ".aif" || lower == ".aiff" || lower == ".flac")
        return extension;

    return ".wav";
}

/** The batch's one progress bar: the share of files done, drawn as they finish. */
class BatchProgress
{
public:
    BatchProgress (bool enabled, int totalToUse)
        : bar (enabled)
        , total (totalToUse)
    {
    }

    void fileDone (const juce::String& line, bool toErrorStream)
    {
        // One lock covers the count, the bar and the printed line, so workers finishing together
        // cannot mix their output.
        std::lock_guard<std::mutex> lock (mutex);
        ++done;
        bar.clear();

        if (line.isNotEmpty())
        {
            if (toErrorStream)
                printError (line);
            else
                printLine (line);
        }

        // After the first of 4 files the bar shows 0.25 and "1 of 4 files"; after the last it
        // stays cleared.
        if (done < total)
            bar.update ((double) done / total, juce::String (done) + " of " + juce::String (total) + " files");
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
};
} // namespace

int runBatch (const Options& options, const Setting& setting)
{
    // getChildFile returns an absolute path unchanged, so the folder may be given either way.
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
        // Keys are lower case so that "Song.wav" and "song.wav" clash on every file system,
        // including those that ignore case.
        const auto key = name.toLowerCase();

        if (auto it = taken.find (key); it != taken.end())
            fail ("inputs " + quoted (it->second) + " and " + quoted (inputPath) + " would both be written as " + quoted (name) + " (rename one)");

        taken[key] = inputPath;

        Options job = options;
        job.input = inputPath;
        job.output = folder.getChildFile (name).getFullPathName();
        jobs.push_back (job);
    }

    interruption::throwIfRequested();

    const int numFiles = (int) jobs.size();
    // hardware_concurrency() may return 0, hence the floor of 1. There are never more workers than
    // files: 8 jobs for 3 files give 3.
    const int numJobs = juce::jlimit (1, numFiles, options.jobs > 0 ? options.jobs : (int) juce::jmax (1u, std::thread::hardware_concurrency()));
    std::vector<FileResult> results ((size_t) numFiles);
    std::atomic<int> next{ 0 };
    BatchProgress progress (!options.quiet && standardErrorIsTerminal(), numFiles);

    auto work = [&]
    {
        // The atomic post-increment hands each index to one worker only, so the slots in results,
        // sized beforehand, need no lock.
        for (int index = next++; index < numFiles; index = next++)
        {
            auto& result = results[(size_t) index];
            ProgressBar silent (false);

            // An exception leaving a thread's function would terminate the program, so failures
            // are turned into results here.
            try
            {
                // After an interruption the workers still claim the remaining indices, but each
                // fails at once without rendering.
                if (interruption::flag().load())
                    throw Failure (interruption::exitStatus(), "interrupted; " + quoted (jobs[(size_t) index].output) + " was not written");

                result = renderFile (jobs[(size_t) index], setting, silent);
                const auto& chosen = result.outcome.chosen;
                // An empty line still advances the count and the bar. A loudness that is not
                // finite is printed as "-inf LUFS".
                progress.fileDone (options.quiet || options.reportFile == "-" ? juce::String() : "done    " + juce::File (result.outputPath).getFileName() + "  " + (std::isfinite (chosen.output.integrated) ? juce::String (chosen.output.integrated, 1) + " LUFS" : juce::String ("-inf LUFS")) + ", push " + juce::String (chosen.push, 2) + " dB", false);
            }
            catch (const Failure& failure)
            {
                result.inputPath = jobs[(size_t) index].input;
                result.outputPath = jobs[(size_t) index].output;
                result.status = failure.status;
                result.message = juce::String::fromUTF8 (failure.what());
                progress.fileDone (interruption::flag().load() ? juce::String() : result.message, true);
            }
            catch (const std::exception& exception)
            {
                result.inputPath = jobs[(size_t) index].input;
                result.status = exitInternal;
                result.message = juce::String ("internal failure: ") + exception.what();
                progress.fileDone (result.message, true);
            }
        }
    };

    std::vector<std::thread> threads;

    // Counting starts at 1 because the calling thread is a worker too; one job starts no threads.
    for (int i = 1; i < numJobs; ++i)
        threads.emplace_back (work);

    work();

    // The workers use this function's locals by reference, so they must end before the results are
    // read or anything is thrown.
    for (auto& thread : threads)
        thread.join();

    progress.clear();

    if (interruption::flag().load())
        throw Failure (interruption::exitStatus(), "interrupted; the files not finished were not written");

    if (options.reportFile.isNotEmpty())
        writeReport (options, setting, results);

    interruption::runEnds();

    int status = exitOk;

    for (const auto& result : results)
    {
        // An internal failure outranks the rest wherever it stands in the list; any other failure
        // gives exitUsage, whatever its own status was.
        if (result.status == exitInternal)
            status = exitInternal;
        else if (result.status != exitOk && status == exitOk)
            status = exitUsage;
    }

    return status;
}
} // namespace qrender
