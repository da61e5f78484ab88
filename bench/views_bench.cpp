// Cost of the live views on the message thread, tick by tick, as a window
// shows them: the processor runs a music-like signal (or silence) between
// ticks, each view ticks, and what it asked to repaint is painted into its
// image with the software renderer, clipped to those areas as a window system
// does. Every figure is given for both ways of repainting: 'all', every view
// whole and everything computed again on every tick (as the editor did
// before), and 'changed', only what changed.
//
//   views_bench [--ticks N] [--scale S] [--images DIR]
//
// Prints, per view and state, the thread CPU time of a tick and of the paint
// that follows it (medians over N ticks, 300 by default), the pixels repainted
// per tick and their share of the view, and the transforms run per tick.
// With --images DIR it writes each view's last picture in both ways as PNGs.

#include "core/QuelaraProcessor.h"
#include "views/GrMeter.h"
#include "views/MeterPanel.h"
#include "views/SpectrumView.h"
#include "../tests/support/ModelledWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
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

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

/** A view in a modelled window at a scale: its screen image, painted where it asked. */
struct Shown
{
    Shown (juce::Component& viewToShow, const char* nameToUse, float scaleToUse)
        : view (viewToShow)
        , name (nameToUse)
        , scale (scaleToUse)
    {
        view.setVisible (true);
        view.setCachedComponentImage (recorder = new RepaintRecorder());
        screen = juce::Image (juce::Image::ARGB,
                              juce::roundToInt ((float) view.getWidth() * scale),
                              juce::roundToInt ((float) view.getHeight() * scale),
                              true,
                              juce::SoftwareImageType());
    }

    /** Paints what the view asked for; returns the device pixels painted. */
    juce::int64 paint()
    {
        const auto logical = recorder->take (view.getLocalBounds());
        juce::RectangleList<int> region;

        for (const auto& area : logical)
            region.add (area.toFloat().transformedBy (juce::AffineTransform::scale (scale)).getSmallestIntegerContainer());

        juce::Graphics g (screen);

        if (g.reduceClipRegion (region))
        {
            g.addTransform (juce::AffineTransform::scale (scale));
            view.paintEntireComponent (g, true);
        }

        juce::int64 pixels = 0;

        for (const auto& area : region)
            pixels += (juce::int64) area.getWidth() * area.getHeight();

        return pixels;
    }

