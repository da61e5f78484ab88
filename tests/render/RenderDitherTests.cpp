// quelara-render's own conversion to integer samples: a bypassed render gives
// back the input's codes exactly, and the dither behaves as measured.

#include "RenderToolSupport.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace rendertest;

namespace
{
// Any extension other than WAV's and AIFF's gets FLAC, so a new container in the tests needs its
// own branch here.
std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        return std::make_unique<juce::WavAudioFormat>();

    if (extension == ".aif" || extension == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();

    return std::make_unique<juce::FlacAudioFormat>();
}

/** Integer samples as a file holds them, one vector per channel. */
using Codes = std::vector<std::vector<int>>;

/** Writes codes of the given width exactly (no float conversion on the way). */
void writeCodes (const juce::File& file, const Codes& codes, double sampleRate, int bits)
{
    auto format = formatFor (file);
    // FileOutputStream continues at the end of an existing file, so the path has to be a new one.
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) codes.size(), bits, {}, 0));
    // The writer takes over the stream when it is created successfully. The check comes before the
    // release so that on failure the unique_ptr still deletes the stream, and after it the writer
    // does.
    ASSERT_NE (writer, nullptr);
    stream.release();

    // A copy, because the caller compares its own codes with the result afterwards.
    std::vector<std::vector<int>> shifted (codes);
    std::vector<const int*> pointers;

    for (auto& channel : shifted)
    {
        // The writer expects samples left-justified in 32 bits. At 16 bits the factor is 65536:
        // code 1 becomes 65536 and -32768 becomes -2147483648, which just fits. Multiplying in 64
        // bits avoids an overflow in between and the shift of a negative number.
        for (auto& code : channel)
            code = (int) ((juce::int64) code * (1 << (32 - bits)));

        pointers.push_back (channel.data());
    }

    // The writer reads channel pointers until it meets a null, so the list must end with one.
    pointers.push_back (nullptr);
    // The length is taken from the first channel; the others must be as long.
    ASSERT_TRUE (writer->write (pointers.data(), (int) codes[0].size()));
}

/** Reads a file's integer codes back (the reader hands them left-justified). */
Codes readCodes (const juce::File& file, int& bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // A floating-point reader puts the bits of floats into the int buffers, and shifting those
    // would give meaningless codes.
    if (reader == nullptr || reader->usesFloatingPointData)
    {
        ADD_FAILURE() << "no integer file: " << file.getFullPathName();
        return {};
    }

    // Set on success alone, so callers give their variable a starting value that no real file has.
    bits = (int) reader->bitsPerSample;
    const int length = (int) reader->lengthInSamples;
    Codes codes ((size_t) reader->numChannels, std::vector<int> ((size_t) length));
    std::vector<int*> pointers;

    for (auto& channel : codes)
        pointers.push_back (channel.data());

    reader->read (pointers.data(), (int) pointers.size(), 0, length, false);

    // Undoes the left-justification and keeps the sign: at 16 bits, -2147483648 becomes -32768
    // again.
    for (auto& channel : codes)
        for (auto& code : channel)
            code >>= 32 - bits;

    return codes;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

/** A sine at -0.5 dBFS with a little noise, with the largest and smallest codes in it. */
Codes nearFullScale (int numChannels, int length, int bits)
{
    // 32767 at 16 bits and 8388607 at 24.
    const double largest = std::ldexp (1.0, bits - 1) - 1.0;
    // The seed follows from the width and the channel count, so a case gets the same codes on
    // every run.
    juce::Random random (bits * 10 + numChannels);
    Codes codes ((size_t) numChannels, std::vector<int> ((size_t) length));

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& channel = codes[(size_t) ch];

        for (int i = 0; i < length; ++i)
        {
            // 0.944 is -0.5 dB. Adding the channel number to the phase makes the channels differ,
            // so swapped or copied channels would be noticed.
            const double value = 0.944 * std::sin (0.0627 * i + ch) + 0.005 * (random.nextDouble() - 0.5);
            // Scaled by 32768 at 16 bits, the sum peaks near 31015, inside the limits; the limit
            // guards the range if the amplitude is raised.
            channel[(size_t) i] = (int) std::lround (juce::jlimit (-largest - 1.0, largest, value * (largest + 1.0)));
        }

        // The sine never reaches the ends of the range, so both are planted here. They show a
        // scale that is off by one code or a clip at the wrong place. The length must be over 101.
        channel[100] = (int) largest;
        channel[101] = (int) (-largest - 1.0);
    }

    return codes;
}

