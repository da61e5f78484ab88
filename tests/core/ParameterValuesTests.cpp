// The parameter values without a processor (what the render tool runs the
// engine from) against the processor's own parameters, after the same
// operations: host values, factory presets, state blocks and preset files,
// well-formed or not.

#include "core/FactoryPresets.h"
#include "core/ParameterValues.h"
#include "core/PluginState.h"
#include "core/StateTree.h"
#include "core/UserPresets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** Every value and normalised value the same, bit for bit (NaN equals NaN). */
void expectSame (const ParameterValues& values, QuelaraProcessor& processor, const std::string& what)
{
    // Index i means the same parameter in the ID list, in the values and in the processor's own
    // list; the comparison relies on these orders agreeing.
    const auto& ids = QuP::parameterIds();

    for (int i = 0; i < QuP::numParameters; ++i)
    {
        const float expected = qtest::getParam (processor, ids[i]);
        const float expectedNormalised = processor.getParameters()[i]->getValue();
        // Bytes are compared instead of using ==, which would call two NaNs different and -0.0 and
        // 0.0 the same.
        EXPECT_EQ (std::memcmp (&expected, &values.data()[i], sizeof (float)), 0)
            << what << ": " << ids[i] << " is " << values[i] << ", the processor holds " << expected;
        const float normalised = values.getNormalised (i);
        EXPECT_EQ (std::memcmp (&expectedNormalised, &normalised, sizeof (float)), 0)
            << what << ": " << ids[i] << " normalised " << normalised << ", the processor reports " << expectedNormalised;
    }
}

/** Sets the same random normalised values on both; a third of them at the ends. */
void randomise (ParameterValues& values, QuelaraProcessor& processor, juce::Random& random)
{
    for (int i = 0; i < QuP::numParameters; ++i)
    {
        // One draw from 0 to 5 picks the kind of value: 0 gives the low end, 1 the high end, and
        // the other four a random value.
        const int pick = random.nextInt (6);
        const float n = pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat());
        processor.getParameters()[i]->setValueNotifyingHost (n);
        values.setNormalised (i, n);
    }
}

juce::MemoryBlock blockOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    // The text must be well-formed XML, because the parsed result is used at once. The framework
    // then wraps it in the binary form that setStateInformation reads.
    auto parsed = juce::parseXML (xml);
    jassert (parsed != nullptr);
    juce::AudioProcessor::copyXmlToBinary (*parsed, block);
    return block;
}
} // namespace

TEST (ParameterValues, NewValuesAreTheNewProcessorsValues)
{
    ParameterValues values;
    auto processor = qtest::makeProcessor();
    expectSame (values, *processor, "new");

    // Beyond the raw values, a sample of the engine settings built from them must agree as well,
    // from a band's mode to the limiter ceiling.
    const auto params = values.engineParams();
    const auto expected = processor->readEngineParams();
    EXPECT_EQ (params.bands[0].mode, expected.bands[0].mode);
    EXPECT_EQ (params.threeBands, expected.threeBands);
    EXPECT_EQ (params.ceilingDb, expected.ceilingDb);
    EXPECT_EQ (params.match, expected.match);
}

