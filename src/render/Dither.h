#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qrender
{
/** How the final signal is brought to an integer word length. */
enum class DitherMode
{
    tpdf,   // triangular dither of 1 LSB peak (two uniform sources), flat noise
    shaped, // the same dither with its noise pushed above about 15 kHz
    off     // rounded only
};

/** The command-line name of a dither mode ("tpdf", "shaped", "off"). */
juce::String ditherName (DitherMode mode);

/** A random stream for one channel of one file: splitmix64, the same on every
    platform for the same seed. */
class DitherRandom
{
public:
    explicit DitherRandom (std::uint64_t seed = 0)
        : state (seed)
    {
    }

    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    /** Uniform in [0, 1). */
    double uniform() { return (double) (next() >> 11) * 0x1.0p-53; }

    /** Triangular in (-1, 1): the sum of two independent uniform values of 1 LSB width. */
    double triangular() { return uniform() - uniform(); }

private:
    std::uint64_t state;
};

/** Converts float samples to the integer codes of a 16- or 24-bit file, as the
    exact inverse of the framework's readers (which scale a code by 1/2^(n-1)):
    each sample is multiplied by 2^(n-1), dithered, rounded and clipped to
    -2^(n-1)..2^(n-1)-1. Without dither, a sample read from an n-bit file comes
    back as the same code.

    The noise-shaped mode feeds the total error (rounding plus dither) back
    through a fixed 9-tap F-weighted filter (Wannamaker, "Psychoacoustically
    optimal noise shaping", JAES 1992, the 9-coefficient design for 44.1 kHz):
    at 44.1 kHz the noise is about 19 dB below flat TPDF between 1 and 5 kHz
    and about 21 dB above it from 15 to 20 kHz. The same filter is used at every
    sample rate, where its shape scales with the rate. */
class Quantiser
{
public:
    /** Each channel's dither stream is made from the seed and a key of the file
        (see streamSeed). */
    Quantiser (int bitsPerSample, DitherMode mode, int numChannels, std::uint64_t seed, std::uint64_t fileKey);

    /** Mixes a seed, a file key and a channel into a stream seed, so that each
        channel of each file has its own sequence. */
    static std::uint64_t streamSeed (std::uint64_t seed, std::uint64_t fileKey, int channel);

    /** Converts numSamples of each channel into left-justified 32-bit integers
        (the code in the top bits), what the framework's integer writers take. */
    void process (const float* const* source, int* const* destination, int numSamples);

    /** Samples that had to be clipped to the largest or smallest code so far. */
    juce::int64 getClippedSamples() const { return clipped; }

    static constexpr std::array<double, 9> shapingFilter{ 2.412, -3.370, 3.937, -4.174, 3.353,
                                                          -2.205, 1.281, -0.569, 0.0847 };

private:
    struct Channel
    {
        DitherRandom random;
        std::array<double, shapingFilter.size()> errors{}; // most recent first
    };

    DitherMode mode;
    double scale;
    double largest, smallest;
    int shift;
    std::vector<Channel> channels;
    juce::int64 clipped = 0;
};
} // namespace qrender
