#pragma once

#include "views/Outline.h"

#include <juce_graphics/juce_graphics.h>

namespace QuUI
{
/** The outline juce::PathStrokeType::createStrokedPath makes of an open
    polyline (a path of one sub-path of lines through the points), written
    into dest: the same points in the same order, from the same arithmetic,
    without a juce::Path in between. Any joint style; ends must be butt
    (rounded and square ends add curves, which an Outline does not hold). */
void strokePolyline (Outline& dest, const juce::Point<float>* points, size_t numPoints, const juce::PathStrokeType& type);
} // namespace QuUI
