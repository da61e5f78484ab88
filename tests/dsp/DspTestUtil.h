#pragma once

// Signal helpers for the engine tests: prepared processors, stereo signals and
// block-wise processing through the host entry point.

#include "core/FactoryPresets.h"
#include "support/TestSupport.h"

#include <cmath>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace dsptest
{
constexpr double pi = 3.14159265358979323846;

struct Stereo
{
    std::vector<float> l, r;

    Stereo() = default;
    explicit Stereo (size_t n)
        : l (n, 0.0f)
        , r (n, 0.0f)
    {
    }
    size_t size() const { return l.size(); }
};

using Settings = std::initializer_list<std::pair<const char*, float>>;

/** Every band transparent (CLEAN, ratio 1, threshold 0, makeup 0), no colour,
    limiter on with the ceiling at 0 dB, mix 100 %, match and bypass off. */
inline void setNeutral (QuelaraProcessor& p)
{
    for (const char* band : { "lo", "mid", "hi" })
    {
        const juce::String b (band);
        qtest::setParam (p, b + "Mode", 0.0f);
        qtest::setParam (p, b + "Ratio", 1.0f);
        qtest::setParam (p, b + "Thr", 0.0f);
        qtest::setParam (p, b + "Makeup", 0.0f);
    }

    qtest::setParam (p, "ceiling", 0.0f);
    qtest::setParam (p, "match", 0.0f);
}

inline void apply (QuelaraProcessor& p, Settings settings)
{
    for (const auto& s : settings)
        qtest::setParam (p, s.first, s.second);
}

/** A processor with the given settings (applied before prepareToPlay, so the
    smoothers start at rest), prepared for the rate and block size. */
inline std::unique_ptr<QuelaraProcessor> prepared (double rate, int block, Settings settings = {}, bool neutral = true)
{
    auto p = qtest::makeProcessor();

    if (neutral)
        setNeutral (*p);

    apply (*p, settings);
    p->prepareToPlay (rate, block);
    return p;
}

/** Runs the signal through processBlock in blocks of the given size. */
inline Stereo run (QuelaraProcessor& p, const Stereo& in, int block)
{
    Stereo out = in;
    juce::MidiBuffer midi;

    for (size_t pos = 0; pos < in.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.size() - pos);
        float* channels[2] = { out.l.data() + pos, out.r.data() + pos };
        juce::AudioBuffer<float> buffer (channels, 2, n);
        p.processBlock (buffer, midi);
    }

    return out;
}

inline Stereo sine (size_t n, double freq, double rate, float amplitude, float amplitudeRight = -1.0f)
{
    Stereo s (n);

    for (size_t i = 0; i < n; ++i)
    {
        const float v = (float) std::sin (2.0 * pi * freq * (double) i / rate);
        s.l[i] = amplitude * v;
        s.r[i] = (amplitudeRight < 0.0f ? amplitude : amplitudeRight) * v;
    }

    return s;
}

/** Programme-like stereo noise: pink-ish, partly correlated, with a drum-like
    hit every 250 ms. RMS about gain x 0.2. */
inline Stereo programme (size_t n, double rate, float gain = 1.0f, unsigned seed = 1)
{
    Stereo s (n);
    std::mt19937 rng (seed);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    float state[2][3] = {};
    const auto beat = (size_t) (rate * 0.25);

    for (size_t i = 0; i < n; ++i)
    {
        const float common = normal (rng);
        float out[2];

        for (int c = 0; c < 2; ++c)
        {
            const float white = 0.7f * common + 0.3f * normal (rng);
            state[c][0] = 0.997f * state[c][0] + 0.03f * white;
            state[c][1] = 0.96f * state[c][1] + 0.1f * white;
            state[c][2] = 0.6f * state[c][2] + 0.25f * white;
            out[c] = state[c][0] + state[c][1] + state[c][2] + 0.1f * white;
        }

        const double t = (double) (i % beat) / rate;
        const float hit = (float) (0.8 * std::exp (-t * 25.0) * std::sin (2.0 * pi * 60.0 * t) + 0.5 * std::exp (-t * 80.0) * normal (rng));
        s.l[i] = gain * (0.5f * out[0] + hit);
        s.r[i] = gain * (0.5f * out[1] + 0.9f * hit);
    }

    return s;
}

inline float peakOf (const std::vector<float>& v, size_t from = 0, size_t to = (size_t) -1)
{
    float p = 0.0f;

    for (size_t i = from; i < std::min (to, v.size()); ++i)
        p = std::max (p, std::abs (v[i]));

    return p;
}

inline double rmsOf (const std::vector<float>& v, size_t from = 0, size_t to = (size_t) -1)
{
    double sum = 0.0;
    size_t n = 0;

    for (size_t i = from; i < std::min (to, v.size()); ++i, ++n)
        sum += (double) v[i] * (double) v[i];

    return n > 0 ? std::sqrt (sum / (double) n) : 0.0;
}

inline double toDb (double x)
{
    return 20.0 * std::log10 (std::max (x, 1.0e-30));
}

/** Index of the largest |sample|. */
inline size_t argMaxAbs (const std::vector<float>& v)
{
    size_t best = 0;

    for (size_t i = 1; i < v.size(); ++i)
        if (std::abs (v[i]) > std::abs (v[best]))
            best = i;

    return best;
}
} // namespace dsptest
