#pragma once

#include "CommandLine.h"
#include "Console.h"
#include "InputFile.h"
#include "Interruption.h"
#include "Loudness.h"
#include "LoudnessHistory.h"
#include "Setting.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <optional>

namespace qrender
{
/** Where and how the output is written. */
struct OutputFile
{
    juce::File file;
    std::unique_ptr<juce::AudioFormat> format;
    int bitsPerSample = 24; // 32 means 32-bit float
    bool isFloat = false;
    juce::String typeName;

    /** Checks OUTPUT against INPUT and the options; throws a Failure naming the problem. */
    void check (const Options& options, const InputFile& input);

    juce::String describe() const;
};

/** One render of the whole input with one setting. */
struct PassResult
{
    double push = 0.0;
    double trim = 0.0; // the output trim (outGain) in dB
    LoudnessFigures output;
    std::shared_ptr<LoudnessAnalysis> outputAnalysis; // kept for album figures
    std::unique_ptr<TemporaryOutput> temporary;
    int latency = 0;
    juce::String dither;                      // what the integer conversion applied
    juce::String resampling;                  // empty when the rate stays
    std::shared_ptr<LoudnessHistory> history; // when the options want one
};

/** How a loudness target came out. */
enum class TargetStatus
{
    none,        // no target asked for
    reached,     // within 0.1 LU
    tooLoud,     // louder than the most push can make it
    tooQuiet,    // quieter than no push at all and the lowest trim
    silent,      // no measurable loudness at any push
    notConverged // the search ran out of passes
};

/** What the render did, for the report. */
struct RenderOutcome
{
    TargetStatus target = TargetStatus::none;
    bool trimmed = false; // the search lowered the output trim
    PassResult chosen;
    LoudnessFigures input;
    std::shared_ptr<LoudnessAnalysis> inputAnalysis; // when the input was analysed
    int passes = 0;
    double seconds = 0.0;
};

/** Renders INPUT to a temporary file beside OUTPUT; with a loudness target, as
    many passes as the push search needs. Without a target, `push` and `trim`
    (when given) replace the setting's push and output trim (outGain). The
    caller moves the chosen temporary file over OUTPUT. Throws a Failure on
    errors and when cancelled. */
RenderOutcome render (InputFile& input, const OutputFile& output, const Setting& setting,
                      const Options& options, ProgressBar& progress, const std::atomic<bool>& cancelled,
                      std::optional<double> push = std::nullopt, std::optional<double> trim = std::nullopt);

/** The push and output trim (outGain) the setting starts from. */
std::pair<double, double> startingPushAndTrim (const Setting& setting);
} // namespace qrender
