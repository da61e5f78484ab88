// An hour of programme-like audio rendered offline with random automation
// every 100 ms: every output sample finite, no subnormals, never beyond the
// ceiling, and a clean return to silence at the end. The last ten minutes
// replay the first ten (the same programme and automation from the same
// parameter values), so they must sound the same: their true peak and
// integrated loudness (libebur128) equal the first ten minutes'. The
// processing cost of both is printed, to show it does not drift.

#include <ebur128.h>
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double hourSeconds = 3600.0;
constexpr int samplesPerStep = 4800; // automation every 100 ms
constexpr float ceilingDb = -1.0f;
constexpr double replayFromSeconds = hourSeconds - 600.0; // the last ten minutes replay the first ten

/** Programme-like stereo audio made block by block: tones that glide, a
    kick, noise, sections at very different levels, pauses of silence and
    stretches far above full scale. Allocates nothing. */
class Programme
{
public:
    /** Starts the programme again from its beginning. */
    void restart()
    {
        random.setSeed (3600);
        position = 0;
        phase = 0.0;
    }

    void fill (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i, ++position)
        {
            const double t = (double) position / sampleRate;
            const int section = (int) (t / 20.0); // a new character every 20 s
            const double level = sectionLevel (section);
            const double beat = std::fmod (t, 60.0 / (90.0 + 10.0 * (section % 5)));
            const double kick = std::exp (-beat * 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * beat * (1.0 + 2.0 * std::exp (-beat * 40.0)));
            phase += 2.0 * juce::MathConstants<double>::pi * (110.0 + 80.0 * std::sin (t * 0.05 + section)) / sampleRate;
            const double tone = 0.4 * std::sin (phase) + 0.15 * std::sin (3.0 * phase + section);

            for (int ch = 0; ch < 2; ++ch)
            {
                const double noise = 0.2 * (random.nextFloat() * 2.0f - 1.0f);
                buffer.setSample (ch, i, (float) (level * (0.7 * kick + tone + noise * (ch == 0 ? 1.0 : 0.6))));
            }
        }
    }

private:
    juce::Random random{ 3600 };
    long long position = 0;
    double phase = 0.0;

    static double sectionLevel (int section)
    {
        switch (section % 7)
        {
            case 0:
                return 0.5;
            case 1:
                return 0.05;
            case 2:
                return 2.0; // far above full scale
            case 3:
                return 0.0; // silence after loud material
            case 4:
                return 0.0003; // near the floor
            case 5:
                return 1.0;
            default:
                return 0.25;
        }
    }
};

/** Sets a few random parameters to random values, keeping the limiter on at
    the fixed ceiling and the bypass off so the ceiling holds for every
    sample (the output trim only lowers the level). */
void automate (juce::Random& random, const std::vector<juce::AudioProcessorParameter*>& automatable)
{
    const int changes = 1 + random.nextInt (4);

    for (int c = 0; c < changes; ++c)
        automatable[(size_t) random.nextInt ((int) automatable.size())]->setValueNotifyingHost (random.nextFloat());
}

struct Ebur128Deleter
{
    void operator() (ebur128_state* s) const { ebur128_destroy (&s); }
};

/** Integrated loudness and true peak of a stretch of stereo output. */
class Meter
{
public:
    Meter()
        : state (ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    {
    }

    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        frames.resize ((size_t) (2 * numSamples));

        for (int i = 0; i < numSamples; ++i)
        {
            frames[(size_t) (2 * i)] = buffer.getSample (0, i);
            frames[(size_t) (2 * i + 1)] = buffer.getSample (1, i);
        }

        ebur128_add_frames_float (state.get(), frames.data(), (size_t) numSamples);
    }

    double loudness() const
    {
        double lufs = -HUGE_VAL;
        ebur128_loudness_global (state.get(), &lufs);
        return lufs;
    }

    double truePeakDb() const
    {
        double peak = 0.0;

        for (unsigned int c = 0; c < 2; ++c)
        {
            double channelPeak = 0.0;
            ebur128_true_peak (state.get(), c, &channelPeak);
            peak = std::max (peak, channelPeak);
        }

        return 20.0 * std::log10 (std::max (peak, 1.0e-30));
    }

private:
    std::unique_ptr<ebur128_state, Ebur128Deleter> state;
    std::vector<float> frames;
};
} // namespace

