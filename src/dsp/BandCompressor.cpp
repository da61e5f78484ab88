/*
 * Turns the level of a stereo signal into a smoothed gain reduction and applies it in place. After
 * prepare, refresh converts the settings into coefficients and quiet levels, and process then cuts
 * the block into pieces and picks the character for processPiece. CLEAN, PUNCH and GLUE run
 * detectorInput, targets and smooth over a whole piece, while OPTO steps sample by sample because
 * each level comes from the output before it. The detector and filter states carry over from piece
 * to piece and from call to call until reset.
 */
#include "dsp/BandCompressor.h"

#include <algorithm>

namespace
{
/** 10^(dB/20) as e^(dB ln10/20): within a few units in the last place of
    std::pow (10, dB/20) and about twice as fast. */
inline float detectorGain (float db) noexcept
{
    return std::exp (db * 0.11512925464970229f);
}

/** The linear gain of a reported reduction (exactly 1 without reduction). */
inline float gainOf (float reductionDb) noexcept
{
    return reductionDb == 0.0f ? 1.0f : detectorGain (reductionDb);
}

// Keeps decaying states out of the denormal range, where arithmetic can be very slow. It also lets
// a release end at exactly 0, so that gainOf returns exactly 1 and smooth can skip its release
// step.
inline float flushTiny (float x) noexcept
{
    return std::abs (x) < 1.0e-15f ? 0.0f : x;
}
} // namespace

// The coefficients and filter cutoffs still belong to the old rate after this, so refresh has to
// follow before audio is processed.
void BandCompressor::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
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
template <int character>
void BandCompressor::targets (const float* x, float* target, int n, DetectorState& D) const noexcept
{
    // x holds rectified detector samples. Results are reductions in dB, 0 or negative for ratios
    // of 1 and above.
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
        // PUNCH acts with 1.25 times the set ratio: 4 becomes 5, so the slope is -0.8 and 10 dB
        // over the threshold asks for -8 dB.
        slope = 1.0f / (ratio * 1.25f) - 1.0f;
    }
    else
    {
        W = kneeDb;
        slope = 1.0f / ratio - 1.0f;
    }

    const bool softKnee = W > 0.01f;
    // Worked on as a local copy and stored back after the loop, so the average continues into the
    // next piece.
    float meanSquare = D.meanSquare;

    for (int i = 0; i < n; ++i)
    {
        float level;
        bool quiet;

        if constexpr (character == glue)
        {
            meanSquare = flushTiny (rmsCoef * meanSquare + (1.0f - rmsCoef) * x[i] * x[i]);
            const float power = meanSquare + 1.0e-12f;
            quiet = power < quietMeanSquare;
            // A full-scale sine has a mean square of 0.5, about -3 dB; the added 3 dB makes it
            // read about 0 dB, like its peak.
            level = quiet ? 0.0f : 10.0f * std::log10 (power) + 3.0f;
        }
        else
        {
            quiet = x[i] < quietPeak;
            level = quiet ? 0.0f : 20.0f * std::log10 (std::max (x[i], 1.0e-9f));
        }

        float t = 0.0f;

        if (!quiet)
        {
            const float over = level - T;

            // The parabola meets both straight parts at the knee's edges. With W = 6 and slope
            // -0.75 it gives 0 at 3 dB below the threshold, -0.5625 at the threshold and -2.25 at
            // 3 dB above, which equals slope * over.
            if (softKnee && 2.0f * std::abs (over) <= W)
                t = slope * (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
            else
                t = over > 0.0f ? slope * over : 0.0f;
        }

        target[i] = t;
    }

    D.meanSquare = meanSquare;
}

