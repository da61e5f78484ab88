#pragma once

// Shared set-up of the fuzz targets: the framework's message manager, a
// private home folder and one processor that every input starts from fresh.

#include "core/QuelaraProcessor.h"

#include <cstddef>
#include <cstdint>

// The entry points libFuzzer calls, defined by each target.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace qfuzz
{
/** Starts the framework and points HOME at a private temporary folder. */
void initialise();

/** The shared processor, reset to its defaults (values, preset name, program). */
QuelaraProcessor& freshProcessor();

/** A private scratch folder for files the targets write. */
juce::File scratchFolder();

/** Stops the run when a restored setting is not a valid setting. */
void checkSetting (QuelaraProcessor& processor);
} // namespace qfuzz
