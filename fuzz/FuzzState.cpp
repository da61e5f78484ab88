// setStateInformation with arbitrary bytes: never crashes, and whatever it
// accepts leaves a valid setting that saves and restores to the same bytes.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = qfuzz::freshProcessor();
    p.setStateInformation (data, (int) size);
    qfuzz::checkSetting (p);

    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    p.setStateInformation (first.getData(), (int) first.getSize());
    p.getStateInformation (second);

    if (first != second)
        std::abort();

    return 0;
}