//==============================================================================
struct TransparencyCase
{
    // The extension decides the container that is written, and the output gets the same one.
    const char* file;
    int bits;
    int channels;
};

void PrintTo (const TransparencyCase& c, std::ostream* os)
{
    *os << c.file << " " << c.bits << " bit, " << c.channels << " channel(s)";
}

class RenderTransparency : public RenderToolTest, public ::testing::WithParamInterface<TransparencyCase>
{
};
} // namespace

TEST_P (RenderTransparency, BypassWithoutDitherGivesBackTheInputCodes)
{
    const auto& c = GetParam();
    const auto input = work.getChildFile (c.file);
    const auto codes = nearFullScale (c.channels, 44100, c.bits);
    writeCodes (input, codes, 44100.0, c.bits);

    // Same container as the input. No --bits is given, so the output's width has to follow the
    // input's, which is checked below.
    const auto outputName = "out" + input.getFileExtension();
    // Bypass and match are set so that no gain is applied, and dither is off because it would
    // change codes by itself. What remains is the conversion to float and back.
    const auto result = run ({ "-q", "--set", "bypass=on", "--set", "match=off", "--dither", "off", c.file, outputName });
    ASSERT_EQ (result.status, 0) << result.err;

    int bits = 0;
    const auto written = readCodes (work.getChildFile (outputName), bits);
    EXPECT_EQ (bits, c.bits);
    // Sizes are asserted before the loops, which index both sets of codes with the same numbers.
    ASSERT_EQ (written.size(), codes.size());

    for (size_t ch = 0; ch < codes.size(); ++ch)
    {
        ASSERT_EQ (written[ch].size(), codes[ch].size());
        // Counted and checked once per channel, so a broken conversion gives one number instead of
        // thousands of failures.
        int differing = 0;

        for (size_t i = 0; i < codes[ch].size(); ++i)
            differing += written[ch][i] != codes[ch][i] ? 1 : 0;

        EXPECT_EQ (differing, 0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Files, RenderTransparency,
                          ::testing::Values (TransparencyCase{ "in.wav", 16, 1 }, TransparencyCase{ "in.wav", 16, 2 },
                                             TransparencyCase{ "in.wav", 24, 1 }, TransparencyCase{ "in.wav", 24, 2 },
                                             TransparencyCase{ "in.aiff", 16, 1 }, TransparencyCase{ "in.aiff", 16, 2 },
                                             TransparencyCase{ "in.aiff", 24, 1 }, TransparencyCase{ "in.aiff", 24, 2 },
                                             TransparencyCase{ "in.flac", 16, 1 }, TransparencyCase{ "in.flac", 16, 2 },
                                             TransparencyCase{ "in.flac", 24, 1 }, TransparencyCase{ "in.flac", 24, 2 }),
                          [] (const auto& testInfo)
                          {
                              const auto& p = testInfo.param;
                              // For example wav16Mono. The file name alone would repeat, and test
                              // names must be unique.
                              return juce::File (p.file).getFileExtension().substring (1).toStdString() + std::to_string (p.bits) + (p.channels == 1 ? "Mono" : "Stereo");
                          });

TEST_F (RenderToolTest, BypassOfAFloatFileToFloatIsBitIdentical)
{
    auto input = makeMusic (2, 48000.0, 1.0, 0.9f);
    // Values that an integer step on the way would alter: +1.0 lies above the largest integer
    // code, and 1.5e-7 is not a multiple of the 24-bit step of about 1.19e-7.
    input.setSample (0, 10, 1.0f);
    input.setSample (1, 11, -1.0f);
    input.setSample (0, 12, 1.5e-7f);
    writeAudio (work.getChildFile ("in.wav"), input, 48000.0, 32);

    const auto result = run ({ "-q", "--set", "bypass=on", "--set", "match=off", "in.wav", "out.wav" });
    ASSERT_EQ (result.status, 0) << result.err;
    // Compares whole files, so the header has to match as well as the samples.
    EXPECT_EQ (bytesOf (work.getChildFile ("in.wav")), bytesOf (work.getChildFile ("out.wav")));
}

//==============================================================================
namespace
{
constexpr double ditherRate = 44100.0;
constexpr int fftOrder = 13;
// 8192 samples, which makes a bin about 5.4 Hz wide at 44100 Hz.
constexpr int fftSize = 1 << fftOrder;

/** Mean power per bin (Welch, Hann window, half overlap), in full-scale units. */
std::vector<double> powerSpectrum (const std::vector<double>& signal)
{
    juce::dsp::FFT fft (fftOrder);
    // Bins from 0 Hz to half the sample rate, both included: 4097 of them.
    std::vector<double> power (fftSize / 2 + 1, 0.0);
    // The real-only transform works in place and needs room for twice its size.
    std::vector<float> frame (2 * fftSize);
    int frames = 0;

    // Frames start every 4096 samples, and a rest shorter than a frame is dropped. The four
    // seconds used here give 42 frames; a signal under 8192 samples would give none and a division
    // by zero below.
    for (size_t start = 0; start + fftSize <= signal.size(); start += fftSize / 2)
    {
        // The last transform left its result in the buffer, so the second half has to be cleared
        // again as well.
        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int i = 0; i < fftSize; ++i)
            frame[(size_t) i] = (float) (signal[start + (size_t) i] * 0.5 * (1.0 - std::cos (juce::MathConstants<double>::twoPi * i / fftSize)));

        fft.performRealOnlyForwardTransform (frame.data(), true);

        // The result holds real and imaginary parts in turn. Neither the window's nor the
        // transform's gain is taken out, so these powers are good for ratios between spectra and
        // not as absolute levels.
        for (size_t bin = 0; bin < power.size(); ++bin)
            power[bin] += (double) frame[2 * bin] * frame[2 * bin] + (double) frame[2 * bin + 1] * frame[2 * bin + 1];

        ++frames;
    }

    for (auto& p : power)
        p /= frames;

    return power;
}

size_t binOf (double frequency)
{
    // The nearest bin: 1000 Hz is at 185.8 and becomes bin 186, 3000 Hz becomes bin 557.
    return (size_t) std::lround (frequency * fftSize / ditherRate);
}

double meanPower (const std::vector<double>& power, double from, double to)
{
    double sum = 0.0;

    // Both end bins are included, hence the 1 added to the count.
    for (size_t bin = binOf (from); bin <= binOf (to); ++bin)
        sum += power[bin];

    return sum / (double) (binOf (to) - binOf (from) + 1);
}

double medianPower (std::vector<double> power, double from, double to)
{
    // A few tall harmonics hardly move the median, while they would raise a mean. That makes it
    // the right floor for a spectrum that is expected to contain them.
    std::vector<double> band (power.begin() + (long) binOf (from), power.begin() + (long) binOf (to));
    std::nth_element (band.begin(), band.begin() + (long) band.size() / 2, band.end());
    return band[band.size() / 2];
}

// For powers, hence the factor 10 and not 20.
double decibels (double power) { return 10.0 * std::log10 (power); }

struct DitherRun
{
    std::vector<double> output; // the 16-bit file, in full-scale units
    std::vector<double> error;  // output minus input
    juce::MemoryBlock bytes;
};

class RenderDither : public RenderToolTest
{
protected:
    // The exact float samples that went into sine.wav, kept so that render can subtract them.
    std::vector<float> sine;

    void SetUp() override
    {
        RenderToolTest::SetUp();
        juce::AudioBuffer<float> input (1, (int) ditherRate * 4);
        // About 3.16e-5, only 1.04 steps of a 16-bit file (1 / 32768 is 3.05e-5). So small a sine
        // shows the effect of rounding at its strongest.
        const double amplitude = std::pow (10.0, -90.0 / 20.0);

        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (0, i, (float) (amplitude * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / ditherRate)));

        sine.assign (input.getReadPointer (0), input.getReadPointer (0) + input.getNumSamples());
        // Stored as 32-bit float, so the rounding to 16 bits in the tool is the first one the sine
        // meets.
        writeAudio (work.getChildFile ("sine.wav"), input, ditherRate, 32);
    }

    DitherRun render (const juce::String& dither, const juce::String& seed = "0")
    {
        // The name follows from the mode and the seed, such as tpdf0.wav. Rendering the same pair
        // twice writes to the same file, which is why -y is passed.
        const auto name = dither + seed + ".wav";
        const auto result = run ({ "-q", "-y", "--set", "bypass=on", "--set", "match=off", "--bits", "16", "--dither", dither,
                                   "--seed", seed, "sine.wav", name });
        EXPECT_EQ (result.status, 0) << result.err;

        DitherRun out;
        int bits = 0;
        const auto codes = readCodes (work.getChildFile (name), bits);
        EXPECT_EQ (bits, 16);

        // Covers the empty result of a failed read too. Without the return, the loop below could
        // read past the end of the codes.
        if (codes.empty() || codes[0].size() != sine.size())
        {
            ADD_FAILURE() << "wrong length";
            return out;
        }

        for (size_t i = 0; i < sine.size(); ++i)
        {
            out.output.push_back (codes[0][i] / 32768.0);
            // Both are in full-scale units, so the error is the rounding plus the dither, with the
            // sine taken out.
            out.error.push_back (out.output.back() - sine[i]);
        }

        // Kept in memory, because a later render of the same mode and seed replaces the file.
        out.bytes = bytesOf (work.getChildFile (name));
        return out;
    }
};
} // namespace

