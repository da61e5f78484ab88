// The LV2 bundle in hosts outside the framework: an offline lilv host
// (tests/hosting/lv2-offline-host, modelled on lilv's lv2apply) must give
// the render tool's output at the default setting, and jalv must load it.

#include <gtest/gtest.h>

#include "support/DummyJackServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>

namespace
{
// Both hosts are asked for the plugin by this URI, and jalv is expected to print it back, so it
// must equal the URI the bundle declares.
const char* const lv2Uri = "https://ostrel.audio/plugins/quelara";

juce::File buildFolder()
{
    // SetUp checks that this names a directory; when it doesn't, the fatal failure there keeps the
    // test body from running.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("QUELARA_BUILD_DIR", {}));
}

// LV2_PATH lists folders that contain bundles, so this is the parent of QUELARA.lv2 and not the
// bundle itself.
juce::File lv2Folder() { return buildFolder().getChildFile ("Quelara_artefacts/Release/LV2"); }

/** Runs a command, returns its standard output and error; exitCode -1 when it
    did not start or did not finish within the time. */
juce::String run (const juce::StringArray& command, int& exitCode, int timeoutMs = 120000)
{
    juce::ChildProcess process;
    // Set before anything can fail, because the callers pass in a variable holding 0 and would
    // otherwise take a command that never started for a success.
    exitCode = -1;

    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "cannot start " + command[0];

    // The output is drained before the wait: a child that fills its pipe blocks on the next write
    // and would never exit.
    const auto output = process.readAllProcessOutput();

    if (process.waitForProcessToFinish (timeoutMs))
        exitCode = (int) process.getExitCode();
    else
        process.kill();

    return output;
}

juce::AudioBuffer<float> readWav (const juce::File& file, double* sampleRate = nullptr)
{
    juce::WavAudioFormat wav;
    // The released stream belongs to the reader from here on; the true has it deleted as well when
    // the data cannot be read as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    // The empty buffer has 0 samples, so the callers' length check against a non-empty source
    // fails before any sample is compared.
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

    if (sampleRate != nullptr)
        *sampleRate = reader->sampleRate;

    return audio;
}

/** Programme-like stereo audio: a kick, a bass line, bright noise bursts and
    a loud passage that drives the compressors and the limiter. */
void writeProgramme (const juce::File& file, double sampleRate, double seconds)
{
    const int length = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> audio (2, length);
    // The fixed seed gives the same noise on every run, so a failure can be reproduced.
    juce::Random random (4242);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        // Time since the last kick, one every half second: t = 1.3 gives 0.3. The kick's level and
        // its pitch both decay along it.
        const double beat = std::fmod (t, 0.5);
        const double kick = std::exp (-beat * 18.0) * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 90.0 * std::exp (-beat * 30.0)) * beat);
        const double bass = 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * (t < seconds / 2 ? 55.0 : 73.4) * t);
        // Kick, bass and noise add up to at most 0.8 + 0.3 + 0.25 = 1.35, times 0.35 about 0.47.
        // The loud part, from 4.8 s on in an 8 s file, can reach 1.18, which is why the sum is
        // limited to full scale below.
        const double loud = t > seconds * 0.6 ? 2.5 : 1.0;

        for (int ch = 0; ch < 2; ++ch)
        {
            // Bursts of 30 ms every quarter second over a faint noise floor. The right channel's
            // come 0.125 s apart from the left's, so swapped or merged channels would show up in a
            // comparison.
            const double hats = (std::fmod (t + ch * 0.125, 0.25) < 0.03 ? 0.25 : 0.02) * (random.nextFloat() * 2.0f - 1.0f);
            audio.setSample (ch, i, (float) juce::jlimit (-1.0, 1.0, 0.35 * loud * (0.8 * kick + bass + hats)));
        }
    }

    // An output stream on an existing file appends to it, and the test that loops over two sample
    // rates writes the same name twice.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer completes the WAV header when it is destroyed, so the file is ready to read only
    // once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), sampleRate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, length));
}

class ExternalHosts : public ::testing::Test
{
protected:
    // Supplies just an unused temporary name; SetUp creates a directory there, a new one for each
    // test.
    juce::TemporaryFile folderName;
    juce::File folder;

