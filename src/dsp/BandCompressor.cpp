#include "dsp/BandCompressor.h"

#include "dsp/ExactMath.h"

#include <algorithm>

namespace
{
/** The linear gain of a reduction in dB: 10^(dB/20) as e^(dB ln10/20), within
    a few units in the last place of std::pow (10, dB/20) and faster
    (exactly 1 without reduction). */
template <typename Math>
inline float gainOf (float reductionDb) noexcept
{
    return reductionDb == 0.0f ? 1.0f : Math::exp (reductionDb * 0.11512925464970229f);
}

inline float flushTiny (float x) noexcept
{
    return std::abs (x) < 1.0e-15f ? 0.0f : x;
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

    attackCoef = std::exp (-1.0f / (std::max (0.01f, a) * 0.001f * sr));
    releaseCoef = std::exp (-1.0f / (std::max (0.01f, r) * 0.001f * sr));
    rmsCoef = std::exp (-1.0f / (sr * 0.008f));
    programCoef = std::exp (-1.0f / (sr * 1.5f));
    secondStageCoef = std::exp (-1.0f / (std::max (0.01f, a * 0.5f) * 0.001f * sr));

    // Knee widths as the targets use them; a level this far (0.999, about
    // 0.009 dB) below the lower knee edge gives a target of exactly 0.
    const float peakKnee = mode == punch ? std::min (kneeDb, 4.0f) : kneeDb;
    const double peakHalfKnee = peakKnee > 0.01f ? 0.5 * (double) peakKnee : 0.0;
    quietPeak = (float) (0.999 * std::pow (10.0, ((double) thresholdDb - peakHalfKnee) / 20.0));
    const double glueHalfKnee = 0.5 * (double) std::max (kneeDb, 4.0f);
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
void BandCompressor::targets (const float* x, float* target, int n, DetectorState& D) const noexcept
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

    const bool softKnee = W > 0.01f;
    float meanSquare = D.meanSquare;

    for (int i = 0; i < n; ++i)
    {
        float level;

        if constexpr (character == glue)
        {
            meanSquare = flushTiny (rmsCoef * meanSquare + (1.0f - rmsCoef) * x[i] * x[i]);
            const float power = meanSquare + 1.0e-12f;

            if (power < quietMeanSquare)
            {
                target[i] = 0.0f;
                continue;
            }

            level = 10.0f * Math::log10 (power) + 3.0f;
        }
        else
        {
            if (x[i] < quietPeak)
            {
                target[i] = 0.0f;
                continue;
            }

            level = 20.0f * Math::log10 (std::max (x[i], 1.0e-9f));
        }

        const float over = level - T;

        if (softKnee && 2.0f * std::abs (over) <= W)
            target[i] = slope * (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
        else
            target[i] = over > 0.0f ? slope * over : 0.0f;
    }

    D.meanSquare = meanSquare;
}

template <int character, typename Math>
void BandCompressor::smooth (const float* target, float* reported, int n, DetectorState& D) const noexcept
{
    float reduction = D.reductionDb;
    float depth = D.programDepth;
    const float attack = attackCoef, attackShare = 1.0f - attackCoef;
    const float sr = (float) sampleRate;

    // Either coefficient gives 0 when both the reduction and its target are
    // 0, so with a fixed release the smoothing needs no test for that; the
    // program-dependent release is only worked out when it is used.
    for (int i = 0; i < n; ++i)
    {
        const float t = target[i];

        if constexpr (character == glue)
        {
            depth = programCoef * depth + (1.0f - programCoef) * std::min (-reduction / 8.0f, 1.0f);

            if (t < reduction)
            {
                reduction = flushTiny (attack * reduction + attackShare * t);
            }
            else if (reduction != 0.0f || t != 0.0f)
            {
                const float rc = Math::exp (-1.0f / (sr * std::max (0.01f, releaseMs * (1.0f + depth * 2.0f)) * 0.001f));
                reduction = flushTiny (rc * reduction + (1.0f - rc) * t);
            }
        }
        else
        {
            const bool attacking = t < reduction;
            const float c = attacking ? attack : releaseCoef;
            const float share = attacking ? attackShare : 1.0f - releaseCoef;
            reduction = flushTiny (c * reduction + share * t);
        }

        reported[i] = reduction;
    }

    D.reductionDb = reduction;
    D.programDepth = depth;
}

namespace
{
/** The OPTO detector of one channel: its target from the level of its own
    previous output, the program-dependent release and the second stage. */
template <typename Math>
struct OptoChannel
{
    DetectorState& D;
    const BandCompressor& c;

    float step() noexcept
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

        const float t = std::max (-40.0f, -(std::min (c.ratio, 10.0f) - 1.0f) * y);

        D.programDepth = c.programCoef * D.programDepth + (1.0f - c.programCoef) * std::min (-D.reductionDb / 8.0f, 1.0f);

        if (t < D.reductionDb)
        {
            D.reductionDb = flushTiny (c.attackCoef * D.reductionDb + (1.0f - c.attackCoef) * t);
        }
        else if (D.reductionDb != 0.0f || t != 0.0f)
        {
            const float rc = Math::exp (-1.0f / ((float) c.sampleRate * std::max (0.01f, c.releaseMs * (1.0f + D.programDepth * 4.0f)) * 0.001f));
            D.reductionDb = flushTiny (rc * D.reductionDb + (1.0f - rc) * t);
        }

        D.reductionDbSecond = flushTiny (c.secondStageCoef * D.reductionDbSecond + (1.0f - c.secondStageCoef) * D.reductionDb);
        return D.reductionDbSecond;
    }
};

/** Runs a side-chain filter over n samples of a strided signal; writes |output|. */
void detectorInput (SidechainFilter& filter, const float* s, int stride, int n, float* magnitude) noexcept
{
    if (!filter.enabled)
    {
        for (int i = 0; i < n; ++i)
            magnitude[i] = std::abs (s[i * stride]);

        return;
    }

    for (int i = 0; i < n; ++i)
        magnitude[i] = std::abs (filter.process (s[i * stride]));
}
} // namespace

namespace
{
/** K linked OPTO bands, sample by sample in lock step: each band's arithmetic
    is the one of processPiece, only the bands' independent chains overlap. */
template <typename Math, int K>
void optoLinkedTogether (BandCompressor* const* c, float* const* pairs, const float* makeupGain, int numSamples,
                         float* minGrDb, float* lowest) noexcept
{
    constexpr int piece = BandCompressor::piece;
    DetectorState state[(std::size_t) K];

    for (int b = 0; b < K; ++b)
    {
        state[b] = c[b]->detector[0];
        lowest[b] = 0.0f;
    }

    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = std::min (piece, numSamples - start);
        float gr[(std::size_t) K][piece];

        // The side-chain filters run for their state; OPTO detects its output.
        for (int b = 0; b < K; ++b)
        {
            float unused[piece];
            const float* p = pairs[b] + 2 * start;

            if (c[b]->sidechain[0].enabled)
                detectorInput (c[b]->sidechain[0], p, 2, n, unused);

            if (c[b]->sidechain[1].enabled)
                detectorInput (c[b]->sidechain[1], p + 1, 2, n, unused);
        }

        for (int i = 0; i < n; ++i)
        {
            for (int b = 0; b < K; ++b)
            {
                OptoChannel<Math> channel{ state[b], *c[b] };
                float* p = pairs[b] + 2 * (start + i);
                const float G = gainOf<Math> (channel.step());
                const float L = p[0] * G;
                const float R = p[1] * G;
                state[b].feedbackLevel = std::max (std::abs (R), std::abs (L));
                p[0] = L * makeupGain[b];
                p[1] = R * makeupGain[b];
                gr[b][i] = state[b].reductionDbSecond;
            }
        }

        for (int b = 0; b < K; ++b)
        {
            float pieceLowest = 0.0f;

            for (int i = 0; i < n; ++i)
            {
                minGrDb[start + i] = std::min (minGrDb[start + i], gr[b][i]);
                pieceLowest = std::min (pieceLowest, gr[b][i]);
            }

            lowest[b] = std::min (lowest[b], pieceLowest);
        }
    }

