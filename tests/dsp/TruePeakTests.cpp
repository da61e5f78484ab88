// The limiter's ceiling as a BS.1770 true-peak meter reads it (libebur128):
// generated programmes that provoke inter-sample peaks at several ceilings,
// oversampling factors and rates, every factory preset on hot programme, and
// the dry limiter of the gain-matched bypass.

#include "DspTestUtil.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>

using namespace dsptest;

namespace
{
// The ceiling holds within this much as libebur128 reads the true peak.
constexpr double allowanceDb = 0.05;

struct Ebur128Deleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};

/** The true and sample peaks of samples [from, end) of a stereo signal, in dBFS,
    as libebur128 reads them. The samples before from go through the meter
    first, so the interpolator is filled with the real signal where the
    measured stretch starts. */
struct Peaks
{
    double trueDb = -HUGE_VAL, sampleDb = -HUGE_VAL;
};

Peaks measurePeaks (const Stereo& s, double rate, size_t from = 0)
{
    std::unique_ptr<ebur128_state, Ebur128Deleter> meter (ebur128_init (2, (unsigned long) rate, EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK));
    std::vector<float> frames (s.size() * 2);

    for (size_t i = 0; i < s.size(); ++i)
    {
        frames[2 * i] = s.l[i];
        frames[2 * i + 1] = s.r[i];
    }

    from = std::min (from, s.size());

    if (from > 0)
        ebur128_add_frames_float (meter.get(), frames.data(), from);

    ebur128_add_frames_float (meter.get(), frames.data() + 2 * from, s.size() - from);

    // The "prev" figures cover the last call only.
    Peaks peaks;

    for (unsigned int c = 0; c < 2; ++c)
    {
        double truePeak = 0.0, samplePeak = 0.0;
        ebur128_prev_true_peak (meter.get(), c, &truePeak);
        ebur128_prev_sample_peak (meter.get(), c, &samplePeak);
        peaks.trueDb = std::max (peaks.trueDb, toDb (truePeak));
        peaks.sampleDb = std::max (peaks.sampleDb, toDb (samplePeak));
    }

    return peaks;
}

enum class Programme
{
    pinkWithTransients,
    squareNearQuarterRate,
    sweepNearNyquist,
    clippedDrums
};

const char* nameOf (Programme p)
{
    switch (p)
    {
        case Programme::pinkWithTransients:
            return "pink noise with hits";
        case Programme::squareNearQuarterRate:
            return "square near fs/4";
        case Programme::sweepNearNyquist:
            return "sweep near Nyquist";
        case Programme::clippedDrums:
            return "clipped drum bursts";
    }

    return "";
}

/** One second of a programme that makes inter-sample peaks, peaking near 0 dBFS. */
Stereo make (Programme p, double rate)
{
    const auto n = (size_t) rate;

    if (p == Programme::pinkWithTransients)
        return programme (n, rate, 1.0f);

    Stereo s (n);

    if (p == Programme::squareNearQuarterRate)
    {
        // Slightly below a quarter of the rate, so the edges walk across the samples.
        const double f = rate * 0.25 * 0.997;

        for (size_t i = 0; i < n; ++i)
        {
            const float v = std::fmod (f * (double) i / rate, 1.0) < 0.5 ? 0.5f : -0.5f;
            s.l[i] = v;
            s.r[i] = -0.9f * v;
        }
    }
    else if (p == Programme::sweepNearNyquist)
    {
        // From 0.35 to 0.49 of the rate, the channels a little apart in phase.
        double phase = 0.0;

        for (size_t i = 0; i < n; ++i)
        {
            phase += 2.0 * pi * (0.35 + 0.14 * (double) i / (double) n);
            s.l[i] = 0.5f * (float) std::sin (phase);
            s.r[i] = 0.5f * (float) std::sin (phase * 1.0001 + 1.0);
        }
    }
    else
    {
        // Eight hits a second: a pitched body with a noise click, clipped flat.
        std::mt19937 rng (3);
        std::normal_distribution<float> normal (0.0f, 1.0f);
        const auto beat = (size_t) (rate * 0.125);

        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) (i % beat) / rate;
            const double pitch = 50.0 + 40.0 * (double) ((i / beat) % 3);
            const double body = std::exp (-t * 30.0) * std::sin (2.0 * pi * pitch * t * (1.0 + 2.0 * std::exp (-t * 60.0)));
            const double click = std::exp (-t * 400.0) * normal (rng);
            s.l[i] = std::clamp ((float) (body + 0.7 * click), -0.5f, 0.5f);
            s.r[i] = std::clamp ((float) (0.8 * body - 0.5 * click), -0.5f, 0.5f);
        }
    }

    return s;
}

const char* osName (float os)
{
    return os == 0.0f ? "OFF" : (os == 1.0f ? "2X" : "4X");
}
} // namespace

//==============================================================================
class LimiterCeiling : public ::testing::TestWithParam<std::tuple<Programme, double>>
{
};

