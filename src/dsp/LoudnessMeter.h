#pragma once

/** Short-term loudness (BS.1770 K-weighting, 3 s window, no gating) of a
    stereo signal, updated every 100 ms. The filters run in double precision. */
struct LoudnessMeter
{
    struct Biquad
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double s1[2] = { 0.0, 0.0 };
        double s2[2] = { 0.0, 0.0 };

        double process (int channel, double x) noexcept
        {
            const double y = b0 * x + s1[channel];
            s1[channel] = b1 * x - a1 * y + s2[channel];
            s2[channel] = b2 * x - a2 * y;

            if (s1[channel] < 1.0e-20 && s1[channel] > -1.0e-20)
                s1[channel] = 0.0;

            if (s2[channel] < 1.0e-20 && s2[channel] > -1.0e-20)
                s2[channel] = 0.0;

            return y;
        }

        void clear() noexcept
        {
            s1[0] = s1[1] = s2[0] = s2[1] = 0.0;
        }
    };

    static constexpr int maxBlocks = 30;

    /** Sets the coefficients for a sample rate and clears the measurement. */
    void prepare (double newSampleRate) noexcept;

    /** Clears the filter states and the block history; loudness reads -100. */
    void reset() noexcept;

    /** Feeds one stereo sample. */
    void process (float left, float right) noexcept
    {
        const double yL = (double) (float) highPass.process (0, (double) (float) shelf.process (0, (double) left));
        const double yR = (double) (float) highPass.process (1, (double) (float) shelf.process (1, (double) right));

        blockSum += yL * yL + yR * yR;

        if (++blockCount >= blockLength)
            completeBlock();
    }

    /** Feeds numSamples stereo samples; the same arithmetic as process, with
        the two channels side by side. */
    void processBlock (const float* left, const float* right, int numSamples) noexcept;

    /** Feeds two meters at once (their filter chains interleave); each sees
        exactly what its own processBlock would. */
    static void processBlocks (LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                               const float* bLeft, const float* bRight, int numSamples) noexcept;

    void completeBlock() noexcept;

    Biquad shelf, highPass;
    double sampleRate = 48000.0;
    int blockLength = 4800;
    int blockCount = 0;
    double blockSum = 0.0;
    double blocks[maxBlocks] = {};
    int blockIndex = 0;
    int blocksFilled = 0;
    float loudness = -100.0f;
};
