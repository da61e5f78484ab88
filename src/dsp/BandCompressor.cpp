#include "dsp/BandCompressor.h"

#include "dsp/ExactMath.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace
{
using simd::F4;

// ln (10) / 20: 10^(dB/20) = e^(dB ln10/20).
constexpr float dbToExponent = 0.11512925464970229f;

/** The linear gain of a reduction in dB: 10^(dB/20) as e^(dB ln10/20), within
    a few units in the last place of std::pow (10, dB/20) and faster
    (exactly 1 without reduction). */
template <typename Math>
inline float gainOf (float reductionDb) noexcept
{
    return reductionDb == 0.0f ? 1.0f : Math::exp (reductionDb * dbToExponent);
}

inline float flushTiny (float x) noexcept
{
    return std::abs (x) < 1.0e-15f ? 0.0f : x;
}

/** flushTiny as a branch that is rarely taken, for the recursions whose
    every step waits on the last: a predicted branch takes the test off the
    chain, where a select would wait for it. (The empty statement keeps GCC
    from turning the branch back into a select.) */
inline float flushTinyRarely (float x) noexcept
{
#if defined(__GNUC__)
    if (__builtin_expect (std::abs (x) < 1.0e-15f, 0))
    {
        asm volatile("");
        return 0.0f;
    }

    return x;
#else
    return flushTiny (x);
#endif
}

/** The lanes (a bit each) of a group of four starting at i that lie below n. */
inline int lanesBelow (int n, int i) noexcept
{
    return n - i >= 4 ? 15 : (1 << (n - i)) - 1;
}

/** Zeroes the entries from n up to the next multiple of four, so that the
    last group of four reads only written values. */
inline void padToFour (float* x, int n) noexcept
{
    for (int i = n; (i & 3) != 0; ++i)
        x[i] = 0.0f;
}
} // namespace

void BandCompressor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    exactmath::variant(); // worked out here rather than on the audio thread
    reset();
}

void BandCompressor::refresh (float threshold, float newRatio, float attack, float release, float knee,
                              float makeup, int newMode, float sidechainHz) noexcept
{
    const float sr = (float) sampleRate;

    thresholdDb = threshold;
    ratio = newRatio;
    attackMs = attack;
    releaseMs = release;
    kneeDb = knee;
    makeupDb = makeup;
    mode = newMode;

    float a = attackMs;
    float r = releaseMs;

    // Each character bends the times in local copies, leaving attackMs and releaseMs as set. PUNCH
    // with 10 ms attack and 100 ms release runs at 3 ms and 70 ms.
    switch (mode)
    {
        case opto:
            a = std::max (a, 4.0f);
            break;
        case glue:
            a = std::max (a, 0.3f);
            break;
        case punch:
            a = std::max (a * 0.3f, 0.02f);
            r = r * 0.7f;
            break;
        default:
            break;
    }

    // One-pole coefficient: after the given time about 37 % of the distance to the target remains.
    // 10 ms at 48 kHz is 480 samples, giving exp(-1/480), about 0.9979. The 0.01 ms floor prevents
    // a division by zero.
    attackCoef = std::exp (-1.0f / (std::max (0.01f, a) * 0.001f * sr));
    // Serves CLEAN and PUNCH; GLUE and OPTO work out a release coefficient per sample from
    // releaseMs.
    releaseCoef = std::exp (-1.0f / (std::max (0.01f, r) * 0.001f * sr));
    rmsCoef = std::exp (-1.0f / (sr * 0.008f));
    programCoef = std::exp (-1.0f / (sr * 1.5f));
    secondStageCoef = std::exp (-1.0f / (std::max (0.01f, a * 0.5f) * 0.001f * sr));

    // Knee widths as the targets use them; a level this far (0.999, about
    // 0.009 dB) below the lower knee edge gives a target of exactly 0.
    const float peakKnee = mode == punch ? std::min (kneeDb, 4.0f) : kneeDb;
    const double peakHalfKnee = peakKnee > 0.01f ? 0.5 * (double) peakKnee : 0.0;
    // With a threshold of -20 dB and a 6 dB knee the lower edge is -23 dB, so quietPeak is about
    // 0.0707. These limits must follow any change to the knee widths in targets or OptoChannel, or
    // samples inside the knee would lose their reduction.
    quietPeak = (float) (0.999 * std::pow (10.0, ((double) thresholdDb - peakHalfKnee) / 20.0));
    const double glueHalfKnee = 0.5 * (double) std::max (kneeDb, 4.0f);
    // Divided by 10 because this is a power, and lowered by 3 dB because targets adds 3 dB to the
    // measured level.
    quietMeanSquare = (float) (0.999 * std::pow (10.0, ((double) thresholdDb - glueHalfKnee - 3.0) / 10.0));
    const double optoHalfKnee = 0.5 * (double) std::max (kneeDb, 3.0f);
    quietFeedback = (float) (0.999 * std::pow (10.0, ((double) thresholdDb - optoHalfKnee) / 20.0));

    const bool enable = sidechainHz > 21.0f;

    for (auto& filter : sidechain)
    {
        filter.enabled = enable;

        if (enable)
            filter.setCutoff (sidechainHz, sr);
    }
}

