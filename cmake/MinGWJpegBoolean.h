// Forced into the framework's juce_graphics translation unit in the MinGW
// build. The JPEG loader includes <jpeglib.h> inside its own namespace after
// <windows.h>; MinGW's rpcndr.h has then already declared `boolean` at global
// scope, so libjpeg's Windows jconfig.h skips its own typedef and the loader's
// `using jpeglibNamespace::boolean` finds nothing. Both typedefs name the same
// type (unsigned char, which is also what the static libjpeg was built with),
// so declaring it in that namespace up front keeps the ABI intact.
#pragma once

#ifdef __cplusplus
namespace juce
{
namespace jpeglibNamespace
{
    typedef unsigned char boolean;
}
} // namespace juce
#endif
