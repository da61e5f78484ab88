/*
 * Checks that a processor's saved state brings back its values and preset name, and that damaged
 * data changes nothing. The helpers work on two levels: makeBlock and xmlTextOf handle the raw
 * bytes, while savedDocument and blockFrom turn a state into an XML element a test can edit and
 * back into a block. Many tests save from one processor and restore into another, so that values
 * left over in the first cannot hide a loss. The current program is no part of the state and must
 * survive a restore.
 */
#include <gtest/gtest.h>

#include "ParameterTable.h"
#include "support/TestSupport.h"

#include <cstring>
#include <map>
#include <set>

namespace
{
juce::MemoryBlock saveState (QuelaraProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restoreState (QuelaraProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

uint32_t readLittleEndian32 (const juce::MemoryBlock& block, size_t offset)
{
    // Joined byte by byte, lowest first, so the result does not depend on the byte order or
    // alignment rules of the machine: 56 43 32 21 in hex gives 0x21324356.
    const auto* bytes = static_cast<const uint8_t*> (block.getData()) + offset;
    return (uint32_t) bytes[0] | ((uint32_t) bytes[1] << 8) | ((uint32_t) bytes[2] << 16) | ((uint32_t) bytes[3] << 24);
}

/** The XML text inside a block, read straight from the bytes. */
std::string xmlTextOf (const juce::MemoryBlock& block)
{
    // The header is 8 bytes: the magic number, then the text length at offset 4. The length is
    // taken at its word, so pass only blocks that a processor has saved.
    const auto length = readLittleEndian32 (block, 4);
    return std::string (static_cast<const char*> (block.getData()) + 8, length);
}

/** Builds a block by hand: magic, length field, text and a trailing zero. */
juce::MemoryBlock makeBlock (const std::string& text, uint32_t magic = 0x21324356u, int64_t lengthField = -1)
{
    // A negative lengthField asks for the true text size. Other values are written as they are,
    // and the 64-bit type lets 0xffffffff arrive as a positive number instead of being mistaken
    // for that default.
    const auto length = lengthField < 0 ? (uint32_t) text.size() : (uint32_t) lengthField;
    juce::MemoryBlock block;
    const uint8_t header[8] = { (uint8_t) magic, (uint8_t) (magic >> 8), (uint8_t) (magic >> 16), (uint8_t) (magic >> 24),
                                (uint8_t) length, (uint8_t) (length >> 8), (uint8_t) (length >> 16), (uint8_t) (length >> 24) };
    block.append (header, sizeof (header));
    block.append (text.data(), text.size());
    const char zero = 0;
    // The zero is not counted in the length, so a block is its text plus 9 bytes.
    block.append (&zero, 1);
    return block;
}

/** The document a processor would save, as an element that tests can edit. */
std::unique_ptr<juce::XmlElement> savedDocument (QuelaraProcessor& processor)
{
    const auto block = saveState (processor);
    // Null when the text does not parse, which is why the callers assert on it before use.
    return juce::parseXML (juce::String (xmlTextOf (block)));
}

juce::MemoryBlock blockFrom (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // Goes through the framework's own writer, so an edited document gets a correct header;
    // makeBlock is for headers that must be wrong or text that must stay as typed.
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

void expectSameValues (QuelaraProcessor& actual, QuelaraProcessor& expected)
{
    for (const auto& row : qtest::expectedParameters())
        EXPECT_NEAR (qtest::getParam (actual, row.id), qtest::getParam (expected, row.id), qtest::valueTolerance (row)) << row.id;
}

/** Gives every parameter a value away from its default. */
void setEveryParameterAwayFromDefault (QuelaraProcessor& processor)
{
    for (const auto& row : qtest::expectedParameters())
        qtest::setParam (processor, row.id, qtest::nonDefaultValue (row));
}

//==============================================================================
TEST (PluginState, BlockLayoutIsMagicLengthTextAndZero)
{
    auto processor = qtest::makeProcessor();
    const auto block = saveState (*processor);
    // 8 header bytes and 1 final zero are the minimum; the indexing and the subtraction of 9 below
    // need more than that.
    ASSERT_GT (block.getSize(), 9u);

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ ((size_t) readLittleEndian32 (block, 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlTextOf (block);
    EXPECT_EQ (text.find ('\0'), std::string::npos);
    EXPECT_EQ (text.find ('\n'), std::string::npos) << "the document is written on one line";
    EXPECT_EQ (text.find ('\r'), std::string::npos);

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <QUELARA";
    // One space, not a line break, stands between declaration and root. The text goes on after the
    // tag name, so only this opening part is compared.
    EXPECT_EQ (text.compare (0, declaration.size(), declaration), 0) << text.substr (0, 80);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()));
}

TEST (PluginState, DocumentHoldsNameAndOneParamPerParameter)
{
    auto processor = qtest::makeProcessor();
    // With defaults in place, a document that wrote defaults instead of current values would pass
    // unnoticed.
    setEveryParameterAwayFromDefault (*processor);
    processor->presetName = "My Master";

    const auto xml = savedDocument (*processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QUELARA");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "My Master");
    EXPECT_EQ (xml->getNumChildElements(), 49);

    std::set<std::string> seen;

    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        const auto id = child->getStringAttribute ("id");
        const auto* row = qtest::findExpected (id);
        ASSERT_NE (row, nullptr) << "unexpected id " << id;
        // insert reports false for an ID already seen. With 49 children, all known and none
        // repeated, each parameter appears exactly once.
        EXPECT_TRUE (seen.insert (id.toStdString()).second) << "duplicate id " << id;
        ASSERT_TRUE (child->hasAttribute ("value")) << id;
        EXPECT_NEAR (child->getDoubleAttribute ("value"), qtest::nonDefaultValue (*row), qtest::valueTolerance (*row))
            << id << " is stored in its own units";
    }

    EXPECT_EQ (seen.size(), 49u);
}

TEST (PluginState, FreshDocumentCarriesInitAndDefaults)
{
    auto processor = qtest::makeProcessor();
    const auto xml = savedDocument (*processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Init");

    auto* bands = xml->getChildByAttribute ("id", "bands");
    auto* loThr = xml->getChildByAttribute ("id", "loThr");
    ASSERT_NE (bands, nullptr);
    ASSERT_NE (loThr, nullptr);
    // The document holds plain units, the index 1 and -18 dB; the normalised form of loThr would
    // be 42 / 60 = 0.7.
    EXPECT_DOUBLE_EQ (bands->getDoubleAttribute ("value"), 1.0);
    EXPECT_DOUBLE_EQ (loThr->getDoubleAttribute ("value"), -18.0);
}

TEST (PluginState, SavingLeavesTheLiveTreeAndNameAlone)
{
    auto processor = qtest::makeProcessor();
    processor->presetName = "Live";
    saveState (*processor);
    // The name belongs in the saved document only. Left on the live tree it could go stale, since
    // presetName can change without it.
    EXPECT_FALSE (processor->apvts.state.hasProperty ("presetName"));
    EXPECT_EQ (processor->presetName, "Live");
}

TEST (PluginState, SavedNameFollowsTheCurrentNameAfterARestore)
{
    auto source = qtest::makeProcessor();
    source->presetName = "First";
    auto target = qtest::makeProcessor();
    restoreState (*target, saveState (*source));
    ASSERT_EQ (target->presetName, "First");

    // The restored document held "First"; the next save has to take the name from presetName and
    // not from what the tree brought along.
    target->presetName = "Second";
    const auto xml = savedDocument (*target);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Second");
}

//==============================================================================
TEST (PluginState, FreshRoundTripChangesNothing)
{
    auto source = qtest::makeProcessor();
    auto target = qtest::makeProcessor();
    restoreState (*target, saveState (*source));

    expectSameValues (*target, *source);
    EXPECT_EQ (target->presetName, "Init");
    EXPECT_EQ (target->getCurrentProgram(), 0);
}

TEST (PluginState, ClubMasterRoundTripKeepsValuesAndNameButNotProgram)
{
    auto source = qtest::makeProcessor();
    source->applyFactoryPreset (4);
    ASSERT_EQ (source->presetName, "Club Master");

    auto target = qtest::makeProcessor();
    restoreState (*target, saveState (*source));

    expectSameValues (*target, *source);
    EXPECT_EQ (target->presetName, "Club Master");
    EXPECT_EQ (target->getCurrentProgram(), 0);
    // Checked against fixed numbers as well, since source and target would also agree if both had
    // stayed at their defaults, which are 160 and 0.
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "x1"), 120.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "loFocus"), 1.0f);
}

TEST (PluginState, EveryParameterAndAwkwardNameSurviveARoundTrip)
{
    auto source = qtest::makeProcessor();
    setEveryParameterAwayFromDefault (*source);
    // Quotes, angle brackets and the ampersand need escaping in XML. fromUTF8 is used because the
    // plain juce::String constructor expects its char text to be ASCII.
    source->presetName = juce::String::fromUTF8 ("A/B: \"tight\" <&> ü ñ 音");

    auto target = qtest::makeProcessor();
    restoreState (*target, saveState (*source));

    expectSameValues (*target, *source);
    EXPECT_EQ (target->presetName, source->presetName);
}

TEST (PluginState, RestoringLeavesTheCurrentProgram)
{
    auto source = qtest::makeProcessor();
    auto target = qtest::makeProcessor();
    // Restoring replaces the values and the name that preset 9 set, yet the program number stays
    // 9, because the state does not hold it.
    target->applyFactoryPreset (9);

    restoreState (*target, saveState (*source));
    EXPECT_EQ (target->getCurrentProgram(), 9);
    EXPECT_EQ (target->presetName, "Init");
    expectSameValues (*target, *source);
}

TEST (PluginState, RestoreNotifiesTheHost)
{
    struct Counter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::set<int> changed;
    };

    auto source = qtest::makeProcessor();
    // Both values differ from the defaults of a new processor, 100 and -18, so the restore has to
    // change and report them.
    qtest::setParam (*source, "mix", 40.0f);
    qtest::setParam (*source, "loThr", -33.0f);

    auto target = qtest::makeProcessor();
    Counter counter;
    target->addListener (&counter);
    restoreState (*target, saveState (*source));
    // counter is destroyed before target, so it must be unregistered first or the processor would
    // keep a dangling pointer.
    target->removeListener (&counter);

    EXPECT_TRUE (counter.changed.count (44) == 1) << "mix";
    EXPECT_TRUE (counter.changed.count (6) == 1) << "loThr";
}

//==============================================================================
// A host may leave any parameter at any normalised value: a switch at 0.7, a
// choice between its steps. A strict validator sets every parameter to a
// random value, saves, sets other random values, restores and reads: what it
// reads must be what it read before saving, and the normalised form of the
// value the state holds.

/** The stored "value" of every PARAM in a block, by id. */
std::map<juce::String, float> storedValues (const juce::MemoryBlock& block)
{
    std::map<juce::String, float> values;

    // Narrowed to float because parameters hold floats. Text that does not parse gives an empty
    // map, which the size check in the caller catches.
    if (auto xml = juce::parseXML (juce::String (xmlTextOf (block))))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");

    return values;
}

class HostReadBack : public ::testing::TestWithParam<int>
{
};

TEST_P (HostReadBack, RestoreReadsBackExactlyWhatWasReadBeforeSaving)
{
    juce::Random random (GetParam());
    auto processor = qtest::makeProcessor();

    qtest::setEveryParameterFromHost (*processor, random);
    const auto readBeforeSaving = qtest::normalisedValues (*processor);
    const auto saved = saveState (*processor);
    // The generator has moved on, so this call sets other values than the first one and the
    // restore has to undo them.
    qtest::setEveryParameterFromHost (*processor, random);
    restoreState (*processor, saved);
    const auto restored = qtest::normalisedValues (*processor);

    // A project opened in a new instance reads the same.
    auto fresh = qtest::makeProcessor();
    restoreState (*fresh, saved);
    const auto restoredFresh = qtest::normalisedValues (*fresh);

    const auto stored = storedValues (saved);
    const auto& parameters = processor->getParameters();
    ASSERT_EQ (stored.size(), (size_t) parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        const auto& id = parameter->getParameterID();

        // Exact equality with no tolerance: a host or validator that compares readings would take
        // the smallest drift for a lost value.
        EXPECT_EQ (restored[(size_t) i], readBeforeSaving[(size_t) i]) << id;
        EXPECT_EQ (restored[(size_t) i], parameter->convertTo0to1 (stored.at (id))) << id << " stored as " << stored.at (id);
        EXPECT_EQ (restoredFresh[(size_t) i], readBeforeSaving[(size_t) i]) << id << " in a new processor";
    }

    // The blocks are compared byte for byte, so a save after a restore must reproduce the text of
    // every number and the name.
    EXPECT_TRUE (saveState (*processor) == saved) << "the state saved after the restore differs";
    EXPECT_TRUE (saveState (*fresh) == saved) << "the state saved by a new processor differs";
}

INSTANTIATE_TEST_SUITE_P (PluginState, HostReadBack, ::testing::Range (1, 9));

TEST (PluginState, RestoreReportsEveryParameterOnceWithTheValueItHolds)
{
    // Keeps every report in order, repeats included, so that both the count and the values can be
    // checked.
    struct Reports : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { values.emplace_back (index, value); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::vector<std::pair<int, float>> values;
    };

    auto source = qtest::makeProcessor();
    qtest::setParam (*source, "mix", 40.0f);
    qtest::setParam (*source, "loSolo", 1.0f);

    // The target's limiter switch was left at 0.7 by a host: on, as stored,
    // so the restore has nothing to change there, but the host must still
    // learn the value the switch holds.
    auto target = qtest::makeProcessor();
    target->apvts.getParameter ("limOn")->setValueNotifyingHost (0.7f);

    Reports reports;
    target->addListener (&reports);
    restoreState (*target, saveState (*source));
    target->removeListener (&reports);

    std::map<int, int> timesReported;

    for (const auto& [index, value] : reports.values)
    {
        ++timesReported[index];
        // Compared with the value held once the restore is over, so a report of some passing value
        // would fail.
        EXPECT_EQ (value, target->getParameters()[index]->getValue()) << target->getParameters()[index]->getName (64);
    }

    // The loop runs over all parameters, not over the reports: one never reported gets a 0 from
    // the map and fails.
    for (int i = 0; i < target->getParameters().size(); ++i)
        EXPECT_EQ (timesReported[i], 1) << target->getParameters()[i]->getName (64);

    EXPECT_EQ (target->apvts.getParameter ("limOn")->getValue(), 1.0f);
}

//==============================================================================
TEST (PluginState, RootTagIsComparedWithoutCase)
{
    auto source = qtest::makeProcessor();
    qtest::setParam (*source, "loThr", -30.0f);
    source->presetName = "Lower Case";
    auto xml = savedDocument (*source);
    ASSERT_NE (xml, nullptr);
    // The root now differs from QUELARA in case alone and must still be accepted, with its values
    // and its name.
    xml->setTagName ("quelara");

    auto target = qtest::makeProcessor();
    restoreState (*target, blockFrom (*xml));
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "loThr"), -30.0f);
    EXPECT_EQ (target->presetName, "Lower Case");
}

