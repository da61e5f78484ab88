#pragma once

#include "dsp/Simd.h"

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

/** expf, log10f and powf (10, y) with exactly the results of the C library
    the program runs on, without its cost per call: inlined where the engine's
    loops call them.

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

    Each policy also computes four lanes at once (exp4, log10x4), with the
    same arithmetic per lane: Plain two doubles at a time with SSE2, Fused
    four with AVX2, Library one call per lane.

    The engine's loops are templates on the policy, instantiated for each.
    Fused's functions need the processor's fused multiply-add and AVX2: its
    instantiations are called through a function marked QUELARA_FUSED_CALLER
    (compiled for such processors, everything it calls inlined into it), and
    only where variant() found the C library using the fused multiply-add and
    the processor having AVX2. The project is compiled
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

/** The linear gains of count levels in dB, 10^(dB / 20) each, exactly as
    std::pow (10.0f, dB / 20.0f) gives them (in place where gain is db). */
void dbToGains (const float* db, float* gain, int count) noexcept;

/** For tests that run the engine's code paths of every variant on one
    machine: variant() returns v from now on (fused only where the processor
    has the fused multiply-add and AVX2). */
void useVariantForTesting (Variant v) noexcept;

/** Ends useVariantForTesting: variant() returns the detected variant again. */
void useDetectedVariant() noexcept;

/** The C library itself. */
struct Library
{
    static float exp (float x) noexcept { return std::exp (x); }
    static float log10 (float x) noexcept { return std::log10 (x); }

    /** exp of the lanes of x named in lanes (bit i for lane i); the other
        lanes of the result are unspecified. */
    static simd::F4 exp4 (simd::F4 x, int lanes) noexcept { return eachLane (x, lanes, std::exp); }

    /** log10 of the lanes of x named in lanes; the other lanes are unspecified. */
    static simd::F4 log10x4 (simd::F4 x, int lanes) noexcept { return eachLane (x, lanes, std::log10); }

    /** 10^y as std::pow (10.0f, y). */
    static float pow10 (float y) noexcept { return std::pow (10.0f, y); }

    /** pow10 of four lanes. */
    static simd::F4 pow10x4 (simd::F4 y) noexcept { return eachLane (y, 15, pow10); }

    /** f of the lanes of x named in lanes; the other lanes keep x. */
    static simd::F4 eachLane (simd::F4 x, int lanes, float (*f) (float)) noexcept
    {
        float v[4];
        simd::store (v, x);

        for (int i = 0; i < 4; ++i)
            if ((lanes & (1 << i)) != 0)
                v[i] = f (v[i]);

        return simd::load (v);
    }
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

// powf (10, y) = exp2 (y log2 (10)): log2 (10) as powf's log2 of 10.0f gives it
// (a constant of each build, see ExactMath.cpp), and exp2 from expf's table:
// y log2 (10) = k / 32 + r, 2^r ~ E0 r^3 + E1 r^2 + E2 r + 1.
constexpr double exp2Shift = 0x1.8p+47;
constexpr double e0 = 0x1.c6af84b912394p-5;
constexpr double e1 = 0x1.ebfce50fac4f3p-3;
constexpr double e2 = 0x1.62e42ff0c52d6p-1;

/** powf's log2 (10) in each build (Plain, Fused), and whether that build's
    pow10 gives this program's powf (10, y) (worked out with variant()); where
    it does not, pow10 calls the library. */
extern double log2Of10[2];
extern bool pow10Inlined[2];

/** Whether powf takes its exp2 table path for y log2 (10) = ylog: below 126
    in magnitude (a number); y = 0 and NaN come out right along it or past it. */
inline bool pow10InRange (double ylog) noexcept
{
    std::uint64_t u;
    std::memcpy (&u, &ylog, sizeof (u));
    return ((u >> 47) & 0xffff) < (0x405f800000000000ull >> 47);
}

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
    float and the bits of m. The C library takes k from the exponent field
    and then adds 1 when it is negative; k is negative exactly when x < 1,
    and m then gets the exponent of 0.5 instead of 1 (a sum rather than an
    or: the fields do not overlap). Written so, the mantissa takes two steps
    from x instead of six. */
inline float log10Reduce (float x, std::uint32_t& mantissa) noexcept
{
    const std::uint32_t u = bitsOf (x);
    const bool belowOne = u < 0x3f800000u;
    mantissa = (u & 0x7fffffu) + (belowOne ? 0x3f000000u : 0x3f800000u);
    return (float) ((std::int32_t) (u >> 23) - 127 + (belowOne ? 1 : 0));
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

/** The lanes (a bit each) whose expf leaves the table path. */
inline int expOutside (simd::F4 x) noexcept
{
    const __m128i top = _mm_and_si128 (_mm_srli_epi32 (_mm_castps_si128 (x.v), 20), _mm_set1_epi32 (0x7ff));
    return _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (top, _mm_set1_epi32 (0x42a))));
}

