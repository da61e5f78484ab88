/*
 * Rounds float samples to 16 or 24-bit codes, with optional dither and noise shaping. Each channel
 * keeps its own random stream and error history between process() calls, so a file's blocks must
 * go through one Quantiser in order. Changing the seed mixing changes the noise a given seed
 * yields.
 */
#include "Dither.h"

#include <cmath>

namespace qrender
{
juce::String ditherName (DitherMode mode)
{
    switch (mode)
    {
        case DitherMode::tpdf:
            return "tpdf";
        case DitherMode::shaped:
            return "shaped";
        case DitherMode::off:
            return "off";
    }

    return {};
}

// For 16 bits the scale is 32768, codes run from -32768 to 32767 and the shift is 16, which puts
// the code in the upper half of an int.
Quantiser::Quantiser (int bitsPerSample, DitherMode modeToUse, int numChannels, std::uint64_t seed, std::uint64_t fileKey)
    : mode (modeToUse)
    , scale (std::ldexp (1.0, bitsPerSample - 1))
    , largest (std::ldexp (1.0, bitsPerSample - 1) - 1.0)
    , smallest (-std::ldexp (1.0, bitsPerSample - 1))
    , shift (32 - bitsPerSample)
{
    jassert (bitsPerSample == 16 || bitsPerSample == 24);

    for (int ch = 0; ch < numChannels; ++ch)
        channels.push_back ({ DitherRandom (streamSeed (seed, fileKey, ch)), {} });
}

std::uint64_t Quantiser::streamSeed (std::uint64_t seed, std::uint64_t fileKey, int channel)
{
    DitherRandom mixer (seed ^ (fileKey * 0xd1342543de82ef95ull) ^ ((std::uint64_t) channel << 56));
    mixer.next();
    return mixer.next();
}

void Quantiser::process (const float* const* source, int* const* destination, int numSamples)
{
    const double codeUnit = std::ldexp (1.0, shift);

    for (size_t ch = 0; ch < channels.size(); ++ch)
    {
        auto& channel = channels[ch];
        const float* in = source[ch];
        int* out = destination[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            double wanted = (double) in[i] * scale;

            if (mode == DitherMode::shaped)
                for (size_t k = 0; k < shapingFilter.size(); ++k)
                    wanted -= shapingFilter[k] * channel.errors[k];

            const double dither = mode == DitherMode::off ? 0.0 : channel.random.triangular();
            double code = std::floor (wanted + dither + 0.5);

            if (!(code <= largest)) // also catches NaN
            {
                code = std::isnan (code) ? 0.0 : largest;
                ++clipped;
            }
            else if (code < smallest)
            {
                code = smallest;
                ++clipped;
            }

            if (mode == DitherMode::shaped)
            {
                // The error fed back is limited to what rounding and dither
                // can give, so that clipping cannot make the loop run away.
                const double error = juce::jlimit (-2.0, 2.0, code - wanted);

                // Runs from the oldest entry down, so each value is copied before it is
                // overwritten.
                for (size_t k = shapingFilter.size() - 1; k > 0; --k)
                    channel.errors[k] = channel.errors[k - 1];

                channel.errors[0] = error;
            }

            // With 16 bits and no dither, 0.25 gives code 8192 and is stored as 8192 * 65536 =
            // 536870912. The clipping above keeps the product within an int.
            out[i] = (int) (code * codeUnit);
        }
    }
}
} // namespace qrender
