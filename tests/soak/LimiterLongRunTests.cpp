// The look-ahead limiter over hours of dense, continuously limited programme:
// its output against a per-sample model that takes the exact mean of the
// smoothing window at every sample, the true peak of every ten-minute segment
// as libebur128 reads it, and the gain reduction of the last segment against
// the first for a programme whose statistics do not change.

#include "dsp/TruePeakLimiter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Stereo programme made block by block with statistics that never change:
    pink-ish partly correlated noise whose level swells and fades every two
    seconds, with a drum-like hit every 250 ms. At gain 1 a limiter at -1 dB
    reduces by a few dB at the swells and releases towards unity in between,
    the way it meets mastered music; at gain 3 it reduces by about 12 dB at
    every sample. Cheap to make (tables for the hit and the swell, a small
    generator for the noise), so that hours of it take seconds. */
class DenseProgramme
{
public:
    DenseProgramme (double rate, unsigned seed, float programmeGain)
        : state32 (seed * 2654435761u + 1u)
        , gain (programmeGain)
    {
        swell.resize ((size_t) (rate * 2.0));

        for (size_t i = 0; i < swell.size(); ++i)
            swell[i] = (float) (1.0 + 0.3 * std::sin (2.0 * pi * (double) i / (double) swell.size()));

        const auto beat = (size_t) (rate * 0.25);
        hitTone.resize (beat);
        hitNoise.resize (beat);

        for (size_t i = 0; i < beat; ++i)
        {
            const double t = (double) i / rate;
            hitTone[i] = (float) (0.8 * std::exp (-t * 25.0) * std::sin (2.0 * pi * 60.0 * t));
            hitNoise[i] = (float) (0.5 * std::exp (-t * 80.0));
        }
    }

    void fill (float* left, float* right, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float common = noise();
            float out[2];

            for (int c = 0; c < 2; ++c)
            {
                const float white = 0.7f * common + 0.3f * noise();
                state[c][0] = 0.997f * state[c][0] + 0.03f * white;
                state[c][1] = 0.96f * state[c][1] + 0.1f * white;
                state[c][2] = 0.6f * state[c][2] + 0.25f * white;
                out[c] = state[c][0] + state[c][1] + state[c][2] + 0.1f * white;
            }

            const float hit = hitTone[position] + hitNoise[position] * noise();
            const float level = gain * swell[swellPosition];

            if (++position == hitTone.size())
                position = 0;

            if (++swellPosition == swell.size())
                swellPosition = 0;

            left[i] = level * (0.5f * out[0] + hit);
            right[i] = level * (0.5f * out[1] + 0.9f * hit);
        }
    }

private:
    std::uint32_t state32;
    float state[2][3] = {};
    float gain;
    std::vector<float> hitTone, hitNoise, swell;
    size_t position = 0, swellPosition = 0;

    /** Roughly normal noise of unit variance: the sum of four uniform values. */
    float noise() noexcept
    {
        float sum = 0.0f;

        for (int k = 0; k < 4; ++k)
        {
            state32 ^= state32 << 13;
            state32 ^= state32 >> 17;
            state32 ^= state32 << 5;
            sum += (float) (state32 >> 8) * (1.0f / 16777216.0f);
        }

        return (sum - 2.0f) * 1.7320508f;
    }
};

/** The limiter written out sample by sample as designed, with the smoothing
    average taken as the exact mean of its window (summed afresh in double at
    every sample). It reads the limiter's interpolation taps, so both estimate
    the same peaks. */
class ModelLimiter
{
public:
    explicit ModelLimiter (const TruePeakLimiter& design)
        : taps (design)
        , lookahead (design.lookahead)
        , delayL ((size_t) lookahead + 16, 0.0f)
        , delayR ((size_t) lookahead + 16, 0.0f)
        , gainWindow ((size_t) lookahead, 1.0f)
        , averageWindow ((size_t) lookahead, 1.0f)
    {
    }

