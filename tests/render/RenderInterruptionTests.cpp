// The render tool's handling of Ctrl-C and SIGTERM where no polling reaches:
// a run held in a wait inside the system (here: opening a FIFO that nobody
// writes) still ends on the signal, with its temporary file removed and the
// status of the signal. The tool itself never opens a FIFO; the wait stands
// for any that does not return (a stalled network file system, a long call
// into a codec library).

#include "RenderToolSupport.h"

#include "Interruption.h"

#if !JUCE_WINDOWS
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace rendertest;

namespace
{
/** A render up to the point where it waits: the handlers installed and a
    temporary file beside OUTPUT written; then the wait. The signal comes from
    a thread of its own after a moment. Runs in the death test's child. */
[[noreturn]] void renderWaitingOnAFifo (const juce::File& work, int signalNumber)
{
    ::alarm (20); // a child the signal does not end fails the test instead of hanging it

    qrender::interruption::install();
    qrender::TemporaryOutput temporary (work.getChildFile ("out.wav"));
    auto stream = temporary.createStream();
    stream->writeText ("half a render", false, false, nullptr);
    stream->flush();

    std::thread ([signalNumber]
                 {
                     std::this_thread::sleep_for (std::chrono::milliseconds (200));
                     ::kill (::getpid(), signalNumber); })
        .detach();

    ::open (work.getChildFile ("fifo").getFullPathName().toRawUTF8(), O_RDONLY);
    std::_Exit (99); // not reached: the open waits for a writer
}

struct Stop
{
    int signalNumber;
    int status;
};

void PrintTo (const Stop& stop, std::ostream* os)
{
    *os << "signal " << stop.signalNumber;
}

class InterruptedWaitDeathTest : public RenderToolTest, public ::testing::WithParamInterface<Stop>
{
};
} // namespace

TEST_P (InterruptedWaitDeathTest, EndsPromptlyAndRemovesTheTemporaryFile)
{
    const auto stop = GetParam();
    ASSERT_EQ (::mkfifo (work.getChildFile ("fifo").getFullPathName().toRawUTF8(), 0644), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT (renderWaitingOnAFifo (work, stop.signalNumber), ::testing::ExitedWithCode (stop.status),
                 "quelara-render: error: interrupted; '.*/out.wav' was not written");
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // The signal comes 0.2 s in and the run has half a second to end by
    // itself; the bound is generous for a loaded machine.
    RecordProperty ("seconds", juce::String (seconds, 3).toStdString());
    EXPECT_LT (seconds, 5.0);
    EXPECT_EQ (workFiles(), juce::StringArray ({ "fifo" })) << "no temporary file and no output";
}

INSTANTIATE_TEST_SUITE_P (Signals, InterruptedWaitDeathTest,
                          ::testing::Values (Stop{ SIGINT, 130 }, Stop{ SIGTERM, 143 }),
                          [] (const auto& testInfo)
                          { return std::string (testInfo.param.signalNumber == SIGINT ? "CtrlC" : "Sigterm"); });
#endif
