/*
 * Holds an independent copy of the factory preset table and checks the plug-in against it in two
 * ways: entry by entry against the shipped table, and by applying presets to processors and
 * reading their parameters back. One rule runs through the apply tests: a listed parameter takes
 * its listed value, an unlisted bypass, match or os keeps what it held, and the others return to
 * their defaults. To make a missed reset visible, those tests first move parameters off their
 * defaults. Further tests cover program numbers at and beyond the ends, the reports a listener
 * receives, and saving and restoring state. A change to a shipped preset needs the same change in
 * the table here.
 */
#include <gtest/gtest.h>

#include "core/FactoryPresets.h"
#include "ParameterTable.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>

namespace
{
// One row of the expected table. The pointers refer to string literals, which live as long as the
// program, so rows need not own their text.
struct ExpectedPreset
{
    const char* category;
    const char* name;
    // Parameter id and plain value, not the 0 to 1 form: loRel is written as 300, and os as its
    // step number 0, 1 or 2. A vector rather than a map, because the order of the entries is
    // checked too.
    std::vector<std::pair<const char*, float>> values;
};

// The 27 programs with the values each one sets, in program order.
const std::vector<ExpectedPreset>& expectedPresets()
{
    // Built once, on the first call, so references into it stay valid across tests. A parameter
    // missing from a row is a statement in itself: Drum Bus Smash lists no mid values, so the
    // tests expect its mid parameters at their defaults. The position of a row is its program
    // number, and several tests below use such numbers directly (4 is Club Master, 13 is Kick
    // Snap), so inserting or moving a row shifts them.
    static const std::vector<ExpectedPreset> table{
        { "INIT", "Init", {} },
        { "MASTER", "Master Glue", { { "bands", 1.0f }, { "loMode", 3.0f }, { "midMode", 3.0f }, { "hiMode", 3.0f }, { "loThr", -20.0f }, { "midThr", -20.0f }, { "hiThr", -22.0f }, { "loRatio", 2.0f }, { "midRatio", 2.0f }, { "hiRatio", 2.0f }, { "loAtt", 30.0f }, { "midAtt", 30.0f }, { "hiAtt", 30.0f }, { "loRel", 300.0f }, { "midRel", 300.0f }, { "hiRel", 300.0f }, { "loMakeup", 1.5f }, { "midMakeup", 1.5f }, { "hiMakeup", 1.5f }, { "push", 2.0f }, { "limRel", 120.0f } } },
        { "MASTER", "Gentle Polish", { { "loMode", 1.0f }, { "midMode", 1.0f }, { "hiMode", 1.0f }, { "loThr", -14.0f }, { "midThr", -14.0f }, { "hiThr", -16.0f }, { "loRatio", 1.6f }, { "midRatio", 1.5f }, { "hiRatio", 1.6f }, { "loMakeup", 1.0f }, { "midMakeup", 1.0f }, { "hiMakeup", 1.5f }, { "drive", 2.0f }, { "character", 1.0f }, { "push", 1.0f }, { "limRel", 150.0f } } },
        { "MASTER", "Loud EDM", { { "loMode", 2.0f }, { "midMode", 0.0f }, { "hiMode", 0.0f }, { "loThr", -24.0f }, { "midThr", -22.0f }, { "hiThr", -24.0f }, { "loRatio", 4.0f }, { "midRatio", 3.0f }, { "hiRatio", 3.0f }, { "loAtt", 8.0f }, { "midAtt", 5.0f }, { "hiAtt", 2.0f }, { "loRel", 90.0f }, { "midRel", 70.0f }, { "hiRel", 60.0f }, { "loMakeup", 4.0f }, { "midMakeup", 3.0f }, { "hiMakeup", 3.5f }, { "drive", 4.0f }, { "driveGr", 40.0f }, { "push", 7.0f }, { "softClip", 1.0f }, { "limRel", 40.0f }, { "os", 1.0f } } },
        { "MASTER", "Club Master", { { "x1", 120.0f }, { "loMode", 3.0f }, { "midMode", 2.0f }, { "hiMode", 0.0f }, { "loThr", -22.0f }, { "midThr", -20.0f }, { "hiThr", -22.0f }, { "loRatio", 3.0f }, { "midRatio", 2.5f }, { "hiRatio", 2.5f }, { "loMakeup", 3.0f }, { "midMakeup", 2.0f }, { "hiMakeup", 2.0f }, { "loFocus", 1.0f }, { "drive", 3.0f }, { "push", 5.0f }, { "softClip", 1.0f }, { "limRel", 60.0f } } },
        { "MASTER", "Transparent Limit", { { "loThr", 0.0f }, { "midThr", 0.0f }, { "hiThr", 0.0f }, { "loRatio", 1.0f }, { "midRatio", 1.0f }, { "hiRatio", 1.0f }, { "push", 4.0f }, { "limRel", 200.0f }, { "os", 1.0f } } },
        { "MASTER", "Streaming Safe", { { "loMode", 3.0f }, { "midMode", 3.0f }, { "hiMode", 3.0f }, { "loThr", -18.0f }, { "midThr", -18.0f }, { "hiThr", -18.0f }, { "loRatio", 1.8f }, { "midRatio", 1.8f }, { "hiRatio", 1.8f }, { "ceiling", -1.0f }, { "push", 2.0f }, { "limRel", 150.0f }, { "os", 2.0f } } },
        { "MASTER", "Wide Air Lift", { { "stereo", 1.0f }, { "hiThr", -26.0f }, { "hiRatio", 2.0f }, { "hiMakeup", 3.0f }, { "hiFocus", 2.0f }, { "midThr", -18.0f }, { "midMakeup", 1.0f }, { "drive", 2.0f }, { "character", 1.0f }, { "push", 2.0f } } },
        { "MASTER", "Synthwave Haze", { { "loMode", 1.0f }, { "midMode", 1.0f }, { "hiMode", 1.0f }, { "loThr", -20.0f }, { "midThr", -18.0f }, { "hiThr", -22.0f }, { "loMakeup", 2.0f }, { "midMakeup", 2.0f }, { "hiMakeup", 1.0f }, { "drive", 8.0f }, { "character", 1.0f }, { "driveGr", 50.0f }, { "push", 3.0f } } },
        { "MASTER", "Cinematic Swell", { { "loMode", 1.0f }, { "midMode", 1.0f }, { "hiMode", 1.0f }, { "loThr", -26.0f }, { "midThr", -24.0f }, { "hiThr", -24.0f }, { "loRatio", 2.0f }, { "midRatio", 2.0f }, { "hiRatio", 2.0f }, { "loRel", 900.0f }, { "midRel", 800.0f }, { "hiRel", 700.0f }, { "loMakeup", 4.0f }, { "midMakeup", 4.0f }, { "hiMakeup", 4.0f }, { "mix", 70.0f }, { "push", 1.0f } } },
        { "BEATS", "Punchy Drums", { { "loMode", 2.0f }, { "midMode", 2.0f }, { "hiMode", 0.0f }, { "loThr", -20.0f }, { "midThr", -22.0f }, { "hiThr", -20.0f }, { "loRatio", 4.0f }, { "midRatio", 4.0f }, { "hiRatio", 3.0f }, { "loAtt", 25.0f }, { "midAtt", 15.0f }, { "hiAtt", 5.0f }, { "loRel", 80.0f }, { "midRel", 70.0f }, { "hiRel", 60.0f }, { "loMakeup", 4.0f }, { "midMakeup", 4.0f }, { "hiMakeup", 2.0f }, { "drive", 3.0f }, { "push", 3.0f } } },
        { "BEATS", "Drum Bus Smash", { { "bands", 0.0f }, { "x1", 200.0f }, { "loMode", 2.0f }, { "hiMode", 2.0f }, { "loThr", -30.0f }, { "hiThr", -30.0f }, { "loRatio", 8.0f }, { "hiRatio", 8.0f }, { "loAtt", 3.0f }, { "hiAtt", 1.0f }, { "loRel", 60.0f }, { "hiRel", 50.0f }, { "loMakeup", 8.0f }, { "hiMakeup", 8.0f }, { "drive", 6.0f }, { "driveGr", 60.0f }, { "mix", 55.0f }, { "push", 3.0f }, { "softClip", 1.0f } } },
        { "BEATS", "Parallel Crush", { { "loMode", 2.0f }, { "midMode", 2.0f }, { "hiMode", 2.0f }, { "loThr", -40.0f }, { "midThr", -40.0f }, { "hiThr", -40.0f }, { "loRatio", 20.0f }, { "midRatio", 20.0f }, { "hiRatio", 20.0f }, { "loAtt", 0.5f }, { "midAtt", 0.5f }, { "hiAtt", 0.5f }, { "loMakeup", 14.0f }, { "midMakeup", 14.0f }, { "hiMakeup", 12.0f }, { "drive", 8.0f }, { "mix", 35.0f }, { "push", 2.0f } } },
        { "BEATS", "Kick Snap", { { "bands", 0.0f }, { "x1", 120.0f }, { "loMode", 2.0f }, { "loThr", -18.0f }, { "loRatio", 4.0f }, { "loAtt", 30.0f }, { "loRel", 70.0f }, { "loMakeup", 3.0f }, { "hiThr", -10.0f }, { "hiRatio", 1.5f }, { "push", 2.0f } } },
        { "BEATS", "House Bounce", { { "loMode", 3.0f }, { "loThr", -22.0f }, { "loRatio", 3.0f }, { "loAtt", 15.0f }, { "loRel", 120.0f }, { "loMakeup", 3.0f }, { "midMode", 3.0f }, { "midThr", -18.0f }, { "midRatio", 2.0f }, { "hiThr", -20.0f }, { "hiMakeup", 1.0f }, { "scHpf", 60.0f }, { "push", 4.0f } } },
        { "BEATS", "Hi-Hat De-Harsh", { { "x2", 6000.0f }, { "hiMode", 0.0f }, { "hiThr", -30.0f }, { "hiRatio", 4.0f }, { "hiAtt", 0.5f }, { "hiRel", 40.0f }, { "hiKnee", 10.0f }, { "loThr", 0.0f }, { "midThr", 0.0f } } },
        { "BEATS", "Future Bass Pump", { { "bands", 0.0f }, { "x1", 180.0f }, { "loMode", 3.0f }, { "hiMode", 3.0f }, { "loThr", -26.0f }, { "hiThr", -24.0f }, { "loRatio", 8.0f }, { "hiRatio", 5.0f }, { "loAtt", 1.0f }, { "hiAtt", 2.0f }, { "loRel", 260.0f }, { "hiRel", 280.0f }, { "loMakeup", 9.0f }, { "hiMakeup", 7.0f }, { "drive", 4.0f }, { "push", 4.0f }, { "softClip", 1.0f } } },
        { "BASS", "Bass Tighten", { { "x1", 110.0f }, { "loMode", 3.0f }, { "loThr", -24.0f }, { "loRatio", 4.0f }, { "loAtt", 20.0f }, { "loRel", 120.0f }, { "loMakeup", 3.0f }, { "loFocus", 1.0f }, { "midThr", -16.0f }, { "midRatio", 2.0f }, { "hiThr", -10.0f }, { "push", 2.0f } } },
        { "BASS", "Mono Bass Focus", { { "stereo", 1.0f }, { "x1", 140.0f }, { "loFocus", 2.0f }, { "loThr", -40.0f }, { "loRatio", 10.0f }, { "loAtt", 1.0f }, { "loMakeup", -6.0f }, { "midThr", -14.0f }, { "hiThr", -14.0f } } },
        { "BASS", "Trap 808 Control", { { "x1", 90.0f }, { "loMode", 1.0f }, { "loThr", -22.0f }, { "loRatio", 4.0f }, { "loMakeup", 3.0f }, { "midMode", 2.0f }, { "midThr", -20.0f }, { "midRatio", 3.0f }, { "midMakeup", 2.0f }, { "drive", 5.0f }, { "driveGr", 30.0f }, { "push", 4.0f }, { "softClip", 1.0f } } },
        { "BASS", "Dubstep Wall", { { "loMode", 2.0f }, { "midMode", 2.0f }, { "hiMode", 2.0f }, { "loThr", -28.0f }, { "midThr", -30.0f }, { "hiThr", -28.0f }, { "loRatio", 6.0f }, { "midRatio", 8.0f }, { "hiRatio", 6.0f }, { "loAtt", 2.0f }, { "midAtt", 1.0f }, { "hiAtt", 1.0f }, { "loMakeup", 6.0f }, { "midMakeup", 8.0f }, { "hiMakeup", 6.0f }, { "drive", 10.0f }, { "driveGr", 70.0f }, { "push", 8.0f }, { "softClip", 1.0f }, { "limRel", 30.0f }, { "os", 2.0f } } },
        { "VOCAL", "Vocal Bus", { { "x1", 200.0f }, { "x2", 4500.0f }, { "loMode", 1.0f }, { "midMode", 1.0f }, { "hiMode", 0.0f }, { "loThr", -24.0f }, { "midThr", -22.0f }, { "hiThr", -28.0f }, { "loRatio", 2.0f }, { "midRatio", 3.0f }, { "hiRatio", 4.0f }, { "hiAtt", 1.0f }, { "hiRel", 50.0f }, { "midMakeup", 3.0f }, { "hiMakeup", 1.0f }, { "scHpf", 100.0f }, { "drive", 2.0f }, { "push", 2.0f } } },
        { "VOCAL", "Pop Vocal Shine", { { "x2", 5000.0f }, { "midMode", 1.0f }, { "midThr", -24.0f }, { "midRatio", 3.0f }, { "midMakeup", 4.0f }, { "hiMode", 0.0f }, { "hiThr", -24.0f }, { "hiRatio", 2.0f }, { "hiMakeup", 3.0f }, { "drive", 3.0f }, { "character", 1.0f }, { "push", 2.0f } } },
        { "VOCAL", "Podcast Leveler", { { "bands", 0.0f }, { "x1", 250.0f }, { "loMode", 1.0f }, { "hiMode", 1.0f }, { "loThr", -30.0f }, { "hiThr", -30.0f }, { "loRatio", 4.0f }, { "hiRatio", 4.0f }, { "loMakeup", 8.0f }, { "hiMakeup", 8.0f }, { "scHpf", 120.0f }, { "ceiling", -1.0f }, { "push", 3.0f } } },
        { "VOCAL", "Acoustic Sheen", { { "loMode", 1.0f }, { "midMode", 1.0f }, { "hiMode", 1.0f }, { "loThr", -18.0f }, { "midThr", -18.0f }, { "hiThr", -22.0f }, { "loRatio", 1.5f }, { "midRatio", 1.7f }, { "hiRatio", 1.6f }, { "hiMakeup", 2.0f }, { "drive", 1.5f }, { "character", 1.0f } } },
        { "VOCAL", "Side Tamer", { { "stereo", 1.0f }, { "midFocus", 2.0f }, { "hiFocus", 2.0f }, { "midThr", -26.0f }, { "hiThr", -28.0f }, { "midRatio", 3.0f }, { "hiRatio", 3.0f }, { "loThr", 0.0f } } },
        { "VOCAL", "Lo-Fi Tape Warmth", { { "x2", 5000.0f }, { "loMode", 1.0f }, { "midMode", 1.0f }, { "hiMode", 1.0f }, { "loThr", -20.0f }, { "midThr", -20.0f }, { "hiThr", -18.0f }, { "hiMakeup", -3.0f }, { "drive", 12.0f }, { "character", 1.0f }, { "driveGr", 50.0f }, { "mix", 80.0f }, { "push", 1.0f } } },
    };

    return table;
}

// Applies only to parameters the preset does not list, so callers look in the preset's own values
// first. Loud EDM lists os as 1, and there the listed value wins over keeping.
bool keptByPresets (const juce::String& id)
{
    return id == "bypass" || id == "match" || id == "os";
}

// Walks the expected parameter table, so bypass, match and os are moved as well. After this, a
// parameter that a preset neither sets nor resets stands out, because it still holds its
// non-default value.
void makeEveryParameterNonDefault (QuelaraProcessor& processor)
{
    for (const auto& row : qtest::expectedParameters())
        qtest::setParam (processor, row.id, qtest::nonDefaultValue (row));
}

//==============================================================================
TEST (FactoryPresets, TwentySevenProgramsByNameOrderAndCategory)
{
    auto processor = qtest::makeProcessor();
    const auto& expected = expectedPresets();
    // Both counts are asserted before the loop, since a failed ASSERT leaves the test and so
    // prevents indexing past the end of a shorter table.
    ASSERT_EQ (expected.size(), 27u);
    ASSERT_EQ (processor->getNumPrograms(), 27);

    for (int i = 0; i < 27; ++i)
    {
        // The name is checked twice, once through the processor's program interface and once in
        // the preset table, so a mismatch shows which of the two is off.
        EXPECT_EQ (processor->getProgramName (i), juce::String (expected[(size_t) i].name)) << i;
        EXPECT_EQ (juce::String (factoryPresets()[(size_t) i].category), juce::String (expected[(size_t) i].category)) << i;
        EXPECT_EQ (juce::String (factoryPresets()[(size_t) i].name), juce::String (expected[(size_t) i].name)) << i;
    }
}

TEST (FactoryPresets, TableListsExactlyTheExpectedValuesInOrder)
{
    for (size_t i = 0; i < 27; ++i)
    {
        const auto& actual = factoryPresets()[i].values;
        const auto& expected = expectedPresets()[i].values;
        // The inner loop uses one index for both lists, so their lengths must match first. A
        // mismatch ends the whole test, and later presets are then not compared.
        ASSERT_EQ (actual.size(), expected.size()) << expectedPresets()[i].name;

        for (size_t k = 0; k < actual.size(); ++k)
        {
            // Wrapping both sides in juce::String compares the text; comparing two char pointers
            // would compare addresses. Entry k must match entry k, so the same values in another
            // order fail.
            EXPECT_EQ (juce::String (actual[k].id), juce::String (expected[k].first)) << expectedPresets()[i].name << " #" << k;
            // Exact equality on purpose: the values come straight from the two tables, with no
            // conversion between them that could round.
            EXPECT_EQ (actual[k].value, expected[k].second) << expectedPresets()[i].name << " " << expected[k].first;
        }
    }
}

//==============================================================================
// Applied over values a host left anywhere (a switch at 0.7, a choice between
// its steps): every parameter reads back exactly the normalised form of the
// preset's value or of its default, and bypass, match and os the step they
// hold. A saved state of the result restores the same readings.
TEST (FactoryPresets, AppliedOverOffGridHostValuesEveryParameterReadsBackExactly)
{
    for (int index = 0; index < numFactoryPresets; ++index)
    {
        const auto& preset = expectedPresets()[(size_t) index];
        auto processor = qtest::makeProcessor();
        // A fixed seed for each preset makes a failure repeatable, while index + 1 gives every
        // preset a different starting point.
        juce::Random random (index + 1);
        qtest::setEveryParameterFromHost (*processor, random);
        // Taken after the host's values are in and before the preset is applied; this is the
        // reference for the parameters a preset keeps.
        const auto before = qtest::normalisedValues (*processor);

        processor->applyFactoryPreset (index);
        const auto read = qtest::normalisedValues (*processor);

        // Keyed by juce::String so that the lookup goes by text. If an id stood twice in a row,
        // the later value would replace the earlier one.
        std::map<juce::String, float> listed;

        for (const auto& [id, value] : preset.values)
            listed[id] = value;

        // The same index addresses the processor's parameter list and both arrays of readings, so
        // this relies on normalisedValues returning them in parameter order.
        for (int i = 0; i < processor->getParameters().size(); ++i)
        {
            // The conversions between plain and 0 to 1 values belong to the ranged parameter
            // class, not to the base class the list holds.
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor->getParameters()[i]);
            const auto& id = parameter->getParameterID();
            const auto label = juce::String (preset.name) + ": " + id;

            // The order of the three branches is the rule itself: listed first, then kept, then
            // default. With the first two swapped, Streaming Safe, which lists os as 2, would be
            // expected to leave os alone.
            if (const auto it = listed.find (id); it != listed.end())
            {
                EXPECT_EQ (read[(size_t) i], parameter->convertTo0to1 (it->second)) << label << " listed as " << it->second;
            }
            else if (keptByPresets (id))
            {
                // Two separate demands: the preset has not moved the reading, and the reading is a
                // value the parameter can really hold. The second converts to the plain value,
                // which snaps to a step, and back: a switch at 0.7 would return as 1 and fail,
                // while 0 or 1 returns unchanged.
                EXPECT_EQ (read[(size_t) i], before[(size_t) i]) << label;
                EXPECT_EQ (read[(size_t) i], parameter->convertTo0to1 (parameter->convertFrom0to1 (read[(size_t) i]))) << label << " is between steps";
            }
            else
            {
                // getDefaultValue is already in the 0 to 1 form, so it compares directly with the
                // reading.
                EXPECT_EQ (read[(size_t) i], parameter->getDefaultValue()) << label;
            }
        }

        juce::MemoryBlock state;
        processor->getStateInformation (state);
        // Scrambles everything again before restoring, with the generator running on to new
        // values. Without this step a restore that did nothing would pass, as the processor would
        // still hold the preset. The comparison then covers all parameters, including the three
        // that a preset keeps.
        qtest::setEveryParameterFromHost (*processor, random);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (qtest::normalisedValues (*processor), read) << preset.name << " restored from a saved state";
    }
}

