#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QuelaraEditor;

/** Paints everything of the editor that is not a control or a view, in the
    canvas's logical 1180 x 780 coordinates. Copies the result from an image
    kept at device resolution while nothing it depends on has changed. */
void paintEditorBackground (juce::Graphics& g, const QuelaraEditor& editor);

/** The same painting drawn layer by layer, without the kept image. */
void paintEditorBackgroundLayers (juce::Graphics& g, const QuelaraEditor& editor);

/** Crossover frequency for the band range texts: 2800 -> "2.8k", 160 -> "160". */
juce::String formatRangeFrequency (float hz);

/** The range text of a band panel (0 low, 1 mid, 2 high). */
juce::String bandRangeText (int band, bool threeBands, float x1, float x2);
