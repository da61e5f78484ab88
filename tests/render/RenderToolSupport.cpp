/*
 * Runs a command-line renderer through the system shell and also drives the audio processor
 * in-process, so that the two results can be compared. Test signals are synthesised as float
 * buffers, written to disk, rendered by the tool, read back into buffers and measured by largest
 * sample difference or by loudness. The helpers share no state beyond one environment variable
 * that locates the tool, and every run captures output under its own random file names. They
 * report problems through GoogleTest, where a failed ASSERT leaves only the helper it stands in,
 * so the calling test carries on unless it checks.
 */
#include "RenderToolSupport.h"

#include <ebur128.h>

#include <cmath>
#include <cstdlib>

#if !JUCE_WINDOWS
#include <sys/wait.h>
#endif

namespace rendertest
{
namespace
{
juce::String shellQuote (const juce::String& text)
{
#if JUCE_WINDOWS
    return "\"" + text.replace ("\"", "\\\"") + "\"";
#else
    // Nothing is special inside single quotes except the quote itself, so each one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    return "'" + text.replace ("'", "'\\''") + "'";
#endif
}
} // namespace

juce::File toolExecutable()
{
    // The variable must be set before the tests start. SetUp checks that the resulting path exists
    // before a fixture test's body runs.
    const char* buildDir = std::getenv ("QUELARA_BUILD_DIR");
    const juce::File build (buildDir != nullptr ? juce::String (buildDir) : juce::String());
#if JUCE_WINDOWS
    return build.getChildFile ("tools/quelara-render/quelara-render.exe");
#else
    return build.getChildFile ("tools/quelara-render/quelara-render");
#endif
}

ToolRun runTool (const juce::StringArray& args, const juce::File& workingFolder, const juce::String& prefix)
{
    // createTempFile only picks an unused name. The captures share its random stem and differ in
    // extension, so runs do not overwrite each other's output.
    const auto capture = juce::File::createTempFile ("capture");
    const auto outFile = capture.withFileExtension (".out");
    const auto errFile = capture.withFileExtension (".err");

    // The prefix goes in unquoted, as shell text, and needs its own trailing space: "X=1 " sets a
    // variable for the tool alone. If cd fails, && keeps the tool from starting in the wrong
    // folder.
    juce::String command = "cd " + shellQuote (workingFolder.getFullPathName()) + " && " + prefix + shellQuote (toolExecutable().getFullPathName());

    for (const auto& arg : args)
        command << " " << shellQuote (arg);

    command << " > " << shellQuote (outFile.getFullPathName()) << " 2> " << shellQuote (errFile.getFullPathName());

    ToolRun result;
    const int raw = std::system (command.toRawUTF8());
#if JUCE_WINDOWS
    result.status = raw;
#else
    // system() returns an encoded wait status, not the exit code. A death by signal is mapped the
    // way shells report it, so SIGTERM (15) gives 143 whether the shell or the tool took the
    // signal.
    result.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
#endif
    result.out = outFile.loadFileAsString();
    result.err = errFile.loadFileAsString();
    outFile.deleteFile();
    errFile.deleteFile();
    capture.deleteFile();
    return result;
}

#if !JUCE_WINDOWS
ToolRun runToolInterruptedWhileWriting (const juce::StringArray& args, const juce::File& workingFolder, const juce::String& signalName, const juce::File& watchedFolder)
{
    const auto capture = juce::File::createTempFile ("capture");
    const auto outFile = capture.withFileExtension (".out");
    const auto errFile = capture.withFileExtension (".err");
    const auto statusFile = capture.withFileExtension (".status");

    juce::String tool = shellQuote (toolExecutable().getFullPathName());

    for (const auto& arg : args)
        tool << " " << shellQuote (arg);

    // The tool in the background; the signal once a temporary output exists
    // (polled every few milliseconds, for at most 30 s); its status.
    juce::String script;
    // kill -0 only asks whether the process still exists, so the loop also ends when the tool
    // finishes early; wait then still yields its own exit code. A shell without job control starts
    // background commands with SIGINT ignored, so INT takes effect only if the tool installs a
    // handler.
    script << "cd " << shellQuote (workingFolder.getFullPathName()) << " || exit 99\n"
           << tool << " > " << shellQuote (outFile.getFullPathName()) << " 2> " << shellQuote (errFile.getFullPathName()) << " &\n"
           << "pid=$!\n"
           << "i=0\n"
           << "while [ $i -lt 6000 ] && kill -0 $pid 2> /dev/null; do\n"
           << "  if ls -A " << shellQuote (watchedFolder.getFullPathName()) << " 2> /dev/null | grep -q _temp; then break; fi\n"
           << "  sleep 0.005; i=$((i + 1))\n"
           << "done\n"
           << "kill -" << signalName << " $pid 2> /dev/null\n"
           << "wait $pid\n"
           << "echo $? > " << shellQuote (statusFile.getFullPathName()) << "\n";

    const auto scriptFile = capture.withFileExtension (".sh");
    // Plain UTF-8 without a byte order mark and with bare newlines; either a mark or carriage
    // returns would become part of the shell's commands.
    scriptFile.replaceWithText (script, false, false, "\n");
    // The shell's own result is not needed, because the script leaves the tool's status in a file.
    std::system (("/bin/sh " + shellQuote (scriptFile.getFullPathName())).toRawUTF8());

    ToolRun result;
    result.status = statusFile.loadFileAsString().trim().getIntValue();
    result.out = outFile.loadFileAsString();
    result.err = errFile.loadFileAsString();

    for (const auto* file : { &outFile, &errFile, &statusFile, &scriptFile, &capture })
        file->deleteFile();

    return result;
}
#endif

AudioFile readAudio (const juce::File& file)
{
    AudioFile result;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        // ASSERT macros need a void function, so this records the failure and returns an empty
        // buffer with a sample rate of 0.
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return result;
    }

    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    return result;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aif" || extension == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();