// A host learns the value of every parameter, those the presets keep too
// (here a switch a host left at 0.7 and a choice it left at 0.3).
TEST (FactoryPresets, ApplyingReportsEveryParameterEndingWithTheValueItHolds)
{
    // Remembers the latest value reported for each parameter index. Earlier reports are
    // overwritten, so the test judges the final report and not how many there were.
    struct Reports : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { last[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> last;
    };

    auto processor = qtest::makeProcessor();
    // Set before the listener is attached, so these two changes are not recorded and cannot pass
    // for reports made by the preset.
    processor->apvts.getParameter ("bypass")->setValueNotifyingHost (0.7f);
    processor->apvts.getParameter ("os")->setValueNotifyingHost (0.3f);

    Reports reports;
    processor->addListener (&reports);
    // Club Master lists neither bypass nor os, so both go through the keeping path.
    processor->applyFactoryPreset (4);
    // Detached before the listener goes out of scope. It is declared after the processor and so
    // destroyed first, which would leave the processor with a dangling pointer.
    processor->removeListener (&reports);

    for (int i = 0; i < processor->getParameters().size(); ++i)
    {
        auto* parameter = processor->getParameters()[i];
        // The count must come before the lookup below: operator[] on a map inserts 0 for a missing
        // index, and that would match any parameter that happens to hold 0.
        ASSERT_EQ (reports.last.count (i), 1u) << parameter->getName (64) << " was not reported";
        EXPECT_EQ (reports.last[i], parameter->getValue()) << parameter->getName (64);
    }

    // The off-step host values end on real steps: 0.7 on the switch reads 1, and 0.3 on the choice
    // reads 0.5.
    EXPECT_EQ (processor->apvts.getParameter ("bypass")->getValue(), 1.0f);
    EXPECT_EQ (processor->apvts.getParameter ("os")->getValue(), 0.5f);
}

//==============================================================================
class EachFactoryPreset : public ::testing::TestWithParam<int>
{
};

// Works in plain values, where the off-grid test above works in the 0 to 1 form, and also checks
// that the current program and the preset name follow the preset.
TEST_P (EachFactoryPreset, SetsListedValuesAndDefaultsElseKeepingBypassMatchOs)
{
    const auto index = GetParam();
    const auto& preset = expectedPresets()[(size_t) index];

    auto processor = qtest::makeProcessor();
    makeEveryParameterNonDefault (*processor);
    // A name no preset has, so the check at the end passes only if applying the preset replaces
    // it.
    processor->presetName = "Dirty";

    processor->applyFactoryPreset (index);

    std::map<juce::String, float> listed;

    for (const auto& [id, value] : preset.values)
        listed[id] = value;

    for (const auto& row : qtest::expectedParameters())
    {
        const auto actual = qtest::getParam (*processor, row.id);

        // The tolerance grows with the value but has a floor: a listed 300 may be off by 0.0006,
        // while a listed 0 still gets 0.000002 instead of a tolerance of zero.
        if (const auto it = listed.find (row.id); it != listed.end())
        {
            // The value travels through the parameter's normalised form, so
            // a skewed range may return it a few parts per million off.
            EXPECT_NEAR (actual, it->second, 2.0e-6f * std::max (1.0f, std::abs (it->second))) << preset.name << ": listed " << row.id;
        }
        else if (keptByPresets (row.id))
        {
            // The expected value is computed afresh from the row, so nonDefaultValue must give the
            // same result each time it is called for that row.
            EXPECT_FLOAT_EQ (actual, qtest::nonDefaultValue (row)) << preset.name << ": kept " << row.id;
        }
        else
        {
            EXPECT_NEAR (actual, row.defaultValue, qtest::valueTolerance (row)) << preset.name << ": default " << row.id;
        }
    }

    EXPECT_EQ (processor->getCurrentProgram(), index);
    EXPECT_EQ (processor->presetName, juce::String (preset.name));
}

// Starts two processors from the same non-default values and sends one through the host's program
// call, the other through applyFactoryPreset. Since the test above ties applyFactoryPreset to the
// table, equality here extends that to setCurrentProgram.
TEST_P (EachFactoryPreset, SetCurrentProgramAppliesTheSamePreset)
{
    const auto index = GetParam();
    auto viaProgram = qtest::makeProcessor();
    auto viaApply = qtest::makeProcessor();
    makeEveryParameterNonDefault (*viaProgram);
    makeEveryParameterNonDefault (*viaApply);

    viaProgram->setCurrentProgram (index);
    viaApply->applyFactoryPreset (index);

    EXPECT_EQ (qtest::snapshot (*viaProgram), qtest::snapshot (*viaApply));
    EXPECT_EQ (viaProgram->getCurrentProgram(), index);
    EXPECT_EQ (viaProgram->presetName, viaApply->presetName);
}

// No row of the table lists inGain, so it has to fall back to its default. The 6 makes that
// visible, and the literal 0 pins the default without relying on the parameter table.
TEST_P (EachFactoryPreset, InputGainReturnsToZero)
{
    auto processor = qtest::makeProcessor();
    qtest::setParam (*processor, "inGain", 6.0f);
    processor->applyFactoryPreset (GetParam());
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "inGain"), 0.0f);
}