    void SetUp() override
    {
        ASSERT_TRUE (buildFolder().isDirectory()) << "QUELARA_BUILD_DIR is not set";
        ASSERT_TRUE (lv2Folder().getChildFile ("QUELARA.lv2/manifest.ttl").existsAsFile());
        folder = folderName.getFile();
        ASSERT_TRUE (folder.createDirectory());
    }

    // Also runs after a failed assertion, so the audio files don't pile up in the temporary
    // folder.
    void TearDown() override { folder.deleteRecursively(); }
};

TEST_F (ExternalHosts, OfflineLilvHostGivesTheRenderToolsOutput)
{
    for (const double sampleRate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const auto input = folder.getChildFile ("programme.wav");
        const auto rendered = folder.getChildFile ("rendered.wav");
        const auto hosted = folder.getChildFile ("hosted.wav");
        writeProgramme (input, sampleRate, 8.0);

        int exitCode = 0;
        const auto renderLog = run ({ buildFolder().getChildFile ("tools/quelara-render/quelara-render").getFullPathName(),
                                      "-q", "-y", "--bits", "32f", input.getFullPathName(), rendered.getFullPathName() },
                                    exitCode);
        ASSERT_EQ (exitCode, 0) << renderLog;

        // The variable is set for the child alone and replaces lilv's default search path, so an
        // installed copy of the plugin cannot be loaded instead of the built one.
        const auto hostLog = run ({ "/usr/bin/env", "LV2_PATH=" + lv2Folder().getFullPathName(),
                                    buildFolder().getChildFile ("tests/quelara-lv2-offline").getFullPathName(),
                                    lv2Uri, input.getFullPathName(), hosted.getFullPathName(), "512" },
                                  exitCode);
        ASSERT_EQ (exitCode, 0) << hostLog;

        // Parses the digits after the word, so "latency 240" gives 240. If the host prints no such
        // word the result is 0, which the next check reports.
        const int latency = hostLog.fromFirstOccurrenceOf ("latency ", false, false).getIntValue();
        EXPECT_GT (latency, 0) << "the bundle reports its look-ahead: " << hostLog;

        const auto source = readWav (input);
        const auto fromTool = readWav (rendered);
        const auto fromHost = readWav (hosted);
        // The loops below index all three buffers by the source's length, so unequal lengths must
        // end the test here.
        ASSERT_EQ (fromTool.getNumSamples(), source.getNumSamples());
        ASSERT_EQ (fromHost.getNumSamples(), source.getNumSamples()) << "like lv2apply, as long as the input";
        ASSERT_EQ (fromHost.getNumChannels(), 2);

        // The host's output is late by the latency; the tool's is aligned.
        float largest = 0.0f, change = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
        {
            // Host sample i + latency belongs to tool sample i. The tool's last samples, as many
            // as the latency, have no partner because the host stops at the input's length.
            for (int i = 0; i + latency < source.getNumSamples(); ++i)
            {
                largest = std::max (largest, std::abs (fromHost.getSample (ch, i + latency) - fromTool.getSample (ch, i)));
                // Guards against an empty success: two outputs that both merely copied the input
                // would agree as well.
                change = std::max (change, std::abs (fromTool.getSample (ch, i) - source.getSample (ch, i)));
            }

            for (int i = 0; i < latency; ++i)
                EXPECT_EQ (fromHost.getSample (ch, i), 0.0f);
        }

        EXPECT_LE (largest, 1.0e-6f) << "largest difference after latency alignment";
        EXPECT_GT (change, 0.01f) << "the default setting processes the programme audibly";
    }
}

