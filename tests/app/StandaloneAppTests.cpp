// Starts the built standalone application with a private home folder, finds
// its window, checks the editor's pixels in a screenshot, changes a setting by
// clicking, closes the window and checks that the next start restores it; and
// plays a file given on the command line through a JACK server on the dummy
// driver.

#include <gtest/gtest.h>

#include "app/TransportBar.h"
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
#include <functional>
#include <optional>
#include <utility>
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

/** The names of the program's visible windows, by X id. */
std::vector<std::pair<juce::String, juce::String>> visibleWindows (App& app)
{
    std::vector<std::pair<juce::String, juce::String>> windows;
    const auto ids = juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--pid", juce::String (app.pid), "--name", "." }).trim());

    for (const auto& id : ids)
        if (id.isNotEmpty())
            windows.emplace_back (id, run ({ "xdotool", "getwindowname", id }).trimEnd());

    return windows;
}

/** The X id of a visible window whose name the predicate accepts, once there is one; else empty. */
juce::String waitForWindowNamed (App& app, const std::function<bool (const juce::String&)>& accepts, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end && app.isRunning())
    {
        for (const auto& [id, name] : visibleWindows (app))
            if (accepts (name))
                return id;

        juce::Thread::sleep (200);
    }

    return {};
}

/** The main window's X id once it is mapped (titled QUELARA, with the open
    file's name after it), else empty. */
juce::String waitForWindow (App& app, int timeoutMs)
{
    return waitForWindowNamed (
        app, [] (const juce::String& name)
        { return name == "QUELARA" || name.startsWith ("QUELARA "); },
        timeoutMs);
}

/** Waits until no visible window of the program has this name. */
bool waitForWindowGone (App& app, const juce::String& name, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        bool present = false;

        for (const auto& window : visibleWindows (app))
            present = present || window.second == name;

        if (!present)
            return true;

        juce::Thread::sleep (100);
    }

    return false;
}

/** A window's size and place on the screen. */
juce::Rectangle<int> geometryOf (const juce::String& window)
{
    const auto text = run ({ "xdotool", "getwindowgeometry", "--shell", window });
    juce::StringPairArray values;

    for (const auto& line : juce::StringArray::fromLines (text))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    return { values["X"].getIntValue(), values["Y"].getIntValue(), values["WIDTH"].getIntValue(), values["HEIGHT"].getIntValue() };
}

/** Keys through the X server's test extension to the window, after giving
    it the focus: as from the keyboard. (Keys sent to a window as events of
    their own can leave the server repeating a key into whichever window has
    the focus next.) */
void key (const juce::String& window, const juce::String& keys)
{
    run ({ "xdotool", "windowfocus", "--sync", window });
    run ({ "xdotool", "key", keys });
    juce::Thread::sleep (250);
}

void type (const juce::String& window, const juce::String& text)
{
    run ({ "xdotool", "windowfocus", "--sync", window });
    run ({ "xdotool", "type", text });
    juce::Thread::sleep (250);
}

void clickAt (const juce::String& window, juce::Point<int> p)
{
    // Other test programs open windows on the same display: the window is
    // raised first, so that the click lands on it.
    run ({ "xdotool", "windowraise", window });
    juce::Thread::sleep (100);
    run ({ "xdotool", "mousemove", "--window", window, juce::String (p.x), juce::String (p.y) });
    juce::Thread::sleep (150);
    run ({ "xdotool", "click", "1" });
    juce::Thread::sleep (300);
}

/** A screenshot of the window. `import` falls back to letting the user pick a
    window, holding the whole X server, when it cannot find the one it is
    given; it runs under `timeout` so that a lost window fails the test
    instead of freezing the display for every other test. */
