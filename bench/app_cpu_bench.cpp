// CPU use of the real application, as a user runs it: each build of the
// standalone application is started with a private home folder on a JACK
// server with the dummy driver (48 kHz, 512 frames), opens a music-like WAV
// from its command line, and the process's CPU time is read from /proc over a
// measuring window in each of these states:
//
//   playing      the file playing, default setting
//   playing-4x   the file playing, 4X oversampling
//   paused       the file open and not playing (the processor hears silence)
//   scale-0.75   playing, the window resized so that the editor is at 0.75
//   scale-1.5    playing, the editor at 1.5
//
// Builds are measured in turn within each state, so that they see the same
// load from whatever else runs on the machine; the machine's busy time outside
// the measured process is printed with each figure. A figure is marked when
// the file did not play where it should have (or played where it should not):
// the app's read position in it, from /proc, tells.
//
//   app_cpu_bench [--seconds S] [--settle S] [--repeat N] [--states a,b,...] LABEL=APP [LABEL=APP ...]
//
// Needs a display (DISPLAY) of at least 1920 x 1400, xdotool and jackd;
// bench/app-cpu sets all of that up and builds the two versions.

#include "core/QuelaraProcessor.h"

#include "../tests/support/DummyJackServer.h"
#include "../tests/support/ProcStat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs a GUI program as a child process, drives its window through xdotool and turns the
// difference between two readings of /proc counters into percentages. main parses the arguments,
// writes one WAV shared by the runs, then calls measure for each repeat, state and build. measure
// owns what a run needs: the JACK server, an emptied home folder and the App child, whose
// destructor ends the process on every return path. The order inside a run matters: server before
// application, window before resizing or key press, settling before the first reading. A failed
// run comes back as a note with process left at -1, which main prints as "--" and counts towards
// the exit code.
extern char** environ;

namespace
{
struct Build
{
    juce::String label;
    juce::File app;
};

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit code is not looked at, so callers judge by the text alone. The output is read
// to its end first; timeoutMs covers only the wait for the exit after that.
juce::String run (const juce::StringArray& command, int timeoutMs = 10000)
{
    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return output;
}

/** Ninety seconds of a loud programme: a kick, a bass line, chords and hiss. */
bool writeProgramme (const juce::File& file)
{
    const double rate = 48000.0;
    // The cast applies to rate alone, giving 48000 * 90 = 4320000 samples.
    const int length = (int) rate * 90;
    juce::AudioBuffer<float> audio (2, length);
    // The fixed seed makes every invocation write the same samples, so figures from separate
    // invocations rest on the same input.
    juce::Random random (5);
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const double beat = std::fmod (t, 0.5);
        // beat restarts every 0.5 s. The pitch factor starts at 130 and falls towards 50, while
        // the level decays to e^-9, about 0.0001, just before the next kick.
        const double kick = std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
        const double chord = 0.12 * (std::sin (twoPi * 261.6 * t) + std::sin (twoPi * 329.6 * t) + std::sin (twoPi * 392.0 * t));
        const double common = 0.55 * kick + 0.35 * std::sin (twoPi * 55.0 * t) + chord;

        // Only the hiss is drawn anew for each channel; the rest is common to both.
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, (float) (0.8 * (common + 0.04 * (random.nextDouble() * 2.0 - 1.0))));
    }

    // A FileOutputStream on an existing file continues at its end, so a WAV left by an earlier run
    // has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream once it is created, and its destruction on return completes the
    // file before an application opens it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, length);
}

/** The host's settings file with a saved setting whose oversampling is 4X. */
bool writeFourTimesSetting (const juce::File& home)
{
    QuelaraProcessor processor;
    auto* os = processor.apvts.getParameter ("os");

    if (os == nullptr)
        return false;

    // The host call takes a normalised value, so choice index 2 is converted first; with three
    // choices it becomes 1.0.
    os->setValueNotifyingHost (os->convertTo0to1 (2.0f)); // OFF, 2X, 4X
    juce::MemoryBlock state;
    // The state comes from a real processor, so that the saved block has the processor's own
    // format with only the oversampling changed from its defaults.
    processor.getStateInformation (state);

    juce::PropertiesFile::Options options;
    options.applicationName = "QUELARA";
    options.filenameSuffix = ".settings";
    juce::PropertiesFile settings (home.getChildFile (".config/QUELARA.settings"), options);
    // JUCE's standalone plug-in holder looks for the processor's state under this key, as base64
    // text.
    settings.setValue ("filterState", state.toBase64Encoding());
    home.getChildFile (".config").createDirectory();
    return settings.saveIfNeeded();
}

