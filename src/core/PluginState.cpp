#include "core/PluginState.h"

#include "core/QuelaraProcessor.h"
#include "core/UntrustedXml.h"

#include <cmath>
#include <vector>

/** The tree to hand to the parameter tree when restoring: only PARAM children
    take part (the parameter tree would otherwise match any child by its id),
    and every parameter without a PARAM child gets one holding its current
    value, so that it keeps that value instead of falling back to its default.

    A stored value outside the parameter's range or between its steps is
    rewritten as the value the parameter will hold (clamped, snapped; a value
    inside a continuous range is kept as it is written), and a second PARAM
    for the same id is dropped (the parameter follows the first). Otherwise a
    value the parameter cannot hold stays in the tree whenever the parameter
    already had the value it clamps to, and the next saved state would differ
    from the setting. */
static juce::ValueTree completedWithCurrentValues (QuelaraProcessor& processor, const juce::ValueTree& source)
{
    static const juce::Identifier paramType ("PARAM");
    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");
    auto tree = source.createCopy();

    for (int i = tree.getNumChildren(); --i >= 0;)
        if (!tree.getChild (i).hasType (paramType))
            tree.removeChild (i, nullptr);

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        const auto id = ranged->getParameterID();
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
                const auto legal = ranged->getNormalisableRange().snapToLegalValue (stored);

                if (std::isfinite (stored) && legal != stored)
                    child.setProperty (valueProperty, legal, nullptr);
            }

            ++i;
        }

        if (found)
            continue;

        const auto* value = processor.apvts.getRawParameterValue (id);

        if (value == nullptr)
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, value->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    return tree;
}

void replaceParameterState (QuelaraProcessor& processor, const juce::ValueTree& tree)
{
    const auto& parameters = processor.getParameters();
    std::vector<float> before;
    before.reserve ((size_t) parameters.size());

    for (auto* parameter : parameters)
        before.push_back (parameter->getValue());

    processor.apvts.replaceState (completedWithCurrentValues (processor, tree));

    // The parameter tree reports only the parameters whose values it changed.
    // A host that keeps the last value it set itself (say 0.7 for a switch
    // that holds 1, or anything for a parameter the restore left alone) would
    // go on reading that value, so every parameter that kept its value is
    // reported with the value it holds: afterwards a host reads exactly what
    // was restored.
    for (int i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getValue() == before[(size_t) i])
            parameters[i]->sendValueChangedMessageToListeners (before[(size_t) i]);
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
