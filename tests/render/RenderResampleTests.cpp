// quelara-render --rate: the master resampled after processing, measured.

#include "RenderToolSupport.h"

#include <cmath>
#include <cstdio>

using namespace rendertest;

namespace
{
/** A sine with half-second raised-cosine fades, so that its start and end add
    no other frequencies. */
juce::AudioBuffer<float> fadedSine (int numChannels, double rate, double seconds, double frequency, double amplitude)
{
    const int length = (int) std::lround (rate * seconds);
    const int fade = (int) (rate * 0.5);
    juce::AudioBuffer<float> audio (numChannels, length);

    for (int i = 0; i < length; ++i)
    {
        // Distance to the nearer end, so one formula shapes both fades: the gain is 0 at the first
        // and last sample, 0.5 halfway through a fade and 1 from there inwards.
        const int edge = juce::jmin (i, length - 1 - i);
        const double gain = edge >= fade ? 1.0 : 0.5 * (1.0 - std::cos (juce::MathConstants<double>::pi * edge / fade));
        const auto value = (float) (gain * amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate));

        for (int ch = 0; ch < numChannels; ++ch)
            audio.setSample (ch, i, value);
    }

    return audio;
}

/** RMS level in dBFS of the steady middle (the fades and a margin left out). */
double middleLevel (const juce::AudioBuffer<float>& audio, double rate, int channel)
{
    // Half a second of fade plus a quarter of margin is left out at each end, so the audio must
    // last more than 1.5 s. Three seconds at 48 kHz are measured from sample 36000 up to 108000.
    const int from = (int) (rate * 0.75);
    const int to = audio.getNumSamples() - from;
    double sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);

    // Ten times the logarithm of the mean square equals twenty times that of the RMS: a sine of
    // amplitude 0.5 has a mean square of 0.125, about -9.03 dBFS.
    return 10.0 * std::log10 (sum / (to - from));
}

struct RateCase
{
    double from, to;
    int channels;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.from << " Hz to " << c.to << " Hz";
}

class RenderRate : public RenderToolTest, public ::testing::WithParamInterface<RateCase>
{
protected:
    // Renders with bypass on and match off, so that a change in level can be put down to the
    // conversion. The status is checked with EXPECT because the function returns a value.
    AudioFile render (const juce::AudioBuffer<float>& input)
    {
        const auto& c = GetParam();
        writeAudio (work.getChildFile ("in.wav"), input, c.from, 32);
        const auto result = run ({ "-q", "-y", "--set", "bypass=on", "--set", "match=off", "--rate", juce::String ((int) c.to),
                                   "in.wav", "out.wav" });
        EXPECT_EQ (result.status, 0) << result.err;
        return readAudio (work.getChildFile ("out.wav"));
    }
};
} // namespace

TEST_P (RenderRate, KeepsTheLevelOfA1kSineAndTheDuration)
{
    const auto& c = GetParam();
    // An odd length, so that the output's length has to be rounded.
    const auto input = fadedSine (c.channels, c.from, 3.0 + 7.0 / c.from, 1000.0, 0.5);
    const auto output = render (input);

    EXPECT_EQ (output.sampleRate, c.to);
    EXPECT_TRUE (output.isFloat);
    // From 96 to 44.1 kHz, 288007 samples become 132303.2, rounded to 132303; from 44.1 to 48 kHz,
    // 132307 become 144007.6, rounded to 144008.
    EXPECT_EQ (output.audio.getNumSamples(), (int) std::llround (input.getNumSamples() * c.to / c.from));

    std::printf ("%.0f -> %.0f Hz: 1 kHz level change %.4f dB, length %d\n", c.from, c.to,
                 middleLevel (output.audio, c.to, 0) - middleLevel (input, c.from, 0), output.audio.getNumSamples());

    for (int ch = 0; ch < c.channels; ++ch)
        EXPECT_NEAR (middleLevel (output.audio, c.to, ch), middleLevel (input, c.from, ch), 0.01) << "channel " << ch;

    // The conversion keeps the timing: the output's sine is in phase with the input's.
    const int at = (int) (c.to * 1.5);
    // At 1.5 s the fades are over and the sine crosses zero, where it is steepest. A shift of one
    // sample at 44.1 kHz would change the value by about 0.07, far more than the tolerance.
    const double expected = 0.5 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * at / c.to);
    EXPECT_NEAR (output.audio.getSample (0, at), expected, 1.0e-3);
}

INSTANTIATE_TEST_SUITE_P (Rates, RenderRate,
                          ::testing::Values (RateCase{ 96000.0, 44100.0, 2 }, RateCase{ 44100.0, 48000.0, 1 }),
                          [] (const auto& testInfo)
                          { return std::to_string ((int) testInfo.param.from) + "To" + std::to_string ((int) testInfo.param.to); });

// A fixture of its own gives the test below a separate list of rates.
class RenderRateDown : public RenderRate
{
};

TEST_P (RenderRateDown, ToneAboveTheNewNyquistIsGone)
{
    const auto& c = GetParam();
    // 30 kHz fits below the input's limit of 48 kHz but not below the output's 22.05 kHz. Without
    // filtering it would fold back to 44.1 - 30 = 14.1 kHz and show up in the peak.
    const auto output = render (fadedSine (2, c.from, 2.0, 30000.0, 0.5));
    ASSERT_EQ (output.audio.getNumSamples(), (int) std::llround (2.0 * c.to));
    // The tiny addend keeps the logarithm finite for pure silence, which then reads as -600 dBFS.
    const double peak = 20.0 * std::log10 (output.audio.getMagnitude (0, output.audio.getNumSamples()) + 1.0e-30);
    std::printf ("30 kHz tone at -6 dBFS, 96 kHz -> 44.1 kHz: output peak %.1f dBFS\n", peak);
    EXPECT_LT (peak, -100.0);
}

// Just the downward case: a 44.1 kHz input could not hold the tone in the first place.
INSTANTIATE_TEST_SUITE_P (Rates, RenderRateDown, ::testing::Values (RateCase{ 96000.0, 44100.0, 2 }),
                          [] (const auto&)
                          { return std::string ("96000To44100"); });