    void process (float& left, float& right, float ceiling, float releaseCoef)
    {
        constexpr int n = TruePeakLimiter::taps;
        historyL[(size_t) historyIndex] = left;
        historyR[(size_t) historyIndex] = right;

        // The window of the 32 newest samples, oldest first.
        float windowL[n], windowR[n];

        for (int t = 0; t < n; ++t)
        {
            windowL[t] = historyL[(size_t) ((historyIndex + 1 + t) % n)];
            windowR[t] = historyR[(size_t) ((historyIndex + 1 + t) % n)];
        }

        historyIndex = (historyIndex + 1) % n;

        float peak = std::max (std::abs (windowL[15]), std::abs (windowR[15]));
        const int meterEnd = taps.meterStart + taps.meterTaps;

        for (int p = 0; p < TruePeakLimiter::phases + taps.meterPhases; ++p)
        {
            const bool meter = p >= TruePeakLimiter::phases;
            const float* fir = meter ? taps.meterFir[p - TruePeakLimiter::phases] : taps.fir[p];
            float el = 0.0f, er = 0.0f;

            for (int t = meter ? taps.meterStart : 0; t < (meter ? meterEnd : n); ++t)
            {
                el += fir[t] * windowL[t];
                er += fir[t] * windowR[t];
            }

            peak = std::max (peak, std::max (std::abs (el), std::abs (er)));
        }

        const float r = ceiling < peak ? ceiling / peak : 1.0f;
        gainWindow[(size_t) position] = r;

        float m = 1.0f;

        for (float g : gainWindow)
            m = std::min (m, g);

        if (m < heldGain)
            heldGain = m;
        else
            heldGain = m * (1.0f - releaseCoef) + heldGain * releaseCoef;

        averageWindow[(size_t) position] = heldGain;
        double sum = 0.0;

        for (float g : averageWindow)
            sum += (double) g;

        position = (position + 1) % lookahead;
        const float o = std::min ((float) (sum / (double) lookahead), 1.0f);

        const int size = lookahead + 16;
        delayL[(size_t) delayIndex] = left;
        delayR[(size_t) delayIndex] = right;
        const int readIndex = (delayIndex + 1) % size;
        left = std::clamp (delayL[(size_t) readIndex] * o, -ceiling, ceiling);
        right = std::clamp (delayR[(size_t) readIndex] * o, -ceiling, ceiling);
        delayIndex = readIndex;
    }

private:
    const TruePeakLimiter& taps;
    int lookahead;
    float historyL[TruePeakLimiter::taps] = {};
    float historyR[TruePeakLimiter::taps] = {};
    int historyIndex = 0;
    std::vector<float> delayL, delayR;
    int delayIndex = 0;
    std::vector<float> gainWindow, averageWindow;
    int position = 0;
    float heldGain = 1.0f;
};

float releaseCoefFor (double rate, double releaseMs)
{
    return std::exp (-1.0f / ((float) rate * (float) releaseMs * 0.001f));
}

struct Ebur128Deleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};

/** What one segment of a long run measured. */
struct Segment
{
    double truePeakDb = -HUGE_VAL;
    double meanReductionDb = 0.0; // mean over the segment's blocks of the block's deepest reduction
    long long samplesAtCeiling = 0;
};

/** Runs the limiter over the programme for the given time in blocks of
    varying size and measures each segment. The programme starts afresh with
    every segment, so every segment gets the same input: a limiter without
    drift gives every segment the same figures, up to the first milliseconds
    that the state from the segment before still shapes. */
