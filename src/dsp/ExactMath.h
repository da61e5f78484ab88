#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// GCC only: clang orders and contracts the same source differently, and its
// builds (the sanitizer builds) missed the library's expf by one unit in the
// last place on a few inputs; they take the library's own calls.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64))
#include <immintrin.h>
#define QUELARA_EXACT_MATH 1
#else
#define QUELARA_EXACT_MATH 0
#endif

/** expf and log10f with exactly the results of the C library the program
    runs on, without its cost per call: inlined where the engine's loops call
    them.

    The GNU C library computes both in double precision from small tables
    (expf: 2^(k/32) and a cubic; logf, which log10f calls: 16 reciprocals and
    their logarithms and a cubic), in one of two builds chosen when the
    program starts: with fused multiply-adds on processors that have them,
    with separate multiplies and adds elsewhere; the two round differently in
    a few places. The same arithmetic is written here twice, as the policies
    Plain and Fused; Library calls the C library itself. variant() tries both
    on inputs where the builds differ and picks the one that gives the C
    library's results on every one of them, or Library when neither does
    (another C library, another processor), so the engine's output never
    depends on which is used.

    The engine's loops are templates on the policy, instantiated for each.
    Fused's functions need the processor's fused multiply-add: its
    instantiations are called through a function marked QUELARA_FUSED_CALLER
    (compiled for such processors, everything it calls inlined into it), and
    only where variant() found the C library using it. The project is compiled
    with -ffp-contract=off, so that no other multiply and add is fused there.
    Inputs outside the tables' range
    (infinities, NaN, zero, negative or subnormal logarithms, exponents beyond
    +-88) go to the C library. */
namespace exactmath
{
enum class Variant
{
    library,
    plain,
    fused
};

/** The variant that reproduces this program's C library (worked out once). */
Variant variant() noexcept;

/** The C library itself. */
struct Library
{
    static float exp (float x) noexcept { return std::exp (x); }
    static float log10 (float x) noexcept { return std::log10 (x); }
};

#if QUELARA_EXACT_MATH
namespace detail
{
extern const std::uint64_t expTable[32];
extern const std::uint64_t logTable[16][2]; // the bits of 1 / c and log (c)

/** The same bits read as another type of the same size. */
template <typename To, typename From>
inline To sameBits (From from) noexcept
{
    static_assert (sizeof (To) == sizeof (From), "a bit copy needs types of the same size");
    To to;
    std::memcpy (&to, &from, sizeof (to));
    return to;
}

inline std::uint32_t bitsOf (float x) noexcept { return sameBits<std::uint32_t> (x); }
inline std::uint64_t bitsOf (double x) noexcept { return sameBits<std::uint64_t> (x); }
inline float floatOf (std::uint32_t u) noexcept { return sameBits<float> (u); }
inline double doubleOf (std::uint64_t u) noexcept { return sameBits<double> (u); }

// expf: x N / ln 2 = k + r, exp (x) = 2^(k/N) 2^(r/N) ~ s (C0 r^3 + C1 r^2 + C2 r + 1).
constexpr double invLn2N = 0x1.71547652b82fep+5;
constexpr double shift = 0x1.8p+52;
constexpr double c0 = 0x1.c6af84b912394p-20;
constexpr double c1 = 0x1.ebfce50fac4f3p-13;
constexpr double c2 = 0x1.62e42ff0c52d6p-6;

// logf: log (x) = log1p (z / c - 1) + log (c) + k ln 2.
constexpr double ln2 = 0x1.62e42fefa39efp-1;
constexpr double a0 = -0x1.00ea348b88334p-2;
constexpr double a1 = 0x1.5575b0be00b6ap-2;
constexpr double a2 = -0x1.ffffef20a4123p-2;

// log10f: log10 (x) = k log10 (2) + log (m) / ln 10, in single precision.
constexpr float ivln10 = 0x1.bcb7b2p-2f;
constexpr float log10Of2Hi = 0x1.344100p-2f;
constexpr float log10Of2Lo = 0x1.a84fb6p-21f;

/** Whether expf takes its table path for x (|x| below about 88, and a number). */
inline bool expInRange (float x) noexcept
{
    return ((bitsOf (x) >> 20) & 0x7ff) < 0x42b;
}

/** Whether log10f takes its table path for x (positive, normal, finite). */
inline bool log10InRange (float x) noexcept
{
    const std::uint32_t u = bitsOf (x);
    return u > 0x7fffffu && u <= 0x7f7fffffu;
}

/** The reduction shared by both builds of log10f: x = 2^k m; returns k as a
    float and the bits of m. */
inline float log10Reduce (float x, std::uint32_t& mantissa) noexcept
{
    const std::uint32_t u = bitsOf (x);
    std::int32_t k = (std::int32_t) (u >> 23) - 127;
    const std::uint32_t i = ((std::uint32_t) k) >> 31;
    k += (std::int32_t) i;
    mantissa = (u & 0x7fffffu) | ((0x7fu - i) << 23);
    return (float) k;
}

inline float log10Combine (float y, float logOfMantissa) noexcept
{
    const float lo = y * log10Of2Lo;
    const float hi = y * log10Of2Hi;
    return (logOfMantissa * ivln10 + lo) + hi;
}

/** logf's table index, exponent and reduced argument for bits u (a normal positive float). */
inline void logReduce (std::uint32_t u, int& index, int& k, double& z) noexcept
{
    const std::uint32_t tmp = u - 0x3f330000u;
    index = (int) ((tmp >> 19) % 16);
    k = (std::int32_t) tmp >> 23;
    z = (double) floatOf (u - (tmp & 0xff800000u));
}
} // namespace detail

/** The C library's arithmetic with separate multiplies and adds. */
struct Plain
{
    static float exp (float x) noexcept
    {
        using namespace detail;

        if (!expInRange (x))
            return std::exp (x);

        const double z = invLn2N * (double) x;
        double kd = z + shift;
        const std::uint64_t ki = bitsOf (kd);
        kd -= shift;
        const double r = z - kd;
        const double s = doubleOf (expTable[ki % 32] + (ki << 47));
        const double p = c0 * r + c1;
        const double q = c2 * r + 1.0;
        const double r2 = r * r;
        return (float) ((p * r2 + q) * s);
    }

