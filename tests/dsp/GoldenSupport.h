/*
 * Runs the whole processor offline on a fixed signal and reduces each run to two hashes, an audio
 * excerpt and the last published values. A setting from goldenSettings() is expanded by
 * casesFor(), and runCase() takes each pair: it sets up a new processor, sends a copy of signal()
 * through it block by block, and applies firstChanges() and secondChanges() on the way. The test
 * matches results to stored ones by position and name. The order of settings, cases, published
 * values and hashed data is therefore part of the recorded format, and changing it calls for a new
 * recording.
 */
#pragma once

// The cases of the golden output table (GoldenOutputTests.cpp): the settings,
// the test signal, the parameter changes during a run and what is kept of
// each run.

#include "core/FactoryPresets.h"
#include "core/Parameters.h"
#include "support/TestSupport.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace golden
{
constexpr int caseLength = 12000;
// Changes take effect at the first block that starts at or after this sample: 4000 for blocks of
// 1, 4004 for 7, 4329 for 333 and 4096 for 512.
constexpr int firstChange = 4000;
constexpr int secondChange = 8000;
// Shares no factor with the block sizes, so the kept samples fall on varying positions within a
// block. Gives 124 samples per channel, the last at 11931.
constexpr int excerptStride = 97;

struct Setting
{
    std::string name;
    int preset = -1; // factory preset applied first, or none
    // Applied in order after the extreme and the preset, so these win over both.
    std::vector<std::pair<std::string, float>> values;
    enum Extreme
    {
        none,
        lowest,
        highest
    } extreme = none; // every parameter at the end of its range first
};

struct Case
{
    double rate;
    // Value of the "os" parameter, not the factor: 0 is off, 1 is 2x, 2 is 4x.
    int os;
    int channels;
    int block;
};

struct CaseResult
{
    std::string name;
    std::uint64_t audioHash = 0, meterHash = 0;
    // The excerpt holds the whole left channel, then the right. lastMeters leaves out the rings,
    // so a change there shows only in meterHash.
    std::vector<float> excerpt, lastMeters;
};

// The test uses the position in this list as the table's file number, so a new setting belongs at
// the end; inserting one earlier shifts every later file.
inline const std::vector<Setting>& goldenSettings()
{
    static const std::vector<Setting> settings = []
    {
        std::vector<Setting> list;

        for (int i = 0; i < numFactoryPresets; ++i)
            list.push_back ({ std::string ("preset ") + factoryPresets()[(size_t) i].name, i, {} });

        // Expands one set of values to all three bands by prefixing the names: "Thr" becomes
        // loThr, midThr and hiThr. The band values land after those in others and win if a name
        // occurs twice.
        auto everyBand = [] (std::vector<std::pair<std::string, float>> perBand, std::vector<std::pair<std::string, float>> others)
        {
            for (const char* band : { "lo", "mid", "hi" })
                for (const auto& v : perBand)
                    others.push_back ({ band + v.first, v.second });

            return others;
        };

        list.push_back ({ "every parameter lowest", -1, {}, Setting::lowest });
        // The extreme switches bypass on as well; setting it back to 0 lets the processed path be
        // heard in the first third.
        list.push_back ({ "every parameter highest but bypass", -1, { { "bypass", 0.0f } }, Setting::highest });
        list.push_back ({ "OPTO ratio 20 knee 0 fast", -1, everyBand ({ { "Mode", 1 }, { "Ratio", 20 }, { "Knee", 0 }, { "Thr", -40 }, { "Att", 0.1f }, { "Rel", 5 }, { "Makeup", 12 } }, {}) });
        list.push_back ({ "GLUE ratio 20 knee 0 slow", -1, everyBand ({ { "Mode", 3 }, { "Ratio", 20 }, { "Knee", 0 }, { "Thr", -50 }, { "Rel", 2000 } }, {}) });
        list.push_back ({ "PUNCH ratio 1 knee 24", -1, everyBand ({ { "Mode", 2 }, { "Ratio", 1 }, { "Knee", 24 }, { "Thr", -30 }, { "Att", 0.1f } }, {}) });
        list.push_back ({ "mid/side with side-chain filter", -1, { { "stereo", 1 }, { "scHpf", 400 }, { "loFocus", 2 }, { "midFocus", 1 }, { "hiFocus", 0 }, { "loThr", -30 }, { "midThr", -30 }, { "hiThr", -30 }, { "hiMode", 1 } } });
        list.push_back ({ "solo mid, low bypassed", -1, { { "midSolo", 1 }, { "loByp", 1 }, { "hiSolo", 0 }, { "midThr", -30 }, { "midRatio", 6 } } });
        list.push_back ({ "dry mix with TAPE drive on reduction", -1, { { "mix", 0 }, { "drive", 24 }, { "character", 1 }, { "driveGr", 100 }, { "loThr", -40 } } });
        list.push_back ({ "WARM drive into soft clip at a low ceiling", -1, { { "drive", 24 }, { "character", 0 }, { "softClip", 1 }, { "ceiling", -12 }, { "push", 18 } } });
        list.push_back ({ "hot input, limiter off, fastest release", -1, { { "inGain", 24 }, { "limOn", 0 }, { "limRel", 1 } } });
        // The two-band part lasts until secondChanges() flips bands to 1.
        list.push_back ({ "splits crossing, two bands", -1, { { "bands", 0 }, { "x1", 1000 }, { "x2", 800 } } });
        list.push_back ({ "widest splits", -1, { { "x1", 30 }, { "x2", 12000 } } });
        // Both change functions flip bypass, so this run is bypassed in its first and last thirds
        // and processed in between, the reverse of a setting that starts with bypass off.
        list.push_back ({ "bypassed with a boosting match", -1, { { "bypass", 1 }, { "match", 1 }, { "push", 12 }, { "ceiling", -3 } } });
        list.push_back ({ "quiet in and out", -1, { { "inGain", -24 }, { "outGain", -24 } } });
        list.push_back ({ "full makeup at threshold 0", -1, everyBand ({ { "Mode", 0 }, { "Thr", 0 }, { "Makeup", 24 } }, { { "ceiling", 0 } }) });
        return list;
    }();

    return settings;
}

// Every setting gets the same 2 x 3 x 2 x 4 = 48 cases, with the block size varying fastest.
inline std::vector<Case> casesFor (const Setting&)
{
    std::vector<Case> cases;

    for (double rate : { 44100.0, 96000.0 })
        for (int os = 0; os < 3; ++os)
            for (int channels = 1; channels <= 2; ++channels)
                for (int block : { 1, 7, 333, 512 })
                    cases.push_back ({ rate, os, channels, block });

    return cases;
}

/** xorshift64*: the same numbers on every platform and library. */
struct Random
{
    // Must not start at zero: the shifts and xors would keep it there and next() would return 0
    // forever.
    std::uint64_t state;

    double next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The shift keeps the top 53 bits, which a double holds exactly, and the factor is 2^-53,
        // so the result lies in [0, 1).
        return (double) ((state * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }

    // Four uniform numbers sum to a mean of 2 and a variance of 4/12; subtracting 2 and scaling by
    // the square root of 3 gives mean 0 and variance 1, bounded to about +-3.46.
    double gaussian() noexcept { return (next() + next() + next() + next() - 2.0) * 1.7320508075688772; }
};

/** Programme-like stereo test signal: pink-ish partly correlated noise, a
    kick every 250 ms with full-scale peaks, a high sine burst that excites
    the true-peak interpolation, and a stretch of near silence. */
inline const std::pair<std::vector<float>, std::vector<float>>& signal (double rate)
{
    // References into a std::map survive later insertions, so a returned signal stays valid when
    // another rate is added.
    static std::map<double, std::pair<std::vector<float>, std::vector<float>>> cache;
    auto& s = cache[rate];

    if (!s.first.empty())
        return s;

    s.first.resize (caseLength);
    s.second.resize (caseLength);
    // Seeded anew for each rate, so the noise does not depend on which rate is asked for first.
    Random random{ 0x9E3779B97F4A7C15ull };
    double state[2][3] = {};
    const double pi = 3.14159265358979323846;
    // 11025 samples at 44.1 kHz, so a second kick falls inside the run; at 96 kHz it is 24000,
    // longer than the run, which then has only the kick at the start.
    const int beat = (int) (rate * 0.25);

    for (int i = 0; i < caseLength; ++i)
    {
        const double common = random.gaussian();
        double out[2];

        for (int c = 0; c < 2; ++c)
        {
            // The shared part gives the channels a correlation of about 0.84 (0.49 / 0.58),
            // leaving some side signal.
            const double white = 0.7 * common + 0.3 * random.gaussian();
            // Three one-pole low-passes with rising corner frequencies and falling gains at DC
            // (10, 2.5 and 0.625) add up to a spectrum that slopes down gently.
            state[c][0] = 0.997 * state[c][0] + 0.03 * white;
            state[c][1] = 0.96 * state[c][1] + 0.1 * white;
            state[c][2] = 0.6 * state[c][2] + 0.25 * white;
            out[c] = 0.3 * (state[c][0] + state[c][1] + state[c][2] + 0.1 * white);
        }

        const double t = (double) (i % beat) / rate;
        // The pitch starts at 165 Hz and settles at 55 Hz, while the level decays with a time
        // constant of 50 ms.
        const double kick = 0.9 * std::exp (-t * 20.0) * std::sin (2.0 * pi * 55.0 * t * (1.0 + 2.0 * std::exp (-t * 40.0)));
        // On for samples 1500 to 2999, 6000 to 7499 and 10500 to 11999; the last burst begins
        // inside the quiet stretch.
        const double burst = (i / 1500) % 3 == 1 ? 0.45 * std::sin (2.0 * pi * 9700.0 * i / rate) : 0.0;
        const double quiet = (i >= 10000 && i < 10800) ? 0.001 : 1.0;
        s.first[(size_t) i] = (float) (quiet * (out[0] + kick + burst));
        // The burst is inverted against the left channel, so it lands mostly in the side signal.
        s.second[(size_t) i] = (float) (quiet * (out[1] + 0.8 * kick - 0.6 * burst));
    }

    return s;
}

inline float currentValue (QuelaraProcessor& p, const char* id)
{
    return qtest::getParam (p, id);
}

inline void setClamped (QuelaraProcessor& p, const char* id, float value)
{
    // setValueNotifyingHost clamps through the range.
    qtest::setParam (p, id, value);
}

/** The changes made at firstChange: smoothed values move, a band changes its
    character and focus, and the bypass starts its crossfade to the matched dry
    signal. */
inline void firstChanges (QuelaraProcessor& p)
{
    setClamped (p, "x1", currentValue (p, "x1") * 1.25f);
    setClamped (p, "x2", currentValue (p, "x2") * 0.75f);
    setClamped (p, "inGain", currentValue (p, "inGain") + 2.0f);
    const float mix = currentValue (p, "mix");
    // Moves away from the nearer end so that clamping cannot swallow the step: 100 becomes 70 and
    // 0 becomes 30.
    setClamped (p, "mix", mix > 50.0f ? mix - 30.0f : mix + 30.0f);
    setClamped (p, "drive", currentValue (p, "drive") + 3.0f);
    setClamped (p, "push", currentValue (p, "push") + 2.0f);
    setClamped (p, "loThr", currentValue (p, "loThr") - 6.0f);
    // Steps to the next mode and wraps from 3 to 0, so the value always changes.
    setClamped (p, "midMode", (float) (((int) currentValue (p, "midMode") + 1) % 4));
    setClamped (p, "hiFocus", (float) (((int) currentValue (p, "hiFocus") + 1) % 3));
    setClamped (p, "ceiling", currentValue (p, "ceiling") - 0.5f);
    setClamped (p, "limRel", currentValue (p, "limRel") * 0.5f);
    setClamped (p, "bypass", 1.0f - currentValue (p, "bypass"));
}

/** The changes made at secondChange: the bypass returns, the oversampling and
    the band count switch (clearing their states), and the switches flip. */
inline void secondChanges (QuelaraProcessor& p)
{
    setClamped (p, "bypass", 1.0f - currentValue (p, "bypass"));
    // Runs that start at 4x wrap round to off, so switching down is covered as well as up.
    setClamped (p, "os", (float) (((int) currentValue (p, "os") + 1) % 3));
    setClamped (p, "bands", 1.0f - currentValue (p, "bands"));
    setClamped (p, "outGain", currentValue (p, "outGain") - 3.0f);
    setClamped (p, "character", 1.0f - currentValue (p, "character"));
    setClamped (p, "softClip", 1.0f - currentValue (p, "softClip"));
    setClamped (p, "driveGr", currentValue (p, "driveGr") + 20.0f);
    setClamped (p, "loByp", 1.0f - currentValue (p, "loByp"));
    setClamped (p, "midSolo", 1.0f - currentValue (p, "midSolo"));
    setClamped (p, "stereo", 1.0f - currentValue (p, "stereo"));
}

/** The values the processor publishes for the editor, in a fixed order. */
inline void publishedValues (QuelaraProcessor& p, float* values)
{
    const auto& m = p.getMeters();
    const std::atomic<float>* taps[] = { &m.inPeakL, &m.inPeakR, &m.outPeakL, &m.outPeakR, &m.grLow, &m.grMid,
                                         &m.grHigh, &m.grLimiter, &m.inLoudness, &m.outLoudness, &m.gainMatchDb };

    for (int i = 0; i < 11; ++i)
        values[i] = taps[i]->load();
}

inline void hashBytes (std::uint64_t& hash, const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
}

// Stored in the table and compared before the hashes, so rewording it makes old recordings fail.
// Example: "widest splits @44100 os1 stereo block 7".
inline std::string caseName (const Setting& setting, const Case& c)
{
    return setting.name + " @" + std::to_string ((int) c.rate) + " os" + std::to_string (c.os) + (c.channels == 1 ? " mono" : " stereo") + " block " + std::to_string (c.block);
}

inline CaseResult runCase (const Setting& setting, const Case& c)
{
    // A new processor for each case keeps filter, meter and parameter state from leaking between
    // cases.
    auto p = qtest::makeProcessor();

    if (setting.extreme != Setting::none)
        for (auto* parameter : p->getParameters())
            parameter->setValueNotifyingHost (setting.extreme == Setting::lowest ? 0.0f : 1.0f);

    if (setting.preset >= 0)
        p->applyFactoryPreset (setting.preset);

    for (const auto& v : setting.values)
        qtest::setParam (*p, v.first, v.second);

    // Set after the extreme, preset and values, any of which may have moved it, and before
    // prepareToPlay().
    qtest::setParam (*p, "os", (float) c.os);

    if (c.channels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        p->setBusesLayout (layout);
    }

    p->prepareToPlay (c.rate, c.block);

    const auto& in = signal (c.rate);
    // Copies, because processing happens in place and the cached input must stay intact for later
    // cases.
    std::vector<float> out[2] = { in.first, in.second };
    CaseResult result;
    result.name = caseName (setting, c);
    result.audioHash = result.meterHash = 0xcbf29ce484222325ull;
    juce::MidiBuffer midi;
    bool firstDone = false, secondDone = false;
    float meters[11] = {};

    for (int pos = 0; pos < caseLength; pos += c.block)
    {
        if (!firstDone && pos >= firstChange)
        {
            firstChanges (*p);
            firstDone = true;
        }

        if (!secondDone && pos >= secondChange)
        {
            secondChanges (*p);
            secondDone = true;
        }

        // The last block may be short: 12 samples for blocks of 333, 224 for 512.
        const int n = std::min (c.block, caseLength - pos);
        float* channels[2] = { out[0].data() + pos, out[1].data() + pos };
        // The buffer refers to out's memory, so processBlock() overwrites the input there with the
        // output. In mono the second pointer is ignored.
        juce::AudioBuffer<float> buffer (channels, c.channels, n);
        p->processBlock (buffer, midi);

        // Stereo is hashed as left then right within each block, so the hash depends on the block
        // size even where the samples agree.
        for (int ch = 0; ch < c.channels; ++ch)
            hashBytes (result.audioHash, channels[ch], (size_t) n * sizeof (float));

        publishedValues (*p, meters);
        hashBytes (result.meterHash, meters, sizeof (meters));
    }

    const auto& m = p->getMeters();

    // The rings are hashed once, after the run, with their write positions, so a shifted but
    // otherwise equal ring is noticed too.
    for (const auto* ring : { &m.outputRing, &m.inputRing })
    {
        for (const auto& sample : ring->samples)
        {
            const float v = sample.load();
            hashBytes (result.meterHash, &v, sizeof (v));
        }

        const int index = ring->writeIndex.load();
        hashBytes (result.meterHash, &index, sizeof (index));
    }

    for (int ch = 0; ch < c.channels; ++ch)
        for (int i = 0; i < caseLength; i += excerptStride)
            result.excerpt.push_back (out[ch][(size_t) i]);

    result.lastMeters.assign (meters, meters + 11);
    return result;
}
} // namespace golden
