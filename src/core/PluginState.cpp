#include "core/PluginState.h"

#include "core/QuelaraProcessor.h"
#include "core/UntrustedXml.h"

/** The tree to hand to the parameter tree when restoring: only PARAM children
    take part (the parameter tree would otherwise match any child by its id),
    and every parameter without a PARAM child gets one holding its current
    value, so that it keeps that value instead of falling back to its default. */
static juce::ValueTree completedWithCurrentValues (QuelaraProcessor& processor, const juce::ValueTree& source)
{
    static const juce::Identifier paramType ("PARAM");
    auto tree = source.createCopy();

    for (int i = tree.getNumChildren(); --i >= 0;)
        if (!tree.getChild (i).hasType (paramType))
            tree.removeChild (i, nullptr);

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr || tree.getChildWithProperty ("id", ranged->getParameterID()).isValid())
            continue;

        const auto* value = processor.apvts.getRawParameterValue (ranged->getParameterID());

        if (value == nullptr)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty ("id", ranged->getParameterID(), nullptr);
        child.setProperty ("value", value->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}

void replaceParameterState (QuelaraProcessor& processor, const juce::ValueTree& tree)
{
    processor.apvts.replaceState (completedWithCurrentValues (processor, tree));
}

void writeStateBlock (QuelaraProcessor& processor, juce::MemoryBlock& destData)
{
    auto tree = processor.apvts.copyState();
    tree.setProperty ("presetName", processor.presetName, nullptr);

    destData.reset();

    if (auto xml = tree.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void restoreStateBlock (QuelaraProcessor& processor, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    // The framework's XML reader walks past the end of text that ends inside
    // a multi-byte UTF-8 sequence, so only well-formed UTF-8 reaches it.
    const auto* bytes = static_cast<const char*> (data);
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (storedLength > 0 && !juce::CharPointer_UTF8::isValidString (bytes + 8, juce::jmin (storedLength, sizeInBytes - 8)))
        return;

    // The same layout the framework's copyXmlToBinary writes: a magic number,
    // the text's length, then the text (a longer stored length than the block
    // holds is read up to the block's end).
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber || storedLength <= 0)
        return;

    auto xml = parseUntrustedXml (juce::String::fromUTF8 (bytes + 8, juce::jmin (storedLength, sizeInBytes - 8)));

    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (!tree.isValid())
        return;

    processor.presetName = tree.getProperty ("presetName", "Init").toString();
    replaceParameterState (processor, tree);
}