void BandCompressor::reset() noexcept
{
    for (auto& d : detector)
        d = DetectorState{};

    for (auto& f : sidechain)
        f.reset();
}

//==============================================================================
template <int character, typename Math>
void BandCompressor::targets (float* x, float* target, int n, DetectorState& D) const noexcept
{
    const float T = thresholdDb;

    // The knee and slope of the character.
    float W, slope;

    if constexpr (character == glue)
    {
        W = std::max (kneeDb, 4.0f);
        slope = 1.0f / ratio - 1.0f;
    }
    else if constexpr (character == punch)
    {
        W = std::min (kneeDb, 4.0f);
        slope = 1.0f / (ratio * 1.25f) - 1.0f;
    }
    else
    {
        W = kneeDb;
        slope = 1.0f / ratio - 1.0f;
    }

    // GLUE detects the mean square, a recursion run sample by sample first;
    // x then holds the power.
    if constexpr (character == glue)
    {
        float meanSquare = D.meanSquare;

        for (int i = 0; i < n; ++i)
        {
            meanSquare = flushTiny (rmsCoef * meanSquare + (1.0f - rmsCoef) * x[i] * x[i]);
            x[i] = meanSquare + 1.0e-12f;
        }

        D.meanSquare = meanSquare;
    }
    else
    {
        (void) D;
    }

    padToFour (x, n);

    // Four samples at a time, each lane as the scalar target: a sample more
    // than half a knee under the threshold (quiet) is exactly 0 and its
    // level is not taken; in the knee the quadratic, above it the slope.
    const bool softKnee = W > 0.01f;
    const F4 quiet = simd::set1 (character == glue ? quietMeanSquare : quietPeak);
    const F4 halfKnee = simd::set1 (W * 0.5f), knee = simd::set1 (W), kneeDivisor = simd::set1 (2.0f * W);
    const F4 slopes = simd::set1 (slope), threshold = simd::set1 (T), zero = simd::zero();

    for (int i = 0; i < n; i += 4)
    {
        const F4 v = simd::load (x + i);
        const F4 isQuiet = simd::greater (quiet, v);
        const int lanes = ~simd::maskBits (isQuiet) & lanesBelow (n, i);

        if (lanes == 0)
        {
            simd::store (target + i, zero);
            continue;
        }

        F4 level;

        if constexpr (character == glue)
            level = simd::set1 (10.0f) * Math::log10x4 (v, lanes) + simd::set1 (3.0f);
        else
            level = simd::set1 (20.0f) * Math::log10x4 (simd::max (v, simd::set1 (1.0e-9f)), lanes);

        const F4 over = level - threshold;
        const F4 shifted = over + halfKnee;
        const F4 inKnee = simd::greaterEqual (knee, simd::set1 (2.0f) * simd::abs (over));
        const F4 curved = slopes * shifted * shifted / kneeDivisor;
        const F4 straight = simd::select (simd::greater (over, zero), slopes * over, zero);
        const F4 t = softKnee ? simd::select (inKnee, curved, straight) : straight;
        simd::store (target + i, simd::select (isQuiet, zero, t));
    }
}

