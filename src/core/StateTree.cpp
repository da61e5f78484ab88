#include "core/StateTree.h"

#include "core/FileChecks.h"
#include "core/ParameterTable.h"
#include "core/UntrustedXml.h"

#include <cmath>

namespace QuP
{
juce::ValueTree stateTreeFromBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    // The framework's XML reader walks past the end of text that ends inside
    // a multi-byte UTF-8 sequence, so only well-formed UTF-8 reaches it.
    const auto* bytes = static_cast<const char*> (data);
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (storedLength > 0 && !juce::CharPointer_UTF8::isValidString (bytes + 8, juce::jmin (storedLength, sizeInBytes - 8)))
        return {};

    // The same layout the framework's copyXmlToBinary writes: a magic number,
    // the text's length, then the text (a longer stored length than the block
    // holds is read up to the block's end).
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber || storedLength <= 0)
        return {};

    auto xml = parseUntrustedXml (juce::String::fromUTF8 (bytes + 8, juce::jmin (storedLength, sizeInBytes - 8)));

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    return juce::ValueTree::fromXml (*xml);
}

juce::ValueTree presetTreeFromFile (const juce::File& file, juce::String& presetName)
{
    // Only a regular file of a few kilobytes is read, once; the text is made
    // from those bytes. The framework's XML reader walks past the end of text
    // that ends inside a multi-byte UTF-8 sequence, so only well-formed UTF-8
    // (or UTF-16 with its byte-order mark, which the framework converts)
    // reaches it.
    juce::MemoryBlock bytes;

    if (readSettingFile (file, bytes) != SettingFileStatus::ok)
        return {};

    const auto* text = static_cast<const unsigned char*> (bytes.getData());
    const bool utf16 = bytes.getSize() >= 2 && ((text[0] == 0xff && text[1] == 0xfe) || (text[0] == 0xfe && text[1] == 0xff));

    if (!utf16 && !juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (text), (int) bytes.getSize()))
        return {};

    auto xml = parseUntrustedXml (juce::String::createStringFromData (bytes.getData(), (int) bytes.getSize()));

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (stateType))
        return {};

    auto tree = juce::ValueTree::fromXml (*xml);

    if (tree.isValid())
        presetName = xml->hasAttribute ("presetName") ? xml->getStringAttribute ("presetName")
                                                      : file.getFileNameWithoutExtension();

    return tree;
}

juce::ValueTree completedParameterTree (const juce::ValueTree& source, const float* currentValues)
{
    static const juce::Identifier paramType ("PARAM");
    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");
    auto tree = source.createCopy();

    for (int i = tree.getNumChildren(); --i >= 0;)
        if (!tree.getChild (i).hasType (paramType))
            tree.removeChild (i, nullptr);

    const auto& table = parameterTable();

    for (int index = 0; index < numParameters; ++index)
    {
        const auto& parameter = table[(size_t) index];
        const juce::String id (parameter.id);
        bool found = false;

        for (int i = 0; i < tree.getNumChildren();)
        {
            auto child = tree.getChild (i);

            if (child.getProperty (idProperty).toString() != id)
            {
                ++i;
                continue;
            }

            if (found)
            {
                tree.removeChild (i, nullptr);
                continue;
            }

            found = true;

            if (child.hasProperty (valueProperty))
            {
                const auto stored = (float) child.getProperty (valueProperty);
                const auto legal = parameter.range.snapToLegalValue (stored);

                if (std::isfinite (stored) && legal != stored)
                    child.setProperty (valueProperty, legal, nullptr);
            }

            ++i;
        }

        if (found)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, currentValues[index], nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}
} // namespace QuP
