#pragma once

// Pieces shared by the editor's frame tests and the editor and view
// benchmarks: a recorder of the areas a component asks to repaint, and one
// tick of a music-like programme to feed a processor between ticks.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace qtest
{
/** Collects the areas a component asks to repaint, in its own coordinates,
    as the window around it would receive them. */
struct RepaintRecorder : public juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}

    bool invalidateAll() override
    {
        whole = true;
        return false;
    }

    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }

    void releaseResources() override {}

    /** What was asked since the last call, clipped to bounds (all of them
        after an invalidateAll). */
    juce::RectangleList<int> take (juce::Rectangle<int> bounds)
    {
        juce::RectangleList<int> result (bounds);

        if (!whole)
        {
            result = areas;
            result.clipTo (bounds);
        }

        areas.clear();
        whole = false;
        return result;
    }

    juce::RectangleList<int> areas;
    bool whole = false;
};

/** One tick of programme at 48 kHz into a stereo block (as many samples as it holds): a
    kick, a bass line, a chord and hiss, continuing from position. */
inline void programme (juce::AudioBuffer<float>& block, juce::int64& position, juce::Random& random)
{
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < block.getNumSamples(); ++i, ++position)
    {
        const double t = (double) position / 48000.0;
        const double beat = std::fmod (t, 0.5);
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
        const double common = 0.55 * kick + 0.35 * std::sin (twoPi * 55.0 * t) + 0.12 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t));

        for (int ch = 0; ch < 2; ++ch)
            block.setSample (ch, i, (float) (0.8 * (common + 0.04 * (random.nextDouble() * 2.0 - 1.0))));
    }
}
} // namespace qtest
