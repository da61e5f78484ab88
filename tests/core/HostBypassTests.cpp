// The host's bypass acts through the `bypass` parameter: directly for VST3
// and the other wrappers, through the enabled-port follower for LV2.

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace
{
/** A processor made as the given plug-in wrapper makes it. */
std::unique_ptr<QuelaraProcessor> makeProcessorAs (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = qtest::makeProcessor();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

TEST (HostBypass, Vst3AndStandaloneHostsGetTheBypassParameterItself)
{
    for (const auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_Undefined })
    {
        auto processor = makeProcessorAs (wrapper);
        ASSERT_EQ (processor->wrapperType, wrapper);
        auto* hostBypass = processor->getBypassParameter();
        EXPECT_EQ (hostBypass, processor->apvts.getParameter ("bypass"));
        EXPECT_TRUE (processor->getParameters().contains (hostBypass)) << "one Bypass among the parameters, not an extra one";
    }
}

// The LV2 wrapper writes the enabled port into the host's bypass parameter
// before every block (1 = the host has disabled the plug-in). Each row: the
// host's value for this block, the editor's click before it (-1 none), and
// the `bypass` value the block runs with.
struct Lv2Step
{
    float hostBypass;
    int editorSets;
    float expectedBypass;
};

TEST (HostBypass, Lv2EnabledPortSwitchesBypassAndLeavesTheEditorItsSwitch)
{
    auto processor = makeProcessorAs (juce::AudioProcessor::wrapperType_LV2);
    auto* hostBypass = processor->getBypassParameter();
    auto* bypass = processor->apvts.getParameter ("bypass");
    ASSERT_NE (hostBypass, nullptr);
    ASSERT_NE (hostBypass, bypass);
    EXPECT_FALSE (processor->getParameters().contains (hostBypass)) << "not a parameter of the plug-in's own";

    const Lv2Step steps[] = {
        { 0.0f, -1, 0.0f }, // enabled: nothing changes
        { 0.0f, 1, 1.0f },  // the editor's BYPASS holds while the host keeps it enabled
        { 0.0f, -1, 1.0f },
        { 0.0f, 0, 0.0f },
        { 1.0f, -1, 1.0f }, // the host disables: bypassed
        { 1.0f, 0, 1.0f },  // and stays bypassed while the host holds it
        { 0.0f, -1, 0.0f }, // the host enables again: processing
        { 0.0f, -1, 0.0f },
        { 1.0f, 1, 1.0f },
        { 0.0f, -1, 0.0f },
    };

    int row = 0;

    for (const auto& step : steps)
    {
        if (step.editorSets >= 0)
            bypass->setValueNotifyingHost ((float) step.editorSets);

        hostBypass->setValueNotifyingHost (step.hostBypass);
        EXPECT_EQ (bypass->getValue(), step.expectedBypass) << "row " << row;
        EXPECT_EQ (processor->apvts.getRawParameterValue ("bypass")->load(), step.expectedBypass) << "row " << row;
        EXPECT_EQ (hostBypass->getValue(), step.hostBypass) << "row " << row;
        ++row;
    }
}

// A state restored while the host has the plug-in disabled is bypassed from
// the next block on if the host keeps it disabled; if the host enables it
// instead, it keeps the state's own BYPASS. Each row: the host's bypass
// before the restore, whether the state is bypassed, the host's bypass at
// the next block, and the `bypass` that block runs with.
TEST (HostBypass, Lv2StateRestoreKeepsItsOwnBypassUnlessTheHostHoldsItDisabled)
{
    struct Case
    {
        float hostBefore;
        bool stateBypassed;
        float hostAfter;
        float expected;
    };

    const Case cases[] = {
        { 1.0f, false, 1.0f, 1.0f },
        { 1.0f, false, 0.0f, 0.0f },
        { 1.0f, true, 0.0f, 1.0f },
        { 1.0f, true, 1.0f, 1.0f },
        { 0.0f, true, 0.0f, 1.0f },
        { 0.0f, false, 0.0f, 0.0f },
        { 0.0f, false, 1.0f, 1.0f },
    };

    int row = 0;

    for (const auto& c : cases)
    {
        auto source = qtest::makeProcessor();
        qtest::setParam (*source, "bypass", c.stateBypassed ? 1.0f : 0.0f);
        juce::MemoryBlock state;
        source->getStateInformation (state);

        auto processor = makeProcessorAs (juce::AudioProcessor::wrapperType_LV2);
        auto* hostBypass = processor->getBypassParameter();
        hostBypass->setValueNotifyingHost (c.hostBefore);
        processor->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (qtest::getParam (*processor, "bypass"), c.stateBypassed ? 1.0f : 0.0f) << "row " << row << ": the state as saved";
        hostBypass->setValueNotifyingHost (c.hostAfter);
        EXPECT_EQ (qtest::getParam (*processor, "bypass"), c.expected) << "row " << row;
        ++row;
    }
}
} // namespace
