#pragma once

#include <cmath>

/** Per-sample settings of the colour stage, fixed for one chunk. */
struct ColourSettings
{
    bool colourActive = false;
    int character = 0; // 0 WARM, 1 TAPE
    bool softClipOn = false;
    float ceilingGain = 1.0f;
};

/** Hyperbolic tangent within two units in the last place of std::tanh, about
    twice as fast: an odd polynomial below 0.625 and 1 - 2 / (e^2|x| + 1) above. */
inline float colourTanh (float x) noexcept
{
    const float z = std::abs (x);

    if (z >= 0.625f)
    {
        if (z > 9.1f)
            return std::copysign (1.0f, x);

        const float e = std::exp (z + z);
        return std::copysign (1.0f - 2.0f / (e + 1.0f), x);
    }

    const float s = x * x;
    return ((((-5.70498872745e-3f * s + 2.06390887954e-2f) * s - 5.37397155531e-2f) * s + 1.33314422036e-1f) * s - 3.33332819422e-1f) * s * x + x;
}

/** States and coefficients of the oversampled colour stage: saturation,
    tape softening, DC blocker, push and soft clip. */
struct ColourState
{
    float dcIn[2] = { 0.0f, 0.0f };
    float dcOut[2] = { 0.0f, 0.0f };
    float tapeLp[2] = { 0.0f, 0.0f };
    float dcCoef = 0.9995f;
    float tapeLpCoef = 0.0f;

    /** Sets the coefficients for the oversampled rate and clears the states. */
    void setRate (double oversampledRate) noexcept
    {
        dcCoef = (float) std::exp (-50.26548245743669 / oversampledRate);
        tapeLpCoef = (float) std::exp (-94247.7796076938 / oversampledRate);
        clear();
    }

    void clear() noexcept
    {
        for (int c = 0; c < 2; ++c)
            dcIn[c] = dcOut[c] = tapeLp[c] = 0.0f;
    }

    /** One sample of the TAPE curve's 15 kHz low-pass (state lp), blended
        into y by amount. */
    static float tapeStep (float& lp, float coef, float y, float amount) noexcept
    {
        float w = coef * lp + (1.0f - coef) * y;

        if (std::abs (w) < 1.0e-15f)
            w = 0.0f;

        lp = w;
        return y + amount * (w - y);
    }

    /** One sample of the DC blocker (states in and out). */
    static float dcStep (float& in, float& out, float coef, float y) noexcept
    {
        float o = coef * out + (y - in);
        in = y;

        if (std::abs (o) < 1.0e-15f)
            o = 0.0f;

        out = o;
        return o;
    }

    /** Share of the 15 kHz low-pass blended into the TAPE curve for a drive gain. */
    static float tapeAmountFor (float driveGain) noexcept
    {
        const float driveDb = 20.0f * std::log10 (driveGain > 1.0e-9f ? driveGain : 1.0e-9f);
        return 0.1f + 0.5f * (driveDb < 24.0f ? driveDb : 24.0f) / 24.0f;
    }

    /** Saturation, DC blocking, push and soft clip of one oversampled sample. */
    float process (int c, float s, float driveGain, float pushGain, const ColourSettings& settings) noexcept
    {
        return process (c, s, driveGain, std::sqrt (driveGain), settings.character == 0 ? 0.0f : tapeAmountFor (driveGain),
                        pushGain, settings);
    }

    /** The same with the square root of the drive gain and the TAPE share
        already worked out (they only change with the drive gain). */
    float process (int c, float s, float driveGain, float root, float tapeAmount, float pushGain,
                   const ColourSettings& settings) noexcept
    {
        if (settings.colourActive)
        {
            s = s * driveGain;
            float y;

            if (settings.character == 0)
            {
                y = (colourTanh (s + 0.18f) - 0.17808087f) / 0.9682872f / root;
            }
            else
            {
                y = (0.85f * s / std::sqrt (0.6f * s * s + 1.0f) + 0.15f * colourTanh (s)) / root;

                y = tapeStep (tapeLp[c], tapeLpCoef, y, tapeAmount);
            }

            s = dcStep (dcIn[c], dcOut[c], dcCoef, y);
        }

        s = s * pushGain;

        if (settings.softClipOn)
        {
            const float T = 0.5f * settings.ceilingGain;
            const float a = std::abs (s);

            if (a > T)
                s = std::copysign (T + T * colourTanh ((a - T) / T), s);
        }

        return s;
    }
};
