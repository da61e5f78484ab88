// Saving and restoring state as hosts do: get, set, get gives the same bytes,
// in the same plug-in and in a fresh one, for every program and for random
// settings, with and without processing in between.

#include "ConformanceSupport.h"

using namespace conf;

namespace
{
juce::String textOf (const juce::MemoryBlock& block)
{
    return block.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                         (int) block.getSize() - 9)
                               : juce::String();
}

void expectStableRoundTrip (juce::AudioProcessor& plugin, const juce::String& what)
{
    const auto first = stateOf (plugin);
    plugin.setStateInformation (first.getData(), (int) first.getSize());
    const auto second = stateOf (plugin);
    EXPECT_TRUE (first == second) << what << ": state changed on a round trip\n"
                                  << textOf (first) << "\n"
                                  << textOf (second);

    // A fresh plug-in restores the same values to the last bit: the same
    // bytes when it saves, the same normalised values for a host to read
    // (a switch a host left at 0.7 reads 1 in both).
    auto fresh = createPlugin();
    fresh->setStateInformation (first.getData(), (int) first.getSize());
    EXPECT_TRUE (stateOf (*fresh) == first) << what << ": a new plug-in saves another state\n"
                                            << textOf (first) << "\n"
                                            << textOf (stateOf (*fresh));

    for (auto* p : plugin.getParameters())
    {
        auto* original = dynamic_cast<juce::RangedAudioParameter*> (p);
        auto* restored = parameter (*fresh, original->getParameterID());
        EXPECT_EQ (restored->getValue(), original->getValue()) << what << ": " << original->getParameterID();
    }
}
} // namespace

TEST (HostState, GetSetGetGivesIdenticalBytes)
{
    int rounds = 0;
    auto plugin = createPlugin();
    expectStableRoundTrip (*plugin, "fresh");
    ++rounds;

    for (int program = 0; program < plugin->getNumPrograms(); ++program)
    {
        plugin->setCurrentProgram (program);
        expectStableRoundTrip (*plugin, "program " + plugin->getProgramName (program));
        ++rounds;
    }

    // Arbitrary host automation values, including the range ends.
    juce::Random random (42);

    for (int round = 0; round < 40; ++round)
    {
        for (auto* p : plugin->getParameters())
        {
            const int pick = random.nextInt (8);
            p->setValueNotifyingHost (pick == 0 ? 0.0f : (pick == 1 ? 1.0f : random.nextFloat()));
        }

        expectStableRoundTrip (*plugin, "random round " + juce::String (round));
        ++rounds;
    }

    std::printf ("[conformance] %d state round trips\n", rounds);
}

TEST (HostState, ProcessingAndPreparingDoNotChangeTheState)
{
    auto plugin = createPlugin();
    plugin->setCurrentProgram (3);
    setValue (*plugin, "os", 2.0f);
    const auto state = stateOf (*plugin);

    for (double rate : { 44100.0, 192000.0 })
    {
        prepare (*plugin, rate, 512);
        OutputStats stats;
        process (*plugin, programme (rate, 0.2, 1.0f, 1), { 512, 100 }, stats, 0.0f);
        EXPECT_TRUE (stateOf (*plugin) == state) << rate;
    }
}
