// Latency: what the processor reports against the delay measured at its
// output, and the bypassed dry path delayed by exactly that latency.

#include "DspTestUtil.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
struct LatencyCase
{
    double rate;
    int os;
};

class LatencyTest : public ::testing::TestWithParam<LatencyCase>
{
};

/** Delay of an impulse through the chain: the position of the largest output
    sample, less the position of the impulse. */
int measuredImpulseDelay (QuelaraProcessor& p, double rate)
{
    const size_t n = (size_t) (rate * 0.1);
    const size_t at = 1000;
    Stereo in (n);
    in.l[at] = in.r[at] = 0.25f;
    const auto out = run (p, in, 256);
    return (int) argMaxAbs (out.l) - (int) at;
}

/** Phase delay in samples of a steady sine of frequency f, taken as the
    multiple of the period nearest to the expected delay. */
double measuredPhaseDelay (QuelaraProcessor& p, double rate, double f, double expected)
{
    const auto n = (size_t) rate;
    const auto out = run (p, sine (n, f, rate, 0.25f), 256);
    double s = 0.0, c = 0.0;

    for (size_t i = n / 2; i < n; ++i)
    {
        const double w = 2.0 * pi * f * (double) i / rate;
        s += out.l[i] * std::sin (w);
        c += out.l[i] * std::cos (w);
    }

    const double period = rate / f;
    const double delay = -std::atan2 (c, s) / (2.0 * pi) * period;
    return delay + period * std::round ((expected - delay) / period);
}

/** Two bands split at 30 Hz: the crossover's allpass then disperses only the
    lowest frequencies, so it hardly moves an impulse or a kilohertz tone. */
const Settings measurementSplit{ { "bands", 0.0f }, { "x1", 30.0f } };
} // namespace

TEST_P (LatencyTest, ReportedLatencyEqualsTheMeasuredDelay)
{
    const auto c = GetParam();
    auto p = prepared (c.rate, 256, measurementSplit);
    qtest::setParam (*p, "os", (float) c.os);
    p->prepareToPlay (c.rate, 256);
    const int reported = p->getLatencySamples();

    EXPECT_EQ (reported, p->getEngine().latency());

    if (c.os == 0)
    {
        EXPECT_EQ (reported, p->getEngine().getOutputLimiter().getLimiter().lookahead + 15);
        EXPECT_EQ (measuredImpulseDelay (*p, c.rate), reported);
        return;
    }

    // The half-band IIR oversampler is not linear-phase: its impulse response
    // peaks up to a sample after its delay. Its delay is measured instead as
    // the phase delay it adds to the path without oversampling.
    EXPECT_NEAR (measuredImpulseDelay (*p, c.rate), reported, 1);

    auto reference = prepared (c.rate, 256, measurementSplit);
    const int referenceLatency = reference->getLatencySamples();
    EXPECT_GT (reported, referenceLatency);

    for (double f : { 1000.0, 3000.0 })
    {
        const double added = measuredPhaseDelay (*p, c.rate, f, reported) - measuredPhaseDelay (*reference, c.rate, f, referenceLatency);
        EXPECT_NEAR (added, reported - referenceLatency, 0.15) << f << " Hz";
    }
}

TEST_P (LatencyTest, BypassWithoutMatchIsTheInputDelayedByTheLatency)
{
    const auto c = GetParam();
    auto p = prepared (c.rate, 300, { { "os", (float) c.os }, { "bypass", 1.0f } });
    const auto in = programme ((size_t) (c.rate * 0.2), c.rate, 0.5f);
    const auto out = run (*p, in, 300);
    const auto latency = (size_t) p->getLatencySamples();

    // The crossfade has been at rest since prepare; the dry path is an exact delay.
    size_t mismatches = 0;

    for (size_t i = 0; i < in.size(); ++i)
    {
        const float expectedL = i >= latency ? in.l[i - latency] : 0.0f;
        const float expectedR = i >= latency ? in.r[i - latency] : 0.0f;
        mismatches += (out.l[i] != expectedL ? 1u : 0u) + (out.r[i] != expectedR ? 1u : 0u);
    }

    EXPECT_EQ (mismatches, 0u);
}

