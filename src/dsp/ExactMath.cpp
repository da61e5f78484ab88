#include "dsp/ExactMath.h"

#include <atomic>
#include <vector>

namespace exactmath
{
#if QUELARA_EXACT_MATH
namespace detail
{
// 2^(i/32) with i << 47 taken off its bits, so that adding k << 47 scales it by 2^(k/32).
const std::uint64_t expTable[32] = {
    0x3ff0000000000000ull,
    0x3fefd9b0d3158574ull,
    0x3fefb5586cf9890full,
    0x3fef9301d0125b51ull,
    0x3fef72b83c7d517bull,
    0x3fef54873168b9aaull,
    0x3fef387a6e756238ull,
    0x3fef1e9df51fdee1ull,
    0x3fef06fe0a31b715ull,
    0x3feef1a7373aa9cbull,
    0x3feedea64c123422ull,
    0x3feece086061892dull,
    0x3feebfdad5362a27ull,
    0x3feeb42b569d4f82ull,
    0x3feeab07dd485429ull,
    0x3feea47eb03a5585ull,
    0x3feea09e667f3bcdull,
    0x3fee9f75e8ec5f74ull,
    0x3feea11473eb0187ull,
    0x3feea589994cce13ull,
    0x3feeace5422aa0dbull,
    0x3feeb737b0cdc5e5ull,
    0x3feec49182a3f090ull,
    0x3feed503b23e255dull,
    0x3feee89f995ad3adull,
    0x3feeff76f2fb5e47ull,
    0x3fef199bdd85529cull,
    0x3fef3720dcef9069ull,
    0x3fef5818dcfba487ull,
    0x3fef7c97337b9b5full,
    0x3fefa4afa2a490daull,
    0x3fefd0765b6e4540ull,
};

// 1 / c and log (c) for the 16 subintervals around 1 that logf's index picks.
const std::uint64_t logTable[16][2] = {
    { 0x3ff661ec79f8f3beull, 0xbfd57bf7808caadeull },
    { 0x3ff571ed4aaf883dull, 0xbfd2bef0a7c06ddbull },
    { 0x3ff49539f0f010b0ull, 0xbfd01eae7f513a67ull },
    { 0x3ff3c995b0b80385ull, 0xbfcb31d8a68224e9ull },
    { 0x3ff30d190c8864a5ull, 0xbfc6574f0ac07758ull },
    { 0x3ff25e227b0b8ea0ull, 0xbfc1aa2bc79c8100ull },
    { 0x3ff1bb4a4a1a343full, 0xbfba4e76ce8c0e5eull },
    { 0x3ff12358f08ae5baull, 0xbfb1973c5a611cccull },
    { 0x3ff0953f419900a7ull, 0xbfa252f438e10c1eull },
    { 0x3ff0000000000000ull, 0x0000000000000000ull },
    { 0x3fee608cfd9a47acull, 0x3faaa5aa5df25984ull },
    { 0x3feca4b31f026aa0ull, 0x3fbc5e53aa362eb4ull },
    { 0x3feb2036576afce6ull, 0x3fc526e57720db08ull },
    { 0x3fe9c2d163a1aa2dull, 0x3fcbc2860d224770ull },
    { 0x3fe886e6037841edull, 0x3fd1058bc8a07ee1ull },
    { 0x3fe767dcf5534862ull, 0x3fd4043057b6ee09ull },
};
double log2Of10[2] = {};
bool pow10Inlined[2] = {};
} // namespace detail

namespace
{
// powf's log2 of 10.0f: 10 = 2^3 1.25, and 1.25 falls in the 14th of the
// 16 subintervals of its table (1 / c and log2 (c) below); then a quartic.
constexpr double tenInverseC = 0x1.9c2d163a1aa2dp-1;
constexpr double tenLogC = 0x1.40645f0c6651cp-2;
constexpr double log2Poly[5] = { 0x1.27616c9496e0bp-2, -0x1.71969a075c67ap-2, 0x1.ec70a6ca7baddp-2,
                                 -0x1.7154748bef6c8p-1, 0x1.71547652ab82bp0 };

double log2Of10Plain()
{
    const double r = 1.25 * tenInverseC - 1.0;
    const double y0 = tenLogC + 3.0;
    const double r2 = r * r;
    double y = log2Poly[0] * r + log2Poly[1];
    const double p = log2Poly[2] * r + log2Poly[3];
    const double r4 = r2 * r2;
    double q = log2Poly[4] * r + y0;
    q = p * r2 + q;
    y = y * r4 + q;
    return y;
}

QUELARA_FUSED_TARGET double log2Of10Fused()
{
    const double r = Fused::fma (1.25, tenInverseC, -1.0);
    const double y0 = tenLogC + 3.0;
    const double r2 = r * r;
    double y = Fused::fma (log2Poly[0], r, log2Poly[1]);
    const double p = Fused::fma (log2Poly[2], r, log2Poly[3]);
    const double r4 = r2 * r2;
    double q = Fused::fma (log2Poly[4], r, y0);
    q = Fused::fma (p, r2, q);
    y = Fused::fma (y, r4, q);
    return y;
}

/** Exponents of ten across the gains the engine takes (-60 to +48 dB) and
    beyond, and the edges of powf's table path. */
std::vector<float> pow10Inputs()
{
    std::vector<float> inputs;

    for (float y = -8.0f; y < 8.0f; y += 0.000731f)
        inputs.push_back (y);

    for (const float y : { 0.0f, -0.0f, 1.0f, -1.0f, 37.9f, 38.0f, -37.9f, -38.0f, -45.0f, 1.0e-30f })
        inputs.push_back (y);

    return inputs;
}

bool plainPow10Matches (const std::vector<float>& inputs)
{
    for (const float y : inputs)
        if (Plain::pow10 (y) != std::pow (10.0f, y))
            return false;

    return true;
}

QUELARA_FUSED_TARGET bool fusedPow10Matches (const std::vector<float>& inputs)
{
    for (const float y : inputs)
        if (Fused::pow10 (y) != std::pow (10.0f, y))
            return false;

    return true;
}
/** Inputs across the ranges the engine uses (gains of -60..+24 dB, the
    saturation curves' exponents, levels from 1e-12 up), and the two inputs
    whose expf differs between the two builds (found by trying every float;
    their log10f never differs). */
std::vector<float> probeInputs (bool forLog)
{
    std::vector<float> inputs;

    if (forLog)
    {
        for (float x = 1.0e-12f; x < 1.0e4f; x *= 1.0021f)
            inputs.push_back (x);
    }
    else
    {
        for (float x = -20.0f; x < 20.0f; x += 0.00731f)
            inputs.push_back (x);

        inputs.push_back (0x1.04845ep+5f);
        inputs.push_back (-0x1.f8cbb2p+5f);
    }

    return inputs;
}

// Compiled with fused multiply-add instructions, so it may be called only once the processor is
// known to have them. The comparison is exact, since a difference in the last bit is just what
// separates the builds.
QUELARA_FUSED_TARGET bool fusedMatches (const std::vector<float>& expInputs, const std::vector<float>& logInputs)
{
    for (float x : expInputs)
        if (Fused::exp (x) != std::exp (x))
            return false;

    for (float x : logInputs)
        if (Fused::log10 (x) != std::log10 (x))
            return false;

    return true;
}

bool plainMatches (const std::vector<float>& expInputs, const std::vector<float>& logInputs)
{
    for (float x : expInputs)
        if (Plain::exp (x) != std::exp (x))
            return false;

    for (float x : logInputs)
        if (Plain::log10 (x) != std::log10 (x))
            return false;

    return true;
}

/** Works out each build's log2 (10) and whether its pow10 is the library's
    (the C library's powf may be another algorithm than its expf and log10f
    are, so this is decided on its own). */
void findPow10 (bool fusedRuns)
{
    const auto inputs = pow10Inputs();
    detail::log2Of10[0] = log2Of10Plain();
    detail::pow10Inlined[0] = true;
    detail::pow10Inlined[0] = plainPow10Matches (inputs);

    if (fusedRuns)
    {
        detail::log2Of10[1] = log2Of10Fused();
        detail::pow10Inlined[1] = true;
        detail::pow10Inlined[1] = fusedPow10Matches (inputs);
    }
}

Variant findVariant()
{
    const auto expInputs = probeInputs (false);
    const auto logInputs = probeInputs (true);
    bool fusedRuns = false;

#if defined(__GNUC__)
    __builtin_cpu_init();
    fusedRuns = __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx2");
#endif

    findPow10 (fusedRuns);

    if (fusedRuns && fusedMatches (expInputs, logInputs))
        return Variant::fused;

    if (plainMatches (expInputs, logInputs))
        return Variant::plain;

    return Variant::library;
}
} // namespace
#endif

namespace
{
template <typename Math>
void dbToGainsWith (const float* db, float* gain, int count) noexcept
{
    int k = 0;

    for (; k + 4 <= count; k += 4)
        simd::store (gain + k, Math::pow10x4 (simd::load (db + k) / simd::set1 (20.0f)));

    for (; k < count; ++k)
        gain[k] = Math::pow10 (db[k] / 20.0f);
}

#if QUELARA_EXACT_MATH
QUELARA_FUSED_CALLER void dbToGainsFused (const float* db, float* gain, int count) noexcept
{
    dbToGainsWith<Fused> (db, gain, count);
}
#endif
} // namespace

void dbToGains (const float* db, float* gain, int count) noexcept
{
#if QUELARA_EXACT_MATH
    switch (variant())
    {
        case Variant::fused:
            dbToGainsFused (db, gain, count);
            return;
        case Variant::plain:
            dbToGainsWith<Plain> (db, gain, count);
            return;
        case Variant::library:
            break;
    }
#endif
    dbToGainsWith<Library> (db, gain, count);
}

namespace
{
// The variant a test asked for, or -1.
std::atomic<int> testVariant{ -1 };
} // namespace

Variant variant() noexcept
{
    if (const int forced = testVariant.load (std::memory_order_relaxed); forced >= 0)
        return (Variant) forced;

#if QUELARA_EXACT_MATH
    static const Variant chosen = findVariant();
    return chosen;
#else
    return Variant::library;
#endif
}

void useVariantForTesting (Variant v) noexcept
{
#if QUELARA_EXACT_MATH
    testVariant.store ((int) v, std::memory_order_relaxed);
#else
    (void) v;
#endif
}

void useDetectedVariant() noexcept
{
    testVariant.store (-1, std::memory_order_relaxed);
}
} // namespace exactmath