juce::Image screenshot (const juce::String& window, const juce::File& file)
{
    // Other test programs open windows on the same display; this one goes on top.
    run ({ "xdotool", "windowraise", window });
    juce::Thread::sleep (100);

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

/** A screenshot in which the editor shows, and where: taken again (for up to
    a few seconds) while it does not, as when the window has not painted yet
    under load or another test program's window was raised over it. */
juce::Image shotWithEditor (const juce::String& window, const juce::File& file, std::optional<juce::Point<int>>& editor)
{
    juce::Image shot;

    for (int attempt = 0; attempt < 10; ++attempt)
    {
        if (attempt > 0)
            juce::Thread::sleep (500);

        shot = screenshot (window, file);
        editor = shot.isValid() ? findEditor (shot) : std::nullopt;

        if (editor.has_value())
            break;
    }

    return shot;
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
        key (window, "alt+F4");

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

    std::optional<juce::Point<int>> found;
    const auto first = shotWithEditor (window, screenshotFolder().getChildFile ("first-start.png"), found);
    ASSERT_TRUE (first.isValid());
    ASSERT_GE (first.getWidth(), 1180);
    ASSERT_GE (first.getHeight(), 780);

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

    std::optional<juce::Point<int>> found2;
    const auto second = shotWithEditor (window2, screenshotFolder().getChildFile ("second-start.png"), found2);
    ASSERT_TRUE (second.isValid());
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

    std::optional<juce::Point<int>> found;
    const auto paused = shotWithEditor (window, screenshotFolder().getChildFile ("file-opened.png"), found);
    ASSERT_TRUE (paused.isValid());
    ASSERT_TRUE (found.has_value()) << "no header rule in the screenshot";
    const auto editor = *found;
    ASSERT_GE (paused.getHeight(), editor.y + 780 + qapp::TransportBar::preferredHeight) << "no room for the transport bar below the editor";

    // The transport shows the file's waveform with the position at its start.
    EXPECT_GT (waveformPixels (paused, editor), 2000);
    const int start = playheadX (paused, editor);
    ASSERT_GE (start, 0) << "no play position in the transport bar";

    // Play with the space bar.
    key (window, "space");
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

//==============================================================================
namespace
{
/** A stereo WAV of a steady tone, written with the framework. */
juce::File writeTone (const juce::File& file, double seconds, double rate = 48000.0)
{
    const int block = (int) rate;
    juce::AudioBuffer<float> audio (2, block);

    for (int i = 0; i < block; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.4f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));

    for (int s = 0; writer != nullptr && s < (int) seconds; ++s)
        writer->writeFromAudioSampleBuffer (audio, 0, block);

    return file;
}

/** Where the play position's amber line is in the transport bar: its
    column and the rows it covers, found in the window's lower part. */
struct Playhead
{
    int x = -1, top = -1, bottom = -1;
};

Playhead findPlayhead (const juce::Image& shot, int fromY)
{
    Playhead found;

    for (int x = 0; x < shot.getWidth() && found.x < 0; ++x)
    {
        for (int y = juce::jmax (0, fromY); y < shot.getHeight(); ++y)
        {
            if (distance (shot.getPixelAt (x, y), juce::Colour (0xffffb02e)) > 40)
                continue;

            found.x = x;
            found.top = y;

            while (y < shot.getHeight() && distance (shot.getPixelAt (x, y), juce::Colour (0xffffb02e)) <= 40)
                found.bottom = y++;

            break;
        }
    }

    return found;
}

/** The box around the waveform's cyan pixels in an area (the buttons'
    edges and the lit switches around it are cyan too). */
juce::Rectangle<int> findWaveform (const juce::Image& shot, juce::Rectangle<int> area)
{
    const int fromY = area.getY(), fromX = area.getX(), beforeX = area.getRight();
    juce::Rectangle<int> found;
    bool any = false;

    for (int y = juce::jmax (0, fromY); y < juce::jmin (area.getBottom(), shot.getHeight()); ++y)
    {
        for (int x = juce::jmax (0, fromX); x < juce::jmin (beforeX, shot.getWidth()); ++x)
        {
            const auto c = shot.getPixelAt (x, y);

            if (c.getBlue() > 90 && c.getGreen() > 90 && c.getRed() < 60)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                found = any ? found.getUnion (pixel) : pixel;
                any = true;
            }
        }
    }

    return found;
}

/** The first column of a light button outline on a row of a question box. */
int firstOutlineOnRow (const juce::Image& shot, int y)
{
    for (int x = 4; x < shot.getWidth() - 4; ++x)
        if (shot.getPixelAt (x, y).getPerceivedBrightness() > 0.55f)
            return x;

    return -1;
}

/** Sizes of the window for an editor scale: the title bar, the input
    notice and the border around the editor and the bar, which scale
    together (780 + the bar's logical pixels high, 1180 wide). */
juce::Point<int> windowSizeFor (double scale, juce::Rectangle<int> atScaleOne)
{
    const int fixedWidth = atScaleOne.getWidth() - 1180;
    constexpr int bar = qapp::TransportBar::preferredHeight;
    const int fixedHeight = atScaleOne.getHeight() - 780 - bar;
    return { fixedWidth + juce::roundToInt (1180 * scale), fixedHeight + juce::roundToInt (780 * scale) + juce::roundToInt (bar * scale) };
}
} // namespace

