/*
 * Checks each processor parameter against its row in the expected table, then how values turn into
 * text and text into values. The row fixture builds a new processor for every case and picks
 * parameter and row by the same index, so a reordered parameter fails at once. The checks cross
 * between the normalised 0 to 1 form a host uses and the parameter's own units, which the table
 * and the texts hold. The count 49 is written out in the fixture, the instantiated range and the
 * count test, which have to change together.
 */
#include <gtest/gtest.h>

#include "ParameterTable.h"
#include "support/TestSupport.h"

#include <cmath>
#include <set>

namespace
{
using qtest::ExpectedParameter;
using qtest::Kind;

class ParameterRow : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        processor = qtest::makeProcessor();
        row = &qtest::expectedParameters()[(size_t) GetParam()];
        // The count is asserted before the parameter is fetched by index. A fatal failure in SetUp
        // makes GoogleTest skip the test body, so the tests can use both pointers without checking
        // them.
        ASSERT_EQ (processor->getParameters().size(), 49);
        parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[GetParam()]);
        ASSERT_NE (parameter, nullptr);
    }

    std::unique_ptr<QuelaraProcessor> processor;
    const ExpectedParameter* row = nullptr;
    // Owned by the processor above and valid only while it lives.
    juce::RangedAudioParameter* parameter = nullptr;
};

// The length 1024 leaves the name uncut. The last check compares pointers: looking the ID up must
// lead to the very object found at this index, not just to one that looks alike.
TEST_P (ParameterRow, IdNameAndPositionMatch)
{
    EXPECT_EQ (parameter->getParameterID(), juce::String (row->id));
    EXPECT_EQ (parameter->getName (1024), juce::String (row->name));
    EXPECT_EQ (parameter->getParameterIndex(), GetParam());
    EXPECT_EQ (parameter->getVersionHint(), 1);
    EXPECT_TRUE (parameter->isAutomatable());
    EXPECT_EQ (processor->apvts.getParameter (row->id), parameter);
}

TEST_P (ParameterRow, KindRangeAndDefaultMatch)
{
    switch (row->kind)
    {
        case Kind::floating:
        {
            auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameter);
            ASSERT_NE (p, nullptr) << row->id << " is not a float parameter";
            const auto& range = p->getNormalisableRange();
            EXPECT_FLOAT_EQ (range.start, row->minimum);
            EXPECT_FLOAT_EQ (range.end, row->maximum);
            // An interval of 0 means no snapping, so a float parameter can hold any value in its
            // range.
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_FALSE (range.symmetricSkew);

            if (row->centre > 0.0f)
            {
                // JUCE maps a normalised n to minimum + span * n^(1 / skew), so the skew that puts
                // 0.5 on the centre is log 0.5 divided by the log of the centre's share of the
                // range. For x1 that share is (180 - 30) / 970 = 0.155, giving a skew of about
                // 0.371.
                const auto expectedSkew = std::log (0.5) / std::log ((row->centre - row->minimum) / (row->maximum - row->minimum));
                EXPECT_NEAR (range.skew, expectedSkew, 1.0e-5);
                EXPECT_NEAR (range.convertFrom0to1 (0.5f), row->centre, qtest::valueTolerance (*row));
            }
            else
            {
                EXPECT_EQ (range.skew, 1.0f);
                // Without skew the middle is the average of the ends: 0 dB for inGain, -30 dB for
                // loThr.
                EXPECT_NEAR (range.convertFrom0to1 (0.5f), 0.5f * (row->minimum + row->maximum), qtest::valueTolerance (*row));
            }

            // getDefaultValue gives the normalised default, so it is converted to units before it
            // meets the table.
            EXPECT_NEAR (range.convertFrom0to1 (parameter->getDefaultValue()), row->defaultValue, qtest::valueTolerance (*row));
            EXPECT_NEAR (p->get(), row->defaultValue, qtest::valueTolerance (*row));
            EXPECT_EQ (p->getLabel(), juce::String (row->unit));
            break;
        }

        case Kind::choice:
        {
            auto* p = dynamic_cast<juce::AudioParameterChoice*> (parameter);
            ASSERT_NE (p, nullptr) << row->id << " is not a choice parameter";
            juce::StringArray expected;

            for (auto* text : row->choices)
                expected.add (text);

            EXPECT_EQ (p->choices, expected);
            EXPECT_EQ (p->getIndex(), (int) row->defaultValue);
            // The default index comes back as a fraction, 1 of 3 steps for loMode, and rounding
            // removes the float error before the integers are compared.
            EXPECT_EQ (juce::roundToInt (p->convertFrom0to1 (parameter->getDefaultValue())), (int) row->defaultValue);
            break;
        }

        case Kind::boolean:
        {
            auto* p = dynamic_cast<juce::AudioParameterBool*> (parameter);
            ASSERT_NE (p, nullptr) << row->id << " is not a bool parameter";
            EXPECT_EQ (p->get(), row->defaultValue > 0.5f);
            EXPECT_EQ (parameter->getDefaultValue(), row->defaultValue);
            break;
        }
    }

    EXPECT_NEAR (qtest::getParam (*processor, row->id), row->defaultValue, qtest::valueTolerance (*row));
}