TEST_F (RenderDither, WithoutDitherTheHarmonicsStandAboveTheNoise)
{
    const auto spectrum = powerSpectrum (render ("off").output);
    // The band starts at 1500 Hz to leave out the 1 kHz sine itself.
    const double floor = medianPower (spectrum, 1500.0, 20000.0);

    // Rounding a sine of about one step makes odd harmonics.
    std::printf ("no dither: 3 kHz %.1f dB, 5 kHz %.1f dB above the median bin\n", decibels (spectrum[binOf (3000.0)] / floor),
                 decibels (spectrum[binOf (5000.0)] / floor));
    EXPECT_GT (decibels (spectrum[binOf (3000.0)] / floor), 20.0);
    EXPECT_GT (decibels (spectrum[binOf (5000.0)] / floor), 20.0);
}

TEST_F (RenderDither, TpdfLeavesTheFundamentalAboveFlatNoiseAtTheTheoreticalLevel)
{
    const auto run = render ("tpdf");
    const auto spectrum = powerSpectrum (run.output);
    // A mean is right here, since no harmonics are expected to stand out. Starting at 1500 Hz
    // keeps the fundamental from raising it.
    const double floor = meanPower (spectrum, 1500.0, 20000.0);

    EXPECT_GT (decibels (spectrum[binOf (1000.0)] / floor), 20.0) << "the fundamental";

    // From 2 to 19 kHz. Single bins of noise scatter around the mean even after averaging the
    // frames, so 6 dB is allowed.
    for (double harmonic = 2000.0; harmonic < 20000.0; harmonic += 1000.0)
        EXPECT_LT (decibels (spectrum[binOf (harmonic)] / floor), 6.0) << harmonic << " Hz";

    // Flat: the same level low and high.
    EXPECT_NEAR (decibels (meanPower (spectrum, 1500.0, 5000.0) / meanPower (spectrum, 15000.0, 20000.0)), 0.0, 0.5);

    // Rounding (1/12 step^2) plus triangular dither of one step each way (1/6):
    // a quarter of a step squared, 6 dB above plain rounding.
    double power = 0.0;

    for (auto e : run.error)
        power += e * e;

    power /= (double) run.error.size();
    // A quarter step squared, in full-scale units, is a noise level of about -96.3 dBFS RMS.
    const double step = 1.0 / 32768.0;
    std::printf ("tpdf: noise %.2f dB from a quarter step squared (%.1f dBFS RMS), 1.5-5k vs 15-20k %.2f dB, fundamental %.1f dB above the floor\n",
                 decibels (power / (step * step / 4.0)), decibels (power),
                 decibels (meanPower (spectrum, 1500.0, 5000.0) / meanPower (spectrum, 15000.0, 20000.0)),
                 decibels (spectrum[binOf (1000.0)] / floor));
    // This is the absolute level, taken from the samples and not from the unscaled spectrum.
    EXPECT_NEAR (decibels (power / (step * step / 4.0)), 0.0, 0.2);
}

