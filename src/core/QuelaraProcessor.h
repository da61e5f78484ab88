#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/HostBypass.h"
#include "core/JuceCompat.h"
#include "core/Parameters.h"
#include "dsp/Engine.h"

#include <array>
#include <atomic>

/** The QUELARA processor: parameters, state, presets and latency reporting
    around the engine, which it hands a snapshot of the parameters once per
    block. */
class QuelaraProcessor : public juce::AudioProcessor,
                         public juce::AsyncUpdater
{
public:
    QuelaraProcessor();
    ~QuelaraProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The host's bypass acts through the `bypass` parameter (see HostBypass). */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    void handleAsyncUpdate() override;

    /** Message thread: when the audio thread has flagged a new latency, hands
        it to the host through the asynchronous update. Called every 50 ms by
        the processor's own timer, or by whatever took that over. */
    void reportLatencyIfDue();

    /** Message thread: something that calls reportLatencyIfDue at least every
        50 ms anyway (an editor, on each of its ticks) takes the polling over
        with true, and the processor's timer stops; it hands it back with
        false, and the timer runs again once no one polls. */
    void setLatencyPolledElsewhere (bool polledElsewhere);

    /** Whether the processor's own timer polls for latency reports. */
    bool pollsLatencyItself() const { return latencyWatch.isTimerRunning(); }

    //==============================================================================
    /** Resets every parameter but bypass, match and os to its default, then sets
        the values the factory preset lists. Message thread; 0 <= index < 27. */
    void applyFactoryPreset (int index);

    //==============================================================================
    juce::String presetName{ "Init" };
    juce::AudioProcessorValueTreeState apvts;

    //==============================================================================
    /** The values the engine publishes for the editor. */
    const Meters& getMeters() const noexcept { return engine.getMeters(); }
    Meters& getMeters() noexcept { return engine.getMeters(); }

    /** The engine itself, for inspection. */
    const Engine& getEngine() const noexcept { return engine; }

    /** The engine's settings from the parameters' current values. */
    EngineParams readEngineParams() const noexcept;

    /** The latency the audio thread last stored for the host. */
    std::atomic<int> pendingLatency{ 0 };

    // Set by the audio thread when a change of os changed the latency. Posting
    // the update from the audio thread would lock and grow the framework's
    // message queue there, so the message thread polls this flag instead.
    std::atomic<bool> latencyReportDue{ false };

private:
    Engine engine;

    // The parameters' values in layout order, read once per block.
    std::array<std::atomic<float>*, QuP::numParameters> rawValues{};

    int currentProgram = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuelaraProcessor)

private:
    /** Polls latencyReportDue on the message thread. */
    struct LatencyWatch : juce::Timer
    {
        explicit LatencyWatch (QuelaraProcessor& p)
            : owner (p)
        {
        }
        void timerCallback() override { owner.reportLatencyIfDue(); }
        QuelaraProcessor& owner;
    };

    LatencyWatch latencyWatch{ *this };
    int latencyPollersElsewhere = 0;

    HostBypass hostBypass;
};