/** The lanes whose log10f leaves the table path (not positive, normal and finite). */
inline int log10Outside (simd::F4 x) noexcept
{
    const __m128i u = _mm_castps_si128 (x.v);
    const __m128i inside = _mm_and_si128 (_mm_cmpgt_epi32 (u, _mm_set1_epi32 (0x7fffff)),
                                          _mm_cmplt_epi32 (u, _mm_set1_epi32 (0x7f800000)));
    return 15 & ~_mm_movemask_ps (_mm_castsi128_ps (inside));
}

/** result, with the C library's f of x in the lanes named in outside. */
inline simd::F4 libraryWhereOutside (simd::F4 result, simd::F4 x, int outside, float (*f) (float)) noexcept
{
    if (outside == 0)
        return result;

    float r[4], v[4];
    simd::store (r, result);
    simd::store (v, x);

    for (int i = 0; i < 4; ++i)
        if ((outside & (1 << i)) != 0)
            r[i] = f (v[i]);

    return simd::load (r);
}

/** The lanes whose powf (10, y) leaves the exp2 table path (see pow10InRange). */
inline int pow10Outside (__m128d low, __m128d high) noexcept
{
    const __m128i limit = _mm_set1_epi32 ((int) (0x405f800000000000ull >> 47));
    const __m128i mask = _mm_set1_epi64x (0xffff);
    const __m128i a = _mm_and_si128 (_mm_srli_epi64 (_mm_castpd_si128 (low), 47), mask);
    const __m128i b = _mm_and_si128 (_mm_srli_epi64 (_mm_castpd_si128 (high), 47), mask);
    // The four 16-bit fields in the low words of the 32-bit lanes 0, 2 of a and b.
    const __m128i fields = _mm_castps_si128 (_mm_shuffle_ps (_mm_castsi128_ps (a), _mm_castsi128_ps (b), _MM_SHUFFLE (2, 0, 2, 0)));
    return _mm_movemask_ps (_mm_castsi128_ps (_mm_cmpgt_epi32 (fields, _mm_sub_epi32 (limit, _mm_set1_epi32 (1)))));
}

/** log10Reduce and logReduce of four lanes at once: the exponent of x as a
    float, and for the mantissa logf's table index, exponent and reduced
    argument (as a float). A mantissa of exactly 1, which log returns as 0
    without the table, takes the table path here: its entry is 1 / 1 and
    log (1) = 0, so every step gives +0 all the same. */
struct Log10Lanes
{
    simd::F4 exponent;
    __m128i index, k;
    __m128 z;
};

inline Log10Lanes log10Lanes (simd::F4 x) noexcept
{
    const __m128i u = _mm_castps_si128 (x.v);
    __m128i k = _mm_sub_epi32 (_mm_srli_epi32 (u, 23), _mm_set1_epi32 (127));
    const __m128i i = _mm_srli_epi32 (k, 31);
    k = _mm_add_epi32 (k, i);
    const __m128i mantissa = _mm_or_si128 (_mm_and_si128 (u, _mm_set1_epi32 (0x7fffff)),
                                           _mm_slli_epi32 (_mm_sub_epi32 (_mm_set1_epi32 (0x7f), i), 23));
    const __m128i tmp = _mm_sub_epi32 (mantissa, _mm_set1_epi32 (0x3f330000));

    Log10Lanes lanes;
    lanes.exponent = { _mm_cvtepi32_ps (k) };
    lanes.index = _mm_and_si128 (_mm_srli_epi32 (tmp, 19), _mm_set1_epi32 (15));
    lanes.k = _mm_srai_epi32 (tmp, 23);
    lanes.z = _mm_castsi128_ps (_mm_sub_epi32 (mantissa, _mm_and_si128 (tmp, _mm_set1_epi32 ((int) 0xff800000u))));
    return lanes;
}