/** The started application; killed at the end if still running. */
struct App
{
    // The early returns in measure rely on this to leave no application running.
    ~App() { stop(); }

    // Launches the binary with the WAV as its only argument, under a copy of this process's
    // environment in which the home and JACK entries are replaced. Returns false if the spawn
    // fails, with pid back at -1.
    bool start (const juce::File& binary, const juce::File& home, const juce::String& jackServer, const juce::File& wav, const juce::File& log)
    {
        std::vector<std::string> env;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const juce::String entry (*e);

            // Inherited entries are dropped rather than followed by a second one of the same name,
            // because with duplicates the C library decides which of them getenv finds.
            if (!entry.startsWith ("HOME=") && !entry.startsWith ("XDG_CONFIG_HOME=") && !entry.startsWith ("JACK_"))
                env.emplace_back (*e);
        }

        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        env.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());
        env.push_back ("JACK_DEFAULT_SERVER=" + jackServer.toStdString());
        // Without a reachable server the JACK client fails instead of launching a server of its
        // own.
        env.push_back ("JACK_NO_START_SERVER=1");

        std::vector<char*> envp;

        // The pointers are taken only when env is complete: a later push_back could move the
        // strings and leave the pointers dangling.
        for (auto& s : env)
            envp.push_back (s.data());

        // posix_spawn finds the end of the environment by this null pointer.
        envp.push_back (nullptr);

        auto path = binary.getFullPathName().toStdString();
        auto argument = wav.getFullPathName().toStdString();
        char* argv[] = { path.data(), argument.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto logPath = log.getFullPathName().toStdString();
        // The actions run in the child in the order they are added: standard output is opened on
        // the log first, then standard error is made a duplicate of it.
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        const int result = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy (&actions);

        // posix_spawn reports failure through its return value and leaves pid unspecified, so pid
        // is reset to the value that stop and isRunning take as no process.
        if (result != 0)
            pid = -1;

        return pid > 0;
    }

    // With WNOHANG, waitpid gives 0 while the child lives. The first call after its exit reaps it,
    // and later calls give -1, so the answer stays false.
    bool isRunning()
    {
        return pid > 0 && waitpid (pid, nullptr, WNOHANG) == 0;
    }

    // Asks with SIGTERM, polls for up to 50 * 100 ms = 5 s, then forces the end with SIGKILL. Does
    // nothing when no process was started, and can be called twice because pid is reset.
    void stop()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);

        for (int i = 0; i < 50 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            juce::Thread::sleep (100);

        // The loop ends either because the child was reaped or because time ran out. Only a living
        // child gives 0 here; one already reaped gives -1.
        if (waitpid (pid, nullptr, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }

        pid = -1;
    }

    pid_t pid = -1;
};

/** utime + stime of a /proc stat file, in clock ticks. */
long long cpuTicks (const juce::String& statPath)
{
    return qtest::cpuTicksOfStat (juce::File (statPath).loadFileAsString());
}

/** All ticks and idle ticks of the whole machine, from /proc/stat. */
std::pair<long long, long long> machineTicks()
{
    return qtest::machineTicksOfStat (juce::File ("/proc/stat").loadFileAsString());
}

// Polls about every 200 ms and returns the first window id that xdotool lists, as text. Returns an
// empty string when the time is up or the application has exited, so a crash at launch does not
// cost the full timeout.
juce::String waitForWindow (App& app, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end && app.isRunning())
    {
        const auto ids = juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String (app.pid), "--name", "^QUELARA$" }).trim());

        if (ids.size() > 0 && ids[0].isNotEmpty())
            return ids[0];

        juce::Thread::sleep (200);
    }

    return {};
}

// Reads only the size: "Geometry: 1180x860" gives width 1180 and height 860. The position is left
// at 0, 0, and unreadable output gives a size of zero.
juce::Rectangle<int> windowGeometry (const juce::String& window)
{
    const auto text = run ({ "xdotool", "getwindowgeometry", window });
    const auto size = text.fromFirstOccurrenceOf ("Geometry:", false, false).trim().upToFirstOccurrenceOf ("\n", false, false);
    return { 0, 0, size.upToFirstOccurrenceOf ("x", false, false).getIntValue(), size.fromFirstOccurrenceOf ("x", false, false).getIntValue() };
}