namespace
{
/** The linear gains of n smoothed reductions, four at a time (exactly 1
    where there is no reduction). */
template <typename Math>
void gainsOf (float* reported, float* gain, int n) noexcept
{
    padToFour (reported, n);
    const F4 zero = simd::zero(), one = simd::set1 (1.0f);

    for (int i = 0; i < n; i += 4)
    {
        const F4 r = simd::load (reported + i);
        const F4 unity = simd::equal (r, zero);
        const int lanes = ~simd::maskBits (unity) & lanesBelow (n, i);
        simd::store (gain + i, lanes == 0 ? one : simd::select (unity, one, Math::exp4 (r * simd::set1 (dbToExponent), lanes)));
    }
}

/** One detector channel in the smoothing loop: a linked band, or the mid or
    the side of a band. */
struct Channel
{
    const BandCompressor* compressor;
    DetectorState* state;
    int mode;
    const float* input; // the targets, or for OPTO the magnitude of the channel's signal
    float* reported;    // the smoothed reduction of each sample (dB)
    float* gain;        // OPTO: the linear gain of each sample
};

/** OPTO's program-dependent release coefficient. */
template <typename Math>
inline float optoRelease (const BandCompressor& c, const DetectorState& D) noexcept
{
    return Math::exp (-1.0f / ((float) c.sampleRate * std::max (0.01f, c.releaseMs * (1.0f + D.programDepth * 4.0f)) * 0.001f));
}

/** The OPTO detector's step: its target from the level of its own previous
    output, the program-dependent release and the second stage; returns the
    second stage's reduction. */
template <typename Math>
inline float optoStep (const BandCompressor& c, DetectorState& D) noexcept
{
    float y = 0.0f;

    if (!(D.feedbackLevel < c.quietFeedback))
    {
        const float level = 20.0f * Math::log10 (std::max (D.feedbackLevel, 1.0e-9f));
        const float over = level - c.thresholdDb;
        const float W = std::max (c.kneeDb, 3.0f);

        if (over <= -W * 0.5f)
            y = 0.0f;
        else if (over >= W * 0.5f)
            y = over;
        else
            y = (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
    }

    // std::max (-40, v), written as the processor's maximum takes it.
    const float v = -(std::min (c.ratio, 10.0f) - 1.0f) * y;
    const float t = v > -40.0f ? v : -40.0f;

    D.programDepth = c.programCoef * D.programDepth + (1.0f - c.programCoef) * std::min (-D.reductionDb / 8.0f, 1.0f);

    if constexpr (std::is_same_v<Math, exactmath::Library>)
    {
        // The library's exponential is a call: the release is worked out
        // only when it is used.
        if (t < D.reductionDb)
        {
            D.reductionDb = flushTinyRarely (c.attackCoef * D.reductionDb + (1.0f - c.attackCoef) * t);
        }
        else if (D.reductionDb != 0.0f || t != 0.0f)
        {
            const float rc = optoRelease<Math> (c, D);
            D.reductionDb = flushTinyRarely (rc * D.reductionDb + (1.0f - rc) * t);
        }
    }
    else if (D.reductionDb != 0.0f || t != 0.0f)
    {
        // Attack and release both, and the one that applies chosen without a
        // branch, which the program's level would often mispredict. (At rest,
        // with the reduction and the target both 0, nothing changes, and the
        // test for that is as predictable as the rest is long.)
        const float rc = optoRelease<Math> (c, D);
        const float attacked = c.attackCoef * D.reductionDb + (1.0f - c.attackCoef) * t;
        const float released = rc * D.reductionDb + (1.0f - rc) * t;
        D.reductionDb = flushTinyRarely (t < D.reductionDb ? attacked : released);
    }

    D.reductionDbSecond = flushTinyRarely (c.secondStageCoef * D.reductionDbSecond + (1.0f - c.secondStageCoef) * D.reductionDb);
    return D.reductionDbSecond;
}

/** GLUE's smoothing step towards target t, with its program-dependent release. */
template <typename Math>
inline float glueStep (const BandCompressor& c, DetectorState& D, float t) noexcept
{
    float reduction = D.reductionDb;
    D.programDepth = c.programCoef * D.programDepth + (1.0f - c.programCoef) * std::min (-reduction / 8.0f, 1.0f);

    // Either coefficient gives 0 when both the reduction and its target are
    // 0; the release is only worked out when it is used.
    if (t < reduction)
    {
        reduction = flushTinyRarely (c.attackCoef * reduction + (1.0f - c.attackCoef) * t);
    }
    else if (reduction != 0.0f || t != 0.0f)
    {
        const float rc = Math::exp (-1.0f / ((float) c.sampleRate * std::max (0.01f, c.releaseMs * (1.0f + D.programDepth * 2.0f)) * 0.001f));
        reduction = flushTinyRarely (rc * reduction + (1.0f - rc) * t);
    }

    D.reductionDb = reduction;
    return reduction;
}

/** CLEAN's and PUNCH's smoothing step towards target t: attack or release
    coefficient. */
inline float plainStep (const BandCompressor& c, DetectorState& D, float t) noexcept
{
    const bool attacking = t < D.reductionDb;
    const float coef = attacking ? c.attackCoef : c.releaseCoef;
    const float share = attacking ? 1.0f - c.attackCoef : 1.0f - c.releaseCoef;
    D.reductionDb = flushTinyRarely (coef * D.reductionDb + share * t);
    return D.reductionDb;
}

template <typename Math>
inline void smoothStep (const Channel& channel, DetectorState& D, int i) noexcept
{
    const BandCompressor& c = *channel.compressor;

    switch (channel.mode)
    {
        case BandCompressor::opto:
        {
            // The detector hears the compressed signal: the gain times the
            // magnitude of its input (for a positive gain exactly the larger
            // of |left x gain| and |right x gain|, as rounding is monotonic).
            const float G = gainOf<Math> (optoStep<Math> (c, D));
            D.feedbackLevel = G * channel.input[i];
            channel.gain[i] = G;
            channel.reported[i] = D.reductionDbSecond;
            break;
        }
        case BandCompressor::glue:
            channel.reported[i] = glueStep<Math> (c, D, channel.input[i]);
            break;
        default:
            channel.reported[i] = plainStep (c, D, channel.input[i]);
            break;
    }
}

/** The smoothing of every channel, sample by sample in lock step. Each
    channel's arithmetic is its own; only their chains of dependent
    operations (OPTO's through its own output, GLUE's through its release)
    overlap. */
template <typename Math, std::size_t... k>
void smoothTogether (const Channel* channels, int n, std::index_sequence<k...>) noexcept
{
    const Channel channel[] = { channels[k]... };
    DetectorState state[] = { *channels[k].state... };

    for (int i = 0; i < n; ++i)
        (smoothStep<Math> (channel[k], state[k], i), ...);

    ((*channel[k].state = state[k]), ...);
}

template <typename Math>
void smoothChannels (const Channel* channels, int count, int n) noexcept
{
    switch (count)
    {
        case 1:
            smoothTogether<Math> (channels, n, std::make_index_sequence<1>{});
            break;
        case 2:
            smoothTogether<Math> (channels, n, std::make_index_sequence<2>{});
            break;
        case 3:
            smoothTogether<Math> (channels, n, std::make_index_sequence<3>{});
            break;
        case 4:
            smoothTogether<Math> (channels, n, std::make_index_sequence<4>{});
            break;
        case 5:
            smoothTogether<Math> (channels, n, std::make_index_sequence<5>{});
            break;
        case 6:
            smoothTogether<Math> (channels, n, std::make_index_sequence<6>{});
            break;
        default:
            break;
    }
}

/** The larger magnitude of each of n stereo pairs, max (|right|, |left|),
    four pairs at a time. */
void pairMagnitudes (const float* pairs, int n, float* magnitude) noexcept
{
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        const F4 a = simd::load (pairs + 2 * i), b = simd::load (pairs + 2 * i + 4);
        simd::store (magnitude + i, simd::max (simd::abs (simd::odds (a, b)), simd::abs (simd::evens (a, b))));
    }

    for (; i < n; ++i)
        magnitude[i] = std::max (std::abs (pairs[2 * i + 1]), std::abs (pairs[2 * i]));
}

/** The magnitudes of n samples. */
void magnitudes (const float* x, int n, float* magnitude) noexcept
{
    int i = 0;

    for (; i + 4 <= n; i += 4)
        simd::store (magnitude + i, simd::abs (simd::load (x + i)));

    for (; i < n; ++i)
        magnitude[i] = std::abs (x[i]);
}

/** The side-chain filters of a piece (every band's, both channels), run
    together in the lanes of two vectors: each lane does the operations of
    SidechainFilter::process, and the filters' chains overlap instead of
    following one another. */
class SidechainBank
{
public:
    static constexpr int maxFilters = 8;

