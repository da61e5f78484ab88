/*
 * Checks the processor as a host sees it: identity, program count, tail, bus layouts, default
 * state and latency reports. Each test builds its own processor with qtest::makeProcessor, so no
 * state passes between tests and their order does not matter. The layout checks are table-driven:
 * LayoutCase rows feed BusLayouts, and a separate test then switches the layout for real. The
 * latency test calls handleAsyncUpdate itself instead of waiting for a message loop, and counts
 * the reports through a local listener.
 */
#include <gtest/gtest.h>

#include "ParameterTable.h"
#include "support/TestSupport.h"

namespace
{
TEST (ProcessorShell, IdentityAndMidiFlags)
{
    auto processor = qtest::makeProcessor();
    EXPECT_EQ (processor->getName(), "QUELARA");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getNumPrograms(), 27);
    EXPECT_EQ (processor->getBypassParameter(), processor->apvts.getParameter ("bypass")) << "the host's bypass is QUELARA's own";
}

TEST (ProcessorShell, TailIsFiftyMillisecondsWhateverTheSettings)
{
    auto processor = qtest::makeProcessor();
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 0.05);

    // The tail is read again after several parameter changes, a bypass and a factory preset, so a
    // tail computed from one of these would show up as something other than 0.05.
    qtest::setParam (*processor, "os", 2.0f);
    qtest::setParam (*processor, "limRel", 1000.0f);
    qtest::setParam (*processor, "loRel", 2000.0f);
    qtest::setParam (*processor, "bypass", 1.0f);
    processor->applyFactoryPreset (20);
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 0.05);
}

TEST (ProcessorShell, OneStereoInputAndOneStereoOutputBus)
{
    auto processor = qtest::makeProcessor();
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);

    auto* input = processor->getBus (true, 0);
    auto* output = processor->getBus (false, 0);
    EXPECT_EQ (input->getName(), "Input");
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_EQ (input->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (input->isEnabled());
    EXPECT_TRUE (output->isEnabled());
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
}

struct LayoutCase
{
    const char* label;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    // A bus can be missing from the list altogether, or be listed with a disabled channel set; the
    // table tries both.
    bool inputBusPresent;
    bool accepted;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as LayoutCase. Failures then print the label instead of raw bytes.
void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.label; }

class BusLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (BusLayouts, OnlyMatchingStereoOrMonoPairsAreAccepted)
{
    const auto& c = GetParam();
    auto processor = qtest::makeProcessor();

    juce::AudioProcessor::BusesLayout layout;

    if (c.inputBusPresent)
        layout.inputBuses.add (c.input);

    layout.outputBuses.add (c.output);

    EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.accepted) << c.label;

    // checkBusesLayoutSupported also compares the number of buses with the processor's own, so a
    // layout without an input bus is put to isBusesLayoutSupported alone.
    if (c.inputBusPresent)
    {
        // The framework's own negotiation reaches the same verdict.
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted) << c.label;
    }
}

// The sets must match in kind and not just in channel count: discrete_2 carries two channels like
// stereo, yet is refused. Labels become the end of the test name, as in
// ProcessorShell/BusLayouts.OnlyMatchingStereoOrMonoPairsAreAccepted/lcr, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (
    ProcessorShell, BusLayouts,
    ::testing::Values (
        LayoutCase{ "stereo_to_stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true, true },
        LayoutCase{ "mono_to_mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true, true },
        LayoutCase{ "mono_to_stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true, false },
        LayoutCase{ "stereo_to_mono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), true, false },
        LayoutCase{ "disabled_input", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), true, false },
        LayoutCase{ "no_input_bus", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false, false },
        LayoutCase{ "disabled_output", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), true, false },
        LayoutCase{ "both_disabled", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), true, false },
        LayoutCase{ "surround_5_1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), true, false },
        LayoutCase{ "lcr", juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), true, false },
        LayoutCase{ "discrete_2", juce::AudioChannelSet::discreteChannels (2), juce::AudioChannelSet::discreteChannels (2), true, false }),
    [] (const auto& caseInfo)
    { return std::string (caseInfo.param.label); });

TEST (ProcessorShell, HostCanSwitchToMonoAndBack)
{
    auto processor = qtest::makeProcessor();

    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (processor->setBusesLayout (mono));
    EXPECT_EQ (processor->getTotalNumInputChannels(), 1);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 1);

    juce::AudioProcessor::BusesLayout mixed;
    mixed.inputBuses.add (juce::AudioChannelSet::mono());
    mixed.outputBuses.add (juce::AudioChannelSet::stereo());
    // A refused layout must leave the previous one in force: the output still has 1 channel, not
    // the 2 asked for.
    EXPECT_FALSE (processor->setBusesLayout (mixed));
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 1);
}

TEST (ProcessorShell, FreshProcessorIsAtInitWithEveryDefault)
{
    auto processor = qtest::makeProcessor();
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->presetName, "Init");

    for (const auto& row : qtest::expectedParameters())
        EXPECT_NEAR (qtest::getParam (*processor, row.id), row.defaultValue, qtest::valueTolerance (row)) << row.id;
}

TEST (ProcessorShell, AsyncUpdateReportsPendingLatencyToTheHost)
{
    struct LatencyListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // This callback also reports other kinds of change, so just those flagged as latency
            // changes are counted.
            if (details.latencyChanged)
                ++latencyChanges;
        }

        int latencyChanges = 0;
    };

    auto processor = qtest::makeProcessor();
    LatencyListener listener;
    processor->addListener (&listener);

    // The value waits in pendingLatency until handleAsyncUpdate hands it on: 123 gives the first
    // report, 123 again gives none, and 7 gives the second.
    processor->pendingLatency = 123;
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 123);
    EXPECT_EQ (listener.latencyChanges, 1);

    processor->handleAsyncUpdate();
    EXPECT_EQ (listener.latencyChanges, 1) << "an unchanged latency is not reported again";

    processor->pendingLatency = 7;
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 7);
    EXPECT_EQ (listener.latencyChanges, 2);

    // The processor holds a plain pointer to the listener, which is declared later and so
    // destroyed first. It has to be removed before the test ends.
    processor->removeListener (&listener);
}
} // namespace
