#include "dsp/TruePeakLimiter.h"

#include <algorithm>
#include <cmath>

void TruePeakLimiter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    lookahead = (int) std::lround (newSampleRate * 0.0015);

    if (lookahead <= 16)
        lookahead = 16;

    const double pi = 3.14159265358979323846;

    for (int p = 0; p < phases; ++p)
    {
        const double f = 0.25 * (p + 1);
        double coefficients[taps];

        for (int j = 0; j < taps; ++j)
        {
            const double t = (double) (j - 15) - f;
            const double sinc = std::abs (t) < 1.0e-9 ? 1.0 : std::sin (pi * t) / (pi * t);
            coefficients[j] = sinc * (0.5 + 0.5 * std::cos (pi * t / 16.5));
        }

        // The taps are stored as floats, then normalised to unity gain at DC.
        float stored[taps];
        float storedSum = 0.0f;

        for (int j = 0; j < taps; ++j)
        {
            stored[j] = (float) coefficients[j];
            storedSum += stored[j];
        }

        for (int j = 0; j < taps; ++j)
            fir[j][p] = stored[j] / storedSum;
    }

    for (int j = 0; j < taps; ++j)
        fir[j][3] = 0.0f;

    delayL.assign ((size_t) (lookahead + 16), 0.0f);
    delayR.assign ((size_t) (lookahead + 16), 0.0f);
    gainWindow.assign ((size_t) lookahead, 1.0f);
    averageWindow.assign ((size_t) lookahead, 1.0f);

    clear();
}

void TruePeakLimiter::clear() noexcept
{
    std::fill (std::begin (historyL), std::end (historyL), 0.0f);
    std::fill (std::begin (historyR), std::end (historyR), 0.0f);
    std::fill (delayL.begin(), delayL.end(), 0.0f);
    std::fill (delayR.begin(), delayR.end(), 0.0f);
    std::fill (gainWindow.begin(), gainWindow.end(), 1.0f);
    std::fill (averageWindow.begin(), averageWindow.end(), 1.0f);
    averageSum = (float) lookahead;
    heldGain = 1.0f;
    historyIndex = 0;
    delayIndex = 0;
    gainWindowIndex = 0;
    belowUnityCount = 0;
    averageIndex = 0;
    reductionDb = 0.0f;
}

void TruePeakLimiter::process (float& left, float& right, float ceiling, bool on) noexcept
{
    const int H = historyIndex;
    const int N = lookahead;

    historyL[H] = left;
    historyL[H + taps] = left;
    historyR[H] = right;
    historyR[H + taps] = right;

    float peak = std::max (std::abs (historyL[H + 16]), std::abs (historyR[H + 16]));

    if (on)
    {
        // The window of the 32 newest samples, oldest first, starts right after H.
        const float* hl = historyL + H + 1;
        const float* hr = historyR + H + 1;
        alignas (16) float accL[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        alignas (16) float accR[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

        for (int t = 0; t < taps; ++t)
        {
            const float xl = hl[t];
            const float xr = hr[t];

            for (int p = 0; p < 4; ++p)
            {
                accL[p] += fir[t][p] * xl;
                accR[p] += fir[t][p] * xr;
            }
        }

        for (int p = 0; p < phases; ++p)
            peak = std::max (peak, std::max (std::abs (accL[p]), std::abs (accR[p])));
    }

    historyIndex = H + 1 < taps ? H + 1 : 0;

    const float r = (on && ceiling < peak) ? ceiling / peak : 1.0f;

    belowUnityCount += (r < 1.0f ? 1 : 0) - (gainWindow[(size_t) gainWindowIndex] < 1.0f ? 1 : 0);
    gainWindow[(size_t) gainWindowIndex] = r;

    if (++gainWindowIndex >= N)
        gainWindowIndex = 0;

    float m = 1.0f;

    if (belowUnityCount > 0)
        for (int i = 0; i < N; ++i)
            m = std::min (m, gainWindow[(size_t) i]);

    if (m < heldGain)
        heldGain = m;
    else
        heldGain = m * (1.0f - releaseCoef) + heldGain * releaseCoef;

    averageSum += heldGain - averageWindow[(size_t) averageIndex];
    averageWindow[(size_t) averageIndex] = heldGain;

    if (++averageIndex >= N)
        averageIndex = 0;

    const float a = averageSum / (float) N;
    const float o = on ? std::min (a, 1.0f) : 1.0f;

    const int size = N + 16;
    int readIndex = delayIndex - N - 15;

    if (readIndex < 0)
        readIndex += size;

    delayL[(size_t) delayIndex] = left;
    delayR[(size_t) delayIndex] = right;
    left = delayL[(size_t) readIndex] * o;
    right = delayR[(size_t) readIndex] * o;

    if (on)
    {
        left = std::clamp (left, -ceiling, ceiling);
        right = std::clamp (right, -ceiling, ceiling);
    }

    if (++delayIndex >= size)
        delayIndex = 0;

    reductionDb = a < 1.0f ? 20.0f * std::log10 (std::max (a, 1.0e-9f)) : 0.0f;
}
