#include "core/PluginState.h"

#include "core/QuelaraProcessor.h"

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

    auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (processor.apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    processor.presetName = tree.getProperty ("presetName", "Init").toString();
    processor.apvts.replaceState (tree);
}
