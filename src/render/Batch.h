#pragma once

#include "CommandLine.h"
#include "InputFile.h"
#include "Renderer.h"
#include "Setting.h"

#include <vector>

namespace qrender
{
/** One file of a run, for the reports. */
struct FileResult
{
    juce::String inputPath, outputPath;
    int status = exitOk;  // exitOk when written
    juce::String message; // why it failed

    // Filled when the file was written.
    double inputRate = 0.0, outputRate = 0.0;
    double duration = 0.0;
    int numChannels = 0;
    int inputBits = 0;
    bool inputIsFloat = false;
    int outputBits = 0;
    bool outputIsFloat = false;
    juce::String outputType;
    juce::String inputDescription, outputDescription; // for the report lines
    juce::String plotPath;                            // the loudness plot written, if any
    RenderOutcome outcome;
};

/** Where the loudness plot of an output goes: the --plot file for a single
    render, beside the output (its name, the plot's extension) with -o; empty
    without --plot. */
juce::File plotFileFor (const Options& options, const juce::File& output);

/** Checks that the --plot file of a single render can be written: its folder
    exists and it is no folder. Throws a Failure. */
void checkPlotTarget (const Options& options);

/** What a written file was, from its input, output and render. */
FileResult describeWrittenFile (const Options& options, const InputFile& input, const OutputFile& output, RenderOutcome outcome);

/** Renders one INPUT to OUTPUT (from the options) completely: opens and checks
    both, renders, moves the result into place. Throws a Failure, also once
    `cancelled` is set (by default the tool's Ctrl-C and SIGTERM flag): the
    temporary file is removed then, and OUTPUT stays as it was. */
FileResult renderFile (const Options& options, const Setting& setting, ProgressBar& progress,
                       const std::atomic<bool>& cancelled = interruption::flag());

/** The batch form, -o DIR INPUT...: checks the folder and the names, renders
    the files with -j jobs, prints a line per file, and returns the exit status. */
int runBatch (const Options& options, const Setting& setting);
} // namespace qrender