    // An unknown extension stops here, before an existing file is deleted.
    ASSERT_NE (format, nullptr) << extension;
    // FileOutputStream appends to an existing file, so old content has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());

    const int quality = extension == ".ogg" ? 8 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, quality));
    ASSERT_NE (writer, nullptr) << "no writer for " << file.getFileName() << " at " << bits << " bits";
    // The writer owns the stream once it has been created. Releasing it earlier would leak it on
    // failure, and not releasing it would delete it twice.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

juce::AudioBuffer<float> makeMusic (int numChannels, double sampleRate, double seconds, float gain)
{
    const int length = (int) std::lround (sampleRate * seconds);
    juce::AudioBuffer<float> audio (numChannels, length);
    // The fixed seed makes repeated calls identical. Noise is drawn per sample and channel in
    // turn, so another channel count gives different noise.
    juce::Random random (1770);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / sampleRate;
        const double beat = std::fmod (t, 0.5);
        // The decay reaches exp(-8), about 0.0003, by the end of each half-second beat, so the
        // next one starts from near silence.
        const double kick = std::exp (-beat * 16.0) * std::sin (twoPi * (48.0 + 90.0 * std::exp (-beat * 25.0)) * beat);
        // 55 Hz in even seconds, 82.5 Hz in odd ones. Both sines cross zero at whole seconds, so
        // the change makes no jump.
        const double bass = 0.3 * std::sin (twoPi * (55.0 + 27.5 * ((int) (t / 1.0) % 2)) * t);
        const double chord = 0.1 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t));
        const double swell = 0.6 + 0.4 * std::sin (twoPi * 0.4 * t);
        const double common = swell * (0.6 * kick + bass + chord);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const double hiss = 0.05 * (random.nextDouble() * 2.0 - 1.0);
            const double air = 0.04 * std::sin (twoPi * (ch == 0 ? 4200.0 : 3100.0) * t);
            // The parts add up to at most 0.6 + 0.3 + 0.3 + 0.05 + 0.04 = 1.29, so the default
            // gain of 0.5 stays below 0.65. Gains above about 0.77 may pass full scale.
            audio.setSample (ch, i, (float) (gain * (common + hiss + air)));
        }
    }

    return audio;
}