    static float log (std::uint32_t u) noexcept
    {
        using namespace detail;

        if (u == 0x3f800000u)
            return 0.0f;

        int index, k;
        double z;
        logReduce (u, index, k, z);
        const double r = z * doubleOf (logTable[index][0]) - 1.0;
        const double y0 = doubleOf (logTable[index][1]) + (double) k * ln2;
        const double r2 = r * r;
        double y = a1 * r + a2;
        y = a0 * r2 + y;
        return (float) ((y0 + r) + y * r2);
    }

    static float log10 (float x) noexcept
    {
        using namespace detail;

        if (!log10InRange (x))
            return std::log10 (x);

        std::uint32_t mantissa;
        const float y = log10Reduce (x, mantissa);
        return log10Combine (y, log (mantissa));
    }
};

#define QUELARA_FUSED_TARGET __attribute__ ((target ("fma")))
#define QUELARA_FUSED_CALLER __attribute__ ((target ("fma"), flatten))

/** The C library's arithmetic with fused multiply-adds where its build has
    them. Only for code compiled for processors with the fused multiply-add
    (QUELARA_FUSED_CALLER). */
struct Fused
{
    QUELARA_FUSED_TARGET static inline double fma (double a, double b, double c) noexcept
    {
        return _mm_cvtsd_f64 (_mm_fmadd_pd (_mm_set1_pd (a), _mm_set1_pd (b), _mm_set1_pd (c)));
    }

    QUELARA_FUSED_TARGET static inline double fms (double a, double b, double c) noexcept
    {
        return _mm_cvtsd_f64 (_mm_fmsub_pd (_mm_set1_pd (a), _mm_set1_pd (b), _mm_set1_pd (c)));
    }

    QUELARA_FUSED_TARGET static inline float exp (float x) noexcept
    {
        using namespace detail;

        if (!expInRange (x))
            return std::exp (x);

        const double xd = (double) x;
        double kd = fma (invLn2N, xd, shift);
        const std::uint64_t ki = bitsOf (kd);
        kd -= shift;
        const double r = fms (invLn2N, xd, kd);
        const double s = doubleOf (expTable[ki % 32] + (ki << 47));
        const double p = fma (r, c0, c1);
        const double r2 = r * r;
        const double q = fma (r, c2, 1.0);
        return (float) (fma (p, r2, q) * s);
    }

    QUELARA_FUSED_TARGET static inline float log (std::uint32_t u) noexcept
    {
        using namespace detail;

        if (u == 0x3f800000u)
            return 0.0f;

        int index, k;
        double z;
        logReduce (u, index, k, z);
        const double y0 = fma ((double) k, ln2, doubleOf (logTable[index][1]));
        const double r = fma (z, doubleOf (logTable[index][0]), -1.0);
        double y = fma (r, a1, a2);
        const double r2 = r * r;
        const double s = r + y0;
        y = fma (r2, a0, y);
        return (float) fma (r2, y, s);
    }

    QUELARA_FUSED_TARGET static inline float log10 (float x) noexcept
    {
        using namespace detail;

        if (!log10InRange (x))
            return std::log10 (x);

        std::uint32_t mantissa;
        const float y = log10Reduce (x, mantissa);
        return log10Combine (y, log (mantissa));
    }
};
#endif

} // namespace exactmath
