#pragma once

// Helpers for the quelara-render tests: a private folder per test, audio files
// written and read with the framework, the built tool run as a child process,
// and the processor driven directly the way the tool promises to drive it.

#include "core/QuelaraProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>

namespace rendertest
{
/** The tool inside the build folder. */
juce::File toolExecutable();

/** What one run of the tool did. */
struct ToolRun
{
    int status = -1;
    juce::String out, err;
};

/** Runs the tool with these arguments in the given working folder. */
ToolRun runTool (const juce::StringArray& args, const juce::File& workingFolder, const juce::String& prefix = {});

#if !JUCE_WINDOWS
/** Runs the tool and sends it the signal (INT or TERM) as soon as a temporary
    output file (the hidden one named "..._temp...") shows in watchedFolder,
    that is while it renders, however fast it renders. */
ToolRun runToolInterruptedWhileWriting (const juce::StringArray& args, const juce::File& workingFolder, const juce::String& signalName, const juce::File& watchedFolder);
#endif

/** Audio read from a file, with what the file said about itself. */
struct AudioFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::String formatName;
};

/** Reads any file the framework's basic formats read; fails the test when it cannot. */
AudioFile readAudio (const juce::File& file);

/** Writes a WAV (16, 24 or 32 = float bits), AIFF, FLAC or Ogg file by extension. */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);

/** A few seconds of deterministic music-like audio (pulse, bass, chords, hiss). */
juce::AudioBuffer<float> makeMusic (int numChannels, double sampleRate, double seconds, float gain = 0.5f);

using ProcessorSetup = std::function<void (QuelaraProcessor&)>;

/** The processor driven directly: fresh, mono layout for one channel, the setup,
    prepared for the rate and block size, the audio and then the latency in
    zeros fed in blocks, the first latency samples dropped. */
juce::AudioBuffer<float> renderDirectly (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                         const ProcessorSetup& setup = {});

/** Sets a parameter in its own units. */
void setParameter (QuelaraProcessor& processor, const juce::String& id, float value);

/** Largest absolute difference between two buffers of the same shape. */
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Integrated loudness (BS.1770, libebur128) of a buffer. */
double integratedLoudness (const juce::AudioBuffer<float>& audio, double sampleRate);

/** A private folder for one test, removed afterwards. */
class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /** The files in the work folder, by name. */
    juce::StringArray workFiles() const;

    ToolRun run (const juce::StringArray& args) { return runTool (args, work); }

    juce::File work;
};
} // namespace rendertest
