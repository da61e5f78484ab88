#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The host's bypass switch, acting through QUELARA's own `bypass` parameter,
    so that a host's bypass gives the loudness-matched, latency-aligned bypass
    of the editor's BYPASS switch, never the framework's pass-through.

    A VST3 (or any other) host gets the `bypass` parameter itself as its
    bypass: the host's button and BYPASS are one control.

    An LV2 host bypasses through its lv2:enabled port, which the framework's
    LV2 wrapper writes into the bypass parameter before every block, and so
    would hold the editor's switch at the host's setting. It gets a follower
    instead: while the host has the plug-in disabled, `bypass` is on; when the
    host enables it again, `bypass` goes off; in between the editor's switch
    works as it always did. */
class HostBypass
{
public:
    HostBypass (juce::RangedAudioParameter& bypassParameter, juce::AudioProcessor::WrapperType wrapper);

    /** What the processor hands to the host as its bypass parameter. */
    juce::AudioProcessorParameter* getHostParameter() const noexcept;

    /** A restored state brings its own `bypass`: an LV2 host that enables the
        plug-in after the restore leaves it as the state has it. */
    void stateRestored() noexcept;

private:
    /** Set by the LV2 wrapper to 1 while the host has disabled the plug-in
        (audio thread, before every block). Writes `bypass` only when it must
        change. */
    class EnabledPortFollower : public juce::AudioProcessorParameter
    {
    public:
        explicit EnabledPortFollower (juce::RangedAudioParameter& bypassToSet);

        float getValue() const override;
        void setValue (float newValue) override;
        float getDefaultValue() const override;
        juce::String getName (int maximumStringLength) const override;
        juce::String getLabel() const override;
        float getValueForText (const juce::String& text) const override;
        bool isBoolean() const override;
        int getNumSteps() const override;

        void forgetHostState() noexcept;

    private:
        juce::RangedAudioParameter& bypass;
        std::atomic<bool> hostDisabled{ false };
    };

    juce::RangedAudioParameter& bypass;
    EnabledPortFollower follower;
    const bool followsEnabledPort;
};