    juce::Component& view;
    const char* name;
    float scale;
    RepaintRecorder* recorder = nullptr;
    juce::Image screen;
    std::vector<double> tickMs, paintMs, pixels;
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    int ticks = 300;
    float scale = 1.0f;
    juce::File imageFolder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--ticks" && i + 1 < argc)
            ticks = juce::jmax (10, juce::String (argv[++i]).getIntValue());
        else if (arg == "--scale" && i + 1 < argc)
            scale = juce::jlimit (0.25f, 4.0f, (float) juce::String (argv[++i]).getDoubleValue());
        else if (arg == "--images" && i + 1 < argc)
            imageFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
        {
            std::fprintf (stderr, "usage: views_bench [--ticks N] [--scale S] [--images DIR]\n");
            return 2;
        }
    }

    if (imageFolder != juce::File() && !imageFolder.createDirectory())
    {
        std::fprintf (stderr, "views_bench: cannot create %s\n", imageFolder.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("views_bench: %d ticks per state, views at scale %.2f, software renderer; thread CPU medians\n", ticks, (double) scale);
    std::printf ("%-14s %-9s %-8s %9s %9s %9s %10s %7s %7s\n", "view", "state", "repaint", "tick ms", "paint ms", "total ms", "px/tick", "of view", "FFT/t");

    struct Totals
    {
        double ms = 0.0;
        double pixels = 0.0;
    };

    Totals totals[2][2]; // [state][mode]

    /** One set of views on its own processor, repainting in one way. */
    struct Rig
    {
        explicit Rig (QuUI::RepaintMode modeToUse, float scale)
            : mode (modeToUse)
        {
            processor.setPlayConfigDetails (2, 2, 48000.0, 1600);
            processor.prepareToPlay (48000.0, 1600);
            processor.applyFactoryPreset (3); // every band and the limiter reduce gain

            spectrum.setSize (890, 290);
            meters.setSize (252, 290);

            for (auto* meter : { &low, &mid, &high })
                meter->setSize (26, 194);

            spectrum.setRepaintMode (mode);
            meters.setRepaintMode (mode);

            for (auto* meter : { &low, &mid, &high })
                meter->setRepaintMode (mode);

            shown.push_back (std::make_unique<Shown> (spectrum, "spectrum", scale));
            shown.push_back (std::make_unique<Shown> (meters, "meter panel", scale));
            shown.push_back (std::make_unique<Shown> (low, "GR meter LOW", scale));
            shown.push_back (std::make_unique<Shown> (mid, "GR meter MID", scale));
            shown.push_back (std::make_unique<Shown> (high, "GR meter HIGH", scale));
        }

        ~Rig()
        {
            for (auto& s : shown)
                s->view.setCachedComponentImage (nullptr);
        }

        void tickAndPaint (bool record)
        {
            std::function<void()> ticks[] = { [&]
                                              { spectrum.timerTick(); },
                                              [&]
                                              { meters.timerTick(); },
                                              [&]
                                              { low.timerTick(); },
                                              [&]
                                              { mid.timerTick(); },
                                              [&]
                                              { high.timerTick(); } };

            for (size_t v = 0; v < shown.size(); ++v)
            {
                auto& s = *shown[v];
                const auto t0 = threadCpuMs();
                ticks[v]();
                const auto t1 = threadCpuMs();
                const auto pixels = s.paint();
                const auto t2 = threadCpuMs();

                if (record)
                {
                    s.tickMs.push_back (t1 - t0);
                    s.paintMs.push_back (t2 - t1);
                    s.pixels.push_back ((double) pixels);
                }
            }
        }

        QuUI::RepaintMode mode;
        QuelaraProcessor processor;
        SpectrumView spectrum{ processor };
        MeterPanel meters{ processor };
        GrMeter low{ processor, 0 }, mid{ processor, 1 }, high{ processor, 2 };
        std::vector<std::unique_ptr<Shown>> shown;
    };

    for (int stateIndex = 0; stateIndex < 2; ++stateIndex)
    {
        const bool silence = stateIndex == 1;

        // Both ways run side by side on the same signal, a tick of each in
        // turn, so that they see the same load from the rest of the machine.
        Rig all (QuUI::RepaintMode::everything, scale), changed (QuUI::RepaintMode::changedAreas, scale);
        Rig* rigs[] = { &all, &changed };

        juce::AudioBuffer<float> block (2, 1600), copy (2, 1600);
        juce::MidiBuffer midi;
        juce::Random random (7);
        juce::int64 position = 0;

        // Programme first, so that the meters and curves are up; for the
        // silence, then ten seconds without signal so that they have settled.
        const int warmUp = silence ? 60 + 300 : 60;
        int transforms = 0;

        for (int tick = -warmUp; tick < ticks; ++tick)
        {
            if (!silence || tick < -300)
                programme (block, position, random);
            else
                block.clear();

            for (auto* rig : rigs)
            {
                copy.makeCopyOf (block, true);
                rig->processor.processBlock (copy, midi);
            }

            if (tick == 0)
                transforms = changed.spectrum.getTransformCount();

            const auto first = (tick & 1) != 0 ? 1 : 0;
            rigs[first]->tickAndPaint (tick >= 0);
            rigs[1 - first]->tickAndPaint (tick >= 0);
        }

        transforms = changed.spectrum.getTransformCount() - transforms;

        for (int modeIndex = 0; modeIndex < 2; ++modeIndex)
        {
            auto& rig = *rigs[modeIndex];

            for (auto& s : rig.shown)
            {
                const auto viewPixels = (double) s->screen.getWidth() * s->screen.getHeight();
                const auto tickMs = median (s->tickMs), paintMs = median (s->paintMs);
                double meanPixels = 0.0;

                for (auto p : s->pixels)
                    meanPixels += p;

                meanPixels /= (double) s->pixels.size();
                totals[stateIndex][modeIndex].ms += tickMs + paintMs;
                totals[stateIndex][modeIndex].pixels += meanPixels;

                std::printf ("%-14s %-9s %-8s %9.3f %9.3f %9.3f %10.0f %6.1f%%",
                             s->name,
                             silence ? "silence" : "playing",
                             modeIndex == 0 ? "all" : "changed",
                             tickMs,
                             paintMs,
                             tickMs + paintMs,
                             meanPixels,
                             100.0 * meanPixels / viewPixels);

                if (&s->view == &rig.spectrum)
                    std::printf (" %7.2f", modeIndex == 0 ? 2.0 : (double) transforms / (double) ticks);

                std::printf ("\n");

                if (imageFolder != juce::File())
                {
                    const auto file = imageFolder.getChildFile (juce::String (s->name).replaceCharacter (' ', '-') + "-" + (silence ? "silence" : "playing") + "-" + (modeIndex == 0 ? "all" : "changed") + ".png");

                    if (!writePng (s->screen, file))
                    {
                        std::fprintf (stderr, "views_bench: cannot write %s\n", file.getFullPathName().toRawUTF8());
                        return 1;
                    }
                }
            }
        }
    }

    std::printf ("\nall five views, per tick (sum of the medians):\n");

    for (int stateIndex = 0; stateIndex < 2; ++stateIndex)
        std::printf ("  %-8s all %7.3f ms %8.0f px    changed %7.3f ms %8.0f px    (%.0f%% of the time)\n",
                     stateIndex == 0 ? "playing" : "silence",
                     totals[stateIndex][0].ms,
                     totals[stateIndex][0].pixels,
                     totals[stateIndex][1].ms,
                     totals[stateIndex][1].pixels,
                     100.0 * totals[stateIndex][1].ms / std::max (1e-9, totals[stateIndex][0].ms));

    return 0;
}