TEST (PluginState, MissingNameBecomesInit)
{
    auto source = qtest::makeProcessor();
    qtest::setParam (*source, "drive", 5.0f);
    auto xml = savedDocument (*source);
    ASSERT_NE (xml, nullptr);
    xml->removeAttribute ("presetName");

    auto target = qtest::makeProcessor();
    // Given a name first, so the test can tell a reset to "Init" from a name that was never
    // touched.
    target->presetName = "Something Else";
    restoreState (*target, blockFrom (*xml));
    EXPECT_EQ (target->presetName, "Init");
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "drive"), 5.0f);
}

TEST (PluginState, EmptyNameIsKeptEmpty)
{
    auto source = qtest::makeProcessor();
    // An empty name is still a name: the attribute is present, and only a missing one becomes
    // "Init".
    source->presetName = "";
    auto target = qtest::makeProcessor();
    restoreState (*target, saveState (*source));
    EXPECT_EQ (target->presetName, "");
}

TEST (PluginState, MissingParamLeavesThatParameterAsItWas)
{
    auto source = qtest::makeProcessor();
    qtest::setParam (*source, "loThr", -40.0f);
    auto xml = savedDocument (*source);
    ASSERT_NE (xml, nullptr);
    auto* mix = xml->getChildByAttribute ("id", "mix");
    ASSERT_NE (mix, nullptr);
    // The second argument makes JUCE delete the element as well, so mix must not be used after
    // this.
    xml->removeChildElement (mix, true);

    auto target = qtest::makeProcessor();
    qtest::setParam (*target, "mix", 42.0f);
    restoreState (*target, blockFrom (*xml));

    EXPECT_FLOAT_EQ (qtest::getParam (*target, "mix"), 42.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "loThr"), -40.0f);

    // The parameter stays connected: it still saves and follows later changes.
    const auto again = savedDocument (*target);
    ASSERT_NE (again, nullptr);
    auto* saved = again->getChildByAttribute ("id", "mix");
    ASSERT_NE (saved, nullptr);
    EXPECT_NEAR (saved->getDoubleAttribute ("value"), 42.0, 1.0e-4);
}