    for (int b = 0; b < K; ++b)
        c[b]->detector[0] = state[b];
}

template <typename Math>
void optoTogether (int count, BandCompressor* const* c, float* const* pairs, const float* makeupGain, int numSamples,
                   float* minGrDb, float* lowest) noexcept
{
    if (count == 2)
        optoLinkedTogether<Math, 2> (c, pairs, makeupGain, numSamples, minGrDb, lowest);
    else
        optoLinkedTogether<Math, 3> (c, pairs, makeupGain, numSamples, minGrDb, lowest);
}

#if QUELARA_EXACT_MATH
QUELARA_FUSED_CALLER void optoTogetherFused (int count, BandCompressor* const* c, float* const* pairs,
                                             const float* makeupGain, int numSamples, float* minGrDb,
                                             float* lowest) noexcept
{
    optoTogether<exactmath::Fused> (count, c, pairs, makeupGain, numSamples, minGrDb, lowest);
}
#endif
} // namespace

template <int character, typename Math>
float BandCompressor::processPiece (float* pairs, int n, int focus, bool midSide, float makeupGain, float* minGrDb) noexcept
{
    float gr[piece];

    if (focus == focusAll && !midSide)
    {
        // Linked stereo: the louder of the two filtered channels.
        float l[piece], r[piece];
        detectorInput (sidechain[0], pairs, 2, n, l);
        detectorInput (sidechain[1], pairs + 1, 2, n, r);

        if constexpr (character == opto)
        {
            OptoChannel<Math> channel{ detector[0], *this };

            for (int i = 0; i < n; ++i)
            {
                const float G = gainOf<Math> (channel.step());
                float L = pairs[2 * i] * G;
                float R = pairs[2 * i + 1] * G;
                detector[0].feedbackLevel = std::max (std::abs (R), std::abs (L));
                pairs[2 * i] = L * makeupGain;
                pairs[2 * i + 1] = R * makeupGain;
                gr[i] = detector[0].reductionDbSecond;
            }
        }
        else
        {
            float x[piece], t[piece];

            for (int i = 0; i < n; ++i)
                x[i] = std::max (r[i], l[i]);

            targets<character, Math> (x, t, n, detector[0]);
            smooth<character, Math> (t, gr, n, detector[0]);

            for (int i = 0; i < n; ++i)
            {
                const float G = gainOf<Math> (gr[i]);
                pairs[2 * i] = pairs[2 * i] * G * makeupGain;
                pairs[2 * i + 1] = pairs[2 * i + 1] * G * makeupGain;
            }
        }
    }
    else
    {
        // Mid and side, each with its own detector; a component outside the
        // focus passes unchanged.
        float M[piece], S[piece];

        for (int i = 0; i < n; ++i)
        {
            const float L = pairs[2 * i], R = pairs[2 * i + 1];
            S[i] = (L - R) * 0.5f;
            M[i] = (L + R) * 0.5f;
        }

        const bool doMid = focus != focusSide;
        const bool doSide = focus != focusMid;
        float reportedMid[piece], reportedSide[piece];

        if constexpr (character == opto)
        {
            float dummy[piece];

            if (doMid)
                detectorInput (sidechain[0], M, 1, n, dummy);

            if (doSide)
                detectorInput (sidechain[1], S, 1, n, dummy);

            OptoChannel<Math> mid{ detector[0], *this }, side{ detector[1], *this };

            for (int i = 0; i < n; ++i)
            {
                if (doMid)
                {
                    const float G = gainOf<Math> (mid.step());
                    detector[0].feedbackLevel = std::abs (M[i] * G);
                    reportedMid[i] = detector[0].reductionDbSecond;
                    M[i] = M[i] * G * makeupGain;
                }

                if (doSide)
                {
                    const float G = gainOf<Math> (side.step());
                    detector[1].feedbackLevel = std::abs (S[i] * G);
                    reportedSide[i] = detector[1].reductionDbSecond;
                    S[i] = S[i] * G * makeupGain;
                }
            }
        }
        else
        {
            float x[piece], t[piece];

            if (doMid)
            {
                detectorInput (sidechain[0], M, 1, n, x);
                targets<character, Math> (x, t, n, detector[0]);
                smooth<character, Math> (t, reportedMid, n, detector[0]);

                for (int i = 0; i < n; ++i)
                    M[i] = M[i] * gainOf<Math> (reportedMid[i]) * makeupGain;
            }

            if (doSide)
            {
                detectorInput (sidechain[1], S, 1, n, x);
                targets<character, Math> (x, t, n, detector[1]);
                smooth<character, Math> (t, reportedSide, n, detector[1]);

                for (int i = 0; i < n; ++i)
                    S[i] = S[i] * gainOf<Math> (reportedSide[i]) * makeupGain;
            }
        }

        for (int i = 0; i < n; ++i)
        {
            float result = 0.0f;

            if (doMid)
                result = std::min (result, reportedMid[i]);

            if (doSide)
                result = std::min (result, reportedSide[i]);

            gr[i] = result;
            pairs[2 * i] = M[i] + S[i];
            pairs[2 * i + 1] = M[i] - S[i];
        }
    }

    float lowest = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        minGrDb[i] = std::min (minGrDb[i], gr[i]);
        lowest = std::min (lowest, gr[i]);
    }

    return lowest;
}