TEST (ParameterValues, HostValuesAndValuesInUnitsLandWhereTheParametersPutThem)
{
    ParameterValues values;
    auto processor = qtest::makeProcessor();
    juce::Random random (7);

    for (int round = 0; round < 200; ++round)
    {
        // The rounds build on each other without a reset, so 200 different settings pass through
        // the same pair.
        randomise (values, *processor, random);
        expectSame (values, *processor, "host values, round " + std::to_string (round));

        // Stops at the first failing round; otherwise the later ones could repeat the same
        // difference up to 200 times.
        if (::testing::Test::HasFailure())
            return;
    }

    // Values in each parameter's units: the ends, outside them, steps between
    // choices, and values that are no number.
    const auto& table = QuP::parameterTable();

    for (int i = 0; i < QuP::numParameters; ++i)
    {
        const auto& p = table[(size_t) i];
        const float span = p.maximum - p.minimum;

        // For a choice with a span of 3, half the span is 1.5, exactly between two steps.
        // nextafter moves one float towards zero, so it lies just inside a positive maximum and
        // stays 0 when the maximum is 0.
        for (float v : { p.minimum, p.maximum, p.minimum - 1.0f, p.maximum + 1.0f, p.minimum + 0.37f * span,
                         p.minimum + 0.5f * span, p.defaultValue, std::nextafter (p.maximum, 0.0f),
                         std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        {
            qtest::setParam (*processor, p.id, v);
            values.set (i, v);
        }

        expectSame (values, *processor, std::string ("values of ") + p.id);
    }
}

TEST (ParameterValues, FactoryPresetsGiveTheProcessorsValues)
{
    ParameterValues values;
    auto processor = qtest::makeProcessor();
    juce::Random random (11);

    for (int preset = 0; preset < numFactoryPresets; ++preset)
    {
        // From a random setting: bypass, match and os stay as they are.
        randomise (values, *processor, random);
        // Both sides start from the same random setting, so a value that one side changes and the
        // other leaves alone shows up as a difference.
        values.applyFactoryPreset (preset);
        processor->applyFactoryPreset (preset);
        expectSame (values, *processor, factoryPresets()[(size_t) preset].name);
    }
}

TEST (ParameterValues, StateBlocksRestoreTheProcessorsValues)
{
    juce::Random random (13);

    // The processor's own state blocks, restored over other random settings.
    for (int round = 0; round < 40; ++round)
    {
        auto source = qtest::makeProcessor();
        ParameterValues unused;
        // randomise works on a pair, so this set only fills the first place; the settings that
        // count are those of source.
        randomise (unused, *source, random);
        juce::MemoryBlock block;
        source->getStateInformation (block);

        ParameterValues values;
        auto processor = qtest::makeProcessor();
        // Drawn later from the same generator, so these settings differ from the saved ones and
        // the restore has real work to do.
        randomise (values, *processor, random);
        // Both sides read the same bytes: one decodes them to a tree first, the other takes the
        // block as a host would pass it.
        values.restore (QuP::stateTreeFromBlock (block.getData(), (int) block.getSize()));
        processor->setStateInformation (block.getData(), (int) block.getSize());
        expectSame (values, *processor, "state block, round " + std::to_string (round));
    }

    // Hand-made documents: values out of range and between steps, no value,
    // values that are no number, repeated and unknown IDs, other children
    // with IDs, another case in the root, a binary value.
    const char* const documents[] = {
        R"(<QUELARA presetName="a"><PARAM id="x1" value="5000"/><PARAM id="loMode" value="2.6"/><PARAM id="bypass" value="0.7"/></QUELARA>)",
        R"(<quelara><PARAM id="x1"/><PARAM id="loThr" value="nan"/><PARAM id="hiThr" value="inf"/><PARAM id="midThr" value="-inf"/></quelara>)",
        R"(<QUELARA><PARAM id="push" value="abc"/><PARAM id="push" value="3"/><PARAM id="ceiling" value="1e30"/><PARAM id="os" value="-4"/></QUELARA>)",
        R"(<QUELARA><OTHER id="mix" value="10"/><PARAM id="nothing" value="1"/><PARAM id="MIX" value="20"/><PARAM id="bands" value="0.49"/></QUELARA>)",
        R"(<QUELARA><PARAM id="limRel" base64:value="AAAA"/><PARAM id="match" value="0"/><PARAM id="loSolo" value="0.5"/></QUELARA>)",
        R"(<QUELARA><PARAM id="hiRatio" value="  7.25 dB"/><PARAM id="inGain" value="-0.0"/><PARAM id="x2" value="799.99994"/></QUELARA>)",
    };

    for (const char* document : documents)
    {
        // Round 0 starts from the defaults and rounds 1 and 2 from random settings, because these
        // documents name only a few parameters and the rest depend on what was there before.
        for (int round = 0; round < 3; ++round)
        {
            const auto block = blockOf (document);
            ParameterValues values;
            auto processor = qtest::makeProcessor();

            if (round > 0)
                randomise (values, *processor, random);

            values.restore (QuP::stateTreeFromBlock (block.getData(), (int) block.getSize()));
            processor->setStateInformation (block.getData(), (int) block.getSize());
            expectSame (values, *processor, document);
        }
    }
}

TEST (ParameterValues, PresetFilesRestoreTheProcessorsValuesAndKeepTheBypass)
{
    juce::Random random (17);
    const auto folder = qtest::testHome().getChildFile ("parameter-values");
    folder.createDirectory();

    for (int round = 0; round < 20; ++round)
    {
        auto source = qtest::makeProcessor();
        ParameterValues unused;
        randomise (unused, *source, random);
        saveUserPreset (*source, "Round " + juce::String (round));
        const auto file = getPresetFolder().getChildFile ("Round " + juce::String (round) + ".quelara");
        // Without a saved file the comparison below would say nothing about loading, so the test
        // stops here.
        ASSERT_TRUE (file.existsAsFile());

        ParameterValues values;
        auto processor = qtest::makeProcessor();
        // Starts from other settings than the saved ones, bypass included, so both sides must
        // agree on what the file replaces and what it leaves.
        randomise (values, *processor, random);
        juce::String name;
        // name is filled in by the reader and later compared with the name the processor took from
        // the same file.
        values.restorePreset (QuP::presetTreeFromFile (file, name));
        loadUserPreset (*processor, file);
        expectSame (values, *processor, "preset file, round " + std::to_string (round));
        EXPECT_EQ (name, processor->presetName);
    }

    // A file that is no preset changes nothing.
    const auto bad = folder.getChildFile ("bad.quelara");
    // Well-formed XML with the wrong root: the reader must give an invalid tree and leave name
    // untouched.
    bad.replaceWithText ("<OTHER/>");
    juce::String name = "unchanged";
    EXPECT_FALSE (QuP::presetTreeFromFile (bad, name).isValid());
    EXPECT_EQ (name, "unchanged");
}
