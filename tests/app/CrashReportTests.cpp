// The crash report: a crash (a signal, an uncaught exception) leaves a short
// report with the version, the cause, the last actions and the stack; the
// next start offers a report once.

#include <gtest/gtest.h>

#include "app/CrashReport.h"
#include "support/GuiTestHelpers.h"

#include <csignal>
#include <stdexcept>
#include <thread>

namespace
{
// The folder stays in the system's temporary directory between runs, so each test deletes its own
// report before relying on it being absent.
juce::File reportFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-crash-report-tests");
    folder.createDirectory();
    return folder;
}

[[noreturn]] void crashWithInvalidAccess()
{
    // The pointer's target is volatile, so the compiler has to treat the write as a side effect
    // and cannot drop it as a dead store.
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    // Reached only if the write did not crash. The process then dies by abort, whose report would
    // not carry the cause this case expects.
    std::abort();
}

[[noreturn]] void crashWithUncaughtException()
{
    // An exception that leaves a thread's function goes straight to std::terminate. Thrown on the
    // test's own thread, it could be caught by the test framework and never count as uncaught.
    std::thread ([]
                 { throw std::runtime_error ("the export's file vanished"); })
        .join();
    std::abort();
}

// One way to crash. The label names both the test and its report file, and the cause is the text
// expected after "What happened: ".
struct CrashCase
{
    const char* label;
    void (*crash)();
    const char* cause;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CrashCase.
void PrintTo (const CrashCase& c, std::ostream* os) { *os << c.label; }

class CrashReportWriting : public ::testing::TestWithParam<CrashCase>
{
};

// The crash happens in a child process; the framework's handler ends it with
// SIGKILL once the report is written.
TEST_P (CrashReportWriting, ACrashLeavesAReport)
{
    // In this style the child starts the test program afresh and runs this test again up to the
    // EXPECT_EXIT, instead of only forking. The lines before it therefore run in both processes
    // and have to yield the same report path.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto report = reportFolder().getChildFile (juce::String ("report ") + GetParam().label + ".txt");
    report.deleteFile();

    // The block runs only in the child. The actions noted there never reach this process's memory,
    // so the file is what carries them back to the checks below.
    EXPECT_EXIT (
        {
            qapp::crashReport::install (report, "9.8.7");
            qapp::crashReport::noteAction (juce::String::fromUTF8 ("opened 'Mïx 日本.wav'"));
            qapp::crashReport::noteAction ("click on 'EXPORT...' in the window 'QUELARA'");
            GetParam().crash();
        },
        ::testing::KilledBySignal (SIGKILL), "");

    ASSERT_TRUE (report.existsAsFile());
    const auto text = report.loadFileAsString();
    const auto lines = juce::StringArray::fromLines (text);
    EXPECT_EQ (lines[0], "QUELARA 9.8.7 crash report") << text;
    EXPECT_TRUE (lines[1].startsWith ("System: ")) << text;
    // The date and the seconds differ from run to run, so only the fixed parts are compared; "20"
    // begins any year from 2000 to 2099.
    EXPECT_TRUE (lines[2].startsWith ("Crashed: 20") && lines[2].contains (" UTC, ") && lines[2].endsWith (" s after the start")) << text;
    EXPECT_TRUE (lines[3].startsWith ("What happened: " + juce::String (GetParam().cause))) << text;

    // The actions, newest last, each with its time before the crash.
    const auto actions = lines.indexOf ("Last actions (newest last):");
    // A missing heading gives -1, and actions + 1 would then point at the title line.
    ASSERT_GT (actions, 0) << text;
    EXPECT_TRUE (lines[actions + 1].endsWith (juce::String::fromUTF8 (" s before: opened 'Mïx 日本.wav'"))) << text;
    EXPECT_TRUE (lines[actions + 2].endsWith (" s before: click on 'EXPORT...' in the window 'QUELARA'")) << text;

    // The stack, down to the test program's own functions.
    const auto stack = lines.indexOf ("Stack (innermost first):");
    ASSERT_GT (stack, actions) << text;
    // Counts the lines after the heading: with 30 lines and the heading at index 20, that is 9.
    EXPECT_GE (lines.size() - stack - 1, 5) << text;
    EXPECT_TRUE (text.contains ("quelara_app_tests")) << text;
}

// Test names may not contain spaces, so "invalid memory access" becomes "invalid_memory_access".
INSTANTIATE_TEST_SUITE_P (CrashReport, CrashReportWriting,
                          ::testing::Values (CrashCase{ "invalid memory access", crashWithInvalidAccess, "SIGSEGV (invalid memory access)" },
                                             CrashCase{ "uncaught exception", crashWithUncaughtException, "an uncaught C++ exception: the export's file vanished" }),
                          [] (const auto& caseInfo)
                          { return juce::String (caseInfo.param.label).replaceCharacter (' ', '_').toStdString(); });

TEST (CrashReport, LongActionsAreCutBeforeAWholeCharacter)
{
    // One character of three UTF-8 bytes, so a cut at a byte limit can fall inside it.
    const juce::String cjk (juce::CharPointer_UTF8 ("\xe6\x97\xa5"));
    juce::String longName;

    for (int i = 0; i < 100; ++i)
        longName << cjk;

    qapp::crashReport::noteAction ("opened '" + longName + "'");
    const auto noted = qapp::crashReport::lastActions().strings.getLast();
    EXPECT_TRUE (noted.startsWith ("opened '" + cjk));
    // The opening "opened '" takes 8 bytes and each character 3. 63 characters make 197 bytes and
    // 64 would make 200, so a cut at a whole character lands within 197 to 199.
    EXPECT_LE ((int) noted.getNumBytesAsUTF8(), 199);
    EXPECT_GE ((int) noted.getNumBytesAsUTF8(), 197);
    // The closing quote has to be gone as well, since only whole copies of the character may
    // follow the opening one.
    EXPECT_TRUE (noted.fromFirstOccurrenceOf ("'", false, false).containsOnly (cjk)) << "no broken character at the end";

    // Twenty short actions push out the long one too; the last eight of 0 to 19 are 12 to 19.
    for (int i = 0; i < 20; ++i)
        qapp::crashReport::noteAction ("action " + juce::String (i));

    const auto kept = qapp::crashReport::lastActions();
    ASSERT_EQ (kept.size(), 8);
    EXPECT_EQ (kept[0], "action 12");
    EXPECT_EQ (kept[7], "action 19");
}

// Clicks are noted in the windows the watch has seen, on any control inside
// them, named by the control and the window; a window opened after the last
// watch is noted once the next watch sees it.
TEST (CrashReport, ClicksInWatchedWindowsAreNoted)
{
    struct Window : juce::Component
    {
        explicit Window (const juce::String& name)
        {
            setName (name);
            setBounds (100, 100, 240, 120);
            button.setBounds (20, 20, 120, 40);
            addAndMakeVisible (button);
            addToDesktop (0);
            setVisible (true);
        }

        void click()
        {
            // Relative to the window: the button covers x from 20 to 140 and y from 20 to 60, so
            // the point lies inside it.
            const juce::Point<float> onTheButton (40.0f, 30.0f);
            const auto time = juce::Time::currentTimeMillis();
            qtest::sendMouse (*this, onTheButton, juce::ModifierKeys::leftButtonModifier, time);
            // The release comes at the same point with no button held, which completes the click
            // without a drag.
            qtest::sendMouse (*this, onTheButton, {}, time + 20);
        }

        juce::TextButton button{ "EXPORT..." };
    };

    if (!qtest::hasDisplay())
        GTEST_SKIP() << "no display";

    qtest::tolerateXErrors();
    const auto lastNoted = []
    { return qapp::crashReport::lastActions().strings.getLast(); };

    // The list is shared by the whole process, so a known last entry is needed to show that the
    // next click adds nothing.
    qapp::crashReport::noteAction ("nothing yet");
    Window first ("First");
    ASSERT_NE (first.getPeer(), nullptr);
    first.click();
    EXPECT_EQ (lastNoted(), "nothing yet") << "a window the watch has not seen";

    qapp::crashReport::watchWindows();
    first.click();
    EXPECT_EQ (lastNoted(), "click on 'EXPORT...' in the window 'First'");

    Window second ("Second");
    ASSERT_NE (second.getPeer(), nullptr);
    second.click();
    EXPECT_EQ (lastNoted(), "click on 'EXPORT...' in the window 'First'");

    // Called twice on purpose: watching a window again must not make its clicks count double.
    qapp::crashReport::watchWindows();
    qapp::crashReport::watchWindows();
    const auto before = qapp::crashReport::lastActions();
    second.click();
    const auto after = qapp::crashReport::lastActions();
    EXPECT_EQ (after.strings.getLast(), "click on 'EXPORT...' in the window 'Second'");
    // Had the click been noted twice, the entry before the last would be the same click instead of
    // the earlier last action. Counting from the end also holds when the full list drops its
    // oldest entry.
    EXPECT_EQ (after.strings[after.size() - 2], before.strings.getLast()) << "one click, noted once";
}

// A report is offered at the next start once; a newer report is offered again.
TEST (CrashReport, ALeftReportIsOfferedOnce)
{
    juce::PropertySet settings;
    const auto settingsFile = reportFolder().getChildFile ("QUELARA.settings");
    const auto report = qapp::crashReport::fileFor (settingsFile);
    // The report lies beside the settings file and takes its name without the extension.
    EXPECT_EQ (report, reportFolder().getChildFile ("QUELARA crash report.txt"));
    report.deleteFile();

    EXPECT_EQ (qapp::crashReport::pendingReport (report, settings), juce::File()) << "no report, nothing to offer";

    ASSERT_TRUE (report.replaceWithText ("QUELARA 1.0.0 crash report\n"));
    EXPECT_EQ (qapp::crashReport::pendingReport (report, settings), report);
    qapp::crashReport::markOffered (report, settings);
    EXPECT_EQ (qapp::crashReport::pendingReport (report, settings), juce::File());

    ASSERT_TRUE (report.replaceWithText ("QUELARA 1.0.0 crash report\nanother crash\n"));
    // Moves the file's time clearly past the first report's, as two writes this close together
    // could otherwise carry the same timestamp.
    ASSERT_TRUE (report.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5)));
    EXPECT_EQ (qapp::crashReport::pendingReport (report, settings), report) << "a newer crash";
}
} // namespace
