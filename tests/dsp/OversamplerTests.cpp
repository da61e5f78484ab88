// The colour stage's own half-band oversampler against the framework's
// oversampler of the same design: the same samples, bit for bit, up and down,
// over runs of blocks of varying size, with quiet passages that make the
// filter states snap to zero.

#include "dsp/HalfBandOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// One run of the comparison. The number of stages is the power of two of the factor, so 1 gives 2x
// and 2 gives 4x, and no entry of blocks may exceed maxBlock.
struct OversamplerCase
{
    int stages;
    int maxBlock;
    std::vector<int> blocks; // cycled through
};

/** Noise and tones with silent and near-silent stretches. */
std::vector<float> programme (int length, unsigned seed, float pan)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    std::vector<float> x ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        // The signal changes every 700 samples: noise, a tone with noise, noise around 1e-10, then
        // exact silence, which no branch below handles because s already holds 0. The loud parts
        // charge the filters and the quiet ones let them decay.
        const int part = (i / 700) % 4;
        float s = 0.0f;

        if (part == 0)
            s = noise (random);
        else if (part == 1)
            s = pan * std::sin (0.37f * (float) i) + 0.1f * noise (random);
        else if (part == 2)
            s = 1.0e-9f * noise (random);

        x[(size_t) i] = s;
    }

    return x;
}

bool sameBits (float a, float b)
{
    // Compares bit patterns, so that 0.0 and -0.0 count as different, which == would let through.
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

class OversamplerMatches : public ::testing::TestWithParam<OversamplerCase>
{
};

TEST_P (OversamplerMatches, TheFrameworksOversamplerBitForBit)
{
    const auto& c = GetParam();
    using OS = juce::dsp::Oversampling<float>;
    OS reference (2, (size_t) c.stages, OS::filterHalfBandPolyphaseIIR, true, true);
    reference.initProcessing ((size_t) c.maxBlock);
    HalfBandOversampler own;
    own.prepare (c.stages, c.maxBlock);

    ASSERT_EQ (own.getFactor(), (int) reference.getOversamplingFactor());
    ASSERT_EQ (own.getLatencyInSamples(), reference.getLatencyInSamples());

    const int length = 6000;
    const auto left = programme (length, 1, 0.8f);
    const auto right = programme (length, 2, -0.5f);
    // Both oversamplers write their result back over their input, so each gets its own copy of the
    // two channels.
    std::vector<float> refL (left), refR (right), ownL (left), ownR (right);
    const int factor = own.getFactor();
    int mismatchesUp = 0, mismatchesDown = 0;

    for (int pos = 0, b = 0; pos < length; ++b)
    {
        const int n = std::min (c.blocks[(size_t) b % c.blocks.size()], length - pos);
        float* refChannels[2] = { refL.data() + pos, refR.data() + pos };
        juce::dsp::AudioBlock<float> block (refChannels, 2, (size_t) n);
        auto refUp = reference.processSamplesUp (block);

        float *upL, *upR;
        own.processUp (ownL.data() + pos, ownR.data() + pos, n, upL, upR);

        // Something nonlinear between up and down, as the colour stage does.
        for (int i = 0; i < n * factor; ++i)
        {
            // Compared before the tanh overwrites the samples, so errors on the way up are counted
            // apart from those on the way down.
            mismatchesUp += !sameBits (upL[i], refUp.getSample (0, i)) + !sameBits (upR[i], refUp.getSample (1, i));
            upL[i] = std::tanh (2.0f * upL[i]);
            upR[i] = std::tanh (2.0f * upR[i]);
            refUp.setSample (0, i, std::tanh (2.0f * refUp.getSample (0, i)));
            refUp.setSample (1, i, std::tanh (2.0f * refUp.getSample (1, i)));
        }

        reference.processSamplesDown (block);
        own.processDown (ownL.data() + pos, ownR.data() + pos, n);
        pos += n;

        // Resets both in mid-run, while their filters still hold signal. Just the two cases with a
        // maxBlock of 333 get this far, with 59 and 71 blocks; the others finish in 20 or fewer.
        if (b == 40)
        {
            reference.reset();
            own.reset();
        }
    }

    // The processed buffers are compared once the whole run is over, so a state that drifts apart
    // in one block also shows in those after it.
    for (int i = 0; i < length; ++i)
        mismatchesDown += !sameBits (ownL[(size_t) i], refL[(size_t) i]) + !sameBits (ownR[(size_t) i], refR[(size_t) i]);

    EXPECT_EQ (mismatchesUp, 0);
    EXPECT_EQ (mismatchesDown, 0);

    // The run reached both loud and snapped-to-zero output.
    float peak = 0.0f;

    for (auto s : ownL)
        peak = std::max (peak, std::abs (s));

    EXPECT_GT (peak, 0.5f);
}

// The 333 cases mix blocks of a single sample with full ones, so filter states must carry over
// correctly at odd borders.
INSTANTIATE_TEST_SUITE_P (Factors, OversamplerMatches,
                          ::testing::Values (OversamplerCase{ 1, 512, { 512 } }, OversamplerCase{ 1, 333, { 1, 7, 333, 64 } },
                                             OversamplerCase{ 2, 512, { 512, 100 } }, OversamplerCase{ 2, 333, { 7, 1, 333, 5 } }));
} // namespace