    /** A filter over n samples of input (every stride-th value); the
        magnitudes of its output go to magnitude. */
    void add (SidechainFilter& filter, const float* input, int stride, float* magnitude) noexcept
    {
        entries[count++] = { &filter, input, stride, magnitude };
    }

    void run (int n) noexcept
    {
        if (count == 0)
            return;

        constexpr int piece = BandCompressor::piece;
        const int groups = count > 4 ? 2 : 1;
        alignas (16) float in[piece][maxFilters];
        alignas (16) float out[piece][maxFilters];
        alignas (16) float k[maxFilters] = {}, a1[maxFilters] = {}, a2[maxFilters] = {}, a3[maxFilters] = {};
        alignas (16) float ic1[maxFilters] = {}, ic2[maxFilters] = {};

        // Lanes without a filter run on silence with zero coefficients.
        for (int f = count; f < 4 * groups; ++f)
            for (int i = 0; i < n; ++i)
                in[i][f] = 0.0f;

        for (int f = 0; f < count; ++f)
        {
            const auto& e = entries[f];
            k[f] = e.filter->k;
            a1[f] = e.filter->a1;
            a2[f] = e.filter->a2;
            a3[f] = e.filter->a3;
            ic1[f] = e.filter->ic1eq;
            ic2[f] = e.filter->ic2eq;

            for (int i = 0; i < n; ++i)
                in[i][f] = e.input[i * e.stride];
        }

        Lanes lanes[2];

        for (int g = 0; g < groups; ++g)
            lanes[g].load (k + 4 * g, a1 + 4 * g, a2 + 4 * g, a3 + 4 * g, ic1 + 4 * g, ic2 + 4 * g);

        if (groups == 2)
        {
            for (int i = 0; i < n; ++i)
            {
                simd::store (out[i], lanes[0].process (simd::load (in[i])));
                simd::store (out[i] + 4, lanes[1].process (simd::load (in[i] + 4)));
            }
        }
        else
        {
            for (int i = 0; i < n; ++i)
                simd::store (out[i], lanes[0].process (simd::load (in[i])));
        }

        for (int g = 0; g < groups; ++g)
            lanes[g].save (ic1 + 4 * g, ic2 + 4 * g);

        for (int f = 0; f < count; ++f)
        {
            const auto& e = entries[f];
            e.filter->ic1eq = ic1[f];
            e.filter->ic2eq = ic2[f];

            for (int i = 0; i < n; ++i)
                e.magnitude[i] = out[i][f];
        }
    }

private:
    struct Entry
    {
        SidechainFilter* filter;
        const float* input;
        int stride;
        float* magnitude;
    };

