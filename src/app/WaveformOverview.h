#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace qapp
{
/** The overview of a whole file for the position bar: the lowest and highest
    sample of each of a fixed number of equal stretches, over both channels.
    Computed once on a background thread; the message thread polls isReady(). */
class WaveformOverview
{
public:
    static constexpr int numColumns = 2048;

    struct Column
    {
        float low = 0.0f, high = 0.0f;
    };

    WaveformOverview();
    ~WaveformOverview(); // cancels and waits for a computation in progress

    /** Starts computing the overview of FILE, dropping any earlier one. */
    void start (const juce::File& file);

    /** Drops the overview (and cancels a computation). */
    void clear();

    bool isReady() const;

    /** The columns, once ready; empty before. Message thread. */
    const std::vector<Column>& getColumns() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (WaveformOverview)
};
} // namespace qapp
