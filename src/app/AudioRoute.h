#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace qapp
{
class FilePlayer;

/** What the processor hears in the application. */
enum class Source
{
    file, // the file player only
    input // the audio device's input only
};

/** The processor the application's audio player drives: it feeds QUELARA's
    processor either from the file player or from the device input, never a
    mix of both, and passes its output to the device. The processor itself
    stays the one the host state and the editor use. The route keeps its own
    stereo buffer, made in prepareToPlay, so processBlock allocates nothing. */
class AudioRoute : public juce::AudioProcessor
{
public:
    AudioRoute (juce::AudioProcessor& processorToFeed, FilePlayer& player);
    ~AudioRoute() override;

    void setSource (Source newSource); // any thread
    Source getSource() const;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

private:
    juce::AudioProcessor& processor;
    FilePlayer& player;
    std::atomic<Source> source{ Source::input };
    juce::AudioBuffer<float> stereo;
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE (AudioRoute)
};
} // namespace qapp
