#pragma once

#include "CommandLine.h"
#include "Loudness.h"
#include "Renderer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

namespace qapp
{
/** What the export dialog asks for. */
struct ExportSettings
{
    juce::File input, output; // the output's extension picks WAV, AIFF or FLAC
    qrender::BitDepth bits = qrender::BitDepth::int24;
    qrender::DitherMode dither = qrender::DitherMode::tpdf; // for 16 and 24-bit
    std::optional<double> sampleRate;                       // resample the master (when available)
    std::optional<double> targetLufs;                       // the push search
    juce::MemoryBlock state;                                // the processor's state block
};

/** How an export ended. */
struct ExportResult
{
    bool written = false;
    bool cancelled = false;
    juce::String failure;                    // one line, when neither written nor cancelled
    std::optional<qrender::Problem> problem; // the render library's, when it refused

    qrender::LoudnessFigures input, output;
    qrender::TargetStatus target = qrender::TargetStatus::none;
    double push = 0.0;
    double trim = 0.0;    // the output trim (outGain) the master was rendered with
    bool trimmed = false; // the target search lowered the trim
    juce::String outputDescription;
    juce::String dither;                               // what the integer conversion applied; empty for float
    juce::String resampling;                           // empty when the rate stays
    std::shared_ptr<qrender::LoudnessHistory> history; // what the loudness plot shows
};

/** Renders the whole input with the render engine that quelara-render uses,
    on its own thread: the same file the tool writes for the same input,
    state block and options. The master is written to a temporary file
    beside the output and moved into place only when complete; a failed or
    cancelled export leaves the output as it was (or absent). The caller has
    asked before replacing an existing output.

    Make, start, poll and destroy it on the message thread, whose loop must
    keep running meanwhile: the render makes and destroys its processors
    under the message manager's lock. */
class ExportJob
{
public:
    explicit ExportJob (ExportSettings settings);
    ~ExportJob(); // cancels and waits for the thread

    void start();
    void cancel();

    double getProgress() const; // 0..1
    bool isFinished() const;

    /** Valid once isFinished(). */
    const ExportResult& getResult() const;

    /** The command-line options that render the same file (quelara-render
        --state FILE with these options writes an identical file). */
    static qrender::Options optionsFor (const ExportSettings& settings);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (ExportJob)
};
} // namespace qapp
