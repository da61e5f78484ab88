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

inline float flushTiny (float x) noexcept
{
    return std::abs (x) < 1.0e-15f ? 0.0f : x;
}
} // namespace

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

    // Knee widths as computeGain uses them; a level this far (0.999, about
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
        f.clear();
}

float BandCompressor::computeGain (int channel, float x) noexcept
{
    auto& D = detector[channel];
    const float T = thresholdDb;
    float t = 0.0f;

    if (mode == opto)
    {
        float y = 0.0f;

        if (!(D.feedbackLevel < quietFeedback))
        {
            const float level = 20.0f * std::log10 (std::max (D.feedbackLevel, 1.0e-9f));
            const float over = level - T;
            const float W = std::max (kneeDb, 3.0f);

            if (over <= -W * 0.5f)
                y = 0.0f;
            else if (over >= W * 0.5f)
                y = over;
            else
                y = (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
        }

        t = std::max (-40.0f, -(std::min (ratio, 10.0f) - 1.0f) * y);
    }
    else
    {
        float level = 0.0f, W = 0.0f, slope = 0.0f;
        bool quiet;

        if (mode == glue)
        {
            D.meanSquare = flushTiny (rmsCoef * D.meanSquare + (1.0f - rmsCoef) * x * x);
            const float power = D.meanSquare + 1.0e-12f;
            quiet = power < quietMeanSquare;

            if (!quiet)
            {
                level = 10.0f * std::log10 (power) + 3.0f;
                W = std::max (kneeDb, 4.0f);
                slope = 1.0f / ratio - 1.0f;
            }
        }
        else
        {
            quiet = x < quietPeak;

            if (!quiet)
            {
                level = 20.0f * std::log10 (std::max (x, 1.0e-9f));

                if (mode == punch)
                {
                    W = std::min (kneeDb, 4.0f);
                    slope = 1.0f / (ratio * 1.25f) - 1.0f;
                }
                else
                {
                    W = kneeDb;
                    slope = 1.0f / ratio - 1.0f;
                }
            }
        }

        if (!quiet)
        {
            const float over = level - T;

            if (W > 0.01f && 2.0f * std::abs (over) <= W)
                t = slope * (over + W * 0.5f) * (over + W * 0.5f) / (2.0f * W);
            else
                t = over > 0.0f ? slope * over : 0.0f;
        }
    }

    const bool programDependent = mode == opto || mode == glue;

    if (programDependent)
        D.programDepth = programCoef * D.programDepth + (1.0f - programCoef) * std::min (-D.reductionDb / 8.0f, 1.0f);

    if (t < D.reductionDb)
    {
        D.reductionDb = flushTiny (attackCoef * D.reductionDb + (1.0f - attackCoef) * t);
    }
    else if (D.reductionDb != 0.0f || t != 0.0f)
    {
        // With both at 0 the result is 0 whatever the coefficient.
        float rc = releaseCoef;

        if (programDependent)
        {
            const float m = mode == opto ? 4.0f : 2.0f;
            rc = std::exp (-1.0f / ((float) sampleRate * std::max (0.01f, releaseMs * (1.0f + D.programDepth * m)) * 0.001f));
        }

        D.reductionDb = flushTiny (rc * D.reductionDb + (1.0f - rc) * t);
    }

    if (mode == opto)
    {
        D.reductionDbSecond = flushTiny (secondStageCoef * D.reductionDbSecond + (1.0f - secondStageCoef) * D.reductionDb);
        return D.reductionDbSecond == 0.0f ? 1.0f : detectorGain (D.reductionDbSecond);
    }

    return D.reductionDb == 0.0f ? 1.0f : detectorGain (D.reductionDb);
}

float BandCompressor::process (float& L, float& R, int focus, bool midSide, float makeupGain) noexcept
{
    if (focus == focusAll && !midSide)
    {
        const float hL = sidechain[0].process (L);
        const float hR = sidechain[1].process (R);
        const float G = computeGain (0, std::max (std::abs (hR), std::abs (hL)));
        L *= G;
        R *= G;

        if (mode == opto)
            detector[0].feedbackLevel = std::max (std::abs (R), std::abs (L));

        L *= makeupGain;
        R *= makeupGain;
        return reportedReduction (0);
    }

    float S = (L - R) * 0.5f;
    float M = (L + R) * 0.5f;
    float result = 0.0f;

    if (focus != focusSide)
    {
        const float G = computeGain (0, std::abs (sidechain[0].process (M)));

        if (mode == opto)
            detector[0].feedbackLevel = std::abs (M * G);

        result = std::min (result, reportedReduction (0));
        M = M * G * makeupGain;

        if (focus == focusMid)
        {
            L = M + S;
            R = M - S;
            return result;
        }
    }

    const float G = computeGain (1, std::abs (sidechain[1].process (S)));

    if (mode == opto)
        detector[1].feedbackLevel = std::abs (S * G);

    result = std::min (result, reportedReduction (1));
    S = S * G * makeupGain;

    L = M + S;
    R = M - S;
    return result;
}

float BandCompressor::processBlock (float* left, float* right, int numSamples, int focus, bool midSide,
                                    float makeupGain, float* minGrDb) noexcept
{
    float lowest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float gr = process (left[i], right[i], focus, midSide, makeupGain);
        minGrDb[i] = std::min (minGrDb[i], gr);
        lowest = std::min (lowest, gr);
    }

    return lowest;
}