TEST_F (StandaloneApp, ShortcutsTitleTypedPathAndTheReplaceQuestion)
{
    const auto first = writeTone (home.getChildFile ("First Mix.wav"), 10.0);
    const auto second = writeTone (home.getChildFile ("Second Mix.wav"), 4.0);
    const auto master = home.getChildFile ("Second Mix-master.wav");
    ASSERT_TRUE (master.replaceWithText ("precious master"));

    const auto log = home.getChildFile ("app.log");
    ASSERT_TRUE (app.start (home, log, { first.getFullPathName() }));
    const auto window = waitForWindow (app, 30000);
    ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();
    juce::Thread::sleep (1500);

    // The title names the open file ("QUELARA — First Mix.wav"; the X
    // property may hold the dash or not, depending on the locale).
    const auto title = run ({ "xdotool", "getwindowname", window }).trim();
    EXPECT_TRUE (title.startsWith ("QUELARA") && title.endsWith ("First Mix.wav")) << title;

    const auto shot = [&] (const juce::String& name)
    { return screenshot (window, screenshotFolder().getChildFile (name)); };

    std::optional<juce::Point<int>> editor;
    const auto start = shotWithEditor (window, screenshotFolder().getChildFile ("keys-start.png"), editor);
    ASSERT_TRUE (start.isValid());
    ASSERT_TRUE (editor.has_value());
    const int barTop = editor->y + 780;
    const int atStart = findPlayhead (start, barTop).x;
    ASSERT_GE (atStart, 0);
    const int barWidth = 522; // the position bar, 260 .. 782
    EXPECT_FALSE (pillIsOn (start, *editor, bypassBounds));

    // Right twice: 10 s on in a 10 s file, the end; Left: back to 5 s; Home: the start.
    key (window, "Right");
    key (window, "Right");
    key (window, "Left");
    juce::Thread::sleep (300);
    const auto middle = findPlayhead (shot ("keys-middle.png"), barTop).x;
    EXPECT_NEAR (middle - atStart, barWidth / 2, 4);
    key (window, "Home");
    juce::Thread::sleep (300);
    EXPECT_NEAR (findPlayhead (shot ("keys-home.png"), barTop).x, atStart, 1);

    // L and B: the loop and QUELARA's bypass light up.
    key (window, "l");
    key (window, "b");
    juce::Thread::sleep (400);
    const auto lit = shot ("keys-lit.png");
    EXPECT_TRUE (pillIsOn (lit, *editor, bypassBounds));
    const auto loopFill = lit.getPixelAt (editor->x + 8 + 64 + 6 + 36 + 6 + 70 + 6 + 6, barTop + 20);
    EXPECT_GT (distance (loopFill, start.getPixelAt (editor->x + 8 + 64 + 6 + 36 + 6 + 70 + 6 + 6, barTop + 20)), 20) << "LOOP lit";

    // A tooltip comes up over PLAY.
    run ({ "xdotool", "mousemove", "--window", window, juce::String (editor->x + 160), juce::String (barTop + 20) });
    const auto tip = waitForWindowNamed (
        app, [] (const juce::String& name)
        { return name != "QUELARA" && !name.startsWith ("QUELARA "); },
        4000);
    EXPECT_TRUE (tip.isNotEmpty()) << "no tooltip window";
    run ({ "xdotool", "mousemove", "--window", window, "5", "5" });

    // Ctrl+O and a typed path with one Return open the file.
    key (window, "ctrl+o");
    const auto chooser = waitForWindowNamed (
        app, [] (const juce::String& name)
        { return name == "Open an audio file"; },
        10000);
    ASSERT_TRUE (chooser.isNotEmpty());
    juce::Thread::sleep (500);
    type (chooser, second.getFullPathName());
    key (chooser, "Return");
    EXPECT_TRUE (waitForWindowGone (app, "Open an audio file", 5000));
    EXPECT_TRUE (waitForWindowNamed (
                     app, [] (const juce::String& name)
                     { return name.startsWith ("QUELARA") && name.endsWith ("Second Mix.wav"); },
                     5000)
                     .isNotEmpty())
        << run ({ "xdotool", "getwindowname", window });

    // Ctrl+E, EXPORT, and the question about the existing master: typed
    // letters leave it up, Return and Escape keep the file.
    key (window, "ctrl+e");
    const auto exportWindow = waitForWindowNamed (
        app, [] (const juce::String& name)
        { return name == "Export the master"; },
        10000);
    ASSERT_TRUE (exportWindow.isNotEmpty());
    juce::Thread::sleep (500);
    const juce::Point<int> exportButton (71, 271);

    for (const auto* closingKey : { "Return", "Escape" })
    {
        SCOPED_TRACE (closingKey);
        clickAt (exportWindow, exportButton);
        const auto question = waitForWindowNamed (
            app, [] (const juce::String& name)
            { return name == "Replace the file?"; },
            10000);
        ASSERT_TRUE (question.isNotEmpty());
        juce::Thread::sleep (300);

        for (const auto* typed : { "r", "R", "y", "c", "space", "Tab", "r" })
            key (question, typed);

        juce::Thread::sleep (500);
        EXPECT_FALSE (waitForWindowGone (app, "Replace the file?", 300)) << "the question stays";
        EXPECT_EQ (master.loadFileAsString(), "precious master");

        key (question, closingKey);
        EXPECT_TRUE (waitForWindowGone (app, "Replace the file?", 5000));
        juce::Thread::sleep (500);
        EXPECT_EQ (master.loadFileAsString(), "precious master");
    }

    EXPECT_TRUE (closeCleanly (window));
    EXPECT_EQ (master.loadFileAsString(), "precious master");
}