std::vector<Segment> runForHours (double rate, double hours, double segmentMinutes, float programmeGain, float ceilingDb, double releaseMs)
{
    TruePeakLimiter limiter;
    limiter.prepare (rate);
    limiter.reserveBlock (512);
    limiter.releaseCoef = releaseCoefFor (rate, releaseMs);
    const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);

    // libebur128 reads the sample peak from 192 kHz up; that is measured here directly.
    const bool oversampledMeter = rate < 192000.0;
    std::unique_ptr<ebur128_state, Ebur128Deleter> meter (oversampledMeter ? ebur128_init (2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK) : nullptr);
    std::mt19937 blockSizes (7);
    std::vector<float> left (512), right (512), frames (1024);

    const auto total = (long long) (hours * 3600.0 * rate);
    const auto segmentLength = (long long) (segmentMinutes * 60.0 * rate);
    std::vector<Segment> segments ((size_t) ((total + segmentLength - 1) / segmentLength));
    std::vector<long long> blocksInSegment (segments.size(), 0);

    std::unique_ptr<DenseProgramme> programme;

    for (long long done = 0; done < total;)
    {
        const auto segmentIndex = (size_t) (done / segmentLength);

        if (done % segmentLength == 0)
        {
            programme = std::make_unique<DenseProgramme> (rate, 22, programmeGain);
            blockSizes.seed (7);
        }

        const int n = (int) std::min<long long> ({ 1 + (long long) (blockSizes() % 512u), total - done, (long long) (segmentIndex + 1) * segmentLength - done });
        programme->fill (left.data(), right.data(), n);
        const float deepest = limiter.processBlock (left.data(), right.data(), n, ceiling, true);

        auto& segment = segments[segmentIndex];
        segment.meanReductionDb += deepest;
        ++blocksInSegment[segmentIndex];

        float samplePeak = 0.0f;

        for (int i = 0; i < n; ++i)
        {
            frames[(size_t) (2 * i)] = left[(size_t) i];
            frames[(size_t) (2 * i + 1)] = right[(size_t) i];
            segment.samplesAtCeiling += (std::abs (left[(size_t) i]) >= ceiling ? 1 : 0) + (std::abs (right[(size_t) i]) >= ceiling ? 1 : 0);
            samplePeak = std::max ({ samplePeak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]) });
        }

        double peak = samplePeak;

        if (meter != nullptr)
        {
            ebur128_add_frames_float (meter.get(), frames.data(), (size_t) n);

            for (unsigned int c = 0; c < 2; ++c)
            {
                double channelPeak = 0.0;
                ebur128_prev_true_peak (meter.get(), c, &channelPeak);
                peak = std::max (peak, channelPeak);
            }
        }

        segment.truePeakDb = std::max (segment.truePeakDb, 20.0 * std::log10 (std::max (peak, 1.0e-30)));

        done += n;
    }

    for (size_t s = 0; s < segments.size(); ++s)
        segments[s].meanReductionDb /= (double) blocksInSegment[s];

    return segments;
}

void printSegments (const char* what, const std::vector<Segment>& segments, double segmentMinutes)
{
    std::printf ("%s\n  segment (%.0f min)  true peak dBTP  mean reduction dB  samples at the ceiling\n", what, segmentMinutes);

    for (size_t s = 0; s < segments.size(); ++s)
        std::printf ("  %18zu  %13.3f  %17.4f  %22lld\n", s + 1, segments[s].truePeakDb, segments[s].meanReductionDb, segments[s].samplesAtCeiling);
}
} // namespace

