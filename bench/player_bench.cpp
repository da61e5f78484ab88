// Times the standalone application's file player: how fast its reader
// thread delivers a file at the device's rate, read straight through or
// resampled, taken by a consumer that only waits for it.
//
//   player_bench                  20 s of 24-bit stereo per rate pair
//   player_bench --seconds S      another length
//
// Prints, for each file rate and device rate, the wall-clock time to take the
// whole file and the real-time factor (seconds of audio per second).

#include "app/FilePlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
juce::File writeNoise (const juce::File& folder, double sampleRate, double seconds)
{
    const auto file = folder.getChildFile ("bench-" + juce::String ((int) sampleRate) + ".wav");
    const int length = (int) std::lround (sampleRate * seconds);
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (12);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            audio.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

    if (writer == nullptr)
        return {};

    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, length);
    return file;
}

/** Seconds of wall-clock time to take the whole file at the device rate. */
double timePlayback (const juce::File& file, double deviceRate)
{
    qapp::FilePlayer player;

    if (player.open (file).isNotEmpty())
        return -1.0;

    constexpr int block = 512;
    player.prepare (deviceRate, block);
    std::vector<float> left (block), right (block);

    // Wait for the reader's first fill, then time the rest.
    while (!player.hasReadAhead (block))
    {
        player.read (left.data(), right.data(), 0);
        std::this_thread::yield();
    }

    player.setPlaying (true);
    const auto start = std::chrono::steady_clock::now();

    while (player.isPlaying())
    {
        while (!player.hasReadAhead (block))
            std::this_thread::yield();

        player.read (left.data(), right.data(), block);
    }

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    double seconds = 20.0;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--seconds")
            seconds = juce::String (argv[i + 1]).getDoubleValue();

    const auto folder = juce::File::createTempFile ("player-bench");
    folder.createDirectory();

    struct Pair
    {
        double file, device;
    };

    std::printf ("file player, %.0f s of 24-bit stereo per file, 512-sample blocks\n", seconds);
    std::printf ("%10s %10s %12s %14s\n", "file Hz", "device Hz", "seconds", "x real time");

    for (const auto pair : { Pair{ 48000, 48000 }, Pair{ 44100, 48000 }, Pair{ 44100, 96000 }, Pair{ 48000, 44100 },
                             Pair{ 96000, 44100 }, Pair{ 96000, 48000 }, Pair{ 192000, 44100 } })
    {
        const auto file = writeNoise (folder, pair.file, seconds);
        const double took = timePlayback (file, pair.device);
        std::printf ("%10.0f %10.0f %12.3f %14.1f\n", pair.file, pair.device, took, took > 0.0 ? seconds / took : 0.0);
        file.deleteFile();
    }

    folder.deleteRecursively();
    return 0;
}