// Range excludes its end, so this runs programs 0 to 26. The count is a literal and has to follow
// the table when presets are added or removed.
INSTANTIATE_TEST_SUITE_P (FactoryPresets, EachFactoryPreset, ::testing::Range (0, 27),
                          [] (const auto& caseInfo)
                          {
                              // GoogleTest accepts only letters, digits and underscores in these
                              // names and needs them to be unique. Spaces and hyphens are dropped
                              // and the program number goes in front, so "Hi-Hat De-Harsh" becomes
                              // 15_HiHatDeHarsh.
                              return std::to_string (caseInfo.param) + "_" + juce::String (expectedPresets()[(size_t) caseInfo.param].name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString();
                          });

//==============================================================================
TEST (FactoryPresets, KickSnapAfterClubMaster)
{
    auto processor = qtest::makeProcessor();
    processor->applyFactoryPreset (4);
    // Confirms the starting point: Club Master sets both of these and Kick Snap lists neither, so
    // the zeros expected later prove a reset and not merely an untouched default.
    ASSERT_FLOAT_EQ (qtest::getParam (*processor, "loFocus"), 1.0f);
    ASSERT_FLOAT_EQ (qtest::getParam (*processor, "drive"), 3.0f);

    processor->applyFactoryPreset (13);
    // A mix of listed and reset values. Push goes from 5 to its listed 2, while softClip (1),
    // midMode (2) and limRel (60) are unlisted and return to 0, 0 and 80. The x1 value is 120 in
    // both presets, so that line shows only that it is still right.
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "loFocus"), 0.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "bands"), 0.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "x1"), 120.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "push"), 2.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "drive"), 0.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "softClip"), 0.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "midMode"), 0.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "limRel"), 80.0f);
    EXPECT_EQ (processor->presetName, "Kick Snap");
    EXPECT_EQ (processor->getCurrentProgram(), 13);
}