    /** Four filters in the lanes of one vector. */
    struct Lanes
    {
        F4 k, a1, a2, a3, ic1, ic2;

        void load (const float* ks, const float* a1s, const float* a2s, const float* a3s, const float* ic1s,
                   const float* ic2s) noexcept
        {
            k = simd::load (ks);
            a1 = simd::load (a1s);
            a2 = simd::load (a2s);
            a3 = simd::load (a3s);
            ic1 = simd::load (ic1s);
            ic2 = simd::load (ic2s);
        }

        void save (float* ic1s, float* ic2s) const noexcept
        {
            simd::store (ic1s, ic1);
            simd::store (ic2s, ic2);
        }

        /** |output| of a step on s. The flush of a state below 1e-15 sits
            behind one branch for all its lanes, rarely taken while there
            is signal, so that the recursion does not wait for the test. */
        F4 process (F4 s) noexcept
        {
            const F4 d = s - ic2;
            const F4 bp = a1 * ic1 + a2 * d;
            const F4 lp = ic2 + a2 * ic1 + a3 * d;
            ic1 = simd::set1 (2.0f) * bp - ic1;
            ic2 = simd::set1 (2.0f) * lp - ic2;

            const F4 tiny = simd::set1 (1.0e-15f);
            const F4 small1 = simd::greater (tiny, simd::abs (ic1)), small2 = simd::greater (tiny, simd::abs (ic2));

            if (simd::maskBits (small1) != 0 || simd::maskBits (small2) != 0)
            {
                ic1 = simd::select (small1, simd::zero(), ic1);
                ic2 = simd::select (small2, simd::zero(), ic2);
            }

            return simd::abs (s - k * bp - lp);
        }
    };

