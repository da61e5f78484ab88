#pragma once

#include "Batch.h"

#include <vector>

namespace qrender
{
/** Fails (bad usage) when the report cannot be written where asked, before
    anything renders. */
void checkReportTarget (const Options& options);

/** The machine-readable report of a run (fields in the README). */
juce::var reportOf (const Options& options, const Setting& setting, const std::vector<FileResult>& results);

/** Writes the report to options.reportFile ("-": standard output), replacing
    the file only when the whole report is written. */
void writeReport (const Options& options, const Setting& setting, const std::vector<FileResult>& results);
} // namespace qrender