// Minutes of continuous limiting, in blocks of every size: the block-wise
// limiter equals the model sample for sample. A running sum of the window in
// single precision drifts from the exact mean by 1e-4 within a second of such
// programme and by 1e-2 within half a minute.
TEST (LimiterLongRun, EqualsTheExactMeanModelForMinutes)
{
    struct Case
    {
        double rate;
        double minutes;
        double releaseMs;
        float ceilingDb;
        float programmeGain;
    };

    for (const Case& c : { Case{ 44100.0, 6.0, 150.0, -1.0f, 1.0f }, Case{ 44100.0, 3.0, 60.0, -1.0f, 3.0f }, Case{ 192000.0, 2.0, 40.0, -0.1f, 1.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");
        TruePeakLimiter limiter;
        limiter.prepare (c.rate);
        limiter.reserveBlock (512);
        limiter.releaseCoef = releaseCoefFor (c.rate, c.releaseMs);
        ModelLimiter model (limiter);

        const float ceiling = std::pow (10.0f, c.ceilingDb / 20.0f);
        DenseProgramme programme (c.rate, 5, c.programmeGain);
        std::mt19937 blockSizes (3);
        std::vector<float> left (512), right (512);
        const auto total = (long long) (c.minutes * 60.0 * c.rate);
        double worst = 0.0;
        long long worstAt = 0, reducing = 0;

        for (long long done = 0; done < total;)
        {
            const int n = (int) std::min<long long> (1 + (long long) (blockSizes() % 512u), total - done);
            programme.fill (left.data(), right.data(), n);
            std::vector<float> modelLeft (left.begin(), left.begin() + n), modelRight (right.begin(), right.begin() + n);
            limiter.processBlock (left.data(), right.data(), n, ceiling, true);
            reducing += limiter.reductionDb < 0.0f ? 1 : 0;

            for (int i = 0; i < n; ++i)
            {
                model.process (modelLeft[(size_t) i], modelRight[(size_t) i], ceiling, limiter.releaseCoef);
                const double d = std::max (std::abs ((double) left[(size_t) i] - modelLeft[(size_t) i]),
                                           std::abs ((double) right[(size_t) i] - modelRight[(size_t) i]));

                if (d > worst)
                {
                    worst = d;
                    worstAt = done + i;
                }
            }

            done += n;
        }

        std::printf ("limiter vs exact-mean model, %.0f Hz, programme gain %.0f, %.0f min: largest difference %.3g at %.1f s\n",
                     c.rate, c.programmeGain, c.minutes, worst, (double) worstAt / c.rate);
        EXPECT_LE (worst, 1.0e-6) << "at " << (double) worstAt / c.rate << " s";
        EXPECT_GT (reducing, 0);
    }
}

// Hours of the same ten minutes of programme over and over: every segment's
// true peak within the ceiling + 0.05 dB, and the last segment limits exactly
// as the first (same true peak, same reduction). At 192 kHz a BS.1770 meter reads the sample peak (libebur128 does not
// oversample from 192 kHz up), which the final clamp holds in any case; there
// the reduction is what shows a drift.
class LimiterHours : public testing::TestWithParam<std::tuple<double, double, float, double>>
// rate, hours, ceiling dB, release ms
{
};

TEST_P (LimiterHours, HoldTheCeilingAndTheReduction)
{
    const auto [rate, hours, ceilingDb, releaseMs] = GetParam();
    constexpr double segmentMinutes = 10.0;
    const auto segments = runForHours (rate, hours, segmentMinutes, 1.0f, ceilingDb, releaseMs);
    char what[128];
    std::snprintf (what, sizeof (what), "limiter alone, %.0f Hz, %.0f h, ceiling %.1f dB, release %.0f ms:", rate, hours, ceilingDb, releaseMs);
    printSegments (what, segments, segmentMinutes);

    ASSERT_GE (segments.size(), 6u);

    for (size_t s = 0; s < segments.size(); ++s)
        EXPECT_LE (segments[s].truePeakDb, ceilingDb + 0.05) << "segment " << s + 1;

    EXPECT_LT (segments.front().meanReductionDb, -1.0) << "the programme is limited throughout";
    EXPECT_NEAR (segments.back().meanReductionDb, segments.front().meanReductionDb, 0.001);
    EXPECT_NEAR (segments.back().truePeakDb, segments.front().truePeakDb, 0.001);
}

INSTANTIATE_TEST_SUITE_P (Rates, LimiterHours,
                          testing::Values (std::make_tuple (44100.0, 2.0, -1.0f, 150.0),
                                           std::make_tuple (192000.0, 1.0, -0.1f, 40.0)),
                          [] (const auto& param)
                          { return std::to_string ((int) std::get<0> (param.param)) + "Hz"; });
