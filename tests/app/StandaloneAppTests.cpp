// Starts the built standalone application with a private home folder, finds
// its window, checks the editor's pixels in a screenshot, changes a setting by
// clicking, closes the window and checks that the next start restores it; and
// plays a file given on the command line through a JACK server on the dummy
// driver.

#include <gtest/gtest.h>

#include "core/QuelaraProcessor.h"
#include "support/DummyJackServer.h"
#include "support/TestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <iostream>
#include <optional>
#include <vector>

extern char** environ;

namespace
{
juce::File buildFolder()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("QUELARA_BUILD_DIR", {});

    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

juce::File appBinary() { return buildFolder().getChildFile ("Quelara_artefacts/Release/Standalone/QUELARA"); }

/** Runs a helper program (xdotool, import) and returns its output. */
juce::String run (const juce::StringArray& command, int timeoutMs = 10000)
{
    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut))
        return {};

    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    return output;
}

/** The application, started with its own environment; killed if still running at the end. */
struct App
{
    pid_t pid = -1;

    bool start (const juce::File& home, const juce::File& log, const juce::StringArray& arguments = {}, const juce::StringArray& extraEnvironment = {})
    {
        std::vector<std::string> env;

        for (char** e = environ; *e != nullptr; ++e)
        {
            const juce::String entry (*e);

            if (!entry.startsWith ("HOME=") && !entry.startsWith ("XDG_CONFIG_HOME="))
                env.emplace_back (*e);
        }

        env.push_back ("HOME=" + home.getFullPathName().toStdString());
        env.push_back ("XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName().toStdString());

        for (const auto& entry : extraEnvironment)
            env.push_back (entry.toStdString());

        std::vector<char*> envp;

        for (auto& s : env)
            envp.push_back (s.data());

        envp.push_back (nullptr);

        const auto path = appBinary().getFullPathName().toStdString();
        std::vector<std::string> argumentStrings{ path };

        for (const auto& argument : arguments)
            argumentStrings.push_back (argument.toStdString());

        std::vector<char*> argv;

        for (auto& argument : argumentStrings)
            argv.push_back (argument.data());

        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        const auto logPath = log.getFullPathName().toStdString();
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        const int result = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);

        if (result != 0)
            pid = -1;

        return pid > 0;
    }

    bool isRunning()
    {
        if (pid <= 0)
            return false;

        int status = 0;

        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            exitStatus = status;
            pid = -1;
            return false;
        }

        return true;
    }

    bool waitForExit (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (isRunning())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::Thread::sleep (50);
        }

        return true;
    }

    void kill()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
    }

    int exitStatus = -1;
};

/** The window's X id once a window titled exactly QUELARA is mapped, else empty. */
juce::String waitForWindow (App& app, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end && app.isRunning())
    {
        const auto ids = juce::StringArray::fromLines (
            run ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String (app.pid), "--name", "^QUELARA$" }).trim());

        if (ids.size() > 0 && ids[0].isNotEmpty())
            return ids[0];

        juce::Thread::sleep (200);
    }

    return {};
}

/** A screenshot of the window. `import` falls back to letting the user pick a
    window, holding the whole X server, when it cannot find the one it is
    given; it runs under `timeout` so that a lost window fails the test
    instead of freezing the display for every other test. */
juce::Image screenshot (const juce::String& window, const juce::File& file)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        file.deleteFile();
        run ({ "timeout", "-s", "KILL", "20", "import", "-window", window, file.getFullPathName() }, 30000);
        auto image = juce::ImageFileFormat::loadFrom (file);

        if (image.isValid())
            return image;
    }

    std::cerr << "no screenshot of window " << window << "; the windows are:\n"
              << run ({ "xwininfo", "-root", "-tree" }) << std::endl;
    return {};
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    const double a = top.getAlpha() / 255.0;
    auto m = [a] (int t, int b)
    { return (juce::uint8) std::lround (t * a + b * (1.0 - a)); };
    return juce::Colour (m (top.getRed(), bottom.getRed()), m (top.getGreen(), bottom.getGreen()),
                         m (top.getBlue(), bottom.getBlue()), (juce::uint8) 255);
}

juce::Colour backgroundAt (int y)
{
    return juce::Colour (0xff1a0d2e).interpolatedWith (juce::Colour (0xff0a0612), std::min (1.0f, (float) y / 468.0f));
}

/** Finds the editor's top-left corner in a window screenshot through the
    header rule, which runs from pink to cyan across the editor's whole width on row 61. */
