// The band compressors' block path (targets and gains four samples at a
// time, every band's and channel's smoothing in one sample loop, the
// side-chain filters side by side) against a model that takes one sample at
// a time through the same arithmetic in its plain order, bit for bit: every
// character, linked and mid/side with each focus, the side-chain filter on
// and off, blocks of 1 to 512 samples, loud bursts, quiet passages and
// silence, and settings that change between blocks. The block path runs with
// each variant of the exact maths that reproduces the C library here.

#include "dsp/BandCompressor.h"
#include "dsp/ExactMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int opto = BandCompressor::opto, clean = BandCompressor::clean, punch = BandCompressor::punch, glue = BandCompressor::glue;
constexpr int all = BandCompressor::focusAll, mid = BandCompressor::focusMid, side = BandCompressor::focusSide;

float flushTiny (float x)
{
    return std::abs (x) < 1.0e-15f ? 0.0f : x;
}

float gainOf (float reductionDb)
{
    return reductionDb == 0.0f ? 1.0f : std::exp (reductionDb * 0.11512925464970229f);
}

/** One band, one sample at a time, with the C library's expf and log10f.
    The coefficients come from a BandCompressor's refresh; the state is the
    model's own. */
struct ModelBand
{
    const BandCompressor* settings = nullptr;
    SidechainFilter sidechain[2];
    DetectorState detector[2];

    void take (const BandCompressor& band)
    {
        settings = &band;

        for (int i = 0; i < 2; ++i)
        {
            const auto state = sidechain[i];
            sidechain[i] = band.sidechain[i];
            sidechain[i].ic1eq = state.ic1eq;
            sidechain[i].ic2eq = state.ic2eq;
        }
    }

    float target (float x, DetectorState& d) const
    {
        const auto& s = *settings;
        float W = s.kneeDb, slope = 1.0f / s.ratio - 1.0f, level;

        if (s.mode == glue)
        {
            W = std::max (s.kneeDb, 4.0f);
            d.meanSquare = flushTiny (s.rmsCoef * d.meanSquare + (1.0f - s.rmsCoef) * x * x);
            const float power = d.meanSquare + 1.0e-12f;

            if (power < s.quietMeanSquare)
                return 0.0f;

            level = 10.0f * std::log10 (power) + 3.0f;
        }
        else
        {
            if (s.mode == punch)
            {
                W = std::min (s.kneeDb, 4.0f);
                slope = 1.0f / (s.ratio * 1.25f) - 1.0f;
            }

            if (x < s.quietPeak)
                return 0.0f;

            level = 20.0f * std::log10 (std::max (x, 1.0e-9f));
        }

        const float over = level - s.thresholdDb;

        if (W > 0.01f && 2.0f * std::abs (over) <= W)
            return slope * (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);

        return over > 0.0f ? slope * over : 0.0f;
    }

    float smooth (float t, DetectorState& d) const
    {
        const auto& s = *settings;

        if (s.mode == glue)
        {
            d.programDepth = s.programCoef * d.programDepth + (1.0f - s.programCoef) * std::min (-d.reductionDb / 8.0f, 1.0f);

            if (t < d.reductionDb)
            {
                d.reductionDb = flushTiny (s.attackCoef * d.reductionDb + (1.0f - s.attackCoef) * t);
            }
            else if (d.reductionDb != 0.0f || t != 0.0f)
            {
                const float rc = std::exp (-1.0f / ((float) s.sampleRate * std::max (0.01f, s.releaseMs * (1.0f + d.programDepth * 2.0f)) * 0.001f));
                d.reductionDb = flushTiny (rc * d.reductionDb + (1.0f - rc) * t);
            }

            return d.reductionDb;
        }

        const bool attacking = t < d.reductionDb;
        const float coef = attacking ? s.attackCoef : s.releaseCoef;
        d.reductionDb = flushTiny (coef * d.reductionDb + (1.0f - coef) * t);
        return d.reductionDb;
    }