TEST (Soak, HourOfAutomatedProgrammeStaysCleanAndCostsTheSameAtTheEnd)
{
    auto processor = qtest::makeProcessor();
    qtest::setParam (*processor, "limOn", 1.0f);
    qtest::setParam (*processor, "bypass", 0.0f);
    qtest::setParam (*processor, "ceiling", ceilingDb);

    std::vector<juce::AudioProcessorParameter*> automatable;

    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->paramID != "limOn" && ranged->paramID != "bypass" && ranged->paramID != "ceiling")
                automatable.push_back (p);

    ASSERT_EQ (automatable.size(), 46u);

    std::vector<float> startValues;

    for (auto* p : automatable)
        startValues.push_back (p->getValue());

    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    const float limit = std::pow (10.0f, ceilingDb / 20.0f) * 1.0001f;
    const long long total = (long long) (hourSeconds * sampleRate);
    const int minutes = (int) (hourSeconds / 60.0);
    std::vector<double> secondsPerMinute ((size_t) minutes, 0.0);
    std::vector<long long> blocksPerMinute ((size_t) minutes, 0);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    Programme programme;
    juce::Random random (100);
    long long nonFinite = 0, subnormal = 0, overCeiling = 0, nextStep = 0, steps = 0;
    float loudest = 0.0f;
    const auto replayFrom = (long long) (replayFromSeconds * sampleRate);
    const auto firstTenMinutesEnd = total - replayFrom;
    Meter firstTenMinutes, lastTenMinutes;

    for (long long done = 0; done < total; done += blockSize)
    {
        if (done == replayFrom)
        {
            // The parameters as they were at the start, then the same automation on the same programme.
            for (size_t i = 0; i < automatable.size(); ++i)
                automatable[i]->setValueNotifyingHost (startValues[i]);

            programme.restart();
            random.setSeed (100);
            nextStep = done;
        }

        if (done >= nextStep)
        {
            automate (random, automatable);
            nextStep += samplesPerStep;
            ++steps;
        }

        programme.fill (buffer, blockSize);

        const auto start = std::chrono::steady_clock::now();
        processor->processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();

        const auto minute = (size_t) juce::jmin ((long long) minutes - 1, done / (long long) (60.0 * sampleRate));
        secondsPerMinute[minute] += std::chrono::duration<double> (end - start).count();
        ++blocksPerMinute[minute];

        if (done < firstTenMinutesEnd)
            firstTenMinutes.add (buffer, blockSize);
        else if (done >= replayFrom)
            lastTenMinutes.add (buffer, blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* samples = buffer.getReadPointer (ch);

            for (int i = 0; i < blockSize; ++i)
            {
                const float x = samples[i];

                if (!std::isfinite (x))
                    ++nonFinite;
                else if (x != 0.0f && std::fpclassify (x) == FP_SUBNORMAL)
                    ++subnormal;
                else if (std::abs (x) > limit)
                    ++overCeiling;

                loudest = std::max (loudest, std::abs (x));
            }
        }
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_EQ (subnormal, 0);
    EXPECT_EQ (overCeiling, 0) << "loudest " << juce::Decibels::gainToDecibels (loudest) << " dBFS";
    EXPECT_GT (loudest, 0.5f) << "the programme reached the limiter";

    // After the hour, silence in gives silence out once the tails have gone.
    float tail = 0.0f;

    for (int block = 0; block < (int) (4.0 * sampleRate) / blockSize; ++block)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);

        if (block * blockSize > (int) (3.0 * sampleRate))
            tail = std::max (tail, buffer.getMagnitude (0, blockSize));
    }

    EXPECT_LT (tail, 1.0e-6f) << "stuck state after the hour";

    auto costOf = [&] (int firstMinute)
    {
        double seconds = 0.0;
        long long blocks = 0;

        for (int m = firstMinute; m < firstMinute + 10; ++m)
        {
            seconds += secondsPerMinute[(size_t) m];
            blocks += blocksPerMinute[(size_t) m];
        }

        return std::make_pair (seconds, seconds / (double) blocks * 1.0e6);
    };

    const auto first = costOf (0), last = costOf (minutes - 10);
    std::printf ("soak: %lld automation steps over %d minutes at 48 kHz, block %d\n", steps, minutes, blockSize);
    std::printf ("soak: first 10 minutes %.2f s (%.1f us per block), last 10 minutes %.2f s (%.1f us per block), last/first %.3f\n",
                 first.first, first.second, last.first, last.second, last.first / first.first);
    EXPECT_GE (steps, 36000);

    std::printf ("soak: first 10 minutes %.2f LUFS, true peak %.3f dBTP; last 10 minutes (the same programme and automation) %.2f LUFS, true peak %.3f dBTP\n",
                 firstTenMinutes.loudness(), firstTenMinutes.truePeakDb(), lastTenMinutes.loudness(), lastTenMinutes.truePeakDb());
    EXPECT_LE (firstTenMinutes.truePeakDb(), ceilingDb + 0.05);
    EXPECT_LE (lastTenMinutes.truePeakDb(), ceilingDb + 0.05);
    EXPECT_NEAR (lastTenMinutes.truePeakDb(), firstTenMinutes.truePeakDb(), 0.05);
    EXPECT_NEAR (lastTenMinutes.loudness(), firstTenMinutes.loudness(), 0.05);
    EXPECT_GT (firstTenMinutes.loudness(), -40.0) << "the programme is heard";
}
