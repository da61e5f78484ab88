// Cost of whole editor frames, as a window shows them: the processor runs a
// music-like signal (or silence) between ticks, the editor's timer ticks, and
// what the editor asked to repaint is painted into the window's image with the
// software renderer, clipped to those areas as a window system does. Two
// editors run side by side on the same signal, a frame of each in turn: 'all'
// repaints every view whole and computes everything on every tick (as the
// editor did before), 'changed' repaints only what changed.
//
//   editor_bench [--frames N]      N frames per state and scale (300 by default)
//                [--scale S]       only scale S (0.75, 1 or 1.5)
//                [--state NAME]    only 'playing' or 'silence'
//                [--changed-only]  only the editor that repaints what changed (for profiling it)
//
// Prints, per scale (0.75, 1 and 1.5) and state, the thread CPU time of the
// tick and of the paint that follows it (medians and 90th percentiles) and the
// pixels and rectangles repainted per frame, for both ways, and what the
// changed way costs of the other.

#include "editor/QuelaraEditor.h"
#include "../tests/support/ModelledWindow.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
using qtest::programme;
using qtest::RepaintRecorder;

/** CPU time of this thread in ms: unlike wall time, not inflated when other work shares the cores. */
double threadCpuMs()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) std::lround (p * (double) (values.size() - 1))];
}

double mean (const std::vector<double>& values)
{
    double sum = 0.0;

    for (auto v : values)
        sum += v;

    return values.empty() ? 0.0 : sum / (double) values.size();
}

/** An editor on its own processor, in a modelled window. */
struct Rig
{
    Rig (QuUI::RepaintMode mode, float scale)
    {
        processor.setPlayConfigDetails (2, 2, 48000.0, 1600);
        processor.prepareToPlay (48000.0, 1600);
        processor.applyFactoryPreset (3); // every band and the limiter reduce gain

        editor = std::make_unique<QuelaraEditor> (processor);
        editor->stopTimer(); // ticks are driven here
        editor->setRepaintMode (mode);
        editor->setSize (juce::roundToInt (1180.0f * scale), juce::roundToInt (780.0f * scale));
        editor->setVisible (true);
        editor->setCachedComponentImage (recorder = new RepaintRecorder());
        screen = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    }

    ~Rig()
    {
        editor->setCachedComponentImage (nullptr);
        editor = nullptr;
    }

    void frame (bool record)
    {
        const auto t0 = threadCpuMs();
        editor->timerCallback();
        const auto t1 = threadCpuMs();

        const auto region = recorder->take (editor->getLocalBounds());

        {
            juce::Graphics g (screen);

            if (g.reduceClipRegion (region))
                editor->paintEntireComponent (g, true);
        }

        const auto t2 = threadCpuMs();

        if (record)
        {
            double pixels = 0.0;

            for (const auto& r : region)
                pixels += (double) r.getWidth() * r.getHeight();

            tickMs.push_back (t1 - t0);
            paintMs.push_back (t2 - t1);
            frameMs.push_back (t2 - t0);
            areas.push_back (pixels);
            rects.push_back ((double) region.getNumRectangles());
        }
    }

    QuelaraProcessor processor;
    std::unique_ptr<QuelaraEditor> editor;
    RepaintRecorder* recorder = nullptr;
    juce::Image screen;
    std::vector<double> tickMs, paintMs, frameMs, areas, rects;
};
} // namespace

int main (int argc, char** argv)
{
    int frames = 300;
    float onlyScale = 0.0f;
    juce::String onlyState;
    bool changedOnly = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--frames" && i + 1 < argc)
            frames = juce::jmax (10, juce::String (argv[++i]).getIntValue());
        else if (arg == "--scale" && i + 1 < argc)
            onlyScale = juce::String (argv[++i]).getFloatValue();
        else if (arg == "--state" && i + 1 < argc && (juce::String (argv[i + 1]) == "playing" || juce::String (argv[i + 1]) == "silence"))
            onlyState = argv[++i];
        else if (arg == "--changed-only")
            changedOnly = true;
        else
        {
            std::fprintf (stderr, "usage: editor_bench [--frames N] [--scale S] [--state playing|silence] [--changed-only]\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    std::printf ("editor_bench: whole editor frames (timer tick + paint of what was asked), software renderer, %d frames each;\n"
                 "thread CPU in ms (median / 90th percentile), pixels repainted per frame (mean, share of the window),\n"
                 "rectangles per frame (mean: the window system copies each to the screen on its own)\n\n",
                 frames);
    std::printf ("%-6s %-8s %-8s %17s %17s %17s %10s %6s %6s\n", "scale", "state", "repaint", "tick", "paint", "frame", "px/frame", "share", "rects");

    for (const float scale : { 0.75f, 1.0f, 1.5f })
    {
        if (onlyScale > 0.0f && std::abs (onlyScale - scale) > 0.01f)
            continue;

        for (const bool silence : { false, true })
        {
            if (onlyState.isNotEmpty() && (onlyState == "silence") != silence)
                continue;

            Rig all (QuUI::RepaintMode::everything, scale), changed (QuUI::RepaintMode::changedAreas, scale);
            std::vector<Rig*> rigs{ &changed };

            if (!changedOnly)
                rigs.insert (rigs.begin(), &all);

            juce::AudioBuffer<float> block (2, 1600), copy (2, 1600);
            juce::MidiBuffer midi;
            juce::Random random (7);
            juce::int64 position = 0;

            // Two seconds of programme; for the silence then ten seconds without
            // signal, so that the meters have fallen and the curves settled.
            const int warmUp = silence ? 60 + 300 : 60;

            for (int f = -warmUp; f < frames; ++f)
            {
                if (!silence || f < -300)
                    programme (block, position, random);
                else
                    block.clear();

                for (auto* rig : rigs)
                {
                    copy.makeCopyOf (block, true);
                    rig->processor.processBlock (copy, midi);
                }

                // The editors take turns at going first.
                for (size_t k = 0; k < rigs.size(); ++k)
                    rigs[(k + (size_t) (f & 1)) % rigs.size()]->frame (f >= 0);
            }

            const auto windowPixels = (double) all.screen.getWidth() * all.screen.getHeight();

            for (auto* rig : rigs)
                std::printf ("%-6.2f %-8s %-8s %7.3f / %7.3f %7.3f / %7.3f %7.3f / %7.3f %10.0f %5.1f%% %6.1f\n",
                             (double) scale,
                             silence ? "silence" : "playing",
                             rig == &all ? "all" : "changed",
                             percentile (rig->tickMs, 0.5),
                             percentile (rig->tickMs, 0.9),
                             percentile (rig->paintMs, 0.5),
                             percentile (rig->paintMs, 0.9),
                             percentile (rig->frameMs, 0.5),
                             percentile (rig->frameMs, 0.9),
                             mean (rig->areas),
                             100.0 * mean (rig->areas) / windowPixels,
                             mean (rig->rects));

            if (changedOnly)
                continue;

            std::printf ("%-6s %-8s changed frames cost %.0f%% of all, over %.0f%% of the area\n",
                         "",
                         "",
                         100.0 * percentile (changed.frameMs, 0.5) / std::max (1e-9, percentile (all.frameMs, 0.5)),
                         100.0 * mean (changed.areas) / std::max (1.0, mean (all.areas)));
        }
    }

    return 0;
}