juce::AudioBuffer<float> renderDirectly (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                         const ProcessorSetup& setup)
{
    QuelaraProcessor processor;
    const int numChannels = input.getNumChannels();

    if (numChannels == 1)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        EXPECT_TRUE (processor.setBusesLayout (layout));
    }

    if (setup)
        setup (processor);

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Read after the setup and prepareToPlay, so that a latency depending on either is the one
    // used.
    const int latency = processor.getLatencySamples();
    const int total = input.getNumSamples() + latency;
    juce::AudioBuffer<float> stream (numChannels, total);
    // The copy below fills only the input's length; the rest must be zeros to push out the delayed
    // end.
    stream.clear();

    for (int ch = 0; ch < numChannels; ++ch)
        stream.copyFrom (ch, 0, input, ch, 0, input.getNumSamples());

    juce::MidiBuffer midi;

    for (int position = 0; position < total; position += blockSize)
    {
        // The block refers to the stream's memory, so processing happens in place. With 1000
        // samples, a latency of 100 and blocks of 512, the blocks are 512, 512 and 76, and the
        // output is samples 100 to 1099.
        juce::AudioBuffer<float> block (stream.getArrayOfWritePointers(), numChannels, position,
                                        juce::jmin (blockSize, total - position));
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (numChannels, input.getNumSamples());

    for (int ch = 0; ch < numChannels; ++ch)
        output.copyFrom (ch, 0, stream, ch, latency, input.getNumSamples());

    return output;
}

void setParameter (QuelaraProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The host-facing setter takes 0 to 1, so the value is first mapped through the parameter's
    // own range.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
    {
        ADD_FAILURE() << "shapes differ: " << a.getNumChannels() << "x" << a.getNumSamples() << " against "
                      << b.getNumChannels() << "x" << b.getNumSamples();
        // Infinity makes a caller's tolerance check fail too, instead of passing on a partial
        // comparison.
        return HUGE_VALF;
    }

    float worst = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return worst;
}

double integratedLoudness (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int numChannels = audio.getNumChannels();
    auto* state = ebur128_init ((unsigned int) numChannels, (unsigned long) std::lround (sampleRate), EBUR128_MODE_I);
    std::vector<float> frames ((size_t) (audio.getNumSamples() * numChannels));

    // libebur128 wants interleaved frames: in stereo, the right sample of frame 3 lands at index
    // 7.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < numChannels; ++ch)
            frames[(size_t) (i * numChannels + ch)] = audio.getSample (ch, i);

    // The count is in frames per channel, not in floats.
    ebur128_add_frames_float (state, frames.data(), (size_t) audio.getNumSamples());
    double loudness = 0.0;
    ebur128_loudness_global (state, &loudness);
    ebur128_destroy (&state);
    return loudness;
}

void RenderToolTest::SetUp()
{
    // A fatal failure here makes GoogleTest skip the test body.
    ASSERT_TRUE (toolExecutable().existsAsFile()) << "build quelara-render first: " << toolExecutable().getFullPathName();
    work = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getChildFile ("quelara-render-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
    ASSERT_TRUE (work.createDirectory());
}

void RenderToolTest::TearDown()
{
    work.deleteRecursively();
}

juce::StringArray RenderToolTest::workFiles() const
{
    juce::StringArray names;

    // Not recursive, but folders and hidden files are included, so a leftover temporary output
    // shows up.
    for (const auto& entry : juce::RangedDirectoryIterator (work, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // Directory order is not defined. The case-sensitive sort gives a fixed order, with "B" before
    // "a".
    names.sort (false);
    return names;
}
} // namespace rendertest