TEST_F (StandaloneApp, QuittingDuringAnExportAsksFirst)
{
    // An export that takes a while: three minutes, a loudness target and
    // resampling, as the export window remembers them from the settings file.
    const auto mix = writeTone (home.getChildFile ("Long Mix.wav"), 180.0);
    home.getChildFile (".config").createDirectory();
    ASSERT_TRUE (settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                 "  <VALUE name=\"exportTargetOn\" val=\"1\"/>\n"
                                                 "  <VALUE name=\"exportTargetLufs\" val=\"-30.0\"/>\n"
                                                 "  <VALUE name=\"exportRate\" val=\"192000.0\"/>\n"
                                                 "</PROPERTIES>\n"));

    const auto log = home.getChildFile ("app.log");
    ASSERT_TRUE (app.start (home, log, { mix.getFullPathName() }));
    const auto window = waitForWindow (app, 30000);
    ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();
    juce::Thread::sleep (1500);

    key (window, "ctrl+e");
    const auto exportWindow = waitForWindowNamed (
        app, [] (const juce::String& name)
        { return name == "Export the master"; },
        10000);
    ASSERT_TRUE (exportWindow.isNotEmpty());
    juce::Thread::sleep (500);
    clickAt (exportWindow, { 71, 271 });

    const auto askToQuit = [&]
    {
        key (window, "alt+F4");
        return waitForWindowNamed (
            app, [] (const juce::String& name)
            { return name == "Quit QUELARA?"; },
            5000);
    };

    // Keep exporting: the application stays.
    auto question = askToQuit();
    ASSERT_TRUE (question.isNotEmpty()) << "no question while the export runs";
    juce::Thread::sleep (300);
    key (question, "Return");
    EXPECT_TRUE (waitForWindowGone (app, "Quit QUELARA?", 5000));
    juce::Thread::sleep (500);
    EXPECT_TRUE (app.isRunning());

    // Stop and quit: a click on the left button.
    question = askToQuit();
    ASSERT_TRUE (question.isNotEmpty()) << "the export ended too soon for the test";
    juce::Thread::sleep (500);
    const auto box = screenshot (question, screenshotFolder().getChildFile ("quit-question.png"));
    ASSERT_TRUE (box.isValid());
    const int buttonRow = box.getHeight() - 30;
    const int left = firstOutlineOnRow (box, buttonRow);
    ASSERT_GT (left, 0);
    clickAt (question, { left + 30, buttonRow });

    ASSERT_TRUE (app.waitForExit (20000)) << "the application did not quit";
    EXPECT_TRUE (WIFEXITED (app.exitStatus) && WEXITSTATUS (app.exitStatus) == 0) << app.exitStatus;

    // The export stopped: no master and no temporary file beside it.
    juce::StringArray names;

    for (const auto& file : home.findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());

    names.sort (true);
    EXPECT_EQ (names.joinIntoString (", "), "app.log, Long Mix.wav");
}

