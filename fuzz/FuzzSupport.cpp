#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace qfuzz
{
namespace
{
// Kept alive until the process ends: the fuzzer leaves through exit(),
// where shutting the framework down after other statics are gone fails.
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
QuelaraProcessor* processor = nullptr;
juce::MemoryBlock defaults;
juce::File scratch;
std::string scratchPath;

void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all (scratchPath, ignored);
}
} // namespace

void initialise()
{
    if (framework != nullptr)
        return;

    scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("quelara-fuzz-" + juce::String (juce::Time::currentTimeMillis()));
    scratch.createDirectory();
    setenv ("HOME", scratch.getFullPathName().toRawUTF8(), 1);

    // The fuzzer ends through exit(); the folder goes with it (not after a crash,
    // where what the run left may help).
    scratchPath = scratch.getFullPathName().toStdString();
    std::atexit (removeScratch);

    framework = new juce::ScopedJuceInitialiser_GUI();
    processor = new QuelaraProcessor();
    processor->getStateInformation (defaults);
}

QuelaraProcessor& freshProcessor()
{
    processor->setStateInformation (defaults.getData(), (int) defaults.getSize());
    processor->presetName = "Init";
    return *processor;
}

juce::File scratchFolder() { return scratch; }

void checkSetting (QuelaraProcessor& p)
{
    for (auto* parameter : p.getParameters())
    {
        const float value = parameter->getValue();

        if (!(value >= 0.0f && value <= 1.0f))
            std::abort();
    }

    juce::MemoryBlock state;
    p.getStateInformation (state);

    if (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()) == nullptr)
        std::abort();
}
} // namespace qfuzz