std::optional<juce::Point<int>> findEditor (const juce::Image& shot)
{
    const auto left = over (juce::Colour (0x80ff3fb4), backgroundAt (61));
    const auto right = over (juce::Colour (0x8027f3ff), backgroundAt (61));

    for (int y = 61; y < shot.getHeight(); ++y)
        for (int x = 0; x + 1180 <= shot.getWidth() && x < 40; ++x)
            if (distance (shot.getPixelAt (x, y), left) <= 6 && distance (shot.getPixelAt (x + 1179, y), right) <= 6 && distance (shot.getPixelAt (x, y - 1), left) > 20)
                return juce::Point<int> (x, y - 61);

    return std::nullopt;
}

/** Whether an on/off pill at editor bounds is lit: its fill is its pink or amber
    accent at 0x47 over the dark background instead of the dark off fill. */
bool pillIsOn (const juce::Image& shot, juce::Point<int> editor, juce::Rectangle<int> bounds)
{
    // A point inside the pill but left of its centred text.
    const auto p = editor + juce::Point<int> (bounds.getX() + 4, bounds.getCentreY());
    const auto c = shot.getPixelAt (p.x, p.y);
    const auto off = juce::Colour (0xff140c22).brighter (0.06f);
    return distance (c, off) > 25 && c.getRed() > c.getGreen() + 20; // pink-ish instead of the dark off fill
}

juce::File screenshotFolder()
{
    auto folder = buildFolder().getChildFile ("app-screenshots");
    folder.createDirectory();
    return folder;
}

struct StandaloneApp : public ::testing::Test
{
    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";

        if (!appBinary().existsAsFile())
            GTEST_SKIP() << "the standalone application is not built: " << appBinary().getFullPathName();

        if (run ({ "xdotool", "version" }).isEmpty() || !juce::File ("/usr/bin/import").existsAsFile())
            GTEST_SKIP() << "xdotool and ImageMagick are needed";

        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("quelara-app-home-" + juce::String (juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE (home.createDirectory());
    }

    void TearDown() override
    {
        app.kill();

        if (home.isDirectory())
            home.deleteRecursively();
    }

    juce::File settingsFile() const { return home.getChildFile (".config/QUELARA.settings"); }

    /** Closes the window the way a user does (its close shortcut), then waits for the program to end. */
    bool closeCleanly (const juce::String& window)
    {
        run ({ "xdotool", "key", "--window", window, "alt+F4" });

        if (app.waitForExit (10000))
            return true;

        // The close button of the window's own title bar, at its right end.
        const auto geometry = run ({ "xdotool", "getwindowgeometry", window });
        const auto size = geometry.fromFirstOccurrenceOf ("Geometry:", false, false).trim();
        const int width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        run ({ "xdotool", "mousemove", "--window", window, juce::String (width - 16), "14", "click", "1" });
        return app.waitForExit (10000);
    }

    juce::File home;
    App app;
};

const juce::Rectangle<int> bypassBounds{ 1052, 18, 112, 26 };
const juce::Rectangle<int> loSoloBounds{ 226, 400, 56, 24 };
} // namespace