TEST (FactoryPresets, OversamplingAndBypassSurviveUnlessListed)
{
    auto processor = qtest::makeProcessor();
    qtest::setParam (*processor, "os", 2.0f);
    qtest::setParam (*processor, "bypass", 1.0f);
    qtest::setParam (*processor, "match", 0.0f);

    // Master Glue does not list os, so the 2 set above stays.
    processor->applyFactoryPreset (1);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "os"), 2.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "bypass"), 1.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "match"), 0.0f);

    // Loud EDM lists os as 1, which overrides the 2, while bypass and match, which it does not
    // list, stay as they were.
    processor->applyFactoryPreset (3);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "os"), 1.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "bypass"), 1.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "match"), 0.0f);

    // Init lists nothing at all, so os remains at the 1 that Loud EDM left and does not go back to
    // 2 or to a default.
    processor->applyFactoryPreset (0);
    EXPECT_FLOAT_EQ (qtest::getParam (*processor, "os"), 1.0f) << "Init keeps the oversampling too";
}

TEST (FactoryPresets, ProgramNameOutOfRangeIsEmpty)
{
    auto processor = qtest::makeProcessor();
    EXPECT_EQ (processor->getProgramName (0), "Init");
    EXPECT_EQ (processor->getProgramName (26), "Lo-Fi Tape Warmth");

    // 27 is the first number past the end and -1 the last one before the start; the extreme
    // integers catch index arithmetic or casts that would wrap into the valid range.
    for (const int index : { -1, 27, 28, 1000, INT_MIN, INT_MAX })
        EXPECT_EQ (processor->getProgramName (index), juce::String()) << index;
}

