#pragma once

#include "CommandLine.h"

#include "core/ParameterValues.h"

#include <vector>

namespace qrender
{
/** The setting asked for on the command line, checked once: the parameter
    values every engine the render runs starts from. */
class Setting
{
public:
    /** Checks the preset, preset file, state block and --set values; throws a
        Failure for anything unknown or malformed and warns about clamped values. */
    static Setting fromOptions (const Options& options);

    /** Starts from a state block in memory (the processor's
        getStateInformation bytes), exactly as --state starts from the same
        bytes in a file; `name` stands for the file's name in describe().
        Throws a Failure when the block is not a QUELARA state block. */
    static Setting fromStateBlock (const juce::MemoryBlock& block, const juce::String& name);

    /** The values of the starting point with the parameter changes applied, in that order. */
    const ParameterValues& values() const noexcept { return finalValues; }

    /** The values of the starting point alone (preset, preset file or state block). */
    const ParameterValues& startValues() const noexcept { return start; }

    /** The starting point: the factory preset's name, the preset or state
        file's name, or "default". */
    juce::String startName() const;

    /** A short description, e.g. "preset Club Master, ceiling=-1". */
    juce::String describe() const;

private:
    /** Takes the block as the starting point; false when it is no QUELARA
        state block. */
    bool takeStateBlock (const juce::MemoryBlock& block, const juce::String& name);

    /** Works out the values: the starting point, then the changes. */
    void resolve();

    struct Change
    {
        juce::String id;
        float value; // in the parameter's own units, inside its range
        juce::String text;
    };

    int factoryIndex = -1;
    juce::File presetFile;
    juce::MemoryBlock stateBlock;
    juce::String stateFileName;
    std::vector<Change> changes;
    ParameterValues start, finalValues;
};

/** Prints the factory presets: index, category, name. */
void listPresets();

/** Prints the parameters: ID, name, range, default, choices. */
void listParameters();
} // namespace qrender