TEST_P (LimiterCeiling, HoldsInTruePeakAsLibebur128ReadsIt)
{
    // Each programme pushed 12 dB into the limiter. The true peak stays within
    // the allowance of the ceiling, every sample at or below it, and the
    // limiter is still reducing at the end.
    const auto [kind, rate] = GetParam();
    const auto in = make (kind, rate);

    for (float os : { 0.0f, 1.0f, 2.0f })
    {
        for (float ceilingDb : { -1.0f, -0.1f, -6.0f })
        {
            auto p = prepared (rate, 512, { { "push", 12.0f }, { "ceiling", ceilingDb }, { "os", os } });
            const auto out = run (*p, in, 512);
            const auto peaks = measurePeaks (out, rate);

            std::printf ("[ true peak ] %-20s %6.0f Hz os %-3s ceiling %4.1f dB: true peak %+.3f dB re ceiling (sample peak %+.3f)\n",
                         nameOf (kind), rate, osName (os), ceilingDb, peaks.trueDb - ceilingDb, peaks.sampleDb - ceilingDb);
            EXPECT_LE (peaks.trueDb, ceilingDb + allowanceDb) << nameOf (kind) << " " << rate << " Hz os " << osName (os) << " ceiling " << ceilingDb;
            EXPECT_LE (peaks.sampleDb, ceilingDb + 1.0e-4) << nameOf (kind) << " " << rate << " Hz os " << osName (os) << " ceiling " << ceilingDb;
            EXPECT_GT (p->getMeters().grLimiter.load(), 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Programmes, LimiterCeiling,
                          ::testing::Combine (::testing::Values (Programme::pinkWithTransients, Programme::squareNearQuarterRate,
                                                                 Programme::sweepNearNyquist, Programme::clippedDrums),
                                              ::testing::Values (44100.0, 48000.0, 96000.0)));

//==============================================================================
class PresetCeiling : public ::testing::TestWithParam<int>
{
};

TEST_P (PresetCeiling, HotProgrammeHoldsInTruePeak)
{
    // Every factory preset as it comes (its own ceiling, oversampling and
    // release) on programme peaking above full scale.
    const int index = GetParam();
    const char* name = factoryPresets()[(size_t) index].name;

    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto p = qtest::makeProcessor();
        p->applyFactoryPreset (index);
        p->prepareToPlay (rate, 512);
        const float ceilingDb = qtest::getParam (*p, "ceiling");
        const auto out = run (*p, programme ((size_t) (rate * 1.5), rate, 1.0f, 7), 512);
        const auto peaks = measurePeaks (out, rate);

        std::printf ("[ true peak ] %-20s %6.0f Hz ceiling %4.1f dB: true peak %+.3f dB re ceiling (sample peak %+.3f, limiter at the end %.1f dB)\n",
                     name, rate, ceilingDb, peaks.trueDb - ceilingDb, peaks.sampleDb - ceilingDb, p->getMeters().grLimiter.load());
        EXPECT_LE (peaks.trueDb, ceilingDb + allowanceDb) << name << " " << rate << " Hz";
        EXPECT_LE (peaks.sampleDb, ceilingDb + 1.0e-4) << name << " " << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (FactoryPresets, PresetCeiling, ::testing::Range (0, numFactoryPresets));

//==============================================================================
class DryLimiterCeiling : public ::testing::TestWithParam<std::tuple<Programme, double>>
{
};

TEST_P (DryLimiterCeiling, BoostedBypassHoldsInTruePeak)
{
    // The processed path 12 dB louder than the input: the bypass plays the dry
    // input boosted to match, held by the dry limiter. After the crossfade the
    // output is the dry path alone.
    const auto [kind, rate] = GetParam();
    const auto in = make (kind, rate);
    const float ceilingDb = -1.0f;
    auto p = prepared (rate, 512,
                       { { "loMakeup", 12.0f }, { "midMakeup", 12.0f }, { "hiMakeup", 12.0f }, { "match", 1.0f }, { "ceiling", ceilingDb }, { "limOn", 0.0f } });

    // Settle the loudness meters and the match gain on the programme scaled to
    // peak at -6 dBFS, which the 12 dB boost takes 6 dB past full scale.
    Stereo quiet = in;
    const float scale = 0.5f / std::max (peakOf (in.l), peakOf (in.r));

    for (auto* channel : { &quiet.l, &quiet.r })
        for (auto& v : *channel)
            v *= scale;

    for (int i = 0; i < 4; ++i)
        run (*p, quiet, 512);

    qtest::setParam (*p, "bypass", 1.0f);
    const auto out = run (*p, quiet, 512);
    const auto peaks = measurePeaks (out, rate, (size_t) (rate * 0.1));

    std::printf ("[ true peak ] dry path %-20s %6.0f Hz: match %+.1f dB, true peak %+.3f dB re ceiling (sample peak %+.3f)\n",
                 nameOf (kind), rate, p->getMeters().gainMatchDb.load(), peaks.trueDb - ceilingDb, peaks.sampleDb - ceilingDb);
    // The boost takes the dry peaks well past the ceiling, so the limiter works.
    EXPECT_GT (toDb (std::max (peakOf (quiet.l), peakOf (quiet.r))) + p->getMeters().gainMatchDb.load(), ceilingDb + 3.0);
    EXPECT_LE (peaks.trueDb, ceilingDb + allowanceDb);
    EXPECT_LE (peaks.sampleDb, ceilingDb + 1.0e-4);
}

INSTANTIATE_TEST_SUITE_P (Programmes, DryLimiterCeiling,
                          ::testing::Combine (::testing::Values (Programme::pinkWithTransients, Programme::sweepNearNyquist, Programme::clippedDrums),
                                              ::testing::Values (44100.0, 48000.0, 96000.0)));