TEST (FactoryPresets, SetCurrentProgramOutOfRangeChangesNothing)
{
    auto processor = qtest::makeProcessor();
    processor->applyFactoryPreset (7);
    // Edits made on top of preset 7, so that applying it again would show as well: inGain would
    // fall back to 0 and the name would change. An index clamped into range would likewise load
    // Init or the last preset and alter the snapshot.
    qtest::setParam (*processor, "inGain", 3.0f);
    processor->presetName = "Edited";
    const auto before = qtest::snapshot (*processor);

    for (const int index : { -1, 27, 28, INT_MIN, INT_MAX })
    {
        // The calls run one after another on the same processor, and each is compared with the
        // snapshot taken before the first, so a change made by one call would also show in the
        // rows after it.
        processor->setCurrentProgram (index);
        EXPECT_EQ (qtest::snapshot (*processor), before) << index;
        EXPECT_EQ (processor->getCurrentProgram(), 7) << index;
        EXPECT_EQ (processor->presetName, "Edited") << index;
    }
}

TEST (FactoryPresets, ProgramNamesCannotBeChanged)
{
    auto processor = qtest::makeProcessor();
    // One number inside the range and one beyond it: the rename must be ignored for the first and
    // harmless for the second. The preset name is checked too, as the call must not reach it
    // either.
    processor->changeProgramName (3, "Renamed");
    processor->changeProgramName (99, "Renamed");
    EXPECT_EQ (processor->getProgramName (3), "Loud EDM");
    EXPECT_EQ (processor->presetName, "Init");
}