// A host may set any normalised value: a switch to 0.7, a choice between its
// steps, a continuous value anywhere. What it then reads must be what a save
// stores (the value in the parameter's own units) in normalised form, and
// restoring that stored value must give the same reading and the same value,
// to the last bit.
TEST_P (ParameterRow, AnyHostValueReadsBackAsWhatASaveStores)
{
    // Seeded by index: each parameter gets its own sequence, and a failure repeats on the next
    // run.
    juce::Random random (GetParam() + 1);
    int mismatches = 0;
    juce::String firstMismatch;

    // Counts every mismatch but keeps the text of the first one only, so a broken parameter gives
    // one readable failure instead of thousands.
    auto mismatch = [&] (float set, const juce::String& what)
    {
        if (mismatches++ == 0)
            firstMismatch << "set " << juce::String (set, 9) << ": " << what;
    };

    // From i = 3 on, every fourth draw is raised to the 8th power, which turns 0.5 into 0.0039 and
    // so crowds values near the low end. In a skewed range the offset from the minimum gets so
    // small there that float rounding of the value in units shows in the reading.
    for (int i = 0; i < 20000; ++i)
    {
        // Both ends, the middle, and values all over, many of them tiny.
        const float set = i == 0 ? 0.0f : i == 1   ? 1.0f
                                      : i == 2     ? 0.5f
                                      : i % 4 == 3 ? std::pow (random.nextFloat(), 8.0f)
                                                   : random.nextFloat();
        parameter->setValue (set);
        const auto read = parameter->getValue();
        const auto stored = parameter->convertFrom0to1 (read);

        switch (row->kind)
        {
            case Kind::boolean:
                // The threshold 0.5 itself counts as on, so 0.5 and 0.7 read 1 while 0.49 reads 0.
                if (read != (set >= 0.5f ? 1.0f : 0.0f))
                    mismatch (set, "a switch reads " + juce::String (read, 9));
                break;

            case Kind::choice:
            {
                // The framework rounds a tie to the even step.
                const auto steps = (float) (row->choices.size() - 1);
                // Two choices at 0.5 give 0.5, which rounds to 0; four choices at 0.5 give 1.5,
                // which rounds to 2 and must read 2/3.
                const auto index = (float) juce::roundToInt (set * steps);

                if (read != index / steps)
                    mismatch (set, "a choice reads " + juce::String (read, 9));
                break;
            }

            case Kind::floating:
            {
                // The value read is that of the value held, which is the
                // nearest one in single precision: the value set lies between
                // the readings of the values one step below and above.
                const auto below = parameter->convertTo0to1 (std::nextafter (stored, -1.0e9f));
                const auto above = parameter->convertTo0to1 (std::nextafter (stored, 1.0e9f));

                // Equality is not asked for, because several nearby normalised values can land on
                // the same float in units and then share one reading.
                if (set < below || set > above)
                    mismatch (set, "reads " + juce::String (read, 9) + " of " + juce::String (stored, 9));
                break;
            }
        }

        parameter->setValue (parameter->convertTo0to1 (stored));

        // No tolerance here: any drift, however small, would make a host see another value after a
        // reload. The value in units is looked at only when the reading already agrees.
        if (parameter->getValue() != read)
            mismatch (set, "restoring " + juce::String (stored, 9) + " reads " + juce::String (parameter->getValue(), 9) + ", not " + juce::String (read, 9));
        else if (parameter->convertFrom0to1 (parameter->getValue()) != stored)
            mismatch (set, "restoring " + juce::String (stored, 9) + " holds " + juce::String (parameter->convertFrom0to1 (parameter->getValue()), 9));
    }

    EXPECT_EQ (mismatches, 0) << row->id << ", first: " << firstMismatch;
}