template <typename Math>
float BandCompressor::processWith (float* pairs, int numSamples, int focus, bool midSide, float makeupGain,
                                   float* minGrDb) noexcept
{
    float lowest = 0.0f;

    for (int start = 0; start < numSamples; start += piece)
    {
        const int n = std::min (piece, numSamples - start);
        float* p = pairs + 2 * start;
        float* m = minGrDb + start;
        float pieceLowest;

        switch (mode)
        {
            case opto:
                pieceLowest = processPiece<opto, Math> (p, n, focus, midSide, makeupGain, m);
                break;
            case punch:
                pieceLowest = processPiece<punch, Math> (p, n, focus, midSide, makeupGain, m);
                break;
            case glue:
                pieceLowest = processPiece<glue, Math> (p, n, focus, midSide, makeupGain, m);
                break;
            default:
                pieceLowest = processPiece<clean, Math> (p, n, focus, midSide, makeupGain, m);
                break;
        }

        lowest = std::min (lowest, pieceLowest);
    }

    return lowest;
}

#if QUELARA_EXACT_MATH
QUELARA_FUSED_CALLER float BandCompressor::processFused (float* pairs, int numSamples, int focus, bool midSide,
                                                         float makeupGain, float* minGrDb) noexcept
{
    return processWith<exactmath::Fused> (pairs, numSamples, focus, midSide, makeupGain, minGrDb);
}
#endif

