// The numeric readouts of the views: one decimal everywhere, and a value that
// rounds to zero at that precision reads 0.0, without a minus sign (the
// gain-match line writes a gain that reads zero as +0.0, as at rest).

#include <gtest/gtest.h>

#include "core/Parameters.h"
#include "views/GrMeter.h"
#include "views/MeterPanel.h"
#include "views/SpectrumView.h"

namespace
{
struct ReadoutCase
{
    float value;
    const char* band;     // SpectrumView::bandText for MID with this reduction
    const char* limiter;  // MeterPanel::limiterText with this reduction
    const char* grMeter;  // GrMeter::valueText with this reduction
    const char* gain;     // MeterPanel::gainMatchText with this gain, after "GAIN "
    const char* loudness; // MeterPanel::loudnessText and the IN value of the gain-match line
};

void PrintTo (const ReadoutCase& c, std::ostream* os) { *os << c.value; }

class ReadoutText : public ::testing::TestWithParam<ReadoutCase>
{
};

TEST_P (ReadoutText, OneDecimalAndNoMinusOnZero)
{
    const auto& c = GetParam();

    EXPECT_EQ (SpectrumView::bandText (1, c.value), juce::String (c.band));
    EXPECT_EQ (MeterPanel::limiterText (c.value), juce::String (c.limiter));
    EXPECT_EQ (GrMeter::valueText (c.value), juce::String (c.grMeter));
    EXPECT_EQ (MeterPanel::loudnessText (c.value), juce::String (c.loudness));
    EXPECT_EQ (MeterPanel::gainMatchText (c.value, c.value),
               "IN " + juce::String (c.loudness) + "   GAIN " + juce::String (c.gain) + " dB");
}

// The reductions are published as positive numbers; the negative ones stand
// for a gain and read as one.
INSTANTIATE_TEST_SUITE_P (Views, ReadoutText,
                          ::testing::Values (ReadoutCase{ 0.0f, "MID  0.0 dB", "0.0", "0.0", "+0.0", "0.0" },
                                             ReadoutCase{ -0.0f, "MID  0.0 dB", "0.0", "0.0", "+0.0", "0.0" },
                                             ReadoutCase{ 0.04f, "MID  0.0 dB", "0.0", "0.0", "+0.0", "0.0" },
                                             ReadoutCase{ -0.04f, "MID  0.0 dB", "0.0", "0.0", "+0.0", "0.0" },
                                             ReadoutCase{ 0.05f, "MID  -0.1 dB", "-0.1", "0.1", "+0.1", "0.1" },
                                             ReadoutCase{ -0.05f, "MID  0.1 dB", "0.1", "-0.1", "-0.1", "-0.1" },
                                             ReadoutCase{ 0.8f, "MID  -0.8 dB", "-0.8", "0.8", "+0.8", "0.8" },
                                             ReadoutCase{ -0.8f, "MID  0.8 dB", "0.8", "-0.8", "-0.8", "-0.8" },
                                             ReadoutCase{ 12.34f, "MID  -12.3 dB", "-12.3", "12.3", "+12.3", "12.3" },
                                             ReadoutCase{ -12.34f, "MID  12.3 dB", "12.3", "-12.3", "-12.3", "-12.3" }));

TEST (ReadoutNumber, ZeroHasNoSignAtAnyPrecision)
{
    struct Case
    {
        double value;
        int decimals;
        const char* text;
    };

    const Case cases[] = { { -0.004, 2, "0.00" },
                           { -0.005, 2, "-0.01" },
                           { -0.0, 1, "0.0" },
                           { -0.4, 0, "-0.4" }, // zero decimals: the general format keeps the fraction
                           { -0.0, 0, "0" },
                           { -12.0, 0, "-12" },
                           { -1.0e-7, 1, "0.0" },
                           { -100.0, 1, "-100.0" } };

    for (const auto& c : cases)
        EXPECT_EQ (QuP::formatNumber (c.value, c.decimals), juce::String (c.text)) << c.value << " at " << c.decimals;
}
} // namespace
