// Bad input reaching the audio path: NaN, infinity, full-scale squares, DC,
// subnormals and silence after loud material. The output stays finite and
// free of subnormals, and once ordinary material follows, the plug-in
// returns to what a fresh plug-in makes of the same material.

#include "ConformanceSupport.h"

#include <cfloat>
#include <functional>
#include <limits>

using namespace conf;

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 256;

// One kind of bad input: sample gives the value at sample index i for channel 0 or 1, seconds sets
// how much of it is fed in, and name appears only in messages.
struct BadInput
{
    const char* name;
    std::function<float (int i, int channel)> sample;
    double seconds;
};

// Runs of 100 NaNs in each 700 samples: i = 300 to 399 gives 3 % 7 == 3, and the samples between
// the runs hold a steady 0.3.
float nanBurst (int i, int) { return (i / 100) % 7 == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.3f; }
float infBurst (int i, int c)
{
    // The first hit is i = 0, so processing starts on an infinity. The channels get opposite
    // signs, so adding them gives NaN rather than another infinity.
    return i % 997 == 0 ? (c == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity())
                        : 0.5f * std::sin ((float) i * 0.05f);
}
float square (int i, int) { return (i / 50) % 2 == 0 ? 1.0f : -1.0f; }
float dcPositive (int, int) { return 1.0f; }
float dcNegative (int, int) { return -1.0f; }
// Both branches stay below FLT_MIN: 1 to 100 times the smallest subnormal, or minus half the
// smallest normal float. Adding c puts the channels in opposite branches at each sample.
float subnormal (int i, int c) { return (i + c) % 2 == 0 ? FLT_TRUE_MIN * (float) (1 + i % 100) : -FLT_MIN * 0.5f; }
// Half a second at 8.0, about 18 dB over full scale, then zeros for as long as the case lasts.
float hugeThenSilence (int i, int) { return i < (int) (rate * 0.5) ? ((i / 20) % 2 == 0 ? 8.0f : -8.0f) : 0.0f; }

// from must not exceed the size, as the unsigned subtraction would wrap. When they are equal the
// sum is empty, and max() turns 0 / 0 into 0.
float rms (const std::vector<float>& x, int from)
{
    double sum = 0.0;

    for (size_t i = (size_t) from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return (float) std::sqrt (sum / (double) std::max<size_t> (1, x.size() - (size_t) from));
}

// The length comes from a alone, so b must hold at least as many samples.
float rmsDifference (const std::vector<float>& a, const std::vector<float>& b, int from)
{
    double sum = 0.0;

    for (size_t i = (size_t) from; i < a.size(); ++i)
        sum += ((double) a[i] - b[i]) * ((double) a[i] - b[i]);

    return (float) std::sqrt (sum / (double) std::max<size_t> (1, a.size() - (size_t) from));
}
} // namespace

// The parameters are an index into the test's cases array and the value for "os".
class BadInputRecovery : public ::testing::TestWithParam<std::tuple<int, int>>
{
};

