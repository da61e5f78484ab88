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
    stereo buffers, made in prepareToPlay, so processBlock allocates nothing.

    A reference track's player can be set beside: what is heard is then the
    processed signal or the reference, switched with a short equal-power
    crossfade. The reference passes the processor by, at its own gain; the
    player not heard is not read, so it keeps its play position. */
class AudioRoute : public juce::AudioProcessor
{
public:
    AudioRoute (juce::AudioProcessor& processorToFeed, FilePlayer& player);
    ~AudioRoute() override;

    void setSource (Source newSource); // any thread
    Source getSource() const;

    /** The reference track's player (null for none); set before the device
        starts, as it is prepared with the route. */
    void setReferencePlayer (FilePlayer* referencePlayer);

    /** Hear the reference (true) or the processed signal (any thread). */
    void setReferenceHeard (bool heard);
    bool isReferenceHeard() const { return referenceHeard.load(); }

    /** True once a switch's crossfade has ended: only what is heard is read. */
    bool isCrossfadeOver() const;

    /** The reference's gain (linear), reached smoothly within a block. */
    void setReferenceGain (float gain);

    /** The crossfade's length. */
    static constexpr double crossfadeSeconds = 0.025;

    juce::AudioProcessor& getProcessor() { return processor; }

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
    void mixReference (juce::AudioBuffer<float>& block, int count, float fadeTarget);

    juce::AudioProcessor& processor;
    FilePlayer& player;
    std::atomic<Source> source{ Source::input };
    juce::AudioBuffer<float> stereo, reference;
    juce::MidiBuffer noMidi;

    FilePlayer* referencePlayer = nullptr;
    std::atomic<bool> referenceHeard{ false };
    std::atomic<float> referenceGain{ 1.0f };
    std::atomic<float> fadePosition{ 0.0f }; // 0: processed, 1: reference (published for the message thread)

    // The audio thread's own.
    float fade = 0.0f, fadeStep = 0.0f, currentReferenceGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE (AudioRoute)
};
} // namespace qapp
