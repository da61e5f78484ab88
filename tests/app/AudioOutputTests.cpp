// PLAY without an audio output device says why in the transport instead of
// showing PAUSE while nothing moves.

#include <gtest/gtest.h>

#include "app/AudioOutputCheck.h"
#include "app/AudioRoute.h"
#include "app/TransportBar.h"
#include "core/QuelaraProcessor.h"
#include "support/DummyJackServer.h"
#include "support/MessagePump.h"
#include "support/TestSupport.h"

namespace
{
// The first test drives a transport bar from a refused start through playing to paused, with a
// flag answering for the audio device, and reads the player, the button and the status after its
// steps. The second asks a real device manager before opening a device on a dummy JACK server,
// while it is open and after closing it. The WAV is silent, since only the transport's state is
// checked.
juce::File writeShortWav()
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-no-device-mix.wav");
    file.deleteFile();
    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));

    // A failed write gives an empty File instead of the path of an incomplete WAV.
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return {};

    return file;
}

// The caption changes with the playing state, so both texts are accepted.
juce::TextButton* playButtonOf (juce::Component& bar)
{
    for (auto* child : bar.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            if (button->getButtonText() == "PLAY" || button->getButtonText() == "PAUSE")
                return button;

    return nullptr;
}

TEST (AudioOutput, PlayWithoutADeviceSaysWhyAndStaysAtPlay)
{
    auto processor = qtest::makeProcessor();
    qapp::FilePlayer player;
    qapp::AudioRoute route (*processor, player);
    qapp::TransportBar bar (player, route, nullptr);
    bool deviceOpen = false;
    // The flag is captured by reference, so changing it below changes the bar's next answer.
    bar.hasAudioOutput = [&]
    { return deviceOpen; };

    const auto file = writeShortWav();
    bar.openFile (file);
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return !bar.isCheckingFile(); }));
    ASSERT_EQ (player.getFile(), file);
    auto* play = playButtonOf (bar);
    ASSERT_NE (play, nullptr);

    bar.togglePlay();
    qtest::pumpMessages (50);
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (play->getButtonText(), "PLAY");
    EXPECT_TRUE (bar.isShowingProblem());
    EXPECT_EQ (bar.getStatusText(), "no audio output device: choose one in Options > Audio/MIDI Settings");

    // Once a device is chosen, PLAY plays and the file is shown again.
    deviceOpen = true;
    bar.togglePlay();
    qtest::pumpMessages (50);
    EXPECT_TRUE (player.isPlaying());
    EXPECT_EQ (play->getButtonText(), "PAUSE");
    EXPECT_FALSE (bar.isShowingProblem());
    EXPECT_TRUE (bar.getStatusText().contains (file.getFileName())) << bar.getStatusText();

    // Pausing never asks for a device.
    deviceOpen = false;
    // With the flag false again, this toggle would show the problem if pausing asked for a device.
    bar.togglePlay();
    EXPECT_FALSE (player.isPlaying());
    EXPECT_FALSE (bar.isShowingProblem());
}

TEST (AudioOutput, ADeviceManagerWithoutAnOpenDeviceHasNoOutput)
{
    juce::AudioDeviceManager devices;
    EXPECT_FALSE (qapp::hasAudioOutput (devices));

    DummyJackServer jack;
    ASSERT_TRUE (jack.ready) << "jackd with the dummy driver did not come up";
    ::setenv ("JACK_DEFAULT_SERVER", jack.name.toRawUTF8(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    // The variables are set first because the JACK library reads them when a client connects.
    devices.setCurrentAudioDeviceType ("JACK", true);
    // No inputs and two outputs are requested. The final false rules out falling back to a default
    // device, so a failure comes back as an error text.
    const auto error = devices.initialise (0, 2, nullptr, false);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_TRUE (qapp::hasAudioOutput (devices));

    devices.closeAudioDevice();
    EXPECT_FALSE (qapp::hasAudioOutput (devices));
    ::unsetenv ("JACK_DEFAULT_SERVER");
    ::unsetenv ("JACK_NO_START_SERVER");
}
} // namespace