/** log10Combine in four lanes. */
inline simd::F4 log10Combine4 (simd::F4 y, simd::F4 logOfMantissa) noexcept
{
    const simd::F4 lo = y * simd::set1 (log10Of2Lo);
    const simd::F4 hi = y * simd::set1 (log10Of2Hi);
    return (logOfMantissa * simd::set1 (ivln10) + lo) + hi;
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

    /** 10^y as std::pow (10.0f, y) gives it. */
    static float pow10 (float y) noexcept
    {
        using namespace detail;

        const double ylog = (double) y * log2Of10[0];

        if (!pow10Inlined[0] || !pow10InRange (ylog))
            return std::pow (10.0f, y);

        double kd = ylog + exp2Shift;
        const std::uint64_t ki = bitsOf (kd);
        kd -= exp2Shift;
        const double r = ylog - kd;
        const double s = doubleOf (expTable[ki % 32] + (ki << 47));
        const double z = e0 * r + e1;
        const double r2 = r * r;
        double p = e2 * r + 1.0;
        p = z * r2 + p;
        return (float) (p * s);
    }

    /** pow10 of four lanes. */
    static simd::F4 pow10x4 (simd::F4 y) noexcept
    {
        using namespace detail;

        if (!pow10Inlined[0])
            return Library::pow10x4 (y);

        const __m128d toLog = _mm_set1_pd (log2Of10[0]);
        const __m128d low = _mm_mul_pd (_mm_cvtps_pd (y.v), toLog);
        const __m128d high = _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (y.v, y.v)), toLog);
        const simd::F4 result{ _mm_movelh_ps (_mm_cvtpd_ps (exp2Pair (low)), _mm_cvtpd_ps (exp2Pair (high))) };
        return libraryWhereOutside (result, y, pow10Outside (low, high), Library::pow10);
    }

    /** exp of four lanes, each as exp does it; the lanes named in lanes (bit
        i for lane i) that are out of the tables' range go to the C library. */
    static simd::F4 exp4 (simd::F4 x, int lanes) noexcept
    {
        using namespace detail;

        const __m128 low = _mm_cvtpd_ps (expPair (_mm_cvtps_pd (x.v)));
        const __m128 high = _mm_cvtpd_ps (expPair (_mm_cvtps_pd (_mm_movehl_ps (x.v, x.v))));
        return libraryWhereOutside ({ _mm_movelh_ps (low, high) }, x, expOutside (x) & lanes, std::exp);
    }

    /** log10 of four lanes, each as log10 does it; the lanes named in lanes
        that are out of the tables' range go to the C library. */
    static simd::F4 log10x4 (simd::F4 x, int lanes) noexcept
    {
        using namespace detail;

        const Log10Lanes v = log10Lanes (x);
        alignas (16) std::int32_t index[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (index), v.index);
        const __m128 high = _mm_movehl_ps (v.z, v.z);
        const __m128i highK = _mm_unpackhi_epi64 (v.k, v.k);
        const __m128 low = _mm_cvtpd_ps (logPair (_mm_cvtps_pd (v.z), _mm_cvtepi32_pd (v.k), index[0], index[1]));
        const __m128 upper = _mm_cvtpd_ps (logPair (_mm_cvtps_pd (high), _mm_cvtepi32_pd (highK), index[2], index[3]));
        const simd::F4 logOfMantissa{ _mm_movelh_ps (low, upper) };
        return libraryWhereOutside (log10Combine4 (v.exponent, logOfMantissa), x, log10Outside (x) & lanes, std::log10);
    }

