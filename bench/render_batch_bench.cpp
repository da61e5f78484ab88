// Times quelara-render's batch form with one job and with two: eight 60 s
// files of generated 48 kHz stereo 24-bit audio rendered into a folder with
// -j 1 and -j 2, and prints the wall time of each and their ratio.
//
//   render_batch_bench [--tool PATH] [--files N] [--seconds S] [--runs R]
//
// The tool defaults to build/tools/quelara-render/quelara-render beside this
// program's folder. The processor time of each run is that of the tool
// itself; divided by the wall time it gives the cores the run kept busy. With
// one job a file is already rendered on two threads (the engine, and a worker
// that reads, measures and writes beside it), so -j 1 keeps more than one core
// busy, and on two cores the ratio cannot go below
// 0.5 * (processor time / -j 1 wall time).

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#if !JUCE_WINDOWS
#include <sys/resource.h>
#endif

namespace
{
constexpr double rate = 48000.0;

void writeProgramme (const juce::File& file, double seconds, int seed)
{
    const int length = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> audio (2, length);
    juce::Random random (seed);
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double root = 50.0 + 5.0 * seed;

    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        const double beat = std::fmod (t, 0.5);
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
        const double bass = 0.35 * std::sin (twoPi * root * t);
        const double chord = 0.12 * (std::sin (twoPi * 4.76 * root * t) + std::sin (twoPi * 6.0 * root * t));
        const double common = 0.55 * kick + bass + chord;
        audio.setSample (0, i, (float) (0.6 * (common + 0.04 * (random.nextDouble() * 2.0 - 1.0))));
        audio.setSample (1, i, (float) (0.6 * (common + 0.04 * (random.nextDouble() * 2.0 - 1.0))));
    }

    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 24, {}, 0));
    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, length);
}

/** Processor time of the finished child processes so far (user + system), or 0 where unknown. */
double childrenProcessorSeconds()
{
#if JUCE_WINDOWS
    return 0.0;
#else
    rusage usage{};
    getrusage (RUSAGE_CHILDREN, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec) * 1.0e-6;
#endif
}

struct Timing
{
    double wall, processor;
};

Timing timeRun (const juce::File& tool, const juce::File& folder, const juce::StringArray& inputs, int jobs)
{
    const auto out = folder.getChildFile ("out-j" + juce::String (jobs));
    out.deleteRecursively();
    out.createDirectory();

    juce::StringArray args{ tool.getFullPathName(), "-q", "-j", juce::String (jobs), "-o", out.getFullPathName() };
    args.addArray (inputs);

    const auto start = std::chrono::steady_clock::now();
    const double processorBefore = childrenProcessorSeconds();
    juce::ChildProcess process;

    if (!process.start (args, 0) || !process.waitForProcessToFinish (-1) || process.getExitCode() != 0)
    {
        std::fprintf (stderr, "render_batch_bench: the tool failed with -j %d\n", jobs);
        std::exit (1);
    }

    return { std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(),
             childrenProcessorSeconds() - processorBefore };
}
} // namespace

int main (int argc, char** argv)
{
    juce::File tool = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                          .getParentDirectory()
                          .getParentDirectory()
                          .getChildFile ("tools/quelara-render/quelara-render");
    int files = 8, runs = 1;
    double seconds = 60.0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]), value (argv[i + 1]);

        if (option == "--tool")
            tool = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (option == "--files")
            files = juce::jmax (1, value.getIntValue());
        else if (option == "--seconds")
            seconds = juce::jmax (1.0, value.getDoubleValue());
        else if (option == "--runs")
            runs = juce::jmax (1, value.getIntValue());
    }

    if (!tool.existsAsFile())
    {
        std::fprintf (stderr, "render_batch_bench: no tool at %s (use --tool)\n", tool.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-render-batch-bench-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    juce::StringArray inputs;

    for (int i = 0; i < files; ++i)
    {
        const auto file = folder.getChildFile ("song" + juce::String (i + 1) + ".wav");
        writeProgramme (file, seconds, i + 1);
        inputs.add (file.getFullPathName());
    }

    std::vector<Timing> one, two;

    for (int run = 0; run < runs; ++run)
    {
        const auto single = timeRun (tool, folder, inputs, 1);
        const auto twin = timeRun (tool, folder, inputs, 2);
        one.push_back (single);
        two.push_back (twin);
        std::printf ("run %d: -j 1 %.2f s (processor %.2f s), -j 2 %.2f s (processor %.2f s)\n", run + 1, single.wall,
                     single.processor, twin.wall, twin.processor);
    }

    folder.deleteRecursively();
    const auto fastest = [] (const std::vector<Timing>& timings)
    { return *std::min_element (timings.begin(), timings.end(), [] (const Timing& a, const Timing& b)
                                { return a.wall < b.wall; }); };
    const auto best1 = fastest (one), best2 = fastest (two);
    std::printf ("%d files of %.0f s, fastest of %d: -j 1 %.2f s, -j 2 %.2f s, ratio -j 2 / -j 1 = %.3f (target <= 0.55)\n",
                 files, seconds, runs, best1.wall, best2.wall, best2.wall / best1.wall);
    std::printf ("cores kept busy: -j 1 %.2f, -j 2 %.2f; the least -j 2 could take on two cores: %.2f s (ratio %.3f)\n",
                 best1.processor / best1.wall, best2.processor / best2.wall, 0.5 * best2.processor,
                 0.5 * best2.processor / best1.wall);
    return 0;
}
