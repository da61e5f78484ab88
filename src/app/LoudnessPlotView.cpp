/*
 * Shows a finished export's loudness history at the component's current size; setHistory() swaps
 * the shared history and asks for a repaint.
 */
#include "app/LoudnessPlotView.h"

#include "LoudnessPlot.h"

namespace qapp
{
LoudnessPlotView::LoudnessPlotView()
{
    // paint() fills the whole area before drawing, as an opaque component must, even while there
    // is no history.
    setOpaque (true);
    setTooltip ("Short-term loudness of the mix and the master over the whole file, their integrated values, the limiter's gain reduction and every true-peak over the ceiling");
}

void LoudnessPlotView::setHistory (std::shared_ptr<const qrender::LoudnessHistory> historyToShow)
{
    history = std::move (historyToShow);
    repaint();
}

void LoudnessPlotView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (qrender::LoudnessPlot::backgroundColour));

    if (history != nullptr)
        qrender::LoudnessPlot::paint (g, getLocalBounds().toFloat(), *history);
}
} // namespace qapp