private:
    static __m128d expPair (__m128d xd) noexcept
    {
        using namespace detail;

        const __m128d z = _mm_mul_pd (_mm_set1_pd (invLn2N), xd);
        __m128d kd = _mm_add_pd (z, _mm_set1_pd (shift));
        const __m128i ki = _mm_castpd_si128 (kd);
        kd = _mm_sub_pd (kd, _mm_set1_pd (shift));
        const __m128d r = _mm_sub_pd (z, kd);
        const __m128i index = _mm_and_si128 (ki, _mm_set1_epi64x (31));
        const auto i0 = (std::size_t) _mm_cvtsi128_si64 (index);
        const auto i1 = (std::size_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (index, index));
        const __m128i t = _mm_set_epi64x ((long long) expTable[i1], (long long) expTable[i0]);
        const __m128d s = _mm_castsi128_pd (_mm_add_epi64 (t, _mm_slli_epi64 (ki, 47)));
        const __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (c0), r), _mm_set1_pd (c1));
        const __m128d q = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (c2), r), _mm_set1_pd (1.0));
        const __m128d r2 = _mm_mul_pd (r, r);
        return _mm_mul_pd (_mm_add_pd (_mm_mul_pd (p, r2), q), s);
    }

    static __m128d exp2Pair (__m128d ylog) noexcept
    {
        using namespace detail;

        __m128d kd = _mm_add_pd (ylog, _mm_set1_pd (exp2Shift));
        const __m128i ki = _mm_castpd_si128 (kd);
        kd = _mm_sub_pd (kd, _mm_set1_pd (exp2Shift));
        const __m128d r = _mm_sub_pd (ylog, kd);
        const __m128i index = _mm_and_si128 (ki, _mm_set1_epi64x (31));
        const auto i0 = (std::size_t) _mm_cvtsi128_si64 (index);
        const auto i1 = (std::size_t) _mm_cvtsi128_si64 (_mm_unpackhi_epi64 (index, index));
        const __m128i t = _mm_set_epi64x ((long long) expTable[i1], (long long) expTable[i0]);
        const __m128d s = _mm_castsi128_pd (_mm_add_epi64 (t, _mm_slli_epi64 (ki, 47)));
        const __m128d z = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (e0), r), _mm_set1_pd (e1));
        const __m128d r2 = _mm_mul_pd (r, r);
        __m128d p = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (e2), r), _mm_set1_pd (1.0));
        p = _mm_add_pd (_mm_mul_pd (z, r2), p);
        return _mm_mul_pd (p, s);
    }

    static __m128d logPair (__m128d z, __m128d k, std::int32_t i0, std::int32_t i1) noexcept
    {
        using namespace detail;

        const __m128d inverse = _mm_set_pd (doubleOf (logTable[i1][0]), doubleOf (logTable[i0][0]));
        const __m128d logOfC = _mm_set_pd (doubleOf (logTable[i1][1]), doubleOf (logTable[i0][1]));
        const __m128d r = _mm_sub_pd (_mm_mul_pd (z, inverse), _mm_set1_pd (1.0));
        const __m128d y0 = _mm_add_pd (logOfC, _mm_mul_pd (k, _mm_set1_pd (ln2)));
        const __m128d r2 = _mm_mul_pd (r, r);
        __m128d y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (a1), r), _mm_set1_pd (a2));
        y = _mm_add_pd (_mm_mul_pd (_mm_set1_pd (a0), r2), y);
        return _mm_add_pd (_mm_add_pd (y0, r), _mm_mul_pd (y, r2));
    }
};

#define QUELARA_FUSED_TARGET __attribute__ ((target ("fma,avx2")))
#define QUELARA_FUSED_CALLER __attribute__ ((target ("fma,avx2"), flatten))

/** The C library's arithmetic with fused multiply-adds where its build has
    them. Only for code compiled for processors with the fused multiply-add
    and AVX2 (QUELARA_FUSED_CALLER). */
struct Fused
{
    // One fused instruction each in code compiled for the fused multiply-add.
    QUELARA_FUSED_TARGET static inline double fma (double a, double b, double c) noexcept
    {
        return __builtin_fma (a, b, c);
    }

    QUELARA_FUSED_TARGET static inline double fms (double a, double b, double c) noexcept
    {
        return __builtin_fma (a, b, -c);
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

    /** 10^y as std::pow (10.0f, y) gives it. */
    QUELARA_FUSED_TARGET static inline float pow10 (float y) noexcept
    {
        using namespace detail;

        const double ylog = (double) y * log2Of10[1];

        if (!pow10Inlined[1] || !pow10InRange (ylog))
            return std::pow (10.0f, y);

        double kd = ylog + exp2Shift;
        const std::uint64_t ki = bitsOf (kd);
        kd -= exp2Shift;
        const double r = ylog - kd;
        const double s = doubleOf (expTable[ki % 32] + (ki << 47));
        const double z = fma (e0, r, e1);
        const double r2 = r * r;
        double p = fma (e2, r, 1.0);
        p = fma (z, r2, p);
        return (float) (p * s);
    }

    /** pow10 of four lanes. */
    QUELARA_FUSED_TARGET static inline simd::F4 pow10x4 (simd::F4 y) noexcept
    {
        using namespace detail;

        if (!pow10Inlined[1])
            return Library::pow10x4 (y);

        const __m256d ylog = _mm256_mul_pd (_mm256_cvtps_pd (y.v), _mm256_set1_pd (log2Of10[1]));
        __m256d kd = _mm256_add_pd (ylog, _mm256_set1_pd (exp2Shift));
        const __m256i ki = _mm256_castpd_si256 (kd);
        kd = _mm256_sub_pd (kd, _mm256_set1_pd (exp2Shift));
        const __m256d r = _mm256_sub_pd (ylog, kd);
        const __m256i index = _mm256_and_si256 (ki, _mm256_set1_epi64x (31));
        const __m256i t = _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (expTable), index, 8);
        const __m256d s = _mm256_castsi256_pd (_mm256_add_epi64 (t, _mm256_slli_epi64 (ki, 47)));
        const __m256d z = _mm256_fmadd_pd (_mm256_set1_pd (e0), r, _mm256_set1_pd (e1));
        const __m256d r2 = _mm256_mul_pd (r, r);
        __m256d p = _mm256_fmadd_pd (_mm256_set1_pd (e2), r, _mm256_set1_pd (1.0));
        p = _mm256_fmadd_pd (z, r2, p);
        const simd::F4 result{ _mm256_cvtpd_ps (_mm256_mul_pd (p, s)) };
        const int outside = pow10Outside (_mm256_castpd256_pd128 (ylog), _mm256_extractf128_pd (ylog, 1));
        return libraryWhereOutside (result, y, outside, Library::pow10);
    }