TEST_F (RenderDither, ShapedNoiseIsLowerInTheMidrangeAndHigherAbove15k)
{
    // Uses the error and not the output, because the 1 kHz sine lies inside the 1 to 5 kHz band
    // and would hide the noise there.
    const auto flat = powerSpectrum (render ("tpdf").error);
    const auto shaped = powerSpectrum (render ("shaped").error);

    std::printf ("shaped against tpdf: 1-5 kHz %.1f dB, 15-20 kHz %.1f dB\n",
                 decibels (meanPower (shaped, 1000.0, 5000.0) / meanPower (flat, 1000.0, 5000.0)),
                 decibels (meanPower (shaped, 15000.0, 20000.0) / meanPower (flat, 15000.0, 20000.0)));
    // Shaping moves noise rather than removing it, so the drop in the midrange and the rise at the
    // top are checked together.
    EXPECT_LT (decibels (meanPower (shaped, 1000.0, 5000.0) / meanPower (flat, 1000.0, 5000.0)), -6.0);
    EXPECT_GT (decibels (meanPower (shaped, 15000.0, 20000.0) / meanPower (flat, 15000.0, 20000.0)), 6.0);
}

TEST_F (RenderDither, TheSameCommandWritesTheSameBytesAndTheSeedChangesThem)
{
    for (const auto* mode : { "tpdf", "shaped" })
    {
        const auto first = render (mode);
        // Replaces the file of the first render. The comparison works because each run keeps its
        // own copy of the bytes.
        const auto again = render (mode);
        const auto otherSeed = render (mode, "7");
        EXPECT_EQ (first.bytes, again.bytes) << mode;
        EXPECT_NE (first.bytes, otherSeed.bytes) << mode;
    }
}

