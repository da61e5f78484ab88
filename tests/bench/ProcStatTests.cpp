#include "support/ProcStat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unistd.h>

namespace
{
// A stat line with every field distinct, so that a field taken one place off
// shows: minflt 8, cminflt 9, majflt 10, cmajflt 11, utime 111, stime 222,
// cutime 333, cstime 444.
juce::String statLine (const juce::String& name)
{
    return "4242 (" + name + ") S 1 4242 4242 0 -1 4194560 8 9 10 11 111 222 333 444 20 0 9 0 12345 1000000 500 18446744073709551615\n";
}
} // namespace

TEST (ProcStat, TakesUserAndSystemTimeOfAnyName)
{
    for (const auto* name : { "QUELARA", "JUCE Timer", "a) b", "(x)", "" })
        EXPECT_EQ (qtest::cpuTicksOfStat (statLine (name)), 333) << name;
}

TEST (ProcStat, RefusesWhatIsNotAStatLine)
{
    for (const auto* text : { "", "4242 QUELARA S 1 2 3 4 5 6 7 8 9 10 11 12 13", "4242 (QUELARA) S 1 2 3 4 5 6 7 8 9 10" })
        EXPECT_EQ (qtest::cpuTicksOfStat (text), -1) << text;
}

TEST (ProcStat, ReadsTheMachineLineThroughItsPadding)
{
    // user nice system idle iowait irq softirq steal guest guest_nice
    const auto ticks = qtest::machineTicksOfStat ("cpu  100 2 30 4000 50 6 7 8 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n");
    EXPECT_EQ (ticks.first, 4203);
    EXPECT_EQ (ticks.second, 4050);

    EXPECT_EQ (qtest::machineTicksOfStat ("cpu0 1 2 3 4 5 6\n").first, -1);
    EXPECT_EQ (qtest::machineTicksOfStat ("").first, -1);
}

TEST (ProcStat, CountsTheTimeThisProcessSpends)
{
    const auto read = []
    { return qtest::cpuTicksOfStat (juce::File ("/proc/self/stat").loadFileAsString()); };

    const auto before = read();
    ASSERT_GE (before, 0);

    // Busy for a quarter of a second of CPU time: at least a few ticks.
    const auto start = std::clock();
    volatile double sink = 0.0;

    while (std::clock() - start < CLOCKS_PER_SEC / 4)
        sink = sink + 1.0;

    EXPECT_GE (read() - before, 5);
}

TEST (ProcStat, SeesHowFarThisProcessHasReadAFile)
{
    const auto file = juce::File::createTempFile (".bin");
    juce::MemoryBlock data (100000, true);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    const auto pid = (int) getpid();

    EXPECT_EQ (qtest::readPositionOf (pid, file), -1) << "not open";

    {
        juce::FileInputStream in (file);
        ASSERT_TRUE (in.openedOk());
        char buffer[4096];
        in.read (buffer, 1000);
        const auto first = qtest::readPositionOf (pid, file);
        EXPECT_GE (first, 1000);

        // The stream reads ahead in its own buffer; past that, the position moves on.
        for (int i = 0; i < 20; ++i)
            in.read (buffer, (int) sizeof (buffer));

        EXPECT_GT (qtest::readPositionOf (pid, file), first);
        EXPECT_EQ (qtest::readPositionOf (pid, file.getSiblingFile ("not-" + file.getFileName())), -1);
    }

    EXPECT_EQ (qtest::readPositionOf (pid, file), -1) << "closed again";
    file.deleteFile();
}
