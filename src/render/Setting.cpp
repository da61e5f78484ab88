/*
 * Turns the preset, file and assignment options, or a state block in memory, into a full set of
 * parameter values. fromOptions() and fromStateBlock() check the input and record a starting point
 * and a list of changes; resolve() then computes the values from that record. The starting point
 * is a factory index, a preset file or a state block, tested in that order by resolve(),
 * startName() and describe(), so the three must stay in step. Errors leave through fail(), which
 * throws, so the caller gets a resolved Setting or none.
 */
#include "Setting.h"

#include "Console.h"

#include "core/FactoryPresets.h"
#include "core/FileChecks.h"
#include "core/ParameterTable.h"
#include "core/StateTree.h"
#include "core/UntrustedXml.h"

#include <cmath>

namespace qrender
{
namespace
{
juce::File fileFromArgument (const juce::String& path)
{
    // getChildFile() returns an absolute path as it is and resolves a relative one against the
    // working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** The layout index of the parameter with this ID, or (when the case differs
    only) of the one ID that matches; -1 for none. */
int findParameter (const juce::String& id)
{
    const int exact = QuP::indexOfParameter (id);

    if (exact >= 0)
        return exact;

    const auto& table = QuP::parameterTable();

    // Reached only without an exact match; the first entry in table order wins.
    for (int i = 0; i < QuP::numParameters; ++i)
        if (id.equalsIgnoreCase (table[(size_t) i].id))
            return i;

    return -1;
}

juce::String unitSuffix (const QuP::ParameterInfo& parameter)
{
    const juce::String label (parameter.unit);
    // The space belongs to the suffix, so a parameter without a unit gets no stray space after its
    // number.
    return label.isEmpty() ? juce::String() : " " + label;
}

/** Resolves VALUE for a parameter into its own units, clamped to its range. */
float resolveValue (const QuP::ParameterInfo& parameter, const juce::String& text)
{
    const juce::String id (parameter.id);

    if (parameter.kind == QuP::Kind::choice)
    {
        const auto& choices = parameter.choices;

        // Names are tried before numbers, so a choice whose name is itself a number is found by
        // that name and not as an index.
        for (int i = 0; i < choices.size(); ++i)
            if (choices[i].equalsIgnoreCase (text))
                return (float) i;

        const auto number = parseNumber (text);

        if (!number.has_value())
            fail ("--set " + id + ": " + quoted (text) + " is not one of " + choices.joinIntoString (", ") + " or an index 0.." + juce::String (choices.size() - 1));

        // Tested before clamping: with choices 0..3, "1.5" and "9.5" both fail, while "7" becomes
        // 3 with a warning.
        if (*number != std::floor (*number))
            fail ("--set " + id + ": " + quoted (text) + " is not a choice index (0.." + juce::String (choices.size() - 1) + ")");

        const int index = (int) juce::jlimit (0.0, (double) (choices.size() - 1), *number);

        if ((double) index != *number)
            printWarning (id + "=" + text + " is outside the choice indices 0.." + juce::String (choices.size() - 1) + "; using " + juce::String (index) + " (" + choices[index] + ")");

        return (float) index;
    }

    if (parameter.kind == QuP::Kind::toggle)
    {
        for (auto on : { "on", "1", "true", "yes" })
            if (text.equalsIgnoreCase (on))
                return 1.0f;

        for (auto off : { "off", "0", "false", "no" })
            if (text.equalsIgnoreCase (off))
                return 0.0f;

        // fail() throws, so a bad switch value does not go on to the number parsing below.
        fail ("--set " + id + ": " + quoted (text) + " is not a switch value (on, off, 1, 0, true, false)");
    }

    const auto number = parseNumber (text);

    if (!number.has_value())
        fail ("--set " + id + ": " + quoted (text) + " is not a number");

    const auto& range = parameter.range;
    // Clamped and compared in double, before the cast to float: a value such as 0.1 has no exact
    // float and would otherwise look as if it had been clamped.
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, *number);

    if (clamped != *number)
        printWarning (id + "=" + text + " is outside " + formatNumber (range.start) + ".." + formatNumber (range.end) + unitSuffix (parameter) + "; using " + formatNumber (clamped));

