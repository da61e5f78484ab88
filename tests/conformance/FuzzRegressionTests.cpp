// Inputs that once crashed a fuzz target (fuzz/regressions/<target>/), fed
// to the same entry points through the plug-in interface.

#include "ConformanceSupport.h"

#include "core/QuelaraProcessor.h"
#include "core/UserPresets.h"

namespace
{
juce::File regressionFolder (const juce::String& target)
{
    // The source tree is given by the build: __FILE__ may be a relative path
    // when the compiler cache rewrites paths.
    return juce::File (QUELARA_SOURCE_DIR).getChildFile ("fuzz/regressions/" + target);
}
} // namespace

TEST (FuzzRegressions, StateBlocksThatOnceCrashedChangeNothing)
{
    const auto files = regressionFolder ("state").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        auto plugin = conf::createPlugin();
        const auto before = conf::stateOf (*plugin);
        plugin->setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_TRUE (conf::stateOf (*plugin) == before) << file.getFileName();
    }
}

TEST (FuzzRegressions, UserPresetFilesThatOnceCrashedChangeNothing)
{
    const auto files = regressionFolder ("user_preset").findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        auto plugin = conf::createPlugin();
        auto* processor = dynamic_cast<QuelaraProcessor*> (plugin.get());
        ASSERT_NE (processor, nullptr);
        const auto before = conf::stateOf (*plugin);
        loadUserPreset (*processor, file);
        EXPECT_TRUE (conf::stateOf (*plugin) == before) << file.getFileName();
    }
}