TEST (PluginState, ParamWithoutValueReturnsToDefault)
{
    auto source = qtest::makeProcessor();
    auto xml = savedDocument (*source);
    ASSERT_NE (xml, nullptr);
    auto* mix = xml->getChildByAttribute ("id", "mix");
    ASSERT_NE (mix, nullptr);
    // The element stays but has no value. That means a return to the default, unlike a missing
    // element, which leaves the parameter alone.
    mix->removeAttribute ("value");

    auto target = qtest::makeProcessor();
    qtest::setParam (*target, "mix", 42.0f);
    restoreState (*target, blockFrom (*xml));
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "mix"), 100.0f);
}

TEST (PluginState, UnknownIdsAreIgnoredAndOthersApply)
{
    auto source = qtest::makeProcessor();
    qtest::setParam (*source, "push", 6.0f);
    auto xml = savedDocument (*source);
    ASSERT_NE (xml, nullptr);
    // Two strangers: a PARAM with an ID that no parameter has, and an element of another name that
    // borrows the ID mix. Neither may have an effect, so mix stays at 100 and does not become 1.
    auto* extra = xml->createNewChildElement ("PARAM");
    extra->setAttribute ("id", "loWidth");
    extra->setAttribute ("value", 3.0);
    auto* other = xml->createNewChildElement ("SOMETHING");
    other->setAttribute ("id", "mix");
    other->setAttribute ("value", 1.0);

    auto target = qtest::makeProcessor();
    restoreState (*target, blockFrom (*xml));
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "push"), 6.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "mix"), 100.0f);
    EXPECT_EQ (target->getParameters().size(), 49);
}

