// Times one full editor frame: the timer tick (views analyse the rings and take
// the meters) plus painting the whole window into an image with the software
// renderer, at the logical size and at the largest size. The processor runs a
// music-like signal between frames, so the taps and rings hold programme
// values and the meters move.
//
//   editor_bench                 200 frames per size
//   editor_bench --frames N      N frames per size
//
// Prints the median, fastest and 90th-percentile frame time per size, the same
// frame with the background drawn layer by layer instead of copied from the
// kept image, the split into tick, background and children, and the cost of
// the background's layers.

#include "editor/BackgroundPainting.h"
#include "editor/LookAndFeel.h"
#include "editor/QuelaraEditor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Fills a block with a drum-ish pulse, a bass line, chords and hiss. */
void makeBlock (juce::AudioBuffer<float>& block, double sampleRate, juce::int64& position, juce::Random& random)
{
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < block.getNumSamples(); ++i, ++position)
    {
        const double t = (double) position / sampleRate;
        const double beat = std::fmod (t, 0.5);
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
        const double bass = 0.35 * std::sin (twoPi * 55.0 * t);
        const double chord = 0.12 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t));
        const double common = 0.55 * kick + bass + chord;

        block.setSample (0, i, (float) (0.8 * (common + 0.04 * (random.nextDouble() * 2.0 - 1.0))));
        block.setSample (1, i, (float) (0.8 * (common + 0.04 * (random.nextDouble() * 2.0 - 1.0))));
    }
}

struct Figures
{
    std::vector<double> frame, layersFrame, tick, background, children;
};

double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::lround (p * (double) (values.size() - 1));
    return values[index];
}

/** Median time of one drawing step at the logical size, repeated into one image. */
double medianOf (const std::function<void (juce::Graphics&)>& draw, int runs = 60)
{
    juce::Image image (juce::Image::ARGB, 1180, 780, true, juce::SoftwareImageType());
    std::vector<double> times;

    for (int i = 0; i < runs; ++i)
    {
        juce::Graphics g (image);
        const auto start = Clock::now();
        draw (g);
        times.push_back (millisecondsSince (start));
    }

    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}

/** Where the background's time goes: its layers drawn one by one. */
void printBackgroundLayers()
{
    std::printf ("background layers at 1180 x 780 (median of 60):\n");
    std::printf ("  fill + gradient    %7.3f ms\n", medianOf ([] (juce::Graphics& g)
                                                              {
                                                                   g.fillAll (juce::Colour (0xff0a0612));
                                                                   g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1a0d2e), 590.0f, 0.0f, juce::Colour (0xff0a0612), 590.0f, 468.0f, false));
                                                                   g.fillRect (0, 0, 1180, 780); }));
    std::printf ("  dot grid (3626)    %7.3f ms\n", medianOf ([] (juce::Graphics& g)
                                                              {
                                                                   g.setColour (juce::Colour (0x12a16bff));
                                                                   for (int y = 8; y <= 779; y += 16)
                                                                       for (int x = 8; x < 1180; x += 16)
                                                                           g.fillRect (x, y, 1, 1); }));
    std::printf ("  product name glow  %7.3f ms\n", medianOf ([] (juce::Graphics& g)
                                                              { QuUI::drawGlowText (g, "QUELARA", { 150.0f, 8.0f, 320.0f, 34.0f }, juce::Colour (0xffff3fb4), 31.0f, juce::Justification::centredLeft); }));
    std::printf ("  7 panels, titled   %7.3f ms\n", medianOf ([] (juce::Graphics& g)
                                                              {
                                                                   for (int b = 0; b < 3; ++b)
                                                                       QuUI::drawPanel (g, { 14.0f + 387.0f * (float) b, 368.0f, 378.0f, 236.0f }, juce::Colour (0xff27f3ff), "MID BAND");
                                                                   for (int i = 0; i < 4; ++i)
                                                                       QuUI::drawPanel (g, { 14.0f + 250.0f * (float) i, 612.0f, 240.0f, 132.0f }, juce::Colour (0xffa16bff), "LIMITER"); }));
    std::printf ("  7 panels, no title %7.3f ms\n", medianOf ([] (juce::Graphics& g)
                                                              {
                                                                   for (int b = 0; b < 3; ++b)
                                                                       QuUI::drawPanel (g, { 14.0f + 387.0f * (float) b, 368.0f, 378.0f, 236.0f }, juce::Colour (0xff27f3ff), {});
                                                                   for (int i = 0; i < 4; ++i)
                                                                       QuUI::drawPanel (g, { 14.0f + 250.0f * (float) i, 612.0f, 240.0f, 132.0f }, juce::Colour (0xffa16bff), {}); }));
    std::printf ("  27 knob labels     %7.3f ms\n", medianOf ([] (juce::Graphics& g)
                                                              {
                                                                   g.setFont (juce::FontOptions (10.5f, juce::Font::bold));
                                                                   g.setColour (juce::Colour (0xe627f3ff));
                                                                   for (int i = 0; i < 27; ++i)
                                                                       g.drawText ("THRESHOLD", juce::Rectangle<int> (10 + 40 * i, 500, 128, 12), juce::Justification::centred, true); }));
}