float BandCompressor::process (float* pairs, int numSamples, int focus, bool midSide, float makeupGain,
                               float* minGrDb) noexcept
{
#if QUELARA_EXACT_MATH
    switch (exactmath::variant())
    {
        case exactmath::Variant::fused:
            return processFused (pairs, numSamples, focus, midSide, makeupGain, minGrDb);
        case exactmath::Variant::plain:
            return processWith<exactmath::Plain> (pairs, numSamples, focus, midSide, makeupGain, minGrDb);
        case exactmath::Variant::library:
            break;
    }
#endif
    return processWith<exactmath::Library> (pairs, numSamples, focus, midSide, makeupGain, minGrDb);
}

void BandCompressor::processBands (BandCompressor* const* compressors, float* const* pairs, const int* focus,
                                   const float* makeupGain, int numBands, bool midSide, int numSamples, float* minGrDb,
                                   float* lowest) noexcept
{
    // Every band folds its reductions into minGrDb with std::min from 0:
    // the result is the most negative of them, or 0, in any order.
    BandCompressor* opto[3];
    float* optoPairs[3];
    float optoMakeup[3];
    int optoBand[3];
    int numOpto = 0;

    for (int b = 0; b < numBands; ++b)
    {
        if (numOpto < 3 && compressors[b]->mode == BandCompressor::opto && focus[b] == focusAll && !midSide)
        {
            opto[numOpto] = compressors[b];
            optoPairs[numOpto] = pairs[b];
            optoMakeup[numOpto] = makeupGain[b];
            optoBand[numOpto++] = b;
        }
    }

    if (numOpto < 2)
        numOpto = 0;

    for (int b = 0; b < numBands; ++b)
        if (numOpto == 0 || std::find (optoBand, optoBand + numOpto, b) == optoBand + numOpto)
            lowest[b] = compressors[b]->process (pairs[b], numSamples, focus[b], midSide, makeupGain[b], minGrDb);

    if (numOpto == 0)
        return;

    float optoLowest[3];

#if QUELARA_EXACT_MATH
    switch (exactmath::variant())
    {
        case exactmath::Variant::fused:
            optoTogetherFused (numOpto, opto, optoPairs, optoMakeup, numSamples, minGrDb, optoLowest);
            break;
        case exactmath::Variant::plain:
            optoTogether<exactmath::Plain> (numOpto, opto, optoPairs, optoMakeup, numSamples, minGrDb, optoLowest);
            break;
        case exactmath::Variant::library:
            optoTogether<exactmath::Library> (numOpto, opto, optoPairs, optoMakeup, numSamples, minGrDb, optoLowest);
            break;
    }
#else
    optoTogether<exactmath::Library> (numOpto, opto, optoPairs, optoMakeup, numSamples, minGrDb, optoLowest);
#endif

    for (int k = 0; k < numOpto; ++k)
        lowest[optoBand[k]] = optoLowest[k];
}

float BandCompressor::process (float& left, float& right, int focus, bool midSide, float makeupGain) noexcept
{
    float pair[2] = { left, right };
    float reduction = 0.0f;
    process (pair, 1, focus, midSide, makeupGain, &reduction);
    left = pair[0];
    right = pair[1];
    return reduction;
}