TEST_F (RenderToolTest, EachChannelHasItsOwnDitherAndFloatIsNeverDithered)
{
    // With silence as the input, whatever is in the output was added by the conversion.
    juce::AudioBuffer<float> silence (2, 44100);
    silence.clear();
    writeAudio (work.getChildFile ("in.wav"), silence, 44100.0, 32);

    // No --dither is given, so this also checks that the tool dithers 16-bit output by default.
    ASSERT_EQ (run ({ "-q", "--bits", "16", "in.wav", "out16.wav" }).status, 0);
    // Asks for dither explicitly, to show that a float output is left alone even then.
    ASSERT_EQ (run ({ "-q", "--bits", "32f", "--dither", "shaped", "in.wav", "out32.wav" }).status, 0);

    const auto dithered = readAudio (work.getChildFile ("out16.wav"));
    EXPECT_GT (dithered.audio.getMagnitude (0, 0, 44100), 0.0f) << "silence gets dither at 16 bits";
    int sameSamples = 0;

    // Independent channels still agree often, because most samples round to zero. With plain
    // triangular dither the codes -1, 0 and 1 have shares of 1/8, 3/4 and 1/8, so about 59 percent
    // of the pairs match. The limit of 75 percent lies above that, and identical channels would
    // reach 100.
    for (int i = 0; i < 44100; ++i)
        sameSamples += dithered.audio.getSample (0, i) == dithered.audio.getSample (1, i) ? 1 : 0;

    EXPECT_LT (sameSamples, 44100 * 3 / 4) << "the channels carry different noise";

    // This overload takes the peak over both channels, and it must be exactly zero.
    EXPECT_EQ (readAudio (work.getChildFile ("out32.wav")).audio.getMagnitude (0, 44100), 0.0f);
}
