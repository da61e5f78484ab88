#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qapp
{
/** The editor's colours, for the application's own bars and windows. */
namespace palette
{
const juce::Colour background{ 0xff0a0612 };
const juce::Colour panel{ 0xff140c22 };
const juce::Colour text{ 0xffe9e4ff };
const juce::Colour muted{ 0xff6d6488 };
const juce::Colour cyan{ 0xff27f3ff };
const juce::Colour amber{ 0xffffb02e };
} // namespace palette
} // namespace qapp
