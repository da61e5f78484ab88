#pragma once

// Four single-precision lanes: SSE2 where the target has it (every x86-64
// build, the Windows target included), four plain floats elsewhere. Each
// operation is the lane-wise IEEE operation, so a computation written with
// these gives in every lane exactly what the same scalar code gives.

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define QUELARA_SIMD_SSE2 1
#else
#define QUELARA_SIMD_SSE2 0
#endif

namespace simd
{
/** Whether the processor has AVX, worked out once (call it first outside
    the audio thread: the first call initialises a static). Code compiled
    for AVX checks this before it runs.

    QUELARA_SIMD=sse2 in the environment keeps the paths chosen here to the
    SSE2 baseline, as on a processor without AVX: the tests run that baseline
    on machines that have AVX. (The exact maths choose their build by their
    own probe of the C library.) */
inline bool processorHasAvx() noexcept
{
#if QUELARA_SIMD_SSE2 && defined(__GNUC__)
    static const bool avx = []
    {
        if (const char* forced = std::getenv ("QUELARA_SIMD"); forced != nullptr && std::strcmp (forced, "sse2") == 0)
            return false;

        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
    return avx;
#else
    return false;
#endif
}

#if QUELARA_SIMD_SSE2
struct F4
{
    __m128 v;
};

inline F4 set1 (float x) noexcept { return { _mm_set1_ps (x) }; }
inline F4 set (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
inline F4 zero() noexcept { return { _mm_setzero_ps() }; }
inline F4 load (const float* p) noexcept { return { _mm_loadu_ps (p) }; }
inline void store (float* p, F4 a) noexcept { _mm_storeu_ps (p, a.v); }
inline F4 operator+ (F4 a, F4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
inline F4 operator- (F4 a, F4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
inline F4 operator* (F4 a, F4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
inline F4 operator/ (F4 a, F4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
inline F4 abs (F4 a) noexcept { return { _mm_and_ps (a.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) }; }

/** (a < b) ? b : a per lane: exactly std::max (a, b). */
inline F4 max (F4 a, F4 b) noexcept { return { _mm_max_ps (b.v, a.v) }; }

/** (b < a) ? b : a per lane: exactly std::min (a, b). */
inline F4 min (F4 a, F4 b) noexcept { return { _mm_min_ps (b.v, a.v) }; }

/** Lanes 0 and 1 of a, then lanes 0 and 1 of b. */
inline F4 lowHalves (F4 a, F4 b) noexcept { return { _mm_movelh_ps (a.v, b.v) }; }

/** Lanes 2 and 3 of a in lanes 0 and 1 (lanes 2 and 3 of the result are a's too). */
inline F4 highHalf (F4 a) noexcept { return { _mm_movehl_ps (a.v, a.v) }; }

/** Lanes 0 and 1 of a, then lanes 2 and 3 of b. */
inline F4 halves (F4 a, F4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 2, 1, 0)) }; }

/** Lanes 0 and 2 of a, then lanes 0 and 2 of b (the left samples of four stereo pairs). */
inline F4 evens (F4 a, F4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (2, 0, 2, 0)) }; }

/** Lanes 1 and 3 of a, then lanes 1 and 3 of b (the right samples of four stereo pairs). */
inline F4 odds (F4 a, F4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 1, 3, 1)) }; }

/** Lanes 0, 0, 1, 1 of a. */
inline F4 doubledLow (F4 a) noexcept { return { _mm_unpacklo_ps (a.v, a.v) }; }

/** Lanes 2, 2, 3, 3 of a. */
inline F4 doubledHigh (F4 a) noexcept { return { _mm_unpackhi_ps (a.v, a.v) }; }

/** Stores lanes 0 and 1. */
inline void storeLow (float* p, F4 a) noexcept { _mm_storel_pi (reinterpret_cast<__m64*> (p), a.v); }

/** Stores lanes 2 and 3. */
inline void storeHigh (float* p, F4 a) noexcept { _mm_storeh_pi (reinterpret_cast<__m64*> (p), a.v); }

/** Loads two floats into lanes 0 and 1 (lanes 2 and 3 zero). */
inline F4 loadLow (const float* p) noexcept { return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) }; }

inline float lane0 (F4 a) noexcept { return _mm_cvtss_f32 (a.v); }

inline F4 sqrt (F4 a) noexcept { return { _mm_sqrt_ps (a.v) }; }

/** All bits set in the lanes where a >= b (false for NaN), else zero. */
inline F4 greaterEqual (F4 a, F4 b) noexcept { return { _mm_cmpge_ps (a.v, b.v) }; }

/** All bits set in the lanes where a > b (false for NaN), else zero. */
inline F4 greater (F4 a, F4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }

/** All bits set in the lanes where a == b (false for NaN), else zero. */
inline F4 equal (F4 a, F4 b) noexcept { return { _mm_cmpeq_ps (a.v, b.v) }; }

