#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "core/HostBypass.h"
#include "core/JuceCompat.h"
#include "core/Parameters.h"
#include "dsp/AnalysisRing.h"
#include "dsp/BandCompressor.h"
#include "dsp/ColourState.h"
#include "dsp/DryDelay.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/TruePeakLimiter.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

/** The QUELARA processor: parameters, state, presets and the whole signal chain. */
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
        it to the host through the asynchronous update. Called by a timer
        every few milliseconds while the processor lives. */
    void reportLatencyIfDue();

    //==============================================================================
    /** Resets every parameter but bypass, match and os to its default, then sets
        the values the factory preset lists. Message thread; 0 <= index < 27. */
    void applyFactoryPreset (int index);

    //==============================================================================
    juce::String presetName{ "Init" };
    juce::AudioProcessorValueTreeState apvts;

    //==============================================================================
    // Engine. Everything below is allocated in prepareToPlay and used by the
    // audio thread; the published values at the end are read by the editor.

    double sampleRate = 48000.0;
    int maxBlockSize = 512;

    juce::dsp::LinkwitzRileyFilter<float> lowSplit, highSplit, dryAllpassLow, lowBandAllpass, dryAllpassHigh;

    BandCompressor bandCompressors[3];
    ColourState colour;
    TruePeakLimiter outputLimiter, dryLimiter;
    LoudnessMeter inputMeter, outputMeter;
    DryDelay dryDelayL, dryDelayR;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler2x, oversampler4x;
    juce::dsp::Oversampling<float>* activeOversampler = nullptr;
    int activeOsChoice = -1;
    int osFactor = 1;
    int osLatency = 0;
    int latencyTotal = 0;
    std::atomic<int> pendingLatency{ 0 };

    // Set by the audio thread when a change of os changed the latency. Posting
    // the update from the audio thread would lock and grow the framework's
    // message queue there, so the message thread polls this flag instead.
    std::atomic<bool> latencyReportDue{ false };

    int activeBandMode = -1;
    float appliedSplitLow = -1.0f;
    float appliedSplitHigh = -1.0f;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> splitLowSmoother, splitHighSmoother;
    juce::SmoothedValue<float> inputGainSmoother, mixSmoother, driveSmoother, pushSmoother,
        outputGainSmoother, bypassSmoother, matchSmoother;

    float matchTargetDb = 0.0f;

    std::vector<float> rawInL, rawInR, minGrDb, driveGain, pushGain;
    float monoScratch[512] = {};

    // Per-chunk stage buffers of maxBlockSize floats: the band pairs (low,
    // mid, high) and the phase-compensated dry pair from the crossover, later
    // reused for the delayed dry input; the square root of driveGain and the
    // TAPE softening share per base sample.
    std::vector<float> bandLeft[3], bandRight[3], dryLeft, dryRight, driveRoot, tapeAmount;

    /** CPU time per stage of processChunk, accumulated while a profile is
        attached (benchmarks only; null in normal use, costing one branch per
        stage and chunk). */
    struct StageProfile
    {
        static constexpr int numStages = 6;
        static constexpr const char* names[numStages]{ "crossover", "bands", "colour", "limiter", "meters", "other" };
        double seconds[numStages] = {};
        double (*now)() = nullptr; // the clock to read, in seconds
    };

    StageProfile* stageProfile = nullptr;

    /** Switches the oversampling factor (0 off, 1 = 2x, 2 = 4x). Allocates nothing. */
    void selectOversampling (int choice) noexcept;

    /** Clears every signal state. Allocates nothing. */
    void resetEngine() noexcept;

    /** Runs the whole chain on count samples of a stereo pair, in place. */
    void processChunk (float* left, float* right, int count) noexcept;

    //==============================================================================
    // Values published for the editor, written at the end of every chunk.
    std::atomic<float> inPeakL{ 0.0f }, inPeakR{ 0.0f };
    std::atomic<float> outPeakL{ 0.0f }, outPeakR{ 0.0f };
    std::atomic<float> grLow{ 0.0f }, grMid{ 0.0f }, grHigh{ 0.0f };
    std::atomic<float> grLimiter{ 0.0f };
    std::atomic<float> inLoudness{ -100.0f }, outLoudness{ -100.0f };
    std::atomic<float> gainMatchDb{ 0.0f };
    AnalysisRing outputRing, inputRing;
    std::atomic<double> currentSampleRate{ 48000.0 };

private:
    struct BandParams
    {
        std::atomic<float>* thr = nullptr;
        std::atomic<float>* ratio = nullptr;
        std::atomic<float>* att = nullptr;
        std::atomic<float>* rel = nullptr;
        std::atomic<float>* knee = nullptr;
        std::atomic<float>* makeup = nullptr;
        std::atomic<float>* mode = nullptr;
        std::atomic<float>* focus = nullptr;
        std::atomic<float>* solo = nullptr;
        std::atomic<float>* byp = nullptr;
    };

    BandParams bandParams[3];
    std::atomic<float>* pBands = nullptr;
    std::atomic<float>* pX1 = nullptr;
    std::atomic<float>* pX2 = nullptr;
    std::atomic<float>* pStereo = nullptr;
    std::atomic<float>* pScHpf = nullptr;
    std::atomic<float>* pInGain = nullptr;
    std::atomic<float>* pDrive = nullptr;
    std::atomic<float>* pCharacter = nullptr;
    std::atomic<float>* pDriveGr = nullptr;
    std::atomic<float>* pLimOn = nullptr;
    std::atomic<float>* pPush = nullptr;
    std::atomic<float>* pCeiling = nullptr;
    std::atomic<float>* pLimRel = nullptr;
    std::atomic<float>* pSoftClip = nullptr;
    std::atomic<float>* pMix = nullptr;
    std::atomic<float>* pOutGain = nullptr;
    std::atomic<float>* pOs = nullptr;
    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pMatch = nullptr;

    int currentProgram = 0;

    void refreshSplitFrequencies() noexcept;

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

    HostBypass hostBypass;
};
