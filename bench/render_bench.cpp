// Times the processor alone on a stretch of audio, the way quelara-render
// drives it (default setting, one pass, fixed block size), so the tool's
// whole-process time can be compared with the engine's own cost.
//
//   render_bench                      60 s of generated 48 kHz stereo audio
//   render_bench --write FILE.wav     also writes that audio as 24-bit WAV
//   render_bench --input FILE         times the given file instead
//   render_bench --block N --runs R   block size (512) and repetitions (5)
//   render_bench --input FILE --tool PATH
//                                     also times the whole quelara-render
//                                     process on FILE after every engine run,
//                                     quiet and with its report, and prints
//                                     the ratios of the medians
//
// Prints the engine time of every run (wall clock and processor time), the
// fastest and median, and the real-time factors.

#include "core/QuelaraProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include <juce_core/juce_core.h>

namespace
{
// Rate and length of the generated signal only. With --input, the file's own rate and length take
// their place.
constexpr double benchRate = 48000.0;
constexpr double benchSeconds = 60.0;

/** A deterministic, music-like test signal: a drum-ish pulse, a bass line,
    chords and hiss with a slow level movement, peaking near -3 dBFS. */
juce::AudioBuffer<float> makeProgramme (double sampleRate, double seconds)
{
    const int length = (int) std::lround (sampleRate * seconds);
    juce::AudioBuffer<float> audio (2, length);
    // The fixed seed gives the same hiss on every start of the program, so times from separate
    // runs are measured on identical samples.
    juce::Random random (172);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        // Seconds since the last pulse, restarting twice a second: t = 1.3 gives 0.3.
        const double beat = std::fmod (t, 0.5);
        // The frequency factor falls from 130 towards 50 while the level decays. By the end of a
        // beat the envelope is exp (-9), about 0.0001, and the sine restarts from zero, so the
        // pulses join without a click.
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
        // Steps up a quarter octave every two seconds and starts over after eight. At t = 5 the
        // step is 2, the exponent 2 / 12 * 3 = 0.5, and the note 55 * 1.414 = 77.8 Hz.
        const double bassNote = 55.0 * std::pow (2.0, (double) ((int) (t / 2.0) % 4) / 12.0 * 3.0);
        const double bass = 0.35 * std::sin (twoPi * bassNote * t);
        const double chord = 0.12 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t));
        // Moves between 0.2 and 1.0 over 20 s, so 60 s hold three full cycles.
        const double swell = 0.6 + 0.4 * std::sin (twoPi * 0.05 * t);
        // Drawn separately for each channel and added outside the swell, so the channels differ
        // and the hiss keeps its level while the music sinks.
        const double hissL = 0.04 * (random.nextDouble() * 2.0 - 1.0);
        const double hissR = 0.04 * (random.nextDouble() * 2.0 - 1.0);
        const double common = swell * (0.55 * kick + bass + chord);

        audio.setSample (0, i, (float) (0.7 * (common + hissL + 0.05 * std::sin (twoPi * 3520.0 * t))));
        audio.setSample (1, i, (float) (0.7 * (common + hissR + 0.05 * std::sin (twoPi * 2637.0 * t))));
    }

    return audio;
}