struct ClampCase
{
    const char* id;
    double stored;
    float expected;
};

void PrintTo (const ClampCase& c, std::ostream* os) { *os << c.id << " = " << c.stored; }

class StateClamping : public ::testing::TestWithParam<ClampCase>
{
};

TEST_P (StateClamping, StoredValuesAreClampedToTheRange)
{
    const auto& c = GetParam();
    auto source = qtest::makeProcessor();
    auto xml = savedDocument (*source);
    ASSERT_NE (xml, nullptr);
    auto* child = xml->getChildByAttribute ("id", c.id);
    ASSERT_NE (child, nullptr);
    child->setAttribute ("value", c.stored);

    // The target already holds the value the stored one clamps to, set
    // through the host and saved since, as a session would have it.
    auto target = qtest::makeProcessor();
    qtest::setParam (*target, c.id, c.expected);
    saveState (*target);
    // The incoming number clamps to the value already held, so the parameter itself does not move;
    // the out-of-range number must still not reach the next save.
    restoreState (*target, blockFrom (*xml));
    EXPECT_FLOAT_EQ (qtest::getParam (*target, c.id), c.expected) << c.id << " stored as " << c.stored;

    // The next saved state holds what the parameter holds, although the
    // parameter did not change, and saving what was restored gives the same
    // bytes.
    const auto saved = savedDocument (*target);
    ASSERT_NE (saved, nullptr);
    ASSERT_NE (saved->getChildByAttribute ("id", c.id), nullptr);
    EXPECT_FLOAT_EQ ((float) saved->getChildByAttribute ("id", c.id)->getDoubleAttribute ("value"), c.expected);

    const auto once = saveState (*target);
    restoreState (*target, once);
    EXPECT_EQ (saveState (*target), once);
}

