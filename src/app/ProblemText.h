#pragma once

#include "Problem.h"

namespace qapp
{
/** Why a file cannot be opened for playing, about "it", as the transport's
    message goes on after the file's name: "it is a folder, not an audio
    file". Only for the input problems of the render library. */
juce::String reasonForOpening (const qrender::Problem& problem);

/** A render-library problem as the application says it: one line, files
    by their names, no command-line options. */
juce::String describeForApp (const qrender::Problem& problem);
} // namespace qapp