TEST_P (BadInputRecovery, OutputStaysCleanAndReturnsToAFreshPluginsResult)
{
    static const BadInput cases[]{
        { "NaN bursts", nanBurst, 0.5 },
        { "infinities", infBurst, 0.5 },
        { "full-scale square", square, 1.0 },
        { "DC +1", dcPositive, 1.0 },
        { "DC -1", dcNegative, 1.0 },
        { "subnormals", subnormal, 1.0 },
        { "loud, then silence", hugeThenSilence, 2.5 },
    };

    const auto& bad = cases[std::get<0> (GetParam())];
    const int os = std::get<1> (GetParam());

    auto disturbed = createPlugin();
    auto fresh = createPlugin();

    // Both instances get the same settings, so the bad signal is the only difference between them.
    for (auto* plugin : { disturbed.get(), fresh.get() })
    {
        setValue (*plugin, "os", (float) os);
        prepare (*plugin, rate, block);
    }

    Signal badSignal;
    const int badLength = (int) (rate * bad.seconds);

    for (int i = 0; i < badLength; ++i)
    {
        badSignal.left.push_back (bad.sample (i, 0));
        badSignal.right.push_back (bad.sample (i, 1));
    }

    OutputStats badStats;
    long allocations = 0;
    const auto badOut = process (*disturbed, badSignal, { block }, badStats, 0.0f, &allocations);
    EXPECT_EQ (badStats.nonFinite, 0) << bad.name;
    EXPECT_EQ (badStats.subnormal, 0) << bad.name;
    EXPECT_EQ (allocations, 0) << bad.name;
    EXPECT_LE (badStats.maxAbs, ceilingLimit (-0.1f)) << bad.name;

    // Index 6 is the "loud, then silence" entry, so this check depends on the order of cases.
    if (std::get<0> (GetParam()) == 6)
    {
        // The silent second part decays to (near) nothing.
        float tail = 0.0f;

        // Only the last half second counts, which leaves the output about 1.5 s of silent input to
        // decay below 1e-5, or -100 dB.
        for (size_t i = badOut.left.size() - (size_t) (rate * 0.5); i < badOut.left.size(); ++i)
            tail = std::max ({ tail, std::abs (badOut.left[i]), std::abs (badOut.right[i]) });

        EXPECT_LT (tail, 1.0e-5f) << "output does not fall silent after loud material";
    }

    // The same ordinary material through both plug-ins: long enough for the
    // slowest detector to forget the disturbance.
    const auto later = programme (rate, 5.0, 0.7f, 3);
    OutputStats laterStats, freshStats;
    const auto a = process (*disturbed, later, { block }, laterStats, 0.0f);
    const auto b = process (*fresh, later, { block }, freshStats, 0.0f);
    EXPECT_EQ (laterStats.nonFinite, 0);
    EXPECT_EQ (laterStats.subnormal, 0);

    // Comparing only the last half second leaves the first 4.5 s of the programme for recovery.
    const int from = later.size() - (int) (rate * 0.5);
    const float reference = rms (b.left, from);
    // The worse channel's difference is taken relative to the fresh left channel. The tiny offset
    // keeps log10 finite: identical outputs give -240 dB.
    const float differenceDb =
        20.0f * std::log10 (std::max (rmsDifference (a.left, b.left, from), rmsDifference (a.right, b.right, from)) / reference + 1.0e-12f);

    // A nearly silent reference would make the ratio meaningless, so the test ends here before
    // judging it.
    ASSERT_GT (reference, 0.01f);
    EXPECT_GT (rms (a.left, from), 0.5f * reference) << bad.name << ": output stuck quiet";
    // -40 dB allows a difference of 1% of the reference level.
    EXPECT_LT (differenceDb, -40.0f) << bad.name << ", os " << os;
    std::printf ("[conformance] %-20s os %d (latency %d): last 0.5 s differs from a fresh plug-in by %.1f dB\n",
                 bad.name, os, disturbed->getLatencySamples(), (double) differenceDb);
}

static std::string caseName (const ::testing::TestParamInfo<std::tuple<int, int>>& info)
{
    // Same order as the cases array, with letters and digits only, because GoogleTest does not
    // accept spaces or signs such as "+" in test names.
    static const char* const names[]{ "NaN", "Infinity", "Square", "DcPositive",
                                      "DcNegative", "Subnormal", "LoudThenSilence" };
    return std::string (names[std::get<0> (info.param)]) + "_os" + std::to_string (std::get<1> (info.param));
}

// Seven inputs times two "os" values make 14 tests, from NaN_os0 to LoudThenSilence_os2. A new
// input needs an entry in cases, a name and a wider Range.
INSTANTIATE_TEST_SUITE_P (Cases, BadInputRecovery,
                          ::testing::Combine (::testing::Range (0, 7), ::testing::Values (0, 2)), caseName);