// Range stops before its end value, so it yields 0 to 48. The IDs become test names, which must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Parameters, ParameterRow, ::testing::Range (0, 49),
                          [] (const auto& caseInfo)
                          { return std::string (qtest::expectedParameters()[(size_t) caseInfo.param].id); });

// A set drops duplicates, so 49 entries prove that every parameter has an ID and that no two share
// one. Index 6 is the first band parameter after six global ones, and 48 is the last.
TEST (Parameters, ExactlyFortyNineWithUniqueIds)
{
    auto processor = qtest::makeProcessor();
    const auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), 49);

    std::set<std::string> ids;

    for (auto* parameter : parameters)
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.insert (withId->getParameterID().toStdString());

    EXPECT_EQ (ids.size(), 49u);
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[6])->getParameterID(), "loThr");
    EXPECT_EQ (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[48])->getParameterID(), "match");
}

//==============================================================================
struct TextCase
{
    const char* id;
    float value;
    const char* text;
};

// GoogleTest finds this by argument type and uses it to describe a failing case, which would
// otherwise print as raw bytes.
void PrintTo (const TextCase& c, std::ostream* os) { *os << c.id << " = " << c.value; }

class ParameterValueText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P (ParameterValueText, FormatsNumberSpaceUnit)
{
    const auto& c = GetParam();
    auto processor = qtest::makeProcessor();
    auto* parameter = processor->apvts.getParameter (c.id);
    ASSERT_NE (parameter, nullptr);

    EXPECT_EQ (parameter->getText (parameter->convertTo0to1 (c.value), 1024), juce::String (c.text)) << c.id << " = " << c.value;
}

// One-decimal parameters keep exactly one: 12.34 becomes 12.3 and 0 becomes 0.0. Parameters with
// no decimals still show a fraction that is there, 123.456 in full and 1234.5678 as 1234.57, but
// add none to 160. Choices give their label and switches On or Off.
INSTANTIATE_TEST_SUITE_P (Parameters, ParameterValueText,
                          ::testing::Values (TextCase{ "ceiling", -0.1f, "-0.1 dB" },
                                             TextCase{ "loRatio", 2.5f, "2.5 :1" },
                                             TextCase{ "x1", 160.0f, "160 Hz" },
                                             TextCase{ "mix", 100.0f, "100 %" },
                                             TextCase{ "loThr", -18.0f, "-18.0 dB" },
                                             TextCase{ "loAtt", 0.1f, "0.1 ms" },
                                             TextCase{ "inGain", 0.0f, "0.0 dB" },
                                             TextCase{ "outGain", -24.0f, "-24.0 dB" },
                                             TextCase{ "drive", 12.34f, "12.3 dB" },
                                             TextCase{ "x1", 123.456f, "123.456 Hz" },
                                             TextCase{ "x2", 1234.5678f, "1234.57 Hz" },
                                             TextCase{ "x2", 12000.0f, "12000 Hz" },
                                             TextCase{ "scHpf", 90.5f, "90.5 Hz" },
                                             TextCase{ "midRel", 187.25f, "187.25 ms" },
                                             TextCase{ "hiRel", 2000.0f, "2000 ms" },
                                             TextCase{ "limRel", 80.0f, "80 ms" },
                                             TextCase{ "driveGr", 0.0f, "0 %" },
                                             TextCase{ "driveGr", 33.5f, "33.5 %" },
                                             TextCase{ "bands", 0.0f, "2 BANDS" },
                                             TextCase{ "bands", 1.0f, "3 BANDS" },
                                             TextCase{ "stereo", 1.0f, "MID/SIDE" },
                                             TextCase{ "loMode", 1.0f, "OPTO" },
                                             TextCase{ "hiMode", 3.0f, "GLUE" },
                                             TextCase{ "midFocus", 2.0f, "SIDE" },
                                             TextCase{ "character", 1.0f, "TAPE" },
                                             TextCase{ "os", 2.0f, "4X" },
                                             TextCase{ "limOn", 1.0f, "On" },
                                             TextCase{ "softClip", 0.0f, "Off" }));

