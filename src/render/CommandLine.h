#pragma once

#include "Dither.h"

#include <juce_core/juce_core.h>

#include <cstdint>

#include <optional>

namespace qrender
{
/** Sample formats the output can be written in. */
enum class BitDepth
{
    fromInput,
    int16,
    int24,
    float32
};

/** One --set ID=VALUE, as typed. */
struct ParameterAssignment
{
    juce::String id;
    juce::String value;
};

/** Everything the command line asks for. */
struct Options
{
    bool showHelp = false;
    bool showVersion = false;
    bool listPresets = false;
    bool listParams = false;

    juce::String presetName; // --preset
    juce::String presetFile; // --preset-file
    juce::String stateFile;  // --state
    juce::Array<ParameterAssignment> assignments;

    std::optional<double> targetLufs;
    int blockSize = 512;
    BitDepth bits = BitDepth::fromInput;
    DitherMode dither = DitherMode::tpdf; // on 16 and 24-bit output only
    std::uint64_t seed = 0;
    std::optional<double> rate; // --rate: the master's sample rate
    bool overwrite = false;
    bool quiet = false;

    juce::String input, output;

    // The batch form: -o DIR INPUT...
    juce::String outputFolder; // -o
    juce::StringArray inputs;
    juce::String format; // --format wav|aiff|flac; empty: the input's when writable, else WAV
    int jobs = 0;        // -j; 0: one per core

    juce::String reportFile; // --report FILE.json, "-" for standard output
    bool album = false;      // --album
    juce::String plotFile;   // --plot FILE.png|.svg; with -o only its extension counts

    // Not from the command line: every loudness measure of input and output
    // (as a report takes) without a report, for a caller that shows them.
    bool fullAnalysis = false;

    // Not from the command line: the loudness history (what a plot shows)
    // without a plot file, for a caller that draws it.
    bool recordHistory = false;

    /** Whether the render keeps a loudness history. */
    bool wantsHistory() const { return recordHistory || plotFile.isNotEmpty(); }
};

/** Parses a whole string as a finite number; nothing else may follow it. */
std::optional<double> parseNumber (const juce::String& text);

/** Parses the arguments (without the program name); throws a Failure on bad usage. */
Options parseCommandLine (const juce::StringArray& args);

/** The --help text. */
juce::String helpText();

/** The --version text. */
juce::String versionText();
} // namespace qrender
