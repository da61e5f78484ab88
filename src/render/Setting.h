#pragma once

#include "CommandLine.h"

#include <vector>

class QuelaraProcessor;

namespace qrender
{
/** The processor setting asked for on the command line, checked once and then
    applied identically to every processor the render creates. */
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

    /** Applies the starting point, then the parameter changes, in that order. */
    void applyTo (QuelaraProcessor& processor) const;

    /** Applies the starting point only (preset, preset file or state block). */
    void applyStartTo (QuelaraProcessor& processor) const;

    /** The starting point: the factory preset's name, the preset or state
        file's name, or "default". */
    juce::String startName() const;

    /** A short description, e.g. "preset Club Master, ceiling=-1". */
    juce::String describe() const;

private:
    /** Takes the block as the starting point; false when it is no state
        block of the probe's kind. */
    bool takeStateBlock (const juce::MemoryBlock& block, const juce::String& name, const QuelaraProcessor& probe);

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
};

/** Prints the factory presets: index, category, name. */
void listPresets();

/** Prints the parameters: ID, name, range, default, choices. */
void listParameters();
} // namespace qrender
