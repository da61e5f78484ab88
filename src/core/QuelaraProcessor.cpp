#include "core/QuelaraProcessor.h"

#include "core/FactoryPresets.h"
#include "core/PluginState.h"
#include "editor/QuelaraEditor.h"

QuelaraProcessor::QuelaraProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "QUELARA", QuP::layout())
    , lowSplit()
    , highSplit()
    , dryAllpassLow()
    , lowBandAllpass()
    , dryAllpassHigh()
    , hostBypass (*apvts.getParameter ("bypass"), wrapperType)
{
    using Type = juce::dsp::LinkwitzRileyFilterType;
    lowSplit.setType (Type::lowpass);
    highSplit.setType (Type::lowpass);
    dryAllpassLow.setType (Type::allpass);
    lowBandAllpass.setType (Type::allpass);
    dryAllpassHigh.setType (Type::allpass);

    auto raw = [this] (const juce::String& id)
    {
        auto* value = apvts.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    for (int band = 0; band < 3; ++band)
    {
        const juce::String prefix (QuP::bandIdPrefixes[band]);
        auto& p = bandParams[band];
        p.thr = raw (prefix + "Thr");
        p.ratio = raw (prefix + "Ratio");
        p.att = raw (prefix + "Att");
        p.rel = raw (prefix + "Rel");
        p.knee = raw (prefix + "Knee");
        p.makeup = raw (prefix + "Makeup");
        p.mode = raw (prefix + "Mode");
        p.focus = raw (prefix + "Focus");
        p.solo = raw (prefix + "Solo");
        p.byp = raw (prefix + "Byp");
    }

    pBands = raw ("bands");
    pX1 = raw ("x1");
    pX2 = raw ("x2");
    pStereo = raw ("stereo");
    pScHpf = raw ("scHpf");
    pInGain = raw ("inGain");
    pDrive = raw ("drive");
    pCharacter = raw ("character");
    pDriveGr = raw ("driveGr");
    pLimOn = raw ("limOn");
    pPush = raw ("push");
    pCeiling = raw ("ceiling");
    pLimRel = raw ("limRel");
    pSoftClip = raw ("softClip");
    pMix = raw ("mix");
    pOutGain = raw ("outGain");
    pOs = raw ("os");
    pBypass = raw ("bypass");
    pMatch = raw ("match");

    currentProgram = 0;

    // Latency changes flagged by the audio thread reach the host within a few
    // milliseconds.
    latencyWatch.startTimer (10);
}

QuelaraProcessor::~QuelaraProcessor()
{
    latencyWatch.stopTimer();
}

const juce::String QuelaraProcessor::getName() const
{
    return "QUELARA";
}

void QuelaraProcessor::releaseResources()
{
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
        if (id == "bypass" || id == "match" || id == "os")
        {
            ranged->sendValueChangedMessageToListeners (ranged->getValue());
            continue;
        }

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
    if (latencyReportDue.exchange (false))
        triggerAsyncUpdate();
}

juce::AudioProcessorEditor* QuelaraProcessor::createEditor()
{
    return new QuelaraEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuelaraProcessor();
}
