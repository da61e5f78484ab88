// The inlined expf and log10f give the C library's results bit for bit: the
// engine's output must not depend on which of them runs.

#include "dsp/ExactMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#if QUELARA_EXACT_MATH
namespace
{
// A stride through every bit pattern of a float: about 34 million inputs of
// each sign, exponent and subnormal range, NaNs and infinities included.
constexpr std::uint64_t stride = 127;

// Inputs where the two builds of the C library's expf differ.
constexpr float builtDifferently[] = { 0x1.04845ep+5f, -0x1.f8cbb2p+5f };

bool same (float a, float b)
{
    return (std::isnan (a) && std::isnan (b)) || std::memcmp (&a, &b, sizeof (a)) == 0;
}

struct Mismatches
{
    std::uint64_t count = 0;
    float firstInput = 0.0f, got = 0.0f, expected = 0.0f;

    void check (float x, float value, float library)
    {
        if (same (value, library))
            return;

        if (count++ == 0)
        {
            firstInput = x;
            got = value;
            expected = library;
        }
    }

    std::string describe() const
    {
        char text[160];
        std::snprintf (text, sizeof (text), "%llu mismatches, first at %a: %a instead of %a", (unsigned long long) count,
                       (double) firstInput, (double) got, (double) expected);
        return text;
    }
};

template <typename Math>
Mismatches sweep (bool log10)
{
    Mismatches m;

    for (std::uint64_t u = 0; u <= 0xffffffffull; u += stride)
    {
        const float x = exactmath::detail::floatOf ((std::uint32_t) u);
        m.check (x, log10 ? Math::log10 (x) : Math::exp (x), log10 ? std::log10 (x) : std::exp (x));
    }

    for (const float x : builtDifferently)
        m.check (x, log10 ? Math::log10 (x) : Math::exp (x), log10 ? std::log10 (x) : std::exp (x));

    return m;
}

QUELARA_FUSED_TARGET Mismatches sweepFused (bool log10)
{
    return sweep<exactmath::Fused> (log10);
}

Mismatches sweepChosen (bool log10)
{
    switch (exactmath::variant())
    {
        case exactmath::Variant::fused:
            return sweepFused (log10);
        case exactmath::Variant::plain:
            return sweep<exactmath::Plain> (log10);
        case exactmath::Variant::library:
            break;
    }

    return sweep<exactmath::Library> (log10);
}
} // namespace

TEST (ExactMath, TheChosenVariantGivesTheLibrarysResults)
{
    for (const bool log10 : { false, true })
    {
        const auto m = sweepChosen (log10);
        EXPECT_EQ (m.count, 0u) << (log10 ? "log10: " : "exp: ") << m.describe();
    }
}

namespace
{
/** The four-lane functions against the same policy's one-lane functions:
    every lane of every group of four along three times the stride (each input appears in
    each lane position in turn), with every lane named; then with only some
    lanes named, where those must still match. Out-of-range inputs (NaN,
    infinities, zero, negatives, subnormals, large exponents) sit next to
    in-range ones in the same groups, so the per-lane fallback is exercised. */
template <typename Math>
Mismatches sweepFourLanes (bool log10)
{
    Mismatches m;
    float window[7] = {};
    int lanes = 15;
    int filled = 0;

    for (std::uint64_t u = 0; u <= 0xffffffffull; u += 3 * stride)
    {
        for (int i = 0; i < 6; ++i)
            window[i] = window[i + 1];

        window[6] = exactmath::detail::floatOf ((std::uint32_t) u);

        if (++filled < 7)
            continue;

        // Groups starting at 0 and at 3 put each input in lanes 3 and 0 (and,
        // one step later, 2 and 1...): all four lane positions over the sweep.
        for (const int start : { 0, 3 })
        {
            const auto x = simd::load (window + start);
            float got[4];
            simd::store (got, log10 ? Math::log10x4 (x, lanes) : Math::exp4 (x, lanes));

            for (int lane = 0; lane < 4; ++lane)
            {
                if ((lanes & (1 << lane)) == 0)
                    continue;

                const float in = window[start + lane];
                m.check (in, got[lane], log10 ? Math::log10 (in) : Math::exp (in));
            }
        }

        // Every lane named most of the time, and now and then only some.
        lanes = (u / stride) % 5 == 0 ? (int) ((u >> 9) % 15) + 1 : 15;
    }

    return m;
}

QUELARA_FUSED_TARGET Mismatches sweepFourLanesFused (bool log10)
{
    return sweepFourLanes<exactmath::Fused> (log10);
}

bool processorHasFused()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx2");
}
} // namespace