    return (float) clamped;
}

// Spaces around the given name and its case are ignored. The index returned is the one
// applyFactoryPreset() takes.
int findFactoryPreset (const juce::String& name)
{
    const auto& presets = factoryPresets();

    for (int i = 0; i < (int) presets.size(); ++i)
        if (name.trim().equalsIgnoreCase (presets[(size_t) i].name))
            return i;

    return -1;
}

/** Reads a preset or state file whole; `what` names it ("preset file 'x'"). */
void readSettingFileOrFail (const juce::File& file, const juce::String& what, juce::MemoryBlock& bytes)
{
    // The failing cases need no break because fail() throws.
    switch (readSettingFile (file, bytes))
    {
        case SettingFileStatus::ok:
            break;
        case SettingFileStatus::missing:
            fail (what + " does not exist");
        case SettingFileStatus::folder:
            fail (what + " is a folder");
        case SettingFileStatus::notRegular:
            fail (what + " is not a regular file (a device, FIFO or socket)");
        case SettingFileStatus::tooLarge:
            fail (what + " is larger than " + juce::String (maxSettingFileBytes / (1024 * 1024)) + " MB (" + juce::File::descriptionOfSizeInBytes (file.getSize()) + "); preset and state files hold a few kilobytes, so larger ones are not read");
        case SettingFileStatus::unreadable:
            fail ("cannot read " + what);
    }

    // Once this has passed, the callers have at least one byte to parse.
    if (bytes.isEmpty())
        fail (what + " is empty");
}

// The documents are read as the plug-in reads them (UserPresets.cpp,
// PluginState.cpp), so that a file passes this check exactly when the
// plug-in takes it: the framework's own XML reader hangs on some documents
// and reads past the end of malformed UTF-8.

/** A preset file's document: UTF-8 text, or UTF-16 with its byte-order mark. */
std::unique_ptr<juce::XmlElement> presetDocument (const juce::MemoryBlock& bytes)
{
    const auto* text = static_cast<const unsigned char*> (bytes.getData());
    // FF FE or FE FF at the start marks UTF-16. createStringFromData() decodes by that mark, so
    // the UTF-8 test below is for all other input. The size comes first because a one-byte file
    // has no second byte to look at.
    const bool utf16 = bytes.getSize() >= 2 && ((text[0] == 0xff && text[1] == 0xfe) || (text[0] == 0xfe && text[1] == 0xff));

    if (!utf16 && !juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text), (int) bytes.getSize()))
        return nullptr;

    return parseUntrustedXml (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()));
}

/** A state block's document: the framework's binary wrapper around UTF-8 text. */
std::unique_ptr<juce::XmlElement> stateDocument (const juce::MemoryBlock& block)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    const auto* bytes = static_cast<const char*> (block.getData());
    const auto size = (int) block.getSize();

    // The text follows two little-endian 32-bit words, the magic number and the text's length, so
    // a block of 8 bytes or fewer holds no text.
    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return nullptr;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    // Keeps the read inside the block: a stored length of 500 in a block of 308 bytes reads 300.
    const auto textLength = juce::jmin (storedLength, size - 8);

    // A stored length of 2^31 or more turns negative in the int and is refused here, before
    // textLength is used.
    if (storedLength <= 0 || !juce::CharPointer_UTF8::isValidString (bytes + 8, textLength))
        return nullptr;

    return parseUntrustedXml (juce::String::fromUTF8 (bytes + 8, textLength));
}

bool isPresetRoot (const juce::XmlElement* xml)
{
    // Null is accepted, so the result of a failed parse can be passed straight in.
    return xml != nullptr && xml->getTagName().equalsIgnoreCase (QuP::stateType);
}
} // namespace

bool Setting::takeStateBlock (const juce::MemoryBlock& block, const juce::String& name)
{
    // The parsed document lives until the end of this condition, long enough for the check.
    // Nothing is stored before it passes, so a refused block leaves the setting as it was.
    if (!isPresetRoot (stateDocument (block).get()))
        return false;

    stateBlock = block;
    stateFileName = name;
    return true;
}

Setting Setting::fromStateBlock (const juce::MemoryBlock& block, const juce::String& name)
{
    Setting setting;

    if (!setting.takeStateBlock (block, name))
        fail (Problem::about (Problem::Code::stateBlockInvalid, name));

    // No changes were added on this path, so values() and startValues() come out equal.
    setting.resolve();
    return setting;
}

Setting Setting::fromOptions (const Options& options)
{
    Setting setting;

    // The first option that is filled in decides, in the order preset name, preset file, state
    // file. With none of them the setting starts from the defaults.
    if (options.presetName.isNotEmpty())
    {
        setting.factoryIndex = findFactoryPreset (options.presetName);

        if (setting.factoryIndex < 0)
            fail ("unknown preset " + quoted (options.presetName) + " (see --list-presets)");
    }
    else if (options.presetFile.isNotEmpty())
    {
        const auto file = fileFromArgument (options.presetFile);
        juce::MemoryBlock bytes;
        readSettingFileOrFail (file, "preset file " + quoted (options.presetFile), bytes);

        // Parsed only for the check and its messages: the setting keeps the file's path, and
        // resolve() loads the preset through presetTreeFromFile().
        const auto xml = presetDocument (bytes);

        if (xml == nullptr)
            fail ("preset file " + quoted (options.presetFile) + " is not an XML document");

        if (!isPresetRoot (xml.get()))
            fail ("preset file " + quoted (options.presetFile) + " is not a QUELARA preset (root element <" + xml->getTagName() + ">)");

        setting.presetFile = file;
    }
    else if (options.stateFile.isNotEmpty())
    {
        const auto file = fileFromArgument (options.stateFile);
        juce::MemoryBlock bytes;
        readSettingFileOrFail (file, "state file " + quoted (options.stateFile), bytes);

        // Here the bytes themselves are kept, so resolve() works from the block that was checked
        // and does not go back to the file.
        if (!setting.takeStateBlock (bytes, file.getFileName()))
            fail ("state file " + quoted (options.stateFile) + " is not a QUELARA state block");
    }

    for (const auto& assignment : options.assignments)
    {
        const int index = findParameter (assignment.id);

        if (index < 0)
            fail ("unknown parameter ID " + quoted (assignment.id) + " (see --list-params)");

        if (assignment.value.isEmpty())
            fail ("--set " + assignment.id + ": the value is missing");

        const auto& parameter = QuP::parameterTable()[(size_t) index];
        const float value = resolveValue (parameter, assignment.value);
        // Keeps the table's spelling of the ID, the resolved value and the text as typed. An ID
        // given twice adds two changes: the later one decides the value and describe() lists both.
        // A clamped value is still described by its typed text.
        setting.changes.push_back ({ parameter.id, value, assignment.value });
    }

    setting.resolve();
    return setting;
}