// The host's bypass switch (lv2:enabled off from the first block) gives what
// the editor's BYPASS gives: the render tool's bypassed output, loudness
// matched, late by the same latency as the processed output.
TEST_F (ExternalHosts, OfflineLilvHostsBypassIsQuelarasBypass)
{
    const double sampleRate = 48000.0;
    const auto input = folder.getChildFile ("programme.wav");
    const auto rendered = folder.getChildFile ("bypassed.wav");
    const auto hosted = folder.getChildFile ("hosted.wav");
    const auto processed = folder.getChildFile ("processed.wav");
    writeProgramme (input, sampleRate, 6.0);

    int exitCode = 0;
    const auto renderLog = run ({ buildFolder().getChildFile ("tools/quelara-render/quelara-render").getFullPathName(),
                                  "-q", "-y", "--bits", "32f", "--set", "bypass=on", input.getFullPathName(), rendered.getFullPathName() },
                                exitCode);
    ASSERT_EQ (exitCode, 0) << renderLog;

    // Runs the offline host on the same input and returns the latency it prints. It uses EXPECT
    // because the ASSERT macros return without a value, which a lambda returning a number doesn't
    // allow.
    const auto host = [&] (const juce::File& output, bool disabled)
    {
        juce::StringArray command{ "/usr/bin/env", "LV2_PATH=" + lv2Folder().getFullPathName(),
                                   buildFolder().getChildFile ("tests/quelara-lv2-offline").getFullPathName(),
                                   lv2Uri, input.getFullPathName(), output.getFullPathName(), "512" };

        if (disabled)
            command.add ("disabled");

        int status = 0;
        const auto log = run (command, status);
        EXPECT_EQ (status, 0) << log;
        return log.fromFirstOccurrenceOf ("latency ", false, false).getIntValue();
    };

    const int latency = host (hosted, true);
    // This second run serves only to get the latency with the plugin enabled; its audio is not
    // compared.
    EXPECT_EQ (latency, host (processed, false)) << "a bypassed instance keeps its latency";
    ASSERT_GT (latency, 0);

    const auto source = readWav (input);
    const auto fromTool = readWav (rendered);
    const auto fromHost = readWav (hosted);
    ASSERT_EQ (fromHost.getNumSamples(), source.getNumSamples());
    ASSERT_EQ (fromTool.getNumSamples(), source.getNumSamples());

    // The host disables it at its first block, after the render has begun:
    // the 20 ms crossfade into the bypass is left out of the comparison.
    const int settled = (int) (0.03 * sampleRate);
    float largest = 0.0f, fromSource = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < latency; ++i)
            EXPECT_EQ (fromHost.getSample (ch, i), 0.0f);

        for (int i = settled; i + latency < source.getNumSamples(); ++i)
        {
            largest = std::max (largest, std::abs (fromHost.getSample (ch, i + latency) - fromTool.getSample (ch, i)));
            // Deliberately taken at the same index i, without the latency: a host that skipped the
            // plugin and copied its input would give 0 here.
            fromSource = std::max (fromSource, std::abs (fromHost.getSample (ch, i) - source.getSample (ch, i)));
        }
    }

    EXPECT_LE (largest, 1.0e-6f) << "largest difference from the render tool's bypassed output, after latency alignment";
    EXPECT_GT (fromSource, 0.01f) << "not the undelayed input of a plain pass-through";
}

TEST_F (ExternalHosts, JalvLoadsTheBundleAndListsEveryParameter)
{
    // Must live until jalv has quit, since jalv connects to this server by name and is kept from
    // starting one of its own.
    DummyJackServer jack;
    ASSERT_TRUE (jack.ready) << "jackd with the dummy driver did not come up (if it says \"Too many servers already "
                                "active\", servers killed earlier still hold the registry in /dev/shm)";

    // jalv's console reads commands from its input: list the controls, then
    // the end of the input quits it.
    const auto script = "printf 'controls\\n' | env JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER='" + jack.name + "' LV2_PATH='" + lv2Folder().getFullPathName() + "' jalv '" + lv2Uri + "'";
    int exitCode = 0;
    // The pipe needs a shell, whose exit status is that of the pipeline's last command, so the
    // code checked is jalv's and not printf's.
    const auto output = run ({ "/bin/sh", "-c", script }, exitCode, 60000);
    ASSERT_EQ (exitCode, 0) << output;

    EXPECT_TRUE (output.contains ("Plugin:       " + juce::String (lv2Uri))) << output;
    EXPECT_TRUE (output.contains ("Sample rate:  48000 Hz")) << output;
    EXPECT_FALSE (output.containsIgnoreCase ("error")) << output;

    int parameters = 0;

    // jalv's prompt can stand in front of a control on the same line: "> quelara_x" is stripped to
    // "quelara_x" before the prefix is tested.
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.trimStart().trimCharactersAtStart ("> ").startsWith ("quelara_"))
            ++parameters;

    // An exact count of matching lines, so adding or removing a plugin parameter means changing
    // this number too.
    EXPECT_EQ (parameters, 49) << output;
}
} // namespace
