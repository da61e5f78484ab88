#pragma once

#include "LoudnessHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qapp
{
/** The loudness plot of a finished export (the same drawing as
    quelara-render --plot), scaled to the component. */
class LoudnessPlotView : public juce::Component,
                         public juce::SettableTooltipClient
{
public:
    LoudnessPlotView();

    void setHistory (std::shared_ptr<const qrender::LoudnessHistory> historyToShow);
    bool hasHistory() const { return history != nullptr; }
    const qrender::LoudnessHistory* getHistory() const { return history.get(); }

    void paint (juce::Graphics& g) override;

private:
    std::shared_ptr<const qrender::LoudnessHistory> history;
};
} // namespace qapp