TEST_F (StandaloneApp, ShowsTheEditorAndRestoresAClickedSettingAtTheNextStart)
{
    const auto log = home.getChildFile ("app.log");
    ASSERT_TRUE (app.start (home, log));
    const auto window = waitForWindow (app, 30000);
    ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();
    juce::Thread::sleep (1500); // let the first frames paint

    const auto first = screenshot (window, screenshotFolder().getChildFile ("first-start.png"));
    ASSERT_TRUE (first.isValid());
    ASSERT_GE (first.getWidth(), 1180);
    ASSERT_GE (first.getHeight(), 780);

    const auto found = findEditor (first);
    ASSERT_TRUE (found.has_value()) << "no header rule in the screenshot";
    const auto editor = *found;
    EXPECT_GT (editor.y, 20); // below the window's title bar and the muted-input notice

    auto at = [&] (const juce::Image& shot, int x, int y)
    { return shot.getPixelAt (editor.x + x, editor.y + y); };

    // Background: the gradient's top, the solid lower part, an empty place of the footer.
    EXPECT_LE (distance (at (first, 3, 1), juce::Colour (0xff1a0d2e)), 3);
    EXPECT_LE (distance (at (first, 3, 600), juce::Colour (0xff0a0612)), 2);
    EXPECT_LE (distance (at (first, 604, 764), juce::Colour (0xff0a0612)), 2);

    // The product name: a pink core and halo in its box.
    int core = 0, pink = 0;

    for (int y = 8; y < 42; ++y)
        for (int x = 150; x < 470; ++x)
        {
            const auto c = at (first, x, y);
            core += distance (c, juce::Colour (0xffff75c9)) <= 4 ? 1 : 0;
            pink += (c.getRed() > 90 && c.getRed() > c.getGreen() + 40) ? 1 : 0;
        }

    EXPECT_GT (core, 300);
    EXPECT_GT (pink, 1000);

    // The band panels' outer glow at their left edges.
    const juce::Colour accents[3] = { juce::Colour (0xff9dff3a), juce::Colour (0xff27f3ff), juce::Colour (0xffff3fb4) };

    for (int b = 0; b < 3; ++b)
        EXPECT_LE (distance (at (first, 14 + 387 * b - 2, 490), over (accents[b].withAlpha ((juce::uint8) 0x14), juce::Colour (0xff0a0612))), 3)
            << b;

    // Both toggles start off.
    EXPECT_FALSE (pillIsOn (first, editor, bypassBounds));
    EXPECT_FALSE (pillIsOn (first, editor, loSoloBounds));

    // Click BYPASS and the low band's SOLO.
    for (auto bounds : { bypassBounds, loSoloBounds })
    {
        const auto p = editor + bounds.getCentre();
        run ({ "xdotool", "mousemove", "--window", window, juce::String (p.x), juce::String (p.y), "click", "1" });
        juce::Thread::sleep (300);
    }

    juce::Thread::sleep (500);
    const auto clicked = screenshot (window, screenshotFolder().getChildFile ("after-clicks.png"));
    ASSERT_TRUE (clicked.isValid());
    EXPECT_TRUE (pillIsOn (clicked, editor, bypassBounds));
    EXPECT_TRUE (pillIsOn (clicked, editor, loSoloBounds));

    ASSERT_TRUE (closeCleanly (window)) << "the application did not close";
    EXPECT_TRUE (WIFEXITED (app.exitStatus)) << app.exitStatus;

    // The host's settings file holds the state block with both switches on.
    ASSERT_TRUE (settingsFile().existsAsFile()) << log.loadFileAsString();
    const auto settings = juce::parseXML (settingsFile());
    ASSERT_NE (settings, nullptr);
    juce::String filterState;

    for (auto* value : settings->getChildIterator())
        if (value->getStringAttribute ("name") == "filterState")
            filterState = value->getStringAttribute ("val");

    ASSERT_TRUE (filterState.isNotEmpty());
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (filterState));

    auto restored = qtest::makeProcessor();
    restored->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_GT (qtest::getParam (*restored, "bypass"), 0.5f);
    EXPECT_GT (qtest::getParam (*restored, "loSolo"), 0.5f);
    EXPECT_LT (qtest::getParam (*restored, "midSolo"), 0.5f);

    // Second start: the switches come back on screen.
    ASSERT_TRUE (app.start (home, log));
    const auto window2 = waitForWindow (app, 30000);
    ASSERT_TRUE (window2.isNotEmpty()) << log.loadFileAsString();
    juce::Thread::sleep (1500);

    const auto second = screenshot (window2, screenshotFolder().getChildFile ("second-start.png"));
    ASSERT_TRUE (second.isValid());
    const auto found2 = findEditor (second);
    ASSERT_TRUE (found2.has_value());
    EXPECT_TRUE (pillIsOn (second, *found2, bypassBounds));
    EXPECT_TRUE (pillIsOn (second, *found2, loSoloBounds));
    EXPECT_FALSE (pillIsOn (second, *found2, { loSoloBounds.translated (387, 0) }));

    EXPECT_TRUE (closeCleanly (window2));
}

namespace
{
/** Ten seconds of a loud stereo programme: two tones with a slow swell. */
juce::File writeProgramme (const juce::File& folder)
{
    const auto file = folder.getChildFile ("Test Mix.wav");
    const double rate = 48000.0;
    const int length = (int) rate * 10;
    juce::AudioBuffer<float> audio (2, length);

    for (int i = 0; i < length; ++i)
    {
        const double t = i / rate;
        const float swell = (float) (0.6 + 0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.3 * t));
        audio.setSample (0, i, swell * 0.7f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t));
        audio.setSample (1, i, swell * 0.6f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t));
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));

    if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, length))
        return {};

    return file;
}

/** The leftmost column of the play position's amber line in the transport
    row below the editor, or -1. */
int playheadX (const juce::Image& shot, juce::Point<int> editor)
{
    const int y = editor.y + 780 + 24;

    for (int x = editor.x; x < editor.x + 1180 && x < shot.getWidth(); ++x)
        if (distance (shot.getPixelAt (x, y), juce::Colour (0xffffb02e)) <= 12)
            return x - editor.x;

    return -1;
}

/** Pixels of the waveform (cyan, bright or dimmed) in the transport row. */
int waveformPixels (const juce::Image& shot, juce::Point<int> editor)
{
    int count = 0;

    for (int y = editor.y + 780 + 8; y < editor.y + 780 + 38 && y < shot.getHeight(); ++y)
        for (int x = editor.x + 260; x < editor.x + 800; ++x)
        {
            const auto c = shot.getPixelAt (x, y);
            count += (c.getBlue() > 90 && c.getGreen() > 90 && c.getRed() < 60) ? 1 : 0;
        }

    return count;
}