/** mask ? a : b per lane, for a mask of whole lanes. */
inline F4 select (F4 mask, F4 a, F4 b) noexcept { return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) }; }

/** std::copysign (magnitude, sign) per lane. */
inline F4 copySign (F4 magnitude, F4 sign) noexcept
{
    const __m128 signBit = _mm_castsi128_ps (_mm_set1_epi32 (static_cast<int> (0x80000000u)));
    return { _mm_or_ps (_mm_andnot_ps (signBit, magnitude.v), _mm_and_ps (signBit, sign.v)) };
}

/** One bit per lane of a mask, lane 0 lowest. */
inline int maskBits (F4 mask) noexcept { return _mm_movemask_ps (mask.v); }
#else
} // namespace simd

#include <cmath>

#include <cstdint>
#include <cstring>

namespace simd
{
struct F4
{
    float v[4];
};

inline F4 set1 (float x) noexcept { return { { x, x, x, x } }; }
inline F4 set (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline F4 zero() noexcept { return set1 (0.0f); }
inline F4 load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }

inline void store (float* p, F4 a) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = a.v[i];
}

#define QUELARA_SIMD_LANEWISE(op)               \
    inline F4 operator op (F4 a, F4 b) noexcept \
    {                                           \
        F4 r;                                   \
        for (int i = 0; i < 4; ++i)             \
            r.v[i] = a.v[i] op b.v[i];          \
        return r;                               \
    }

QUELARA_SIMD_LANEWISE (+)
QUELARA_SIMD_LANEWISE (-)
QUELARA_SIMD_LANEWISE (*)
QUELARA_SIMD_LANEWISE (/)
#undef QUELARA_SIMD_LANEWISE

inline F4 abs (F4 a) noexcept
{
    for (auto& x : a.v)
        x = std::abs (x);
    return a;
}

inline F4 max (F4 a, F4 b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a.v[i] = a.v[i] < b.v[i] ? b.v[i] : a.v[i];
    return a;
}

inline F4 min (F4 a, F4 b) noexcept
{
    for (int i = 0; i < 4; ++i)
        a.v[i] = b.v[i] < a.v[i] ? b.v[i] : a.v[i];
    return a;
}

inline F4 lowHalves (F4 a, F4 b) noexcept { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
inline F4 highHalf (F4 a) noexcept { return { { a.v[2], a.v[3], a.v[2], a.v[3] } }; }
inline F4 halves (F4 a, F4 b) noexcept { return { { a.v[0], a.v[1], b.v[2], b.v[3] } }; }
inline F4 evens (F4 a, F4 b) noexcept { return { { a.v[0], a.v[2], b.v[0], b.v[2] } }; }
inline F4 odds (F4 a, F4 b) noexcept { return { { a.v[1], a.v[3], b.v[1], b.v[3] } }; }
inline F4 doubledLow (F4 a) noexcept { return { { a.v[0], a.v[0], a.v[1], a.v[1] } }; }
inline F4 doubledHigh (F4 a) noexcept { return { { a.v[2], a.v[2], a.v[3], a.v[3] } }; }

inline void storeLow (float* p, F4 a) noexcept
{
    p[0] = a.v[0];
    p[1] = a.v[1];
}

inline void storeHigh (float* p, F4 a) noexcept
{
    p[0] = a.v[2];
    p[1] = a.v[3];
}

inline F4 loadLow (const float* p) noexcept { return { { p[0], p[1], 0.0f, 0.0f } }; }
inline float lane0 (F4 a) noexcept { return a.v[0]; }

// Masks hold all bits set or none in each lane, as with SSE2.
namespace detail
{
inline float maskLane (bool on) noexcept
{
    const std::uint32_t bits = on ? 0xffffffffu : 0u;
    float lane;
    std::memcpy (&lane, &bits, sizeof (lane));
    return lane;
}

inline std::uint32_t bitsOf (float lane) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &lane, sizeof (bits));
    return bits;
}
} // namespace detail

inline F4 greaterEqual (F4 a, F4 b) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::maskLane (a.v[i] >= b.v[i]);
    return r;
}

inline F4 greater (F4 a, F4 b) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::maskLane (a.v[i] > b.v[i]);
    return r;
}

inline F4 equal (F4 a, F4 b) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::maskLane (a.v[i] == b.v[i]);
    return r;
}

inline F4 select (F4 mask, F4 a, F4 b) noexcept
{
    F4 r;
    for (int i = 0; i < 4; ++i)
        r.v[i] = detail::bitsOf (mask.v[i]) != 0 ? a.v[i] : b.v[i];
    return r;
}

inline int maskBits (F4 mask) noexcept
{
    int bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= (int) (detail::bitsOf (mask.v[i]) >> 31) << i;
    return bits;
}
#endif
} // namespace simd
