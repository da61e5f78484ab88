#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace qapp
{
/** What the transport says when PLAY finds no device to play through. */
inline const char* const noAudioOutputMessage = "no audio output device: choose one in Options > Audio/MIDI Settings";

/** True when the device manager has an open device with at least one output
    channel in use, so that playing is heard. */
inline bool hasAudioOutput (juce::AudioDeviceManager& devices)
{
    auto* device = devices.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->getActiveOutputChannels().countNumberOfSetBits() > 0;
}
} // namespace qapp
