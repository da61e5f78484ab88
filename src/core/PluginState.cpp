#include "core/PluginState.h"

#include "core/QuelaraProcessor.h"
#include "core/StateTree.h"

#include <cmath>
#include <vector>

void replaceParameterState (QuelaraProcessor& processor, const juce::ValueTree& tree)
{
    const auto& parameters = processor.getParameters();
    std::vector<float> before;
    before.reserve ((size_t) parameters.size());

    for (auto* parameter : parameters)
        before.push_back (parameter->getValue());

    float current[QuP::numParameters];
    const auto& ids = QuP::parameterIds();

    for (int i = 0; i < QuP::numParameters; ++i)
        current[i] = processor.apvts.getRawParameterValue (ids[i])->load();

    processor.apvts.replaceState (QuP::completedParameterTree (tree, current));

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
    const auto tree = QuP::stateTreeFromBlock (data, sizeInBytes);

    if (!tree.isValid())
        return;

    processor.presetName = tree.getProperty ("presetName", "Init").toString();
    replaceParameterState (processor, tree);
}