// Returns false if the stream or the writer cannot be made or the samples cannot be written. The
// file is complete once this returns, because the writer's destructor finishes the WAV header.
bool writeWav24 (const juce::AudioBuffer<float>& audio, double sampleRate, const juce::File& file)
{
    // A JUCE file output stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 24, {}, 0));

    if (writer == nullptr)
        return false;

    // The writer owns the stream from here and deletes it. Releasing it any earlier would leak it
    // when no writer could be made; keeping it would delete it twice.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Replaces audio and sampleRate with the file's contents. Files that no basic format can open, or
// with more than two channels, return false before either argument is touched.
bool readAudio (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2)
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

// Seconds of one run. The cpu figure comes from std::clock, which counts the whole process, not
// just the calling thread.
struct RunTime
{
    double wall = 0.0, cpu = 0.0;
};

// Builds a new processor for every run, so no run starts from the filter or gain state of the one
// before. Construction, preparation and copying stay outside the timed part.
RunTime timeOneRun (const juce::AudioBuffer<float>& source, double sampleRate, int blockSize)
{
    QuelaraProcessor processor;
    const int numChannels = source.getNumChannels();

    // The layout has to be chosen before prepareToPlay, and must match the one-channel views
    // passed to processBlock below.
    if (numChannels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        processor.setBusesLayout (layout);
    }

    // prepareToPlay does not itself store the rate and block size that getSampleRate() and
    // getBlockSize() report, so they are set first. The latency is read after both calls, to
    // include one set during preparation.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // The same stream the tool feeds: the audio, then the latency in zeros.
    const int total = source.getNumSamples() + processor.getLatencySamples();
    juce::AudioBuffer<float> work (numChannels, total);
    // A new buffer's samples are undefined. Clearing it makes the tail after the copied source the
    // zeros that flush the latency.
    work.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        work.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());

    juce::MidiBuffer midi;
    const auto cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();

    // The last block may be shorter: 2880000 samples plus a latency of 100, in blocks of 512, make
    // 5625 full blocks and one of 100.
    for (int position = 0; position < total; position += blockSize)
    {
        const int n = std::min (blockSize, total - position);
        // Refers to work's own samples without copying them, so processing overwrites work and
        // leaves source intact for the next run.
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), numChannels, position, n);
        processor.processBlock (view, midi);
    }

    const auto end = std::chrono::steady_clock::now();
    const auto cpuEnd = std::clock();
    return { std::chrono::duration<double> (end - start).count(), (double) (cpuEnd - cpuStart) / CLOCKS_PER_SEC };
}
/** Runs the tool once into a fresh output file and returns its wall time,
    or a negative value when it fails. */
double timeTool (const juce::File& tool, const juce::File& input, const juce::File& output, bool quiet)
{
    output.deleteFile();
    juce::StringArray command{ tool.getFullPathName(), input.getFullPathName(), output.getFullPathName() };

    if (quiet)
        command.add ("-q");

    juce::ChildProcess child;
    // Started before the launch, so process start-up and file reading and writing are part of the
    // time.
    const auto start = std::chrono::steady_clock::now();

    // With no stream flags the tool's output is not piped back, so it cannot stall on a pipe that
    // nobody reads.
    if (!child.start (command, 0))
        return -1.0;

    child.waitForProcessToFinish (600000);
    const auto end = std::chrono::steady_clock::now();
    return child.getExitCode() == 0 ? std::chrono::duration<double> (end - start).count() : -1.0;
}