TEST_P (LatencyTest, BypassCrossfadeEndsAfterTwentyMilliseconds)
{
    const auto c = GetParam();
    auto p = prepared (c.rate, 256, { { "os", (float) c.os } });
    const auto in = programme ((size_t) (c.rate * 0.3), c.rate, 0.5f);
    run (*p, in, 256);

    qtest::setParam (*p, "bypass", 1.0f);
    const auto out = run (*p, in, 256);
    const auto latency = (size_t) p->getLatencySamples();
    const auto fade = (size_t) std::floor (0.02 * c.rate);

    EXPECT_NE (out.l[fade / 2], in.l[fade / 2 - latency]);

    size_t mismatches = 0;

    for (size_t i = fade; i < in.size(); ++i)
        mismatches += (out.l[i] != in.l[i - latency] ? 1u : 0u) + (out.r[i] != in.r[i - latency] ? 1u : 0u);

    EXPECT_EQ (mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P (RatesAndFactors, LatencyTest,
                          ::testing::Values (LatencyCase{ 44100.0, 0 }, LatencyCase{ 44100.0, 1 },
                                             LatencyCase{ 44100.0, 2 }, LatencyCase{ 48000.0, 0 },
                                             LatencyCase{ 48000.0, 1 }, LatencyCase{ 48000.0, 2 },
                                             LatencyCase{ 96000.0, 0 }, LatencyCase{ 96000.0, 1 },
                                             LatencyCase{ 96000.0, 2 }),
                          [] (const auto& testInfo)
                          {
                              return "r" + std::to_string ((int) testInfo.param.rate) + "_os" + std::to_string (testInfo.param.os);
                          });

TEST (Latency, LookaheadAndBlockSizeFollowTheRate)
{
    struct Case
    {
        double rate;
        int block;
        int lookahead;
        int maxBlock;
    };

    for (const auto c : { Case{ 44100.0, 512, 66, 512 }, Case{ 8000.0, 64, 16, 64 }, Case{ 48000.0, 1, 72, 32 },
                          Case{ 48000.0, 32, 72, 32 }, Case{ 48000.0, 33, 72, 33 }, Case{ 96000.0, 17, 144, 32 } })
    {
        auto p = prepared (c.rate, c.block);
        EXPECT_EQ (p->getEngine().getOutputLimiter().getLimiter().lookahead, c.lookahead) << c.rate;
        EXPECT_EQ (p->getEngine().getMaxBlockSize(), c.maxBlock) << c.block;
        EXPECT_EQ (p->getLatencySamples(), c.lookahead + 15);
    }

    auto p = prepared (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 87);
}

TEST (Latency, SwitchingOversamplingWhileRunningReportsTheNewLatencyAsynchronously)
{
    auto p = prepared (48000.0, 512);
    const int latencyOff = p->getLatencySamples();
    const auto in = programme (4096, 48000.0, 0.3f);

    for (int os : { 1, 2, 0, 2 })
    {
        qtest::setParam (*p, "os", (float) os);
        run (*p, in, 512);

        // Stored by the audio thread, reported only once the message thread ran.
        EXPECT_EQ (p->pendingLatency.load(), p->getEngine().latency());
        EXPECT_EQ (p->getEngine().getColourStage().getFactor(), os == 0 ? 1 : (os == 1 ? 2 : 4));
        p->handleAsyncUpdate();
        EXPECT_EQ (p->getLatencySamples(), p->getEngine().latency());
        EXPECT_EQ (p->getLatencySamples() == latencyOff, os == 0);
    }

    // The audio thread only flags the change; the message thread's watch
    // turns it into the asynchronous update that reports it.
    qtest::setParam (*p, "os", 1.0f);
    run (*p, in, 512);
    const int expected = p->pendingLatency.load();
    EXPECT_NE (p->getLatencySamples(), expected);
    EXPECT_TRUE (p->latencyReportDue.load());
    EXPECT_FALSE (p->isUpdatePending()) << "nothing is posted from the audio thread";
    p->reportLatencyIfDue();
    EXPECT_FALSE (p->latencyReportDue.load());
    EXPECT_TRUE (p->isUpdatePending());
    p->handleUpdateNowIfNeeded();
    EXPECT_EQ (p->getLatencySamples(), expected);

    // No change of os, nothing flagged.
    run (*p, in, 512);
    EXPECT_FALSE (p->latencyReportDue.load());
    p->reportLatencyIfDue();
    EXPECT_FALSE (p->isUpdatePending());
}

TEST (Latency, TheProcessorsTimerReportsAFlaggedLatencyOnTheMessageThread)
{
    auto p = prepared (48000.0, 512);
    const auto in = programme (4096, 48000.0, 0.3f);
    qtest::setParam (*p, "os", 2.0f);
    run (*p, in, 512);
    const int expected = p->pendingLatency.load();
    ASSERT_NE (p->getLatencySamples(), expected);

    // The message loop runs the timer, then the update it posts.
    qtest::pumpUntil ([&]
                      { return p->getLatencySamples() == expected; });

    EXPECT_EQ (p->getLatencySamples(), expected);
    EXPECT_FALSE (p->latencyReportDue.load());
}