TEST (FactoryPresets, ApplyingNotifiesTheHostOfEachChange)
{
    // Keeps the last reported value for each parameter index, so a later report replaces an
    // earlier one.
    struct Recorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { last[index] = value; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> last;
    };

    auto processor = qtest::makeProcessor();
    // Applied before listening starts, so the recorder sees only the step from Club Master to Kick
    // Snap.
    processor->applyFactoryPreset (4);

    Recorder recorder;
    processor->addListener (&recorder);
    processor->applyFactoryPreset (13);
    processor->removeListener (&recorder);

    auto* x1 = processor->apvts.getParameter ("x1");
    auto* loFocus = processor->apvts.getParameter ("loFocus");
    // The indices 1 and 13 are the positions of x1 and loFocus in the parameter list, so
    // reordering the parameters means changing them here. Both presets set x1 to 120, so a report
    // is required even though the value stays the same.
    ASSERT_EQ (recorder.last.count (1), 1u) << "x1";
    EXPECT_FLOAT_EQ (recorder.last[1], x1->convertTo0to1 (120.0f));
    ASSERT_EQ (recorder.last.count (13), 1u) << "loFocus";
    // Kick Snap does not list loFocus, so the last report must carry its default, replacing the 1
    // that Club Master had set.
    EXPECT_FLOAT_EQ (recorder.last[13], loFocus->getDefaultValue());
}
} // namespace