    Entry entries[maxFilters];
    int count = 0;
};

/** A band's signals and detector values over one piece. */
struct BandPiece
{
    static constexpr int piece = BandCompressor::piece;

    bool linked, doMid, doSide, filtered;
    float mid[piece], side[piece];
    float detected[2][piece]; // the filtered detector inputs' magnitudes
    float input[2][piece], reported[2][piece], gain[2][piece];
};

/** A band's detector inputs over a piece, up to the side-chain filters:
    the mid and side, and the filters queued in the bank (or, without them,
    the magnitudes taken). Both of a band's filters are on or off together
    (refresh sets them). */
void detectInputs (BandCompressor& c, const float* pairs, int n, int focus, bool midSide, BandPiece& b,
                   SidechainBank& bank) noexcept
{
    b.linked = focus == BandCompressor::focusAll && !midSide;
    b.doMid = focus != BandCompressor::focusSide;
    b.doSide = focus != BandCompressor::focusMid;
    b.filtered = c.sidechain[0].enabled;
    const bool opto = c.mode == BandCompressor::opto;

    if (b.linked)
    {
        // Linked stereo: the louder of the two filtered channels; OPTO hears
        // its own output instead, the side-chain filters run for their state.
        if (b.filtered)
        {
            bank.add (c.sidechain[0], pairs, 2, b.detected[0]);
            bank.add (c.sidechain[1], pairs + 1, 2, b.detected[1]);
        }

        if (opto)
            pairMagnitudes (pairs, n, b.input[0]);
        else if (!b.filtered)
            pairMagnitudes (pairs, n, b.detected[0]);

        return;
    }

    // Mid and side, each with its own detector; a component outside the
    // focus passes unchanged.
    for (int i = 0; i < n; ++i)
    {
        const float L = pairs[2 * i], R = pairs[2 * i + 1];
        b.side[i] = (L - R) * 0.5f;
        b.mid[i] = (L + R) * 0.5f;
    }

    for (int index = 0; index < 2; ++index)
    {
        if (!(index == 0 ? b.doMid : b.doSide))
            continue;

        const float* component = index == 0 ? b.mid : b.side;

        if (b.filtered)
            bank.add (c.sidechain[index], component, 1, b.detected[index]);

        if (opto)
            magnitudes (component, n, b.input[index]);
        else if (!b.filtered)
            magnitudes (component, n, b.detected[index]);
    }
}

/** The rest of a band's detection after the side-chain filters: the targets
    of its channels (for OPTO the magnitudes its detector multiplies by its
    gain are in place already), and its channels added to the smoothing. */
template <typename Math>
void detectTargets (BandCompressor& c, int n, BandPiece& b, Channel* channel, int& numChannels) noexcept
{
    auto target = [&c] (float* x, float* t, int count, DetectorState& d)
    {
        switch (c.mode)
        {
            case BandCompressor::punch:
                c.targets<BandCompressor::punch, Math> (x, t, count, d);
                break;
            case BandCompressor::glue:
                c.targets<BandCompressor::glue, Math> (x, t, count, d);
                break;
            default:
                c.targets<BandCompressor::clean, Math> (x, t, count, d);
                break;
        }
    };

    const bool opto = c.mode == BandCompressor::opto;

    for (int index = 0; index < 2; ++index)
    {
        if (b.linked ? index > 0 : !(index == 0 ? b.doMid : b.doSide))
            continue;

        if (!opto)
        {
            // Linked and filtered: the louder channel.
            if (b.linked && b.filtered)
                for (int i = 0; i < n; ++i)
                    b.detected[0][i] = std::max (b.detected[1][i], b.detected[0][i]);

            target (b.detected[index], b.input[index], n, c.detector[index]);
        }

        channel[numChannels++] = { &c, &c.detector[index], c.mode, b.input[index], b.reported[index], b.gain[index] };
    }
}

/** Folds a piece's reductions into minGrDb; returns the deepest (at most 0). */
float foldReductions (const float* gr, int n, float* minGrDb) noexcept
{
    F4 lanes = simd::zero();
    int i = 0;

    for (; i + 4 <= n; i += 4)
    {
        const F4 r = simd::load (gr + i);
        simd::store (minGrDb + i, simd::min (simd::load (minGrDb + i), r));
        lanes = simd::min (lanes, r);
    }

    float folded[4];
    simd::store (folded, lanes);
    float lowest = 0.0f;

    for (const float lane : folded)
        lowest = std::min (lowest, lane);

    for (; i < n; ++i)
    {
        minGrDb[i] = std::min (minGrDb[i], gr[i]);
        lowest = std::min (lowest, gr[i]);
    }

    return lowest;
}

/** Applies a band's gains and makeup to its piece and folds its reductions
    into minGrDb; returns the piece's deepest reduction. */
float apply (BandPiece& b, float* pairs, int n, float makeupGain, float* minGrDb) noexcept
{
    if (b.linked)
    {
        const float* G = b.gain[0];
        const F4 makeup = simd::set1 (makeupGain);
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            const F4 g = simd::load (G + i);
            simd::store (pairs + 2 * i, simd::load (pairs + 2 * i) * simd::doubledLow (g) * makeup);
            simd::store (pairs + 2 * i + 4, simd::load (pairs + 2 * i + 4) * simd::doubledHigh (g) * makeup);
        }

        for (; i < n; ++i)
        {
            pairs[2 * i] = pairs[2 * i] * G[i] * makeupGain;
            pairs[2 * i + 1] = pairs[2 * i + 1] * G[i] * makeupGain;
        }

        return foldReductions (b.reported[0], n, minGrDb);
    }

