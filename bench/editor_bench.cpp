// Times one full editor frame: the timer tick (views analyse the rings and take
// the meters) plus painting the whole window into an image with the software
// renderer, at the logical size and at the largest size. The processor runs a
// music-like signal between frames, so the taps and rings hold programme
// values and the meters move.
//
//   editor_bench                 200 frames per size
//   editor_bench --frames N      N frames per size
//
// Prints the median, fastest and 90th-percentile frame time per size, and the
// same split into tick, background and children.

#include "editor/BackgroundPainting.h"
#include "editor/QuelaraEditor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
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
    std::vector<double> frame, tick, background, children;
};

double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::lround (p * (double) (values.size() - 1));
    return values[index];
}

void print (const char* what, const std::vector<double>& values)
{
    std::printf ("  %-12s median %7.3f ms   fastest %7.3f ms   p90 %7.3f ms\n", what, percentile (values, 0.5),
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
                 processor.grLow.load(), processor.grMid.load(), processor.grHigh.load(), processor.grLimiter.load(),
                 processor.outLoudness.load());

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
                f.tick.push_back (tick);
                f.background.push_back (back);
                f.children.push_back (std::max (0.0, frame - tick - back));
            }
        }

        std::printf ("%d x %d\n", width, height);
        print ("frame", f.frame);
        print ("tick", f.tick);
        print ("background", f.background);
        print ("children", f.children);
    }

    return 0;
}
