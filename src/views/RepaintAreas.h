#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace QuUI
{
/** Joins areas to be repainted into at most maxAreas rectangles (which may
    overlap), each time joining the two whose bounding rectangle adds the
    least area. result's storage is reused (nothing is allocated once it has
    grown large enough). The
    framework's software renderer spends on every shape it fills in
    proportion to the number of rectangles in the area it paints; a few
    rectangles a little larger than needed cost less than many exact ones. */
void coalesce (const juce::RectangleList<int>& areas, int maxAreas, std::vector<juce::Rectangle<int>>& result);

/** The same, returning the rectangles. */
std::vector<juce::Rectangle<int>> coalesced (const juce::RectangleList<int>& areas, int maxAreas);
} // namespace QuUI