    float gr[BandPiece::piece];

    for (int i = 0; i < n; ++i)
    {
        float result = 0.0f;

        if (b.doMid)
        {
            b.mid[i] = b.mid[i] * b.gain[0][i] * makeupGain;
            result = std::min (result, b.reported[0][i]);
        }

        if (b.doSide)
        {
            b.side[i] = b.side[i] * b.gain[1][i] * makeupGain;
            result = std::min (result, b.reported[1][i]);
        }

        gr[i] = result;
        pairs[2 * i] = b.mid[i] + b.side[i];
        pairs[2 * i + 1] = b.mid[i] - b.side[i];
    }

    return foldReductions (gr, n, minGrDb);
}

template <typename Math>
void processBandsWith (BandCompressor* const* compressors, float* const* pairs, const int* focus,
                       const float* makeupGain, int numBands, bool midSide, int numSamples, float* minGrDb,
                       float* lowest) noexcept
{
    constexpr int piece = BandCompressor::piece;

    // Every band folds its reductions into minGrDb with std::min from 0:
    // the result is the most negative of them, or 0, in any order.
    for (int b = 0; b < numBands; ++b)
        lowest[b] = 0.0f;

    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = std::min (piece, numSamples - start);
        BandPiece band[3];
        Channel channels[6];
        int numChannels = 0;

        SidechainBank bank;

        for (int b = 0; b < numBands; ++b)
            detectInputs (*compressors[b], pairs[b] + 2 * start, n, focus[b], midSide, band[b], bank);

        bank.run (n);

        for (int b = 0; b < numBands; ++b)
            detectTargets<Math> (*compressors[b], n, band[b], channels, numChannels);

        smoothChannels<Math> (channels, numChannels, n);

        for (int c = 0; c < numChannels; ++c)
            if (channels[c].mode != BandCompressor::opto)
                gainsOf<Math> (channels[c].reported, channels[c].gain, n);

        for (int b = 0; b < numBands; ++b)
            lowest[b] = std::min (lowest[b], apply (band[b], pairs[b] + 2 * start, n, makeupGain[b], minGrDb + start));
    }
}

