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

#if defined(__GLIBC__)
TEST (ExactMath, TheCLibrarysArithmeticIsReproducedHere)
{
    // With the GNU C library on x86-64 one of the inlined builds is always
    // chosen; the library's own calls are the slow path.
    EXPECT_NE (exactmath::variant(), exactmath::Variant::library);
}
#endif
#endif
