// The colour stage's block processing (four samples at a time where the
// target has SSE2) against the per-sample ColourState it is built from: the
// same samples bit for bit, for each curve, with and without soft clip and
// push, over blocks whose lengths leave partial groups of four.

#include "dsp/ColourStage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
struct ColourCase
{
    const char* name;
    bool colourActive;
    int character;
    bool softClipOn;
    bool pushVaries;
};

class ColourStageMatches : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P (ColourStageMatches, ThePerSampleColourBitForBit)
{
    const auto& c = GetParam();
    ColourSettings settings;
    settings.colourActive = c.colourActive;
    settings.character = c.character;
    settings.softClipOn = c.softClipOn;
    settings.ceilingGain = 0.9f;

    const double rate = 48000.0;
    const int maxBlock = 64;
    ColourStage stage;
    stage.prepare (rate, maxBlock);
    stage.select (0);
    ColourState reference;
    reference.setRate (rate);

    std::mt19937 random (7);
    std::normal_distribution<float> noise (0.0f, 0.5f);
    const int blocks[] = { 1, 7, 64, 5, 3, 2, 33, 64 };
    int mismatches = 0, clipped = 0, checked = 0;
    float drive = 1.0f;

    for (int round = 0; round < 40; ++round)
    {
        for (int n : blocks)
        {
            std::vector<float> left ((size_t) n), right ((size_t) n), driveGain ((size_t) n), pushGain ((size_t) n);

            for (int i = 0; i < n; ++i)
            {
                // Loud and quiet stretches (the exponential's lanes and the
                // polynomial's), drive held for a few samples, then moved.
                const float level = (round % 3 == 0) ? 0.01f : 1.0f;
                left[(size_t) i] = level * noise (random);
                right[(size_t) i] = level * noise (random);

                if (i % 3 == 0)
                    drive = 1.0f + 5.0f * std::abs (noise (random));

                driveGain[(size_t) i] = drive;
                pushGain[(size_t) i] = c.pushVaries ? 0.8f + std::abs (noise (random)) : 1.0f;
            }

            std::vector<float> expectedL (left), expectedR (right);

            for (int i = 0; i < n; ++i)
            {
                const float g = driveGain[(size_t) i], push = pushGain[(size_t) i];
                expectedL[(size_t) i] = reference.process (0, expectedL[(size_t) i], g, push, settings);
                expectedR[(size_t) i] = reference.process (1, expectedR[(size_t) i], g, push, settings);
            }

            stage.process (left.data(), right.data(), n, driveGain.data(), pushGain.data(), !c.pushVaries, settings);

            for (int i = 0; i < n; ++i)
            {
                mismatches += std::memcmp (&left[(size_t) i], &expectedL[(size_t) i], sizeof (float)) != 0;
                mismatches += std::memcmp (&right[(size_t) i], &expectedR[(size_t) i], sizeof (float)) != 0;
                clipped += std::abs (expectedL[(size_t) i]) > 0.45f;
                checked += 2;
            }
        }
    }

    EXPECT_EQ (mismatches, 0) << "of " << checked << " samples";

    // The run reached the soft clip's curve where it is on.
    if (c.softClipOn)
    {
        EXPECT_GT (clipped, 100);
    }
}

INSTANTIATE_TEST_SUITE_P (Settings, ColourStageMatches,
                          ::testing::Values (ColourCase{ "warm", true, 0, false, false },
                                             ColourCase{ "tape", true, 1, false, false },
                                             ColourCase{ "warmClipPush", true, 0, true, true },
                                             ColourCase{ "tapeClipPush", true, 1, true, true },
                                             ColourCase{ "clipOnly", false, 0, true, false },
                                             ColourCase{ "pushOnly", false, 0, false, true }),
                          [] (const ::testing::TestParamInfo<ColourCase>& testCase)
                          { return std::string (testCase.param.name); });
} // namespace
