#pragma once

#include "LoudnessHistory.h"

#include <juce_graphics/juce_graphics.h>

namespace qrender
{
/** The loudness history as a picture: the short-term loudness of the mix
    and the master over the whole file, their integrated values as lines,
    the limiter's gain reduction in a strip below, and a mark at every
    place where the master's true peak went over the ceiling. Drawn with
    the framework's graphics, or written as SVG with the same shapes. */
namespace LoudnessPlot
{
constexpr int defaultWidth = 1200, defaultHeight = 500;

// The colours, as the application's palette has them.
constexpr juce::uint32 backgroundColour = 0xff0a0612;
constexpr juce::uint32 gridColour = 0xff2a2140;
constexpr juce::uint32 textColour = 0xffe9e4ff;
constexpr juce::uint32 mixColour = 0xff9a90b8;
constexpr juce::uint32 masterColour = 0xff27f3ff;
constexpr juce::uint32 reductionColour = 0xffa16bff;
constexpr juce::uint32 overColour = 0xffff3fb4;

/** Where the parts of a plot of this size lie (for the drawing and the tests). */
struct Layout
{
    juce::Rectangle<float> loudness;  // the short-term curves; top = topLufs, bottom = bottomLufs
    juce::Rectangle<float> reduction; // the limiter strip; top = 0 dB, bottom = maxReduction
    float topLufs = 0.0f, bottomLufs = -54.0f, maxReduction = 12.0f;
    double seconds = 0.0;

    float xOf (double time) const;
    float yOfLufs (float lufs) const;
    float yOfReduction (float db) const;
};

Layout layoutFor (const LoudnessHistory& history, juce::Rectangle<float> area);

/** Paints the plot into an area of a graphics context. */
void paint (juce::Graphics& g, juce::Rectangle<float> area, const LoudnessHistory& history);

/** The plot as an image. */
juce::Image render (const LoudnessHistory& history, int width = defaultWidth, int height = defaultHeight);

/** The plot as an SVG document. */
juce::String svg (const LoudnessHistory& history, int width = defaultWidth, int height = defaultHeight);

/** Writes the plot as PNG or SVG, by the file's extension; false when it
    cannot be written. */
bool write (const LoudnessHistory& history, const juce::File& file);

/** Whether a file name names a plot type (.png or .svg). */
bool isPlotFile (const juce::String& name);
} // namespace LoudnessPlot
} // namespace qrender