// Both ends are crossed: for x1, 5000 falls to 1000 and 1 rises to 30. For os, 0.4 lies inside the
// range and goes to the nearest step, 0; a switch stored as 5 becomes 1.
INSTANTIATE_TEST_SUITE_P (PluginState, StateClamping,
                          ::testing::Values (ClampCase{ "x1", 5000.0, 1000.0f },
                                             ClampCase{ "x1", 1.0, 30.0f },
                                             ClampCase{ "x2", 99999.0, 12000.0f },
                                             ClampCase{ "loRatio", 0.0, 1.0f },
                                             ClampCase{ "mix", 250.0, 100.0f },
                                             ClampCase{ "outGain", 12.0, 0.0f },
                                             ClampCase{ "bands", 7.0, 1.0f },
                                             ClampCase{ "os", -3.0, 0.0f },
                                             ClampCase{ "os", 0.4, 0.0f },
                                             ClampCase{ "softClip", 5.0, 1.0f }));

TEST (PluginState, LengthFieldBeyondTheBlockReadsTheRest)
{
    // The text is the first min (length, size - 8) bytes: an overstated length
    // with an intact document is still read.
    auto source = qtest::makeProcessor();
    qtest::setParam (*source, "ceiling", -3.0f);
    source->presetName = "Overstated";
    const auto text = xmlTextOf (saveState (*source));

    auto target = qtest::makeProcessor();
    // The block has one byte after its text, the final zero, so the limit size - 8 is the text
    // plus that zero, not the 1000 extra bytes claimed.
    restoreState (*target, makeBlock (text, 0x21324356u, (int64_t) text.size() + 1000));
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "ceiling"), -3.0f);
    EXPECT_EQ (target->presetName, "Overstated");
}