TEST (ExactMath, FourLanesOfPlainAsOneLane)
{
    for (const bool log10 : { false, true })
    {
        const auto m = sweepFourLanes<exactmath::Plain> (log10);
        EXPECT_EQ (m.count, 0u) << (log10 ? "log10: " : "exp: ") << m.describe();
    }
}

TEST (ExactMath, FourLanesOfFusedAsOneLane)
{
    if (!processorHasFused())
        GTEST_SKIP() << "the processor has no fused multiply-add or no AVX2";

    for (const bool log10 : { false, true })
    {
        const auto m = sweepFourLanesFused (log10);
        EXPECT_EQ (m.count, 0u) << (log10 ? "log10: " : "exp: ") << m.describe();
    }
}

TEST (ExactMath, FourLanesOfTheLibraryAsItsCalls)
{
    const float inputs[] = { -100.0f, -3.5f, 0.0f, 1.0e-9f, 0.25f, 1.0f, 7.0f, 1.0e30f };

    for (int lanes = 1; lanes < 16; ++lanes)
    {
        for (int start = 0; start + 4 <= 8; ++start)
        {
            float e[4], l[4];
            simd::store (e, exactmath::Library::exp4 (simd::load (inputs + start), lanes));
            simd::store (l, exactmath::Library::log10x4 (simd::load (inputs + start), lanes));

            for (int lane = 0; lane < 4; ++lane)
            {
                if ((lanes & (1 << lane)) == 0)
                    continue;

                EXPECT_TRUE (same (e[lane], std::exp (inputs[start + lane])));
                EXPECT_TRUE (same (l[lane], std::log10 (inputs[start + lane])));
            }
        }
    }
}

namespace
{
/** pow10 against std::pow (10.0f, y), one lane and four, along the stride
    through every bit pattern. */
template <typename Math>
Mismatches sweepPow10 (bool fourLanes)
{
    Mismatches m;
    float group[4] = {};
    int filled = 0;

    for (std::uint64_t u = 0; u <= 0xffffffffull; u += stride)
    {
        const float y = exactmath::detail::floatOf ((std::uint32_t) u);

        if (!fourLanes)
        {
            m.check (y, Math::pow10 (y), std::pow (10.0f, y));
            continue;
        }

        group[filled++] = y;

        if (filled < 4)
            continue;

        float got[4];
        simd::store (got, Math::pow10x4 (simd::load (group)));

        for (int lane = 0; lane < 4; ++lane)
            m.check (group[lane], got[lane], std::pow (10.0f, group[lane]));

        filled = 0;
    }

    return m;
}

QUELARA_FUSED_TARGET Mismatches sweepPow10Fused (bool fourLanes)
{
    return sweepPow10<exactmath::Fused> (fourLanes);
}
} // namespace

TEST (ExactMath, PowersOfTenAsTheLibrarysWhereInlined)
{
    // Each build's powers of ten are inlined only where they reproduce the
    // library's on the probe inputs; then they must on every input.
    exactmath::variant();

    for (const bool fourLanes : { false, true })
    {
        const auto plain = sweepPow10<exactmath::Plain> (fourLanes);
        EXPECT_EQ (plain.count, 0u) << "plain" << (fourLanes ? ", four lanes: " : ": ") << plain.describe();

        if (processorHasFused())
        {
            const auto fused = sweepPow10Fused (fourLanes);
            EXPECT_EQ (fused.count, 0u) << "fused" << (fourLanes ? ", four lanes: " : ": ") << fused.describe();
        }
    }

#if defined(__GLIBC__)
    // With the GNU C library this programme's powf is the one reproduced.
    EXPECT_TRUE (exactmath::detail::pow10Inlined[0] || exactmath::detail::pow10Inlined[1]);
#endif
}

#if defined(__GLIBC__)
TEST (ExactMath, TheCLibrarysArithmeticIsReproducedHere)
{
    // With the GNU C library on x86-64 one of the inlined builds is always
    // chosen; the library's own calls are the slow path.
    EXPECT_NE (exactmath::variant(), exactmath::Variant::library);
}
#endif
#endif