#if QUELARA_EXACT_MATH
QUELARA_FUSED_CALLER void processBandsFused (BandCompressor* const* compressors, float* const* pairs, const int* focus,
                                             const float* makeupGain, int numBands, bool midSide, int numSamples,
                                             float* minGrDb, float* lowest) noexcept
{
    processBandsWith<exactmath::Fused> (compressors, pairs, focus, makeupGain, numBands, midSide, numSamples, minGrDb, lowest);
}
#endif
} // namespace

void BandCompressor::processBands (BandCompressor* const* compressors, float* const* pairs, const int* focus,
                                   const float* makeupGain, int numBands, bool midSide, int numSamples, float* minGrDb,
                                   float* lowest) noexcept
{
    if (numBands > 3)
        numBands = 3;

#if QUELARA_EXACT_MATH
    switch (exactmath::variant())
    {
        case exactmath::Variant::fused:
            processBandsFused (compressors, pairs, focus, makeupGain, numBands, midSide, numSamples, minGrDb, lowest);
            return;
        case exactmath::Variant::plain:
            processBandsWith<exactmath::Plain> (compressors, pairs, focus, makeupGain, numBands, midSide, numSamples, minGrDb, lowest);
            return;
        case exactmath::Variant::library:
            break;
    }
#endif
    processBandsWith<exactmath::Library> (compressors, pairs, focus, makeupGain, numBands, midSide, numSamples, minGrDb, lowest);
}

float BandCompressor::process (float* pairs, int numSamples, int focus, bool midSide, float makeupGain,
                               float* minGrDb) noexcept
{
    BandCompressor* self = this;
    float lowest = 0.0f;
    processBands (&self, &pairs, &focus, &makeupGain, 1, midSide, numSamples, minGrDb, &lowest);
    return lowest;
}

float BandCompressor::process (float& left, float& right, int focus, bool midSide, float makeupGain) noexcept
{
    float pair[2] = { left, right };
    // Has to start at 0, because process folds its result into this value with min.
    float reduction = 0.0f;
    process (pair, 1, focus, midSide, makeupGain, &reduction);
    left = pair[0];
    right = pair[1];
    return reduction;
}