/** Pixels of the output meters that differ between two screenshots. */
int outputMeterChange (const juce::Image& a, const juce::Image& b, juce::Point<int> editor)
{
    int count = 0;

    for (int y = editor.y + 162; y < editor.y + 334; ++y)
        for (int x = editor.x + 1000; x < editor.x + 1042; ++x)
            count += distance (a.getPixelAt (x, y), b.getPixelAt (x, y)) > 40 ? 1 : 0;

    return count;
}
} // namespace

TEST_F (StandaloneApp, PlaysAFileFromTheCommandLineThroughTheProcessor)
{
    DummyJackServer jack;
    ASSERT_TRUE (jack.ready) << "jackd with the dummy driver did not come up";

    const auto programme = writeProgramme (home);
    ASSERT_TRUE (programme.existsAsFile());

    const auto log = home.getChildFile ("app.log");
    ASSERT_TRUE (app.start (home, log, { programme.getFullPathName() }, { "JACK_DEFAULT_SERVER=" + jack.name, "JACK_NO_START_SERVER=1" }));
    const auto window = waitForWindow (app, 30000);
    ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();
    juce::Thread::sleep (2000); // the first frames and the waveform overview

    const auto paused = screenshot (window, screenshotFolder().getChildFile ("file-opened.png"));
    ASSERT_TRUE (paused.isValid());
    const auto found = findEditor (paused);
    ASSERT_TRUE (found.has_value()) << "no header rule in the screenshot";
    const auto editor = *found;
    ASSERT_GE (paused.getHeight(), editor.y + 780 + 64) << "no room for the transport bar below the editor";

    // The transport shows the file's waveform with the position at its start.
    EXPECT_GT (waveformPixels (paused, editor), 2000);
    const int start = playheadX (paused, editor);
    ASSERT_GE (start, 0) << "no play position in the transport bar";

    // Play with the space bar.
    run ({ "xdotool", "key", "--window", window, "space" });
    juce::Thread::sleep (2500);
    const auto playing = screenshot (window, screenshotFolder().getChildFile ("file-playing.png"));
    juce::Thread::sleep (1500);
    const auto later = screenshot (window, screenshotFolder().getChildFile ("file-playing-later.png"));
    ASSERT_TRUE (playing.isValid() && later.isValid());

    const int first = playheadX (playing, editor);
    const int second = playheadX (later, editor);
    EXPECT_GT (first, start + 5) << log.loadFileAsString();
    EXPECT_GT (second, first + 5);

    // The processor hears the file: the output meters rise from silence.
    EXPECT_GT (outputMeterChange (paused, playing, editor), 400);

    EXPECT_TRUE (closeCleanly (window));
}

namespace
{
/** The X id of a visible window of the app with exactly this title, waiting
    up to timeoutMs (xdotool's conditions must all hold: --all). */
juce::String waitForWindowTitled (App& app, const juce::String& title, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    do
    {
        const auto ids = juce::StringArray::fromLines (
            run ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (app.pid), "--name", "^" + title + "$" }).trim());

        if (ids.size() > 0 && ids[0].isNotEmpty())
            return ids[0];

        juce::Thread::sleep (200);
    } while (juce::Time::getMillisecondCounter() < end && app.isRunning());

    return {};
}
} // namespace

// A crash report left beside the settings file is offered at the next start,
// once.
TEST_F (StandaloneApp, OffersACrashReportLeftByTheLastRunOnce)
{
    const auto report = settingsFile().getSiblingFile ("QUELARA crash report.txt");
    ASSERT_TRUE (report.getParentDirectory().createDirectory());
    ASSERT_TRUE (report.replaceWithText ("QUELARA 1.0.0 crash report\nWhat happened: SIGSEGV (invalid memory access)\n"));

    const auto log = home.getChildFile ("app.log");
    ASSERT_TRUE (app.start (home, log));
    const auto window = waitForWindow (app, 30000);
    ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();
    const auto offer = waitForWindowTitled (app, "QUELARA closed unexpectedly", 10000);
    ASSERT_TRUE (offer.isNotEmpty()) << "the report is not offered";

    // "Not now" (Escape) leaves the report as it is.
    run ({ "xdotool", "key", "--window", offer, "Escape" });
    ASSERT_TRUE (closeCleanly (window));
    EXPECT_TRUE (report.existsAsFile()) << "the report stays where it is";

    ASSERT_TRUE (app.start (home, log));
    const auto window2 = waitForWindow (app, 30000);
    ASSERT_TRUE (window2.isNotEmpty()) << log.loadFileAsString();
    EXPECT_TRUE (waitForWindowTitled (app, "QUELARA closed unexpectedly", 3000).isEmpty()) << "offered a second time";
    EXPECT_TRUE (closeCleanly (window2));
}
