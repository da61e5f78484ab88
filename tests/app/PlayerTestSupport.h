#pragma once

// Helpers for the file player and overview tests: a private folder, files of
// known content, bounded waits for the player's reader thread, and reading
// the player the way the audio thread does.

#include "app/FilePlayer.h"
#include "render/RenderToolSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace playertest
{
/** Polls CONDITION every millisecond until it holds or SECONDS pass. */
inline bool waitFor (const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

/** Waits until the player can hand out NUM samples without starving. A read
    of no samples lets it drop what it read for earlier requests (the audio
    thread does that on every call), without taking any sample. */
inline bool waitForReadAhead (qapp::FilePlayer& player, int numSamples)
{
    return waitFor ([&]
                    {
                        float none = 0.0f;
                        player.read (&none, &none, 0);
                        return player.hasReadAhead (numSamples); });
}

/** Takes NUM samples from the player in blocks of BLOCK. With `waitEachBlock`,
    each block waits for the reader first, so the result never holds
    starvation gaps. */
inline juce::AudioBuffer<float> take (qapp::FilePlayer& player, int numSamples, int blockSize, bool waitEachBlock = true)
{
    juce::AudioBuffer<float> out (2, numSamples);
    out.clear();

    for (int position = 0; position < numSamples; position += blockSize)
    {
        const int count = juce::jmin (blockSize, numSamples - position);

        if (waitEachBlock)
        {
            EXPECT_TRUE (waitForReadAhead (player, count)) << "the reader never caught up at " << position;
        }

        player.read (out.getWritePointer (0, position), out.getWritePointer (1, position), count);
    }

    return out;
}

/** Samples that are never 0, different in each channel, exact in 32-bit float
    and in 24-bit integers: (i + 1) / 2^20 up and down. */
inline juce::AudioBuffer<float> countingSamples (int numChannels, int length)
{
    juce::AudioBuffer<float> audio (numChannels, length);

    for (int i = 0; i < length; ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            audio.setSample (ch, i, (float) ((ch == 0 ? 1 : -1) * (((i + 7 * ch) % 500000) + 1)) / 1048576.0f);

    return audio;
}

/** A private folder per test, removed afterwards. */
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        work = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("quelara-player-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (work.createDirectory());
    }

    void TearDown() override { work.deleteRecursively(); }

    /** Writes AUDIO as NAME in the work folder (the extension picks the format). */
    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double sampleRate, int bits = 32)
    {
        const auto file = work.getChildFile (name);
        rendertest::writeAudio (file, audio, sampleRate, bits);
        return file;
    }

    /** Opens FILE in PLAYER, failing the test with the player's message when it refuses. */
    static void open (qapp::FilePlayer& player, const juce::File& file)
    {
        const auto message = player.open (file);
        ASSERT_TRUE (message.isEmpty()) << message;
    }

    juce::File work;
};
} // namespace playertest
