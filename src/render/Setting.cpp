#include "Setting.h"

#include "Console.h"
#include "ProcessorLock.h"

#include "core/FactoryPresets.h"
#include "core/FileChecks.h"
#include "core/QuelaraProcessor.h"
#include "core/UntrustedXml.h"
#include "core/UserPresets.h"

#include <cmath>

namespace qrender
{
namespace
{
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

/** The parameter with this ID, or (when the case differs only) the one ID that matches. */
juce::RangedAudioParameter* findParameter (QuelaraProcessor& processor, const juce::String& id)
{
    if (auto* exact = processor.apvts.getParameter (id))
        return exact;

    for (const auto& candidate : QuP::parameterIds())
        if (candidate.equalsIgnoreCase (id))
            return processor.apvts.getParameter (candidate);

    return nullptr;
}

juce::String unitSuffix (const juce::RangedAudioParameter& parameter)
{
    const auto label = parameter.getLabel();
    return label.isEmpty() ? juce::String() : " " + label;
}

/** Resolves VALUE for a parameter into its own units, clamped to its range. */
float resolveValue (juce::RangedAudioParameter& parameter, const juce::String& text)
{
    const auto id = parameter.getParameterID();

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
    {
        const auto& choices = choice->choices;

        for (int i = 0; i < choices.size(); ++i)
            if (choices[i].equalsIgnoreCase (text))
                return (float) i;

        const auto number = parseNumber (text);

        if (!number.has_value())
            fail ("--set " + id + ": " + quoted (text) + " is not one of " + choices.joinIntoString (", ") + " or an index 0.." + juce::String (choices.size() - 1));

        if (*number != std::floor (*number))
            fail ("--set " + id + ": " + quoted (text) + " is not a choice index (0.." + juce::String (choices.size() - 1) + ")");

        const int index = (int) juce::jlimit (0.0, (double) (choices.size() - 1), *number);

        if ((double) index != *number)
            printWarning (id + "=" + text + " is outside the choice indices 0.." + juce::String (choices.size() - 1) + "; using " + juce::String (index) + " (" + choices[index] + ")");

        return (float) index;
    }

    if (dynamic_cast<juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        for (auto on : { "on", "1", "true", "yes" })
            if (text.equalsIgnoreCase (on))
                return 1.0f;

        for (auto off : { "off", "0", "false", "no" })
            if (text.equalsIgnoreCase (off))
                return 0.0f;

        fail ("--set " + id + ": " + quoted (text) + " is not a switch value (on, off, 1, 0, true, false)");
    }

    const auto number = parseNumber (text);

    if (!number.has_value())
        fail ("--set " + id + ": " + quoted (text) + " is not a number");

    const auto& range = parameter.getNormalisableRange();
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, *number);

    if (clamped != *number)
        printWarning (id + "=" + text + " is outside " + formatNumber (range.start) + ".." + formatNumber (range.end) + unitSuffix (parameter) + "; using " + formatNumber (clamped));

    return (float) clamped;
}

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

    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return nullptr;

    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto textLength = juce::jmin (storedLength, size - 8);

    if (storedLength <= 0 || !juce::CharPointer_UTF8::isValidString (bytes + 8, textLength))
        return nullptr;

    return parseUntrustedXml (juce::String::fromUTF8 (bytes + 8, textLength));
}

bool isPresetRoot (const juce::XmlElement* xml, const QuelaraProcessor& processor)
{
    return xml != nullptr && xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString());
}
} // namespace

bool Setting::takeStateBlock (const juce::MemoryBlock& block, const juce::String& name, const QuelaraProcessor& probe)
{
    if (!isPresetRoot (stateDocument (block).get(), probe))
        return false;

    stateBlock = block;
    stateFileName = name;
    return true;
}

Setting Setting::fromStateBlock (const juce::MemoryBlock& block, const juce::String& name)
{
    Setting setting;
    const ProcessorLock lock;
    const QuelaraProcessor probe;

    if (!setting.takeStateBlock (block, name, probe))
        fail (Problem::about (Problem::Code::stateBlockInvalid, name));

    return setting;
}

Setting Setting::fromOptions (const Options& options)
{
    Setting setting;
    const ProcessorLock lock;
    QuelaraProcessor probe;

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

        const auto xml = presetDocument (bytes);

        if (xml == nullptr)
            fail ("preset file " + quoted (options.presetFile) + " is not an XML document");

        if (!isPresetRoot (xml.get(), probe))
            fail ("preset file " + quoted (options.presetFile) + " is not a QUELARA preset (root element <" + xml->getTagName() + ">)");

        setting.presetFile = file;
    }
    else if (options.stateFile.isNotEmpty())
    {
        const auto file = fileFromArgument (options.stateFile);
        juce::MemoryBlock bytes;
        readSettingFileOrFail (file, "state file " + quoted (options.stateFile), bytes);

        if (!setting.takeStateBlock (bytes, file.getFileName(), probe))
            fail ("state file " + quoted (options.stateFile) + " is not a QUELARA state block");
    }

    for (const auto& assignment : options.assignments)
    {
        auto* parameter = findParameter (probe, assignment.id);

        if (parameter == nullptr)
            fail ("unknown parameter ID " + quoted (assignment.id) + " (see --list-params)");

        if (assignment.value.isEmpty())
            fail ("--set " + assignment.id + ": the value is missing");

        const float value = resolveValue (*parameter, assignment.value);
        setting.changes.push_back ({ parameter->getParameterID(), value, assignment.value });
    }

    return setting;
}

void Setting::applyTo (QuelaraProcessor& processor) const
{
    applyStartTo (processor);

    for (const auto& change : changes)
        if (auto* parameter = processor.apvts.getParameter (change.id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (change.value));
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

void Setting::applyStartTo (QuelaraProcessor& processor) const
{
    if (factoryIndex >= 0)
        processor.applyFactoryPreset (factoryIndex);
    else if (presetFile != juce::File())
        loadUserPreset (processor, presetFile);
    else if (!stateBlock.isEmpty())
        processor.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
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
        printLine (juce::String (i).paddedLeft (' ', 2) + "  " + juce::String (preset.category).paddedRight (' ', 7) + " " + preset.name);
    }
}

void listParameters()
{
    QuelaraProcessor processor;

    for (const auto& id : QuP::parameterIds())
    {
        auto* parameter = processor.apvts.getParameter (id);

        if (parameter == nullptr)
            continue;

        const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        juce::String line = id.paddedRight (' ', 11) + " " + parameter->getName (64).paddedRight (' ', 20) + " ";

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            const int defaultIndex = juce::roundToInt (defaultValue);
            juce::StringArray entries;

            for (int i = 0; i < choice->choices.size(); ++i)
                entries.add (juce::String (i) + " " + choice->choices[i]);

            line << ("choice 0.." + juce::String (choice->choices.size() - 1)).paddedRight (' ', 20)
                 << (" default " + juce::String (defaultIndex) + " (" + choice->choices[defaultIndex] + ")").paddedRight (' ', 22)
                 << "  choices: " << entries.joinIntoString (", ");
        }
        else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
        {
            line << juce::String ("switch on/off").paddedRight (' ', 20)
                 << (" default " + juce::String (defaultValue > 0.5f ? "on" : "off"));
        }
        else
        {
            const auto& range = parameter->getNormalisableRange();
            line << (formatNumber (range.start) + " .. " + formatNumber (range.end) + unitSuffix (*parameter)).paddedRight (' ', 20)
                 << " default " << formatNumber (defaultValue) << unitSuffix (*parameter);
        }

        printLine (line.trimEnd());
    }
}
} // namespace qrender