TEST (PluginState, HandWrittenDocumentInAnyOrderAndFormatting)
{
    // Differs from what a save writes: line breaks, attributes in either order, single quotes with
    // spaces around the equals sign, a separate closing tag and an exponent, where -1.2e1 is -12.
    const std::string text = "<?xml version=\"1.0\"?>\n"
                             "<QUELARA presetName=\"Hand Made\">\n"
                             "  <PARAM value=\"-1.2e1\" id=\"hiThr\"/>\n"
                             "  <PARAM id=\"bands\" value=\"0\"></PARAM>\n"
                             "  <PARAM id = 'x2' value = '4500'/>\n"
                             "</QUELARA>\n";
    auto target = qtest::makeProcessor();
    restoreState (*target, makeBlock (text));
    EXPECT_EQ (target->presetName, "Hand Made");
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "hiThr"), -12.0f);
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "bands"), 0.0f);
    // Looser because x2 passes through a skewed normalised form, which costs a little precision at
    // thousands of Hz.
    EXPECT_NEAR (qtest::getParam (*target, "x2"), 4500.0f, 0.01f);
    EXPECT_FLOAT_EQ (qtest::getParam (*target, "mix"), 100.0f);
}

//==============================================================================
// Malformed blocks: each must leave every value, the name and the program as
// they were, and must not crash.