// Follows the targets with separate attack and release speeds, starting from the reduction the
// last piece ended on.
template <int character>
void BandCompressor::smooth (const float* target, float* reported, int n, DetectorState& D) const noexcept
{
    float reduction = D.reductionDb;
    float depth = D.programDepth;
    const float release = releaseCoef;
    const float sr = (float) sampleRate;

    for (int i = 0; i < n; ++i)
    {
        const float t = target[i];

        // A slow average, over 1.5 s, of how hard the band has been working; 8 dB of reduction or
        // more counts as full depth 1.
        if constexpr (character == glue)
            depth = programCoef * depth + (1.0f - programCoef) * std::min (-reduction / 8.0f, 1.0f);

        // Reductions are negative, so a smaller target means more reduction is wanted: this is the
        // attack.
        if (t < reduction)
        {
            reduction = flushTiny (attackCoef * reduction + (1.0f - attackCoef) * t);
        }
        else if (reduction != 0.0f || t != 0.0f)
        {
            // With both at 0 the result is 0 whatever the coefficient.
            float rc = release;

            // Sustained reduction slows the release, up to three times at depth 1: 100 ms becomes
            // 300 ms.
            if constexpr (character == glue)
                rc = std::exp (-1.0f / (sr * std::max (0.01f, releaseMs * (1.0f + depth * 2.0f)) * 0.001f));

            reduction = flushTiny (rc * reduction + (1.0f - rc) * t);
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
struct OptoChannel
{
    DetectorState& D;
    const BandCompressor& c;

    // Reads the feedbackLevel left by the previous sample, so the caller must store the new output
    // level after each step.
    float step() noexcept
    {
        float y = 0.0f;

        if (!(D.feedbackLevel < c.quietFeedback))
        {
            const float level = 20.0f * std::log10 (std::max (D.feedbackLevel, 1.0e-9f));
            const float over = level - c.thresholdDb;
            const float W = std::max (c.kneeDb, 3.0f);

            if (over <= -W * 0.5f)
                y = 0.0f;
            else if (over >= W * 0.5f)
                y = over;
            else
                y = (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
        }

        // The level is measured after the gain, hence ratio - 1 rather than 1 - 1/ratio. At ratio
        // 4, an output 2 dB over asks for -6 dB, which matches an input 8 dB over: 4 to 1. The
        // ratio is capped at 10 and the reduction at 40 dB.
        const float t = std::max (-40.0f, -(std::min (c.ratio, 10.0f) - 1.0f) * y);

        D.programDepth = c.programCoef * D.programDepth + (1.0f - c.programCoef) * std::min (-D.reductionDb / 8.0f, 1.0f);

        if (t < D.reductionDb)
        {
            D.reductionDb = flushTiny (c.attackCoef * D.reductionDb + (1.0f - c.attackCoef) * t);
        }
        else if (D.reductionDb != 0.0f || t != 0.0f)
        {
            // The release stretches up to five times at full depth: 100 ms becomes 500 ms.
            const float rc = std::exp (-1.0f / ((float) c.sampleRate * std::max (0.01f, c.releaseMs * (1.0f + D.programDepth * 4.0f)) * 0.001f));
            D.reductionDb = flushTiny (rc * D.reductionDb + (1.0f - rc) * t);
        }

        // A second smoother, with half the attack time, rounds off the first; its output is what
        // sets the gain and is reported.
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

// n must not exceed piece, the size of the stack arrays. Linked detection needs both focusAll and
// midSide off; any other combination goes through mid and side, even when only one of them is
// compressed.
template <int character>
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
            OptoChannel channel{ detector[0], *this };

            for (int i = 0; i < n; ++i)
            {
                const float G = gainOf (channel.step());
                float L = pairs[2 * i] * G;
                float R = pairs[2 * i + 1] * G;
                // Taken before the makeup gain, so raising the makeup does not drive the detector
                // into more reduction.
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

            targets<character> (x, t, n, detector[0]);
            smooth<character> (t, gr, n, detector[0]);

            for (int i = 0; i < n; ++i)
            {
                const float G = gainOf (gr[i]);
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

        // The halving here lets the decode be a plain sum and difference: L 0.8 and R 0.2 give M
        // 0.5 and S 0.3, which add back to 0.8 and subtract to 0.2.
        for (int i = 0; i < n; ++i)
        {
            const float L = pairs[2 * i], R = pairs[2 * i + 1];
            S[i] = (L - R) * 0.5f;
            M[i] = (L + R) * 0.5f;
        }

        // focusAll leaves both true, so each component is compressed by its own detector.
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

            OptoChannel mid{ detector[0], *this }, side{ detector[1], *this };

            for (int i = 0; i < n; ++i)
            {
                if (doMid)
                {
                    const float G = gainOf (mid.step());
                    detector[0].feedbackLevel = std::abs (M[i] * G);
                    reportedMid[i] = detector[0].reductionDbSecond;
                    M[i] = M[i] * G * makeupGain;
                }

                if (doSide)
                {
                    const float G = gainOf (side.step());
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
                targets<character> (x, t, n, detector[0]);
                smooth<character> (t, reportedMid, n, detector[0]);

                for (int i = 0; i < n; ++i)
                    M[i] = M[i] * gainOf (reportedMid[i]) * makeupGain;
            }

            if (doSide)
            {
                detectorInput (sidechain[1], S, 1, n, x);
                targets<character> (x, t, n, detector[1]);
                smooth<character> (t, reportedSide, n, detector[1]);

                for (int i = 0; i < n; ++i)
                    S[i] = S[i] * gainOf (reportedSide[i]) * makeupGain;
            }
        }

        for (int i = 0; i < n; ++i)
        {
            // Only the arrays of processed components were filled, so only those are read; the
            // deeper reduction of the two is reported.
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
        // The caller must set the array beforehand, as old entries take part: -2 stays -2 against
        // a reduction of -1 but becomes -5 against -5.
        minGrDb[i] = std::min (minGrDb[i], gr[i]);
        lowest = std::min (lowest, gr[i]);
    }

    return lowest;
}

float BandCompressor::process (float* pairs, int numSamples, int focus, bool midSide, float makeupGain,
                               float* minGrDb) noexcept
{
    float lowest = 0.0f;

    for (int start = 0; start < numSamples; start += piece)
    {
        // 150 samples run as 64, 64 and 22. pairs advances by two floats per sample and minGrDb by
        // one.
        const int n = std::min (piece, numSamples - start);
        float* p = pairs + 2 * start;
        float* m = minGrDb + start;
        float pieceLowest;

        switch (mode)
        {
            case opto:
                pieceLowest = processPiece<opto> (p, n, focus, midSide, makeupGain, m);
                break;
            case punch:
                pieceLowest = processPiece<punch> (p, n, focus, midSide, makeupGain, m);
                break;
            case glue:
                pieceLowest = processPiece<glue> (p, n, focus, midSide, makeupGain, m);
                break;
            default:
                pieceLowest = processPiece<clean> (p, n, focus, midSide, makeupGain, m);
                break;
        }

        lowest = std::min (lowest, pieceLowest);
    }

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
