/*
 * Builds the JSON report of a run as a tree of juce::var objects and prints it or stores it in a
 * file. checkReportTarget rejects an impossible destination, while writeReport turns the tree from
 * reportOf into text. reportOf describes the setting once, hands that same object to fileOf for
 * each result, and collects the analyses of the successful files for the album figures. The
 * results own those analyses, so they must stay alive until the report is built.
 */
#include "JsonReport.h"

#include "Resampler.h"

#include "core/ParameterTable.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#ifndef QUELARA_VERSION_STRING
// A build that defines no version still compiles, and its reports name the tool "quelara-render
// unknown".
#define QUELARA_VERSION_STRING "unknown"
#endif

namespace qrender
{
namespace
{
/** A figure, or null when it is not finite (silence has no loudness). */
juce::var number (double value)
{
    // JSON has no notation for infinity or NaN; an empty var is written as null.
    return std::isfinite (value) ? juce::var (value) : juce::var();
}

/** A parameter's value to six significant digits. A parameter holds the value
    its normalised form maps back to, which for a value given as -2 can be
    -2.0000002: the digits past the sixth are the mapping's rounding, not the setting. */
juce::var parameterValue (float value)
{
    // Printing and reading back use the same locale, so the decimal point agrees.
    char text[32];
    // -2.0000002 prints as "-2" and reads back as exactly -2.0, while 0.123456789 becomes
    // 0.123457. Sign, six digits, point and exponent fit well within the 32 characters.
    std::snprintf (text, sizeof (text), "%.6g", (double) value);
    return juce::var (std::strtod (text, nullptr));
}

// The keys are present in every case: a measure that was not taken becomes null, so its default
// value cannot pass for a result. hasTruePeak also decides about the sample peak.
juce::var figuresOf (const LoudnessFigures& figures)
{
    // The object is reference counted; the var built at the return takes it over and frees it with
    // its last copy.
    auto* object = new juce::DynamicObject();
    object->setProperty ("integratedLufs", number (figures.integrated));
    object->setProperty ("rangeLu", figures.hasRange ? number (figures.range) : juce::var());
    object->setProperty ("truePeakDbtp", figures.hasTruePeak ? number (figures.truePeakDb) : juce::var());
    object->setProperty ("samplePeakDbfs", figures.hasTruePeak ? number (figures.samplePeakDb) : juce::var());
    return juce::var (object);
}

juce::var depthOf (int bits, bool isFloat)
{
    // The JSON type depends on the format: the string "32f" for float, a plain number such as 24
    // for integer samples.
    return isFloat ? juce::var ("32f") : juce::var (bits);
}

/** The starting point and every parameter whose value the --set changes moved away from it. */
juce::var settingOf (const Setting& setting)
{
    const auto& start = setting.startValues();
    const auto& final = setting.values();
    auto* changed = new juce::DynamicObject();

    for (int i = 0; i < QuP::numParameters; ++i)
    {
        // The normalised values are compared exactly, so a parameter set to the value it already
        // had is not listed.
        if (start.getNormalised (i) == final.getNormalised (i))
            continue;

        changed->setProperty (QuP::parameterTable()[(size_t) i].id, parameterValue (final[i]));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("preset", setting.startName());
    object->setProperty ("changed", juce::var (changed));
    return juce::var (object);
}

// Copying the setting var only adds a reference, so the files of one report share a single setting
// object.
juce::var fileOf (const FileResult& result, const juce::var& setting)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("input", result.inputPath);
    object->setProperty ("output", result.outputPath);
    object->setProperty ("written", result.status == exitOk);

    // A failed file ends here with its paths, "written": false and the error; the keys below are
    // absent, not null.
    if (result.status != exitOk)
    {
        object->setProperty ("error", result.message);
        return juce::var (object);
    }

    const auto& chosen = result.outcome.chosen;
    object->setProperty ("durationSeconds", result.duration);
    object->setProperty ("inputSampleRate", result.inputRate);
    object->setProperty ("outputSampleRate", result.outputRate);
    object->setProperty ("channels", result.numChannels);
    object->setProperty ("inputBitDepth", depthOf (result.inputBits, result.inputIsFloat));
    object->setProperty ("outputBitDepth", depthOf (result.outputBits, result.outputIsFloat));
    object->setProperty ("outputFormat", result.outputType);
    object->setProperty ("setting", setting);
    object->setProperty ("pushDb", chosen.push);
    object->setProperty ("trimDb", chosen.trim);
    object->setProperty ("passes", result.outcome.passes);
    object->setProperty ("latencyRemovedSamples", chosen.latency);
    object->setProperty ("dither", result.outputIsFloat ? juce::String ("none") : chosen.dither);

    // For a written file the key is always there: an object when the rates differ, such as 44100
    // to 48000, and null when they are equal.
    if (result.inputRate != result.outputRate)
    {
        auto* resampling = new juce::DynamicObject();
        resampling->setProperty ("from", result.inputRate);
        resampling->setProperty ("to", result.outputRate);
        resampling->setProperty ("quality", Resampler::describeQuality());
        object->setProperty ("resampling", juce::var (resampling));
    }
    else
    {
        object->setProperty ("resampling", juce::var());
    }

    object->setProperty ("plot", result.plotPath.isNotEmpty() ? juce::var (result.plotPath) : juce::var());
    object->setProperty ("inputLoudness", figuresOf (result.outcome.input));
    object->setProperty ("outputLoudness", figuresOf (chosen.output));
    return juce::var (object);
}
} // namespace

void checkReportTarget (const Options& options)
{
    if (options.reportFile.isEmpty() || options.reportFile == "-")
        return;

    // getChildFile resolves a relative name against the working directory and takes an absolute
    // path as it stands. writeReport builds its path the same way, so the check and the write
    // agree.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.reportFile);

    if (file.isDirectory())
        fail ("--report " + quoted (options.reportFile) + " is a folder");

    if (!file.getParentDirectory().isDirectory())
        fail ("--report: folder " + quoted (file.getParentDirectory().getFullPathName()) + " does not exist");
}

juce::var reportOf (const Options& options, const Setting& setting, const std::vector<FileResult>& results)
{
    const auto settingJson = settingOf (setting);
    juce::Array<juce::var> files;
    std::vector<const LoudnessAnalysis*> inputs, outputs;

    for (const auto& result : results)
    {
        files.add (fileOf (result, settingJson));

        // Both lists grow together, so outputs.size() is the number of files behind the album
        // figures. The pointers are borrowed from the results.
        if (result.status == exitOk && result.outcome.inputAnalysis != nullptr && result.outcome.chosen.outputAnalysis != nullptr)
        {
            inputs.push_back (result.outcome.inputAnalysis.get());
            outputs.push_back (result.outcome.chosen.outputAnalysis.get());
        }
    }

    auto* report = new juce::DynamicObject();
    report->setProperty ("tool", juce::String ("quelara-render ") + QUELARA_VERSION_STRING);
    report->setProperty ("files", files);

    // The number of results decides, not the number of successes: three files with one failure
    // still give an album block, with "files" at 2.
    if (results.size() > 1)
    {
        auto* album = new juce::DynamicObject();
        album->setProperty ("files", (int) outputs.size());
        album->setProperty ("inputLoudness", figuresOf (LoudnessAnalysis::combined (inputs)));
        album->setProperty ("outputLoudness", figuresOf (LoudnessAnalysis::combined (outputs)));

        if (options.album && options.targetLufs.has_value() && !results.empty())
        {
            album->setProperty ("targetLufs", *options.targetLufs);
            album->setProperty ("pushDb", results.front().outcome.chosen.push);
            album->setProperty ("trimDb", results.front().outcome.chosen.trim);
        }
        report->setProperty ("album", juce::var (album));
    }
    else
    {
        report->setProperty ("album", juce::var());
    }

    return juce::var (report);
}

void writeReport (const Options& options, const Setting& setting, const std::vector<FileResult>& results)
{
    const auto text = juce::JSON::toString (reportOf (options, setting, results));

    if (options.reportFile == "-")
    {
        printLine (text);
        return;
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.reportFile);
    // The text goes to a temporary file first and the move is tried only after a complete write,
    // so a failed write leaves an earlier report as it was.
    juce::TemporaryFile temporary (file);

    if (!temporary.getFile().replaceWithText (text + "\n", false, false, "\n") || !temporary.overwriteTargetFileWithTemporary())
        fail ("cannot write the report " + quoted (options.reportFile));
}
} // namespace qrender