struct MalformedCase
{
    // Becomes part of the test name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string label;
    juce::MemoryBlock block;
    // Set when the test passes a null pointer instead of a block; block then stays empty.
    bool nullData = false;
};

void PrintTo (const MalformedCase& c, std::ostream* os) { *os << c.label << " (" << c.block.getSize() << " bytes)"; }

std::vector<MalformedCase> malformedBlocks()
{
    auto reference = qtest::makeProcessor();
    // These values and the name sit in every case cut from the valid block, so anything taken over
    // from a rejected block shows up as mix 10, loThr -55 or "Intruder".
    qtest::setParam (*reference, "mix", 10.0f);
    qtest::setParam (*reference, "loThr", -55.0f);
    reference->presetName = "Intruder";
    const auto valid = saveState (*reference);
    const auto text = xmlTextOf (valid);

    std::vector<MalformedCase> cases;
    auto add = [&cases] (std::string label, juce::MemoryBlock block)
    { cases.push_back ({ std::move (label), std::move (block) }); };

    add ("empty", {});
    // The cuts at 1, 4 and 8 bytes end inside the magic number, right after it and right after the
    // length, where no text follows.
    add ("one_byte", juce::MemoryBlock (valid.getData(), 1));
    add ("four_bytes_magic", juce::MemoryBlock (valid.getData(), 4));
    add ("eight_bytes_header", juce::MemoryBlock (valid.getData(), 8));

    {
        auto block = valid;
        // Flips all bits of the first byte, 0x56 to 0xa9. The next case changes only the fourth
        // byte, from 0x21 to 0x22, so a check of fewer than four bytes would fail.
        static_cast<uint8_t*> (block.getData())[0] ^= 0xff;
        add ("wrong_magic", block);
    }
    {
        auto block = valid;
        static_cast<uint8_t*> (block.getData())[3] = 0x22;
        add ("wrong_magic_last_byte", block);
    }

    add ("zero_length", makeBlock (text, 0x21324356u, 0));
    // The header says 0xffffffff, which is -1 as a signed 32-bit number. Unlike a length that is
    // merely too large, it must not be taken as a request for the rest of the block.
    add ("negative_length", makeBlock (text, 0x21324356u, 0xffffffffu));
    add ("length_cuts_the_document", makeBlock (text, 0x21324356u, (int64_t) text.size() / 2));
    add ("truncated_block", juce::MemoryBlock (valid.getData(), valid.getSize() / 2));
    add ("truncated_block_tail", juce::MemoryBlock (valid.getData(), valid.getSize() - 12));
    add ("not_xml", makeBlock ("this is not a document at all"));
    add ("unclosed_root", makeBlock ("<?xml version=\"1.0\"?> <QUELARA presetName=\"Intruder\"><PARAM id=\"mix\" value=\"10\"/>"));
    add ("other_root", makeBlock ("<?xml version=\"1.0\"?> <OTHER presetName=\"Intruder\"><PARAM id=\"mix\" value=\"10\"/></OTHER>"));
    // Begins with the right name but goes on, so a comparison of the first letters alone would let
    // it in.
    add ("prefixed_root", makeBlock ("<QUELARA_X presetName=\"Intruder\"><PARAM id=\"mix\" value=\"10\"/></QUELARA_X>"));
    add ("declaration_only", makeBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    add ("whitespace_only", makeBlock ("     "));
    add ("invalid_utf8", makeBlock ("\xff\xfe\xfd<QUELARA presetName=\"Intruder\"/>"));
    // The framework's reader never returns from a processing instruction
    // inside an element that is followed by text.
    add ("processing_instruction_in_content",
         makeBlock ("<?xml version=\"1.0\"?><QUELARA presetName=\"Intruder\"><?pi x?>text<PARAM id=\"mix\" value=\"10\"/></QUELARA>"));
    // XML allows each attribute once per element. The whole document is refused, rather than one
    // of the two values being picked.
    add ("repeated_attribute",
         makeBlock ("<QUELARA presetName=\"Intruder\"><PARAM id=\"mix\" value=\"10\" value=\"20\"/></QUELARA>"));
    add ("repeated_attribute_on_the_root",
         makeBlock ("<QUELARA presetName=\"Intruder\" presetName=\"Again\"><PARAM id=\"mix\" value=\"10\"/></QUELARA>"));
    add ("processing_instruction_in_attribute_gap",
         makeBlock ("<QUELARA presetName=\"Intruder\"><PARAM\"<?xml version=\"1.0\"?>\" value=\"0\"/><PARAM id=\"mix\" value=\"10\"/></QUELARA>"));

    // A fixed seed keeps the blocks the same in every run, so a failing case can be repeated by
    // name.
    juce::Random random (20240611);

    // The sizes gather around the 8-byte header and the 9 bytes of a block with empty text, then
    // spread out to 64 KB.
    for (const int size : { 1, 2, 3, 7, 8, 9, 10, 12, 16, 31, 64, 100, 257, 1000, 4096, 65536 })
    {
        for (int variant = 0; variant < 2; ++variant)
        {
            juce::MemoryBlock block ((size_t) size);

            for (size_t i = 0; i < block.getSize(); ++i)
                static_cast<uint8_t*> (block.getData())[i] = (uint8_t) random.nextInt (256);

            // Half of them carry the right magic number so the length and text are examined.
            if (variant == 1 && size >= 4)
                std::memcpy (block.getData(), valid.getData(), 4);

            add ("random_" + std::to_string (size) + (variant == 1 ? "_with_magic" : ""), block);
        }
    }

    cases.push_back ({ "null_data", {}, true });
    return cases;
}

class MalformedState : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P (MalformedState, ChangesNothing)
{
    const auto& c = GetParam();
    auto processor = qtest::makeProcessor();
    // A setting that matches neither the defaults nor a plain preset. The order matters: applying
    // a preset also sets presetName, so "Before" has to come last.
    processor->applyFactoryPreset (11);
    qtest::setParam (*processor, "inGain", 4.5f);
    processor->presetName = "Before";
    const auto before = qtest::snapshot (*processor);

    if (c.nullData)
    {
        processor->setStateInformation (nullptr, 0);
        // A null pointer with a size of 100 claims data that is not there; the pointer has to be
        // checked, not only the size.
        processor->setStateInformation (nullptr, 100);
    }
    else
    {
        restoreState (*processor, c.block);
    }

    EXPECT_EQ (qtest::snapshot (*processor), before);
    EXPECT_EQ (processor->presetName, "Before");
    EXPECT_EQ (processor->getCurrentProgram(), 11);
}

// malformedBlocks runs while the tests are being registered, so it creates a processor before any
// test body starts.
INSTANTIATE_TEST_SUITE_P (PluginState, MalformedState, ::testing::ValuesIn (malformedBlocks()),
                          [] (const auto& caseInfo)
                          { return caseInfo.param.label; });
} // namespace
