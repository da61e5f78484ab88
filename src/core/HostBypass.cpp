/*
 * Chooses which parameter the host gets as its bypass and, for LV2, turns the host's writes into
 * changes of the real bypass parameter. The follower keeps the last state written in an atomic
 * flag and compares it with each new write to find the moment of re-enabling.
 */
#include "core/HostBypass.h"

HostBypass::HostBypass (juce::RangedAudioParameter& bypassParameter, juce::AudioProcessor::WrapperType wrapper)
    : bypass (bypassParameter)
    , follower (bypassParameter)
    , followsEnabledPort (wrapper == juce::AudioProcessor::wrapperType_LV2)
{
}

juce::AudioProcessorParameter* HostBypass::getHostParameter() const noexcept
{
    // The cast is needed because this method is const while the host writes to the parameter. The
    // pointer lasts only as long as this object.
    if (followsEnabledPort)
        return const_cast<EnabledPortFollower*> (&follower);

    return &bypass;
}

void HostBypass::stateRestored() noexcept { follower.forgetHostState(); }

//==============================================================================
HostBypass::EnabledPortFollower::EnabledPortFollower (juce::RangedAudioParameter& bypassToSet)
    : bypass (bypassToSet)
{
}

float HostBypass::EnabledPortFollower::getValue() const { return hostDisabled.load() ? 1.0f : 0.0f; }

void HostBypass::EnabledPortFollower::setValue (float newValue)
{
    const bool disabled = newValue >= 0.5f;
    // Writes of 1, 0, 0 switch bypass on, then off; the last 0 finds wasDisabled false, so a
    // bypass set in the editor meanwhile stays.
    const bool wasDisabled = hostDisabled.exchange (disabled);
    const bool bypassed = bypass.getValue() >= 0.5f;

    if (disabled && !bypassed)
        bypass.setValueNotifyingHost (1.0f);
    else if (!disabled && wasDisabled && bypassed)
        bypass.setValueNotifyingHost (0.0f);
}

void HostBypass::EnabledPortFollower::forgetHostState() noexcept
{
    // Still disabled at the next block: `bypass` goes on again then.
    hostDisabled.store (false);
}

float HostBypass::EnabledPortFollower::getDefaultValue() const { return 0.0f; }

juce::String HostBypass::EnabledPortFollower::getName (int maximumStringLength) const
{
    return juce::String ("Host Bypass").substring (0, maximumStringLength);
}

juce::String HostBypass::EnabledPortFollower::getLabel() const { return {}; }

float HostBypass::EnabledPortFollower::getValueForText (const juce::String& text) const
{
    // "0.7" and "ON" give 1; "off" parses as 0 and gives 0.
    return text.getFloatValue() >= 0.5f || text.equalsIgnoreCase ("on") ? 1.0f : 0.0f;
}

bool HostBypass::EnabledPortFollower::isBoolean() const { return true; }

int HostBypass::EnabledPortFollower::getNumSteps() const { return 2; }