    /** exp of four lanes, each as exp does it; the lanes named in lanes (bit
        i for lane i) that are out of the tables' range go to the C library. */
    QUELARA_FUSED_TARGET static inline simd::F4 exp4 (simd::F4 x, int lanes) noexcept
    {
        using namespace detail;

        const __m256d xd = _mm256_cvtps_pd (x.v);
        const __m256d toIndex = _mm256_set1_pd (invLn2N);
        __m256d kd = _mm256_fmadd_pd (toIndex, xd, _mm256_set1_pd (shift));
        const __m256i ki = _mm256_castpd_si256 (kd);
        kd = _mm256_sub_pd (kd, _mm256_set1_pd (shift));
        const __m256d r = _mm256_fmsub_pd (toIndex, xd, kd);
        const __m256i index = _mm256_and_si256 (ki, _mm256_set1_epi64x (31));
        const __m256i t = _mm256_i64gather_epi64 (reinterpret_cast<const long long*> (expTable), index, 8);
        const __m256d s = _mm256_castsi256_pd (_mm256_add_epi64 (t, _mm256_slli_epi64 (ki, 47)));
        const __m256d p = _mm256_fmadd_pd (r, _mm256_set1_pd (c0), _mm256_set1_pd (c1));
        const __m256d r2 = _mm256_mul_pd (r, r);
        const __m256d q = _mm256_fmadd_pd (r, _mm256_set1_pd (c2), _mm256_set1_pd (1.0));
        const simd::F4 result{ _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_fmadd_pd (p, r2, q), s)) };
        return libraryWhereOutside (result, x, expOutside (x) & lanes, std::exp);
    }

    /** log10 of four lanes, each as log10 does it; the lanes named in lanes
        that are out of the tables' range go to the C library. */
    QUELARA_FUSED_TARGET static inline simd::F4 log10x4 (simd::F4 x, int lanes) noexcept
    {
        using namespace detail;

        const Log10Lanes v = log10Lanes (x);
        const auto* table = reinterpret_cast<const long long*> (logTable);
        const __m128i pairIndex = _mm_slli_epi32 (v.index, 1);
        const __m256d inverse = _mm256_castsi256_pd (_mm256_i32gather_epi64 (table, pairIndex, 8));
        const __m256d logOfC = _mm256_castsi256_pd (_mm256_i32gather_epi64 (table + 1, pairIndex, 8));
        const __m256d z = _mm256_cvtps_pd (v.z);
        const __m256d y0 = _mm256_fmadd_pd (_mm256_cvtepi32_pd (v.k), _mm256_set1_pd (ln2), logOfC);
        const __m256d r = _mm256_fmadd_pd (z, inverse, _mm256_set1_pd (-1.0));
        __m256d y = _mm256_fmadd_pd (r, _mm256_set1_pd (a1), _mm256_set1_pd (a2));
        const __m256d r2 = _mm256_mul_pd (r, r);
        const __m256d s = _mm256_add_pd (r, y0);
        y = _mm256_fmadd_pd (r2, _mm256_set1_pd (a0), y);
        const simd::F4 logOfMantissa{ _mm256_cvtpd_ps (_mm256_fmadd_pd (r2, y, s)) };
        return libraryWhereOutside (log10Combine4 (v.exponent, logOfMantissa), x, log10Outside (x) & lanes, std::log10);
    }
};
#endif

} // namespace exactmath
