// Cost of the live views on the message thread: one spectrum tick (two
// 2048-point analyses) and one paint of each view at its design size with the
// software renderer, then one whole editor tick of all five views. Prints
// medians (and 90th percentiles) of many runs (400, or the number given as
// the first argument). With --images DIR it also writes each view's last
// picture, painted on a transparent image, as a PNG into DIR.

#include "core/QuelaraProcessor.h"

#include <cstdlib>
#include "views/GrMeter.h"
#include "views/MeterPanel.h"
#include "views/SpectrumView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace
{
struct Figures
{
    double median, p90, cpuMedian;
};

/** CPU time of this thread in ms: unlike wall time, not inflated when other work shares the cores. */
double threadCpuMs()
{
    timespec ts{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec * 1000.0 + (double) ts.tv_nsec / 1.0e6;
}

Figures measure (int runs, const std::function<void()>& work)
{
    for (int i = 0; i < 10; ++i) // warm-up
        work();

    std::vector<double> ms, cpu;
    ms.reserve ((size_t) runs);
    cpu.reserve ((size_t) runs);

    for (int i = 0; i < runs; ++i)
    {
        const auto cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        work();
        const auto end = std::chrono::steady_clock::now();
        cpu.push_back (threadCpuMs() - cpuStart);
        ms.push_back (std::chrono::duration<double, std::milli> (end - start).count());
    }

    std::sort (ms.begin(), ms.end());
    std::sort (cpu.begin(), cpu.end());
    return { ms[ms.size() / 2], ms[(ms.size() * 9) / 10], cpu[cpu.size() / 2] };
}

void print (const char* name, Figures f)
{
    std::printf ("%-44s wall median %7.3f ms  p90 %7.3f ms   cpu median %7.3f ms\n", name, f.median, f.p90, f.cpuMedian);
}

/** Fills both rings with a programme-like signal: a few tones over noise. */
void feedRings (QuelaraProcessor& p, int offset)
{
    juce::Random random (offset);

    for (int i = 0; i < AnalysisRing::size; ++i)
    {
        const auto t = (double) (i + offset) / 48000.0;
        const auto s = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t) + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 2500.0 * t) + 0.05 * (random.nextDouble() * 2.0 - 1.0);
        p.getMeters().outputRing.samples[i].store ((float) s);
        p.getMeters().inputRing.samples[i].store ((float) (0.8 * s));
    }
}

/** One repaint: the view paints over its previous picture, as it does on screen. */
void paintInto (juce::Component& c, juce::Image& image)
{
    juce::Graphics g (image);
    c.paint (g);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    QuelaraProcessor processor;
    feedRings (processor, 0);
    processor.getMeters().grLow.store (4.5f);
    processor.getMeters().grMid.store (2.0f);
    processor.getMeters().grHigh.store (7.5f);
    processor.getMeters().grLimiter.store (1.5f);
    processor.getMeters().inPeakL.store (0.5f);
    processor.getMeters().inPeakR.store (0.45f);
    processor.getMeters().outPeakL.store (0.9f);
    processor.getMeters().outPeakR.store (0.85f);
    processor.getMeters().inLoudness.store (-16.3f);
    processor.getMeters().outLoudness.store (-11.2f);
    processor.getMeters().gainMatchDb.store (5.1f);

    SpectrumView spectrum (processor);
    MeterPanel meters (processor);
    GrMeter low (processor, 0), mid (processor, 1), high (processor, 2);

    spectrum.setSize (890, 290);
    meters.setSize (252, 290);
    for (auto* m : { &low, &mid, &high })
        m->setSize (26, 194);

    juce::Image spectrumImage (juce::Image::ARGB, 890, 290, true, juce::SoftwareImageType());
    juce::Image meterImage (juce::Image::ARGB, 252, 290, true, juce::SoftwareImageType());
    juce::Image grImage (juce::Image::ARGB, 26, 194, true, juce::SoftwareImageType());

    int runs = 400;
    juce::File imageFolder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--images" && i + 1 < argc)
            imageFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg.containsOnly ("0123456789") && arg.isNotEmpty())
            runs = juce::jmax (1, arg.getIntValue());
        else
        {
            std::fprintf (stderr, "usage: views_bench [RUNS] [--images DIR]\n");
            return 2;
        }
    }

    // Let the curves rise to the signal first, so the paints draw a full spectrum.
    for (int i = 0; i < 60; ++i)
        spectrum.timerTick();

    int offset = 0;
    std::printf ("views_bench: %d runs each, software renderer\n", runs);

    print ("SpectrumView::timerTick (2 x 2048-pt FFT)",
           measure (runs,
                    [&]
                    {
                        processor.getMeters().outputRing.writeIndex.store ((offset += 1601) & AnalysisRing::mask);
                        processor.getMeters().inputRing.writeIndex.store (offset & AnalysisRing::mask);
                        spectrum.timerTick();
                    }));
    print ("SpectrumView::paint 890x290", measure (runs, [&]
                                                   { paintInto (spectrum, spectrumImage); }));
    {
        QuelaraProcessor quiet;
        SpectrumView silent (quiet);
        silent.setSize (890, 290);
        silent.timerTick();
        print ("SpectrumView::paint 890x290, silence", measure (runs, [&]
                                                                { paintInto (silent, spectrumImage); }));
    }

    print ("MeterPanel::timerTick", measure (runs, [&]
                                             { meters.timerTick(); }));
    print ("MeterPanel::paint 252x290", measure (runs, [&]
                                                 { paintInto (meters, meterImage); }));
    print ("GrMeter::timerTick", measure (runs, [&]
                                          { high.timerTick(); }));
    print ("GrMeter::paint 26x194", measure (runs, [&]
                                             { paintInto (high, grImage); }));

    const auto total = measure (runs,
                                [&]
                                {
                                    processor.getMeters().outputRing.writeIndex.store ((offset += 1601) & AnalysisRing::mask);
                                    spectrum.timerTick();
                                    meters.timerTick();
                                    low.timerTick();
                                    mid.timerTick();
                                    high.timerTick();
                                    paintInto (spectrum, spectrumImage);
                                    paintInto (meters, meterImage);
                                    paintInto (low, grImage);
                                    paintInto (mid, grImage);
                                    paintInto (high, grImage);
                                });
    print ("all five views: tick + paint", total);
    std::printf ("target: under 4 ms per editor tick: cpu median %.3f ms -> %s\n",
                 total.cpuMedian,
                 total.cpuMedian < 4.0 ? "met" : "NOT met");

    if (imageFolder != juce::File())
    {
        if (!imageFolder.createDirectory())
        {
            std::fprintf (stderr, "views_bench: cannot create %s\n", imageFolder.getFullPathName().toRawUTF8());
            return 1;
        }

        const std::pair<juce::Component*, const char*> views[] = {
            { &spectrum, "spectrum.png" }, { &meters, "meters.png" }, { &high, "gr-high.png" }
        };

        for (const auto& [view, name] : views)
        {
            juce::Image image (juce::Image::ARGB, view->getWidth(), view->getHeight(), true, juce::SoftwareImageType());
            paintInto (*view, image);

            const auto file = imageFolder.getChildFile (name);
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;

            if (!out.openedOk() || !png.writeImageToStream (image, out))
            {
                std::fprintf (stderr, "views_bench: cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }
        }
    }

    return 0;
}