// Sorts its own copy, leaving the caller's order alone. An even count gives the upper of the two
// middle values: index 2 of 4. The values must not be empty.
double medianOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    // Keeps JUCE's message manager alive for the processors. Declared first, so it is destroyed
    // after everything else in main.
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::File inputFile, writeFile, toolFile;
    int blockSize = 512;
    int runs = 5;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // An option given last without its value falls through to the usage message.
        const bool hasValue = i + 1 < argc;

        // Numbers are clamped: text that is not a number reads as 0 and becomes 1, so the block
        // loop advances and at least one run is timed.
        if (arg == "--input" && hasValue)
            inputFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--write" && hasValue)
            writeFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--block" && hasValue)
            blockSize = juce::jlimit (1, 65536, juce::String (argv[++i]).getIntValue());
        else if (arg == "--tool" && hasValue)
            toolFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--runs" && hasValue)
            runs = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else
        {
            std::fprintf (stderr, "usage: render_bench [--input FILE] [--write FILE.wav] [--block N] [--runs R] [--tool PATH]\n");
            return 2;
        }
    }

    juce::AudioBuffer<float> audio;
    double sampleRate = benchRate;

    // A default File means the option was not given. --write takes effect only for generated
    // audio.
    if (inputFile != juce::File())
    {
        if (!readAudio (inputFile, audio, sampleRate))
        {
            std::fprintf (stderr, "render_bench: cannot read %s\n", inputFile.getFullPathName().toRawUTF8());
            return 2;
        }
    }
    else
    {
        audio = makeProgramme (benchRate, benchSeconds);

        if (writeFile != juce::File())
        {
            if (!writeWav24 (audio, benchRate, writeFile))
            {
                std::fprintf (stderr, "render_bench: cannot write %s\n", writeFile.getFullPathName().toRawUTF8());
                return 2;
            }

            // Time exactly the samples the file holds (24-bit quantised).
            readAudio (writeFile, audio, sampleRate);
            std::printf ("wrote %s\n", writeFile.getFullPathName().toRawUTF8());
        }
    }

    // Length of the audio without the latency tail, although processing that tail is part of the
    // measured time.
    const double seconds = (double) audio.getNumSamples() / sampleRate;
    std::printf ("audio: %.1f s, %d ch, %.0f Hz, block %d\n", seconds, audio.getNumChannels(), sampleRate, blockSize);

    // The tool reads its input from disk, so it needs a file and cannot be given the generated
    // buffer.
    if (toolFile != juce::File() && (inputFile == juce::File() || !toolFile.existsAsFile()))
    {
        std::fprintf (stderr, "render_bench: --tool needs --input FILE and an existing tool\n");
        return 2;
    }

    const juce::TemporaryFile toolOutput (".wav");
    std::vector<double> times, cpuTimes, quietToolTimes, reportToolTimes;

    // Engine and tool take turns within each run, so a slow spell of the machine affects all the
    // series rather than just one.
    for (int run = 0; run < runs; ++run)
    {
        const auto time = timeOneRun (audio, sampleRate, blockSize);
        times.push_back (time.wall);
        cpuTimes.push_back (time.cpu);
        // The line stays open for the tool's times, which is why the failure message below begins
        // with a newline.
        std::printf ("run %d: %.3f s (cpu %.3f s)", run + 1, time.wall, time.cpu);

        if (toolFile != juce::File())
        {
            quietToolTimes.push_back (timeTool (toolFile, inputFile, toolOutput.getFile(), true));
            reportToolTimes.push_back (timeTool (toolFile, inputFile, toolOutput.getFile(), false));

            if (quietToolTimes.back() < 0.0 || reportToolTimes.back() < 0.0)
            {
                std::fprintf (stderr, "\nrender_bench: the tool failed on %s\n", inputFile.getFullPathName().toRawUTF8());
                return 1;
            }

            std::printf ("   tool -q %.3f s, tool with report %.3f s", quietToolTimes.back(), reportToolTimes.back());
        }

        std::printf ("\n");
    }

    toolOutput.getFile().deleteFile();

    // The two lists are sorted separately, so the fastest wall and cpu times may come from
    // different runs.
    std::sort (times.begin(), times.end());
    std::sort (cpuTimes.begin(), cpuTimes.end());
    const double fastest = times.front();
    const double median = times[times.size() / 2];

    std::printf ("engine processBlock time: fastest %.3f s, median %.3f s (cpu: fastest %.3f s, median %.3f s)\n",
                 fastest, median, cpuTimes.front(), cpuTimes[cpuTimes.size() / 2]);
    // 60 s of audio processed in 0.5 s gives 120x.
    std::printf ("real-time factor: %.1fx (fastest), %.1fx (median)\n", seconds / fastest, seconds / median);

    // Filled only with --tool. Both ratios divide by the engine's median wall time: 1.2 s against
    // 0.8 s prints 1.50x.
    if (!quietToolTimes.empty())
    {
        const double quiet = medianOf (quietToolTimes), report = medianOf (reportToolTimes);
        std::printf ("whole tool process, median: -q %.3f s = %.2fx the engine time, with report %.3f s = %.2fx\n",
                     quiet, quiet / median, report, report / median);
    }
    return 0;
}
