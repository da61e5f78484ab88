// loadUserPreset on a file with arbitrary contents: never crashes and leaves
// a valid setting; the bypass state is never taken from the file.

#include "FuzzSupport.h"

#include "core/UserPresets.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    qfuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& p = qfuzz::freshProcessor();
    const auto file = qfuzz::scratchFolder().getChildFile ("input.xml");

    if (!file.replaceWithData (data, size))
        return 0;

    const float bypass = p.apvts.getParameter ("bypass")->getValue();
    loadUserPreset (p, file);
    qfuzz::checkSetting (p);

    if (p.apvts.getParameter ("bypass")->getValue() != bypass)
        std::abort();

    return 0;
}