void print (const char* what, const std::vector<double>& values)
{
    std::printf ("  %-34s median %7.3f ms   fastest %7.3f ms   p90 %7.3f ms\n", what, percentile (values, 0.5),
                 percentile (values, 0.0), percentile (values, 0.9));
}
} // namespace

int main (int argc, char** argv)
{
    int frames = 200;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--frames")
            frames = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());

    juce::ScopedJuceInitialiser_GUI juce;

    const double sampleRate = 48000.0;
    const int blockSize = 1600; // one 30 Hz tick of audio
    QuelaraProcessor processor;
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    processor.applyFactoryPreset (3); // a loud preset: every band and the limiter reduce gain

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (7);
    juce::int64 position = 0;

    auto runAudio = [&]
    {
        makeBlock (block, sampleRate, position, random);
        processor.processBlock (block, midi);
    };

    for (int i = 0; i < 60; ++i) // two seconds to fill the rings and settle the meters
        runAudio();

    QuelaraEditor editor (processor);
    editor.stopTimer(); // ticks are driven here

    std::printf ("editor frame: timer tick + whole window painted with the software renderer, %d frames per size\n",
                 frames);
    std::printf ("taps: grLow %.1f dB, grMid %.1f dB, grHigh %.1f dB, limiter %.1f dB, out %.1f LUFS\n",
                 processor.getMeters().grLow.load(), processor.getMeters().grMid.load(), processor.getMeters().grHigh.load(), processor.getMeters().grLimiter.load(),
                 processor.getMeters().outLoudness.load());

    for (const int width : { 1180, 1770 })
    {
        const int height = width * 780 / 1180;
        editor.setSize (width, height);
        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Image background (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        Figures f;

        for (int i = -10; i < frames; ++i) // ten frames of warm-up
        {
            runAudio();

            const auto start = Clock::now();
            editor.timerCallback();
            const double tick = millisecondsSince (start);

            {
                juce::Graphics g (image);
                editor.paintEntireComponent (g, true);
            }

            const double frame = millisecondsSince (start);

            // The same frame with the background drawn layer by layer (interleaved,
            // so that both see the same machine load).
            const auto normalPaint = editor.canvas.onPaint;
            editor.canvas.onPaint = [&editor] (juce::Graphics& g)
            { paintEditorBackgroundLayers (g, editor); };
            const auto layersStart = Clock::now();
            {
                juce::Graphics g (image);
                editor.paintEntireComponent (g, true);
            }
            const double layersFrame = tick + millisecondsSince (layersStart);
            editor.canvas.onPaint = normalPaint;

            // The background alone, at the same scale, to split the frame.
            const auto backgroundStart = Clock::now();
            {
                juce::Graphics g (background);
                g.addTransform (juce::AffineTransform::scale ((float) width / 1180.0f));
                paintEditorBackground (g, editor);
            }
            const double back = millisecondsSince (backgroundStart);

            if (i >= 0)
            {
                f.frame.push_back (frame);
                f.layersFrame.push_back (layersFrame);
                f.tick.push_back (tick);
                f.background.push_back (back);
                f.children.push_back (std::max (0.0, frame - tick - back));
            }
        }

        std::printf ("%d x %d\n", width, height);
        print ("frame", f.frame);
        print ("frame, background layer by layer", f.layersFrame);
        print ("tick", f.tick);
        print ("background", f.background);
        print ("children", f.children);
    }

    // The children one group at a time, each painted into its own image at 1180 x 780.
    editor.setSize (1180, 780);
    std::printf ("children at 1180 x 780 (median of 60, each painted with its own children):\n");

    auto timeComponents = [] (const char* what, const juce::Array<juce::Component*>& components)
    {
        std::printf ("  %-18s %7.3f ms\n", what, medianOf ([&] (juce::Graphics& g)
                                                           {
                                                             for (auto* c : components)
                                                             {
                                                                 juce::Graphics::ScopedSaveState state (g);
                                                                 g.setOrigin (c->getPosition());
                                                                 c->paintEntireComponent (g, true);
                                                             } }));
    };

    juce::Array<juce::Component*> knobs, choices, toggles, grMeters, presetRow;

    for (auto* k : editor.knobs)
        knobs.add (&k->slider);
    for (auto* c : editor.choices)
        choices.add (&c->box);
    for (auto* t : editor.toggles)
        toggles.add (&t->button);
    for (auto& m : editor.grMeters)
        grMeters.add (m.get());
    presetRow.addArray ({ &editor.prevButton, &editor.presetButton, &editor.nextButton, &editor.saveButton });

    timeComponents ("spectrum view", { &editor.spectrum });
    timeComponents ("meter panel", { &editor.meters });
    timeComponents ("3 GR meters", grMeters);
    timeComponents ("27 knobs", knobs);
    timeComponents ("10 choice boxes", choices);
    timeComponents ("10 switches", toggles);
    timeComponents ("preset row", presetRow);

    printBackgroundLayers();
    return 0;
}