    /** The OPTO detector's gain for the next sample, from its last output level. */
    float optoGain (DetectorState& d) const
    {
        const auto& s = *settings;
        float y = 0.0f;

        if (!(d.feedbackLevel < s.quietFeedback))
        {
            const float over = 20.0f * std::log10 (std::max (d.feedbackLevel, 1.0e-9f)) - s.thresholdDb;
            const float W = std::max (s.kneeDb, 3.0f);

            if (over <= -W * 0.5f)
                y = 0.0f;
            else if (over >= W * 0.5f)
                y = over;
            else
                y = (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
        }

        const float t = std::max (-40.0f, -(std::min (s.ratio, 10.0f) - 1.0f) * y);
        d.programDepth = s.programCoef * d.programDepth + (1.0f - s.programCoef) * std::min (-d.reductionDb / 8.0f, 1.0f);

        if (t < d.reductionDb)
        {
            d.reductionDb = flushTiny (s.attackCoef * d.reductionDb + (1.0f - s.attackCoef) * t);
        }
        else if (d.reductionDb != 0.0f || t != 0.0f)
        {
            const float rc = std::exp (-1.0f / ((float) s.sampleRate * std::max (0.01f, s.releaseMs * (1.0f + d.programDepth * 4.0f)) * 0.001f));
            d.reductionDb = flushTiny (rc * d.reductionDb + (1.0f - rc) * t);
        }

        d.reductionDbSecond = flushTiny (s.secondStageCoef * d.reductionDbSecond + (1.0f - s.secondStageCoef) * d.reductionDb);
        return gainOf (d.reductionDbSecond);
    }

    /** One component (the linked pair's louder channel, or the mid or the
        side): its gain times the makeup applied; returns its reduction. */
    float component (float& x, float detected, int index, float makeup)
    {
        auto& d = detector[index];

        if (settings->mode == opto)
        {
            const float G = optoGain (d);
            d.feedbackLevel = std::abs (x * G);
            x = x * G * makeup;
            return d.reductionDbSecond;
        }

        const float reduction = smooth (target (detected, d), d);
        x = x * gainOf (reduction) * makeup;
        return reduction;
    }

    float process (float& L, float& R, int focus, bool midSide, float makeup)
    {
        if (focus == all && !midSide)
        {
            const float l = std::abs (sidechain[0].process (L)), r = std::abs (sidechain[1].process (R));
            auto& d = detector[0];

            if (settings->mode == opto)
            {
                const float G = optoGain (d);
                const float left = L * G, right = R * G;
                d.feedbackLevel = std::max (std::abs (right), std::abs (left));
                L = left * makeup;
                R = right * makeup;
                return d.reductionDbSecond;
            }

            const float reduction = smooth (target (std::max (r, l), d), d);
            L = L * gainOf (reduction) * makeup;
            R = R * gainOf (reduction) * makeup;
            return reduction;
        }

        float M = (L + R) * 0.5f, S = (L - R) * 0.5f, result = 0.0f;

        if (focus != side)
            result = std::min (result, component (M, std::abs (sidechain[0].process (M)), 0, makeup));

        if (focus != mid)
            result = std::min (result, component (S, std::abs (sidechain[1].process (S)), 1, makeup));

        L = M + S;
        R = M - S;
        return result;
    }
};

struct Case
{
    int modes[3];
    int numBands;
    bool midSide;
    int focus[3];
    float sidechainHz;
};

std::string describe (const Case& k, int block)
{
    std::string text = "modes";

    for (int b = 0; b < k.numBands; ++b)
        text += " " + std::to_string (k.modes[b]);

    text += k.midSide ? ", mid/side, focus" : ", linked, focus";

    for (int b = 0; b < k.numBands; ++b)
        text += " " + std::to_string (k.focus[b]);

    return text + ", side-chain " + std::to_string ((int) k.sidechainHz) + " Hz, block " + std::to_string (block);
}

/** Stereo bands of programme: noise under loud bursts of a low tone, quiet
    passages and long stretches of near and of digital silence (long enough
    for every detector to decay to the flush), different in each band. */
std::vector<float> bandSignal (int band, int n)
{
    std::mt19937 rng (17u + (unsigned) band);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> pairs (2 * (size_t) n);
    constexpr int lengths[] = { 700, 700, 700, 2500, 2500 };
    constexpr float levels[] = { 0.9f, 0.05f, 0.3f, 1.0e-4f, 0.0f };
    float tone = 0.0f;
    int segment = band, left = lengths[band];

    for (int i = 0; i < n; ++i, --left)
    {
        if (left == 0)
        {
            segment = (segment + 1) % 5;
            left = lengths[segment];
        }

        const float level = levels[segment];
        tone += 0.013f * (float) (band + 1);
        const float common = level * (0.6f * std::sin (tone) + 0.2f * noise (rng));
        pairs[2 * (size_t) i] = common + level * 0.2f * noise (rng);
        pairs[2 * (size_t) i + 1] = common * 0.7f + level * 0.2f * noise (rng);
    }

    return pairs;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

/** Runs the block path and the model side by side; returns a description of
    the first difference, or an empty string. */
std::string compare (const Case& k, int block)
{
    constexpr int n = 14200;
    BandCompressor bands[3];
    ModelBand models[3];
    std::vector<float> pairs[3], modelPairs[3];
    const float makeup[3] = { 1.0f, 1.4f, 0.8f };

    auto settle = [&] (int b, int round)
    {
        // Thresholds low enough that the bursts reach deep into each curve;
        // the second round moves them and the attack, and turns OPTO into
        // GLUE and the others one character on. One band in each round
        // releases within a third of a millisecond, so that its reduction decays to
        // the flush below 1e-15 in the quiet passages.
        const int mode = round == 0 ? k.modes[b] : (k.modes[b] == opto ? glue : (k.modes[b] + 1) % 4);
        const float release = b == (round == 0 ? 2 : 0) ? 0.3f : 90.0f;
        bands[b].refresh (-30.0f - 3.0f * (float) b + 6.0f * (float) round, 3.0f + (float) b, round == 0 ? 2.0f : 8.0f,
                          release, 6.0f, 0.0f, mode, k.sidechainHz);
        models[b].take (bands[b]);
    };

    for (int b = 0; b < k.numBands; ++b)
    {
        bands[b].prepare (rate);
        settle (b, 0);
        pairs[b] = modelPairs[b] = bandSignal (b, n);
    }

    std::vector<float> minGr ((size_t) n, 0.0f), modelMinGr ((size_t) n, 0.0f);

    for (int start = 0; start < n; start += block)
    {
        if (start >= n / 2 && start - block < n / 2)
            for (int b = 0; b < k.numBands; ++b)
                settle (b, 1);

        const int count = std::min (block, n - start);
        BandCompressor* compressors[3] = { &bands[0], &bands[1], &bands[2] };
        float* blockPairs[3] = {};

        for (int b = 0; b < k.numBands; ++b)
            blockPairs[b] = pairs[b].data() + 2 * start;

        float lowest[3] = {};
        BandCompressor::processBands (compressors, blockPairs, k.focus, makeup, k.numBands, k.midSide, count,
                                      minGr.data() + start, lowest);

        for (int b = 0; b < k.numBands; ++b)
        {
            float modelLowest = 0.0f;

            for (int i = start; i < start + count; ++i)
            {
                const float gr = models[b].process (modelPairs[b][2 * (size_t) i], modelPairs[b][2 * (size_t) i + 1],
                                                    k.focus[b], k.midSide, makeup[b]);
                modelMinGr[(size_t) i] = std::min (modelMinGr[(size_t) i], gr);
                modelLowest = std::min (modelLowest, gr);
            }

            if (std::memcmp (&lowest[b], &modelLowest, sizeof (float)) != 0)
                return "band " + std::to_string (b) + ": deepest reduction of the block at " + std::to_string (start) + " is " + std::to_string (lowest[b]) + ", the model's " + std::to_string (modelLowest);
        }
    }

    for (int b = 0; b < k.numBands; ++b)
    {
        if (!sameBits (pairs[b], modelPairs[b]))
        {
            size_t at = 0;

            while (std::memcmp (&pairs[b][at], &modelPairs[b][at], sizeof (float)) == 0)
                ++at;

            return "band " + std::to_string (b) + ": output differs first at sample " + std::to_string (at / 2);
        }
    }

    if (!sameBits (minGr, modelMinGr))
        return "the deepest reductions per sample differ";

    // The run reached into the curves.
    if (*std::min_element (minGr.begin(), minGr.end()) > -6.0f)
        return "the signal never compressed by 6 dB";

    return {};
}

const Case cases[] = {
    { { opto, clean, clean }, 3, false, { all, all, all }, 20.0f },
    { { opto, opto, opto }, 3, false, { all, all, all }, 20.0f },
    { { clean, punch, glue }, 3, false, { all, all, all }, 20.0f },
    { { glue, glue, glue }, 3, false, { all, all, all }, 80.0f },
    { { punch, punch, punch }, 3, false, { all, all, all }, 80.0f },
    { { opto, glue, clean }, 3, false, { all, all, all }, 80.0f },
    { { opto, punch }, 2, false, { all, all }, 20.0f },
    { { clean }, 1, false, { all }, 20.0f },
    { { opto, clean, glue }, 3, false, { mid, all, side }, 20.0f },
    { { glue, opto, punch }, 3, false, { side, mid, all }, 80.0f },
    { { opto, opto, clean }, 3, true, { all, all, all }, 20.0f },
    { { clean, glue, punch }, 3, true, { all, mid, side }, 80.0f },
    { { opto, clean, glue }, 3, true, { side, all, mid }, 80.0f },
    { { punch, opto }, 2, true, { mid, all }, 20.0f },
};

class CompressorPath : public ::testing::TestWithParam<exactmath::Variant>
{
protected:
    void TearDown() override { exactmath::useDetectedVariant(); }
};

bool processorHasFused()
{
#if QUELARA_EXACT_MATH
    __builtin_cpu_init();
    return __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}
} // namespace

TEST_P (CompressorPath, BlockPathAsSampleBySample)
{
    const auto chosen = GetParam();
    const auto detected = exactmath::variant();

    // The model uses the C library; a variant runs here where it reproduces
    // it: the detected one, the library itself, and the plain arithmetic
    // where the fused one is detected (the two builds differ only in the
    // exponentials of two inputs beyond +-32, far outside these signals).
    if (chosen != detected && chosen != exactmath::Variant::library && !(chosen == exactmath::Variant::plain && detected == exactmath::Variant::fused))
        GTEST_SKIP() << "this variant does not reproduce this machine's C library";

    if (chosen == exactmath::Variant::fused && !processorHasFused())
        GTEST_SKIP() << "the processor has no fused multiply-add or no AVX2";

    exactmath::useVariantForTesting (chosen);

    for (const auto& k : cases)
        for (const int block : { 1, 7, 64, 333, 512 })
        {
            const auto difference = compare (k, block);
            EXPECT_TRUE (difference.empty()) << describe (k, block) << ": " << difference;
        }
}

INSTANTIATE_TEST_SUITE_P (Variants, CompressorPath,
                          ::testing::Values (exactmath::Variant::library, exactmath::Variant::plain, exactmath::Variant::fused),
                          [] (const ::testing::TestParamInfo<exactmath::Variant>& variant)
                          {
                              return variant.param == exactmath::Variant::library ? std::string ("Library")
                                     : variant.param == exactmath::Variant::plain ? std::string ("Plain")
                                                                                  : std::string ("Fused");
                          });
