/*
 * Runs the engine on the host's audio and ties the parameters, factory presets, saved state and
 * latency reports to it. Each block, the audio thread loads the parameter values through cached
 * atomic pointers, turns them into engine settings and processes the buffer in place. A changed
 * latency goes the other way: the audio thread stores it and raises a flag, a poll on the message
 * thread takes the flag and posts an asynchronous update, and that update tells the host.
 */
#include "core/QuelaraProcessor.h"

#include "core/EngineSettings.h"
#include "core/FactoryPresets.h"
#include "core/PluginState.h"

QuelaraProcessor::QuelaraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "QUELARA", QuP::layout())
    , hostBypass (*apvts.getParameter (QuP::ID::bypass), wrapperType)
{
    const auto& ids = QuP::parameterIds();

    for (int i = 0; i < QuP::numParameters; ++i)
    {
        // The pointers are looked up by ID once here, so that reading the settings for a block
        // takes just atomic loads.
        rawValues[(size_t) i] = apvts.getRawParameterValue (ids[i]);
        jassert (rawValues[(size_t) i] != nullptr);
    }

    currentProgram = 0;

    // Latency changes flagged by the audio thread reach the host within 50 ms
    // (a change of oversampling, a click away); a quicker watch only wakes the
    // message thread more often, which costs most where waking is dear
    // (under Wine, every wake is a round trip to its server).
    latencyWatch.startTimer (50);
}

QuelaraProcessor::~QuelaraProcessor()
{
    // The timer's callback uses this object, so it stops before the members are destroyed.
    latencyWatch.stopTimer();
}

const juce::String QuelaraProcessor::getName() const
{
    return "QUELARA";
}

void QuelaraProcessor::releaseResources()
{
}

EngineParams QuelaraProcessor::readEngineParams() const noexcept
{
    float values[QuP::numParameters];

    for (int i = 0; i < QuP::numParameters; ++i)
        values[i] = rawValues[(size_t) i]->load();

    return makeEngineParams (values);
}

void QuelaraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const juce::dsp::ProcessSpec spec{ sampleRate, (juce::uint32) juce::jmax (1, maximumExpectedSamplesPerBlock), 2 };
    engine.prepare (spec, readEngineParams());
    // Stored as already known, so that the first block does not flag the same latency again.
    pendingLatency.store (engine.latency());
    setLatencySamples (engine.latency());
}

void QuelaraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto params = readEngineParams();
    engine.process (juce::dsp::AudioBlock<float> (buffer), params);

    // A change of os changes the latency; the message thread reports it.
    if (const int latency = engine.latency(); latency != pendingLatency.load (std::memory_order_relaxed))
    {
        // The value is stored before the flag is raised, so a message thread that sees the flag
        // also reads the new latency.
        pendingLatency.store (latency);
        latencyReportDue.store (true);
    }
}

double QuelaraProcessor::getTailLengthSeconds() const
{
    return 0.05;
}

bool QuelaraProcessor::acceptsMidi() const
{
    return false;
}

bool QuelaraProcessor::producesMidi() const
{
    return false;
}

bool QuelaraProcessor::hasEditor() const
{
    return true;
}

int QuelaraProcessor::getNumPrograms()
{
    return numFactoryPresets;
}

int QuelaraProcessor::getCurrentProgram()
{
    return currentProgram;
}

void QuelaraProcessor::setCurrentProgram (int index)
{
    // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
    // rejects both ends.
    if ((unsigned int) index < (unsigned int) getNumPrograms())
        applyFactoryPreset (index);
}

const juce::String QuelaraProcessor::getProgramName (int index)
{
    if ((unsigned int) index < (unsigned int) getNumPrograms())
        return factoryPresets()[(size_t) index].name;

    return {};
}

void QuelaraProcessor::changeProgramName (int, const juce::String&)
{
}

void QuelaraProcessor::applyFactoryPreset (int index)
{
    jassert (index >= 0 && index < numFactoryPresets);
    const auto& preset = factoryPresets()[(size_t) index];

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto& id = ranged->getParameterID();

        // Kept as they are, but reported with the value they hold, so that
        // after a preset the host reads every parameter's value from the
        // processor, not an earlier value of its own that the parameter
        // rounded (a switch set to 0.7 holds 1).
        if (id == QuP::ID::bypass || id == QuP::ID::match || id == QuP::ID::os)
        {
            ranged->sendValueChangedMessageToListeners (ranged->getValue());
            continue;
        }

        // Defaults go in before the preset's values, so a parameter the preset does not list keeps
        // nothing from the previous setting.
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
    }

    for (const auto& value : preset.values)
        if (auto* parameter = apvts.getParameter (value.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value.value));

    currentProgram = index;
    presetName = preset.name;
}

void QuelaraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeStateBlock (*this, destData);
}

void QuelaraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreStateBlock (*this, data, sizeInBytes);
    hostBypass.stateRestored();
}

bool QuelaraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::stereo() && out != juce::AudioChannelSet::mono())
        return false;

    // Input and output must match: mono to mono or stereo to stereo, but not mono to stereo.
    return layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorParameter* QuelaraProcessor::getBypassParameter() const
{
    return hostBypass.getHostParameter();
}

void QuelaraProcessor::handleAsyncUpdate()
{
    setLatencySamples (pendingLatency.load());
}

void QuelaraProcessor::reportLatencyIfDue()
{
    // Reading and clearing are one atomic step, so a change flagged just afterwards stays set for
    // the next poll.
    if (latencyReportDue.exchange (false))
        triggerAsyncUpdate();
}

void QuelaraProcessor::setLatencyPolledElsewhere (bool polledElsewhere)
{
    // Counts the pollers: after two calls with true, one false leaves 1 and the timer stays
    // stopped; the second false gives 0 and restarts it. A surplus false stays at 0, so the next
    // true still stops the timer.
    latencyPollersElsewhere = juce::jmax (0, latencyPollersElsewhere + (polledElsewhere ? 1 : -1));

    if (latencyPollersElsewhere > 0)
    {
        latencyWatch.stopTimer();
    }
    else if (!latencyWatch.isTimerRunning())
    {
        // Picks up a change flagged since the last outside poll at once, instead of after the
        // timer's first 50 ms.
        reportLatencyIfDue();
        latencyWatch.startTimer (50);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuelaraProcessor();
}
