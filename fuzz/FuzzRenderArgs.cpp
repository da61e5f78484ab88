// The render tool's command line: arguments separated by newlines are parsed,
// the setting they ask for is checked and worked out into parameter values.
// Usage errors end in a Failure (the tool's exit path); nothing may crash, and
// every value is one its parameter can hold.

#include "FuzzSupport.h"

#include "CommandLine.h"
#include "Console.h"
#include "Setting.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qfuzz::initialise();

    // Files the arguments can name: a preset file and a state block.
    auto& p = qfuzz::freshProcessor();
    juce::MemoryBlock state;
    p.getStateInformation (state);
    qfuzz::scratchFolder().getChildFile ("s.bin").replaceWithData (state.getData(), state.getSize());
    qfuzz::scratchFolder().getChildFile ("p.xml").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUELARA presetName=\"Fuzz\">"
        "<PARAM id=\"mix\" value=\"50\"/></QUELARA>\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Arguments reach the tool as UTF-8 text; the framework's string handling
    // assumes well-formed UTF-8.
    if (!juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        return 0;

    juce::StringArray args;
    args.addTokens (juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size), "\n", {});

    try
    {
        auto options = qrender::parseCommandLine (args);

        // Files named on the command line are looked up in the scratch folder
        // only, so that the fuzzer cannot make the target read devices.
        for (auto* path : { &options.presetFile, &options.stateFile })
            if (path->isNotEmpty())
                *path = qfuzz::scratchFolder().getChildFile (path->fromLastOccurrenceOf ("/", false, false)).getFullPathName();

        const auto setting = qrender::Setting::fromOptions (options);

        for (int i = 0; i < QuP::numParameters; ++i)
        {
            const float normalised = setting.values().getNormalised (i);

            if (!(normalised >= 0.0f && normalised <= 1.0f))
                std::abort();
        }

        setting.describe();
    }
    catch (const qrender::Failure&)
    {
    }

    return 0;
}