TEST (Parameters, FloatTextIsNeverShortened)
{
    auto processor = qtest::makeProcessor();

    for (const char* id : { "ceiling", "x2", "loRatio", "mix" })
    {
        auto* parameter = processor->apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr);
        const auto full = parameter->getText (parameter->getDefaultValue(), 1024);
        // A limit of 2 characters would cut "-0.1 dB" to "-0", a different number, so float
        // parameters must ignore the limit.
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 2), full) << id;
        EXPECT_EQ (parameter->getCurrentValueAsText(), full) << id;
    }
}

//==============================================================================
struct ParseCase
{
    const char* id;
    const char* text;
    float expected;
};

void PrintTo (const ParseCase& c, std::ostream* os) { *os << c.id << " <- \"" << c.text << "\""; }

class ParameterTextEntry : public ::testing::TestWithParam<ParseCase>
{
};

// Text goes to a normalised value and then to units, where it is compared. "10 dB" for loThr lies
// above the range of -60 to 0, so it must come back as 0 dB, normalised 1.
TEST_P (ParameterTextEntry, ReadsLeadingNumberAndClamps)
{
    const auto& c = GetParam();
    auto processor = qtest::makeProcessor();
    auto* parameter = processor->apvts.getParameter (c.id);
    ASSERT_NE (parameter, nullptr);
    const auto* row = qtest::findExpected (c.id);
    ASSERT_NE (row, nullptr);

    const auto normalised = parameter->getValueForText (c.text);
    EXPECT_GE (normalised, 0.0f);
    EXPECT_LE (normalised, 1.0f);
    EXPECT_NEAR (parameter->convertFrom0to1 (normalised), c.expected, qtest::valueTolerance (*row)) << c.id << " <- \"" << c.text << "\"";
}

// Covers text with and without a unit, the ":1" of ratios, and numbers past either end: "0.01 ms"
// rises to the 0.1 minimum and "150 %" falls to 100.
INSTANTIATE_TEST_SUITE_P (Parameters, ParameterTextEntry,
                          ::testing::Values (ParseCase{ "loThr", "-12 dB", -12.0f },
                                             ParseCase{ "loThr", "-12", -12.0f },
                                             ParseCase{ "midThr", "-18.0 dB", -18.0f },
                                             ParseCase{ "loThr", "10 dB", 0.0f },
                                             ParseCase{ "hiThr", "-100 dB", -60.0f },
                                             ParseCase{ "x1", "5000 Hz", 1000.0f },
                                             ParseCase{ "x1", "10 Hz", 30.0f },
                                             ParseCase{ "x2", "3000 Hz", 3000.0f },
                                             ParseCase{ "loRatio", "2.5 :1", 2.5f },
                                             ParseCase{ "loRatio", "50 :1", 20.0f },
                                             ParseCase{ "midAtt", "0.01 ms", 0.1f },
                                             ParseCase{ "mix", "150 %", 100.0f },
                                             ParseCase{ "mix", "-5 %", 0.0f },
                                             ParseCase{ "limRel", "80 ms", 80.0f },
                                             ParseCase{ "ceiling", "-0.1 dB", -0.1f },
                                             ParseCase{ "outGain", "6 dB", 0.0f },
                                             ParseCase{ "inGain", "6 dB", 6.0f }));
} // namespace