void Setting::resolve()
{
    // The defaults remain in force when none of the branches below applies.
    start = ParameterValues();

    if (factoryIndex >= 0)
    {
        start.applyFactoryPreset (factoryIndex);
    }
    else if (presetFile != juce::File())
    {
        juce::String name;
        start.restorePreset (QuP::presetTreeFromFile (presetFile, name));
    }
    else if (!stateBlock.isEmpty())
    {
        start.restore (QuP::stateTreeFromBlock (stateBlock.getData(), (int) stateBlock.getSize()));
    }

    // Copied before the changes go in, so startValues() stays free of them.
    finalValues = start;

    // The IDs were taken from the parameter table, so the exact lookup finds them. Order matters
    // when one ID occurs twice.
    for (const auto& change : changes)
        finalValues.set (QuP::indexOfParameter (change.id), change.value);
}

juce::String Setting::startName() const
{
    if (factoryIndex >= 0)
        return factoryPresets()[(size_t) factoryIndex].name;

    if (presetFile != juce::File())
        return presetFile.getFileName();

    if (!stateBlock.isEmpty())
        return stateFileName;

    return "default";
}

juce::String Setting::describe() const
{
    juce::StringArray parts;

    if (factoryIndex >= 0)
        parts.add (juce::String ("preset ") + factoryPresets()[(size_t) factoryIndex].name);
    else if (presetFile != juce::File())
        parts.add ("preset file " + presetFile.getFileName());
    else if (!stateBlock.isEmpty())
        parts.add ("state " + stateFileName);
    else
        parts.add ("default");

    for (const auto& change : changes)
        parts.add (change.id + "=" + change.text);

    return parts.joinIntoString (", ");
}

void listPresets()
{
    const auto& presets = factoryPresets();

    for (int i = 0; i < (int) presets.size(); ++i)
    {
        const auto& preset = presets[(size_t) i];
        // Padding lines the columns up but does not cut: a category longer than 7 characters
        // pushes its preset's name to the right.
        printLine (juce::String (i).paddedLeft (' ', 2) + "  " + juce::String (preset.category).paddedRight (' ', 7) + " " + preset.name);
    }
}

void listParameters()
{
    // A newly constructed set holds the default values, the same ones resolve() starts from.
    const ParameterValues defaults;
    const auto& table = QuP::parameterTable();

    for (int i = 0; i < QuP::numParameters; ++i)
    {
        const auto& parameter = table[(size_t) i];
        const float defaultValue = defaults[i];
        juce::String line = juce::String (parameter.id).paddedRight (' ', 11) + " " + parameter.name.substring (0, 64).paddedRight (' ', 20) + " ";

        if (parameter.kind == QuP::Kind::choice)
        {
            // A choice is held as its index in a float, so it is rounded before it is used to look
            // up the name.
            const int defaultIndex = juce::roundToInt (defaultValue);
            juce::StringArray entries;

            for (int c = 0; c < parameter.choices.size(); ++c)
                entries.add (juce::String (c) + " " + parameter.choices[c]);

            // The list of choices has no fixed width, so it comes after the aligned columns.
            line << ("choice 0.." + juce::String (parameter.choices.size() - 1)).paddedRight (' ', 20)
                 << (" default " + juce::String (defaultIndex) + " (" + parameter.choices[defaultIndex] + ")").paddedRight (' ', 22)
                 << "  choices: " << entries.joinIntoString (", ");
        }
        else if (parameter.kind == QuP::Kind::toggle)
        {
            line << juce::String ("switch on/off").paddedRight (' ', 20)
                 << (" default " + juce::String (defaultValue > 0.5f ? "on" : "off"));
        }
        else
        {
            const auto& range = parameter.range;
            line << (formatNumber (range.start) + " .. " + formatNumber (range.end) + unitSuffix (parameter)).paddedRight (' ', 20)
                 << " default " << formatNumber (defaultValue) << unitSuffix (parameter);
        }

        printLine (line.trimEnd());
    }
}
} // namespace qrender