TEST_F (StandaloneApp, TheTransportBarScalesWithTheEditor)
{
    const auto mix = writeTone (home.getChildFile ("Scale Mix.wav"), 4.0);
    const auto log = home.getChildFile ("app.log");
    ASSERT_TRUE (app.start (home, log, { mix.getFullPathName() }));
    const auto window = waitForWindow (app, 30000);
    ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();
    juce::Thread::sleep (1500);

    const auto full = geometryOf (window);
    ASSERT_EQ (full.getWidth() - 1180, 2) << "a one-pixel border";
    const int screenHeight = juce::StringArray::fromTokens (run ({ "xdotool", "getdisplaygeometry" }).trim(), false)[1].getIntValue();
    ASSERT_GT (screenHeight, 0);

    // FILE and INPUT keep the window's size. The bar is the window's last
    // rows above its one-pixel border; the editor starts after the border.
    const int barTop = full.getHeight() - 1 - qapp::TransportBar::preferredHeight;
    const juce::Point<int> inputButton (1 + 1180 - 8 - 96 - 10 - 31, barTop + 20);
    const auto beforeInput = screenshot (window, screenshotFolder().getChildFile ("scale-1.png"));
    clickAt (window, inputButton);
    EXPECT_EQ (geometryOf (window), full) << "after INPUT";
    const auto afterInput = screenshot (window, screenshotFolder().getChildFile ("scale-1-input.png"));
    EXPECT_GT (distance (beforeInput.getPixelAt (inputButton.x - 24, inputButton.y), afterInput.getPixelAt (inputButton.x - 24, inputButton.y)), 20) << "INPUT was switched on";
    clickAt (window, { 1 + 1180 - 8 - 96 - 10 - 62 - 2 - 27, barTop + 20 }); // FILE
    EXPECT_EQ (geometryOf (window), full) << "after FILE";

    for (const double scale : { 0.75, 1.5 })
    {
        SCOPED_TRACE (scale);
        const auto size = windowSizeFor (scale, full);
        run ({ "xdotool", "windowsize", window, juce::String (size.x), juce::String (size.y) });
        // The bottom of the window on the screen, where the bar is.
        run ({ "xdotool", "windowmove", window, "0", juce::String (juce::jmin (0, screenHeight - size.y)) });
        juce::Thread::sleep (1500);

        const auto now = geometryOf (window);
        EXPECT_NEAR (now.getWidth(), size.x, 1);
        EXPECT_NEAR (now.getHeight(), size.y, 1);

        const auto image = screenshot (window, screenshotFolder().getChildFile ("scale-" + juce::String (scale) + ".png"));
        ASSERT_TRUE (image.isValid());
        const int expectedBarTop = image.getHeight() - 1 - juce::roundToInt (qapp::TransportBar::preferredHeight * scale);
        // The position bar's row, between the transport's buttons and the time.
        const auto waveform = findWaveform (image, juce::Rectangle<int> (juce::roundToInt (240 * scale), expectedBarTop, juce::roundToInt (560 * scale), juce::roundToInt (40 * scale)));

        // The file's waveform in the position bar, which spans 261 .. 781
        // across and centres 22 down the bar: all at the editor's scale.
        EXPECT_NEAR (waveform.getX(), 1 + 261 * scale, 3.0);
        EXPECT_NEAR (waveform.getRight(), 1 + 781 * scale, 3.0);
        EXPECT_NEAR (waveform.getCentreY(), expectedBarTop + 22 * scale, 3.0);
        EXPECT_GT (waveform.getHeight(), 6 * scale);
    }

    // The grip at the window's corner makes it smaller, editor and bar together.
    const auto before = geometryOf (window);
    run ({ "xdotool", "mousemove", "--window", window, juce::String (before.getWidth() - 4), juce::String (before.getHeight() - 4) });
    juce::Thread::sleep (200);
    run ({ "xdotool", "mousedown", "1" });
    juce::Thread::sleep (200);
    run ({ "xdotool", "mousemove_relative", "--", "-300", "-300" });
    juce::Thread::sleep (300);
    run ({ "xdotool", "mouseup", "1" });
    juce::Thread::sleep (1000);
    const auto after = geometryOf (window);
    EXPECT_LT (after.getWidth(), before.getWidth() - 100);
    const double scaleAfter = (after.getWidth() - 2) / 1180.0;
    EXPECT_NEAR (after.getHeight(), windowSizeFor (scaleAfter, full).y, 2) << "editor and bar keep their proportions";

    EXPECT_TRUE (closeCleanly (window));
}