// The first three are in per cent of one core, and -1 means not measured; main tests process for
// that. load is the one-minute load average, and scale is the editor scale actually reached.
struct Result
{
    double process = -1.0, messageThread = -1.0, others = -1.0, load = 0.0, scale = 0.0;
    juce::String note;
};

// play decides whether the space key is sent, fourTimes whether a settings file is prepared before
// the launch, and scale multiplies the 1180 x 780 editor.
struct State
{
    juce::String name;
    bool play = false, fourTimes = false;
    float scale = 1.0f;
};

Result measure (const Build& build, const State& state, const juce::File& work, const juce::File& wav, double settleSeconds, double seconds)
{
    Result result;
    DummyJackServer jack;

    if (!jack.ready)
    {
        result.note = "no JACK server";
        return result;
    }

    const auto home = work.getChildFile ("home-" + build.label + "-" + state.name);
    home.deleteRecursively();
    home.createDirectory();

    if (state.fourTimes && !writeFourTimesSetting (home))
    {
        result.note = "cannot write the 4X setting";
        return result;
    }

    App app;
    const auto log = home.getChildFile ("app.log");

    if (!app.start (build.app, home, jack.name, wav, log))
    {
        result.note = "does not start";
        return result;
    }

    const auto window = waitForWindow (app, 30000);

    if (window.isEmpty())
    {
        result.note = "no window";
        return result;
    }

    juce::Thread::sleep (2000); // the first frames and the waveform overview

    if (state.scale != 1.0f)
    {
        // The window around the editor: the frame, the title bar and the transport bar.
        const auto atOne = windowGeometry (window);
        const auto extraW = atOne.getWidth() - 1180, extraH = atOne.getHeight() - 780;
        const auto editorW = juce::roundToInt (1180.0f * state.scale), editorH = juce::roundToInt (780.0f * state.scale);
        run ({ "xdotool", "windowsize", window, juce::String (editorW + extraW), juce::String (editorH + extraH) });
        juce::Thread::sleep (1000);
        result.scale = (double) (windowGeometry (window).getWidth() - extraW) / 1180.0;
    }
    else
    {
        result.scale = 1.0;
    }

    if (state.play)
        run ({ "xdotool", "key", "--window", window, "space" });

    juce::Thread::sleep ((int) (settleSeconds * 1000.0));

    const auto procStat = "/proc/" + juce::String (app.pid) + "/stat";
    const auto mainStat = "/proc/" + juce::String (app.pid) + "/task/" + juce::String (app.pid) + "/stat";
    const auto clockTicks = (double) sysconf (_SC_CLK_TCK);

    const auto process0 = cpuTicks (procStat), main0 = cpuTicks (mainStat);
    const auto machine0 = machineTicks();
    const auto read0 = qtest::readPositionOf ((int) app.pid, wav);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep ((int) (seconds * 1000.0));
    const auto process1 = cpuTicks (procStat), main1 = cpuTicks (mainStat);
    const auto machine1 = machineTicks();
    const auto read1 = qtest::readPositionOf ((int) app.pid, wav);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

    // The player reads the file as it plays: a key press lost on a busy
    // machine shows as a file that was not read on.
    if (state.play && !(read0 >= 0 && read1 > read0))
        result.note = "the file did not play";
    else if (!state.play && read0 >= 0 && read1 > read0)
        result.note = "the file played";

    if (!app.isRunning() || process0 < 0 || process1 < 0)
    {
        result.note = "ended early (see " + log.getFullPathName() + ")";
        return result;
    }

    result.process = 100.0 * (double) (process1 - process0) / clockTicks / elapsed;
    result.messageThread = 100.0 * (double) (main1 - main0) / clockTicks / elapsed;

    // The machine's busy time besides this process, in per cent of one core.
    const auto busy = (double) ((machine1.first - machine0.first) - (machine1.second - machine0.second));
    const auto cores = (double) juce::SystemStats::getNumCpus();
    const auto machineBusy = 100.0 * cores * busy / (double) std::max (1LL, machine1.first - machine0.first);
    result.others = machineBusy - result.process;
    result.load = juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();

    return result;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    double seconds = 20.0, settle = 4.0;
    int repeat = 1;
    juce::StringArray stateNames{ "playing", "playing-4x", "paused", "scale-0.75", "scale-1.5" };
    std::vector<Build> builds;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (arg == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--settle" && i + 1 < argc)
            settle = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = juce::jmax (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--states" && i + 1 < argc)
            stateNames = juce::StringArray::fromTokens (argv[++i], ",", {});
        else if (arg.contains ("="))
            builds.push_back ({ arg.upToFirstOccurrenceOf ("=", false, false), juce::File (arg.fromFirstOccurrenceOf ("=", false, false)) });
        else
        {
            std::fprintf (stderr, "usage: app_cpu_bench [--seconds S] [--settle S] [--repeat N] [--states a,b,...] LABEL=APP ...\n");
            return 2;
        }
    }

    if (builds.empty() || seconds <= 0.0)
    {
        std::fprintf (stderr, "app_cpu_bench: name at least one build as LABEL=path/to/QUELARA\n");
        return 2;
    }

    for (const auto& build : builds)
    {
        if (!build.app.existsAsFile())
        {
            std::fprintf (stderr, "app_cpu_bench: %s does not exist\n", build.app.getFullPathName().toRawUTF8());
            return 2;
        }
    }

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || run ({ "xdotool", "version" }).isEmpty())
    {
        std::fprintf (stderr, "app_cpu_bench: needs a display and xdotool (bench/app-cpu provides both)\n");
        return 2;
    }

    const std::map<juce::String, State> known{ { "playing", { "playing", true, false, 1.0f } },
                                               { "playing-4x", { "playing-4x", true, true, 1.0f } },
                                               { "paused", { "paused", false, false, 1.0f } },
                                               { "scale-0.75", { "scale-0.75", true, false, 0.75f } },
                                               { "scale-1.5", { "scale-1.5", true, false, 1.5f } } };

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-app-cpu-bench");
    work.createDirectory();
    const auto wav = work.getChildFile ("Bench Mix.wav");

    if (!writeProgramme (wav))
    {
        std::fprintf (stderr, "app_cpu_bench: cannot write %s\n", wav.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("QUELARA process CPU (user and system time), %% of one core, over %.0f s after %.0f s of settling; %d cores; JACK dummy 48 kHz / 512\n",
                 seconds, settle, juce::SystemStats::getNumCpus());
    std::printf ("'msg' is the message thread alone; 'others' is the rest of the machine at the same time (%% of one core;\n"
                 "the machine's own counters are sampled at its clock ticks and miss short bursts, so it can read below zero)\n\n");
    std::printf ("%-11s", "state");

    for (const auto& build : builds)
        std::printf ("  %8s %-14s", build.label.toRawUTF8(), "(msg, others)");

    std::printf ("  load\n");

    int failures = 0;

    for (int r = 0; r < repeat; ++r)
    {
        for (const auto& name : stateNames)
        {
            const auto found = known.find (name);

            if (found == known.end())
            {
                std::fprintf (stderr, "app_cpu_bench: unknown state %s\n", name.toRawUTF8());
                return 2;
            }

            std::printf ("%-11s", name.toRawUTF8());
            std::fflush (stdout);
            juce::String notes;
            double load = 0.0;

            for (const auto& build : builds)
            {
                const auto result = measure (build, found->second, work, wav, settle, seconds);
                load = std::max (load, result.load);

                if (result.process < 0.0)
                {
                    std::printf ("  %8s %-14s", "--", "");
                    ++failures;
                }
                else
                {
                    std::printf ("  %7.1f%% (%4.1f, %5.1f)", result.process, result.messageThread, result.others);
                }

                if (result.note.isNotEmpty())
                    notes << "  [" << build.label << ": " << result.note << "]";

                if (found->second.scale != 1.0f && std::abs (result.scale - found->second.scale) > 0.01)
                    notes << "  [" << build.label << ": editor reached scale " << juce::String (result.scale, 3) << "]";

                std::fflush (stdout);
            }

            std::printf ("  %4.1f%s\n", load, notes.toRawUTF8());
        }
    }

    work.deleteRecursively();
    return failures == 0 ? 0 : 1;
}
