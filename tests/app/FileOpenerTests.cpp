// Opening a file in the transport: the check runs on another thread, so the
// message thread stays responsive while a long FLAC file is decoded, and a
// second open cancels the first.

#include <gtest/gtest.h>

#include "app/AudioRoute.h"
#include "app/FileOpener.h"
#include "app/FilePlayer.h"
#include "app/TransportBar.h"
#include "core/QuelaraProcessor.h"
#include "support/MessagePump.h"
#include "support/TestSupport.h"

#include <cmath>

namespace
{
juce::File testFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("quelara-file-opener-tests");
    folder.createDirectory();
    return folder;
}

/** A stereo 44.1 kHz 16-bit FLAC file of MINUTES minutes: a chord with
    quiet noise, which FLAC cannot shrink much (a mix is like that). */
juce::File writeLongFlac (const juce::String& name, double minutes)
{
    const auto file = testFolder().getChildFile (name);
    file.deleteFile();
    const double rate = 44100.0;
    const auto length = (juce::int64) (minutes * 60.0 * rate);
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return {};

    juce::AudioBuffer<float> block (2, 1 << 16);
    juce::Random random (3);

    for (juce::int64 start = 0; start < length; start += block.getNumSamples())
    {
        const int count = (int) juce::jmin ((juce::int64) block.getNumSamples(), length - start);

        for (int i = 0; i < count; ++i)
        {
            const double t = (double) (start + i) / rate;
            const float tone = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 331.0 * t));
            block.setSample (0, i, tone + 0.02f * (random.nextFloat() - 0.5f));
            block.setSample (1, i, 0.8f * tone + 0.02f * (random.nextFloat() - 0.5f));
        }

        if (!writer->writeFromAudioSampleBuffer (block, 0, count))
            return {};
    }

    return file;
}

/** The long FLAC file of these tests, written once and kept in the
    temporary folder for later runs (writing it takes a while). */
const juce::File& longFlac()
{
    static const juce::File file = []
    {
        const auto cached = testFolder().getChildFile ("Long Mix 6 min.flac");
        const std::atomic<bool> notCancelled{ false };
        juce::String problem;

        if (cached.existsAsFile())
            if (auto checked = qapp::FilePlayer::check (cached, notCancelled, problem))
                return cached;

        return writeLongFlac (cached.getFileName(), 6.0);
    }();

    return file;
}

/** Runs the message loop until DONE holds, and returns the longest time the
    message thread spent in one message (timer callbacks, repaints, the
    check's result) in milliseconds. */
template <typename Predicate>
double longestMessageWhile (Predicate&& busy, double timeoutMs = 120000.0)
{
    double longest = 0.0;
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (busy() && juce::Time::getMillisecondCounterHiRes() < end)
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();

        if (!juce::dispatchNextMessageOnSystemQueue (true))
        {
            juce::Thread::sleep (1);
            continue;
        }

        longest = std::max (longest, juce::Time::getMillisecondCounterHiRes() - before);
    }

    return longest;
}

struct FileOpening : public ::testing::Test
{
    void SetUp() override
    {
        processor = qtest::makeProcessor();
        route = std::make_unique<qapp::AudioRoute> (*processor, player);
        bar = std::make_unique<qapp::TransportBar> (player, *route, nullptr);
        bar->setSize (1180, qapp::TransportBar::preferredHeight);
    }

    void TearDown() override
    {
        bar = nullptr;
        route = nullptr;
    }

    /** A short WAV that is open before the long file is asked for. */
    juce::File writeShortWav (const juce::String& name)
    {
        const auto file = testFolder().getChildFile (name);
        file.deleteFile();
        juce::AudioBuffer<float> audio (2, 4800);
        audio.clear();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));

        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return {};

        return file;
    }

    std::unique_ptr<QuelaraProcessor> processor;
    qapp::FilePlayer player;
    std::unique_ptr<qapp::AudioRoute> route;
    std::unique_ptr<qapp::TransportBar> bar;
};

// While a long FLAC file is checked (decoded whole), the transport says so,
// the open file stays, and the message thread never stalls for long.
TEST_F (FileOpening, ALongFlacIsCheckedWithoutStallingTheMessageThread)
{
    const auto& flac = longFlac();
    ASSERT_TRUE (flac.existsAsFile());
    const auto first = writeShortWav ("First Mix.wav");
    bar->openFile (first);
    ASSERT_TRUE (qtest::pumpUntil ([this]
                                   { return !bar->isCheckingFile(); }));
    ASSERT_EQ (player.getFile(), first);

    const auto before = juce::Time::getMillisecondCounterHiRes();
    bar->openFile (flac);
    const auto inOpenFile = juce::Time::getMillisecondCounterHiRes() - before;

    EXPECT_TRUE (bar->isCheckingFile());
    EXPECT_TRUE (bar->getStatusText().startsWith (juce::CharPointer_UTF8 ("Checking\xe2\x80\xa6"))) << bar->getStatusText();
    EXPECT_TRUE (bar->getStatusText().contains (flac.getFileName()));
    EXPECT_EQ (player.getFile(), first) << "the open file stays until the new one is checked";

    const auto longest = std::max (inOpenFile, longestMessageWhile ([this]
                                                                    { return bar->isCheckingFile(); }));
    const auto checkMs = juce::Time::getMillisecondCounterHiRes() - before;

    ASSERT_FALSE (bar->isCheckingFile());
    EXPECT_EQ (player.getFile(), flac);
    EXPECT_FALSE (bar->isShowingProblem()) << bar->getStatusText();
    EXPECT_TRUE (bar->getStatusText().contains ("FLAC")) << bar->getStatusText();
    std::printf ("[open] %s (%.0f MB): checked in %.0f ms; longest message-thread stall %.1f ms (openFile itself %.1f ms)\n",
                 flac.getFileName().toRawUTF8(), (double) flac.getSize() / 1.0e6, checkMs, longest, inOpenFile);
    EXPECT_LT (longest, 100.0);
}

// Opening another file during the check cancels it: the other file opens
// without waiting for the long one, which never replaces it.
TEST_F (FileOpening, ANewOpenCancelsTheCheckInProgress)
{
    const auto& flac = longFlac();
    ASSERT_TRUE (flac.existsAsFile());
    const auto other = writeShortWav ("Other Mix.wav");

    // How long the long file's check takes when nothing cancels it.
    const std::atomic<bool> notCancelled{ false };
    juce::String problem;
    auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_NE (qapp::FilePlayer::check (flac, notCancelled, problem), nullptr) << problem;
    const auto wholeCheck = juce::Time::getMillisecondCounterHiRes() - start;

    bar->openFile (flac);
    qtest::pumpMessages (20);
    start = juce::Time::getMillisecondCounterHiRes();
    bar->openFile (other);
    EXPECT_TRUE (bar->getStatusText().contains (other.getFileName())) << bar->getStatusText();
    ASSERT_TRUE (qtest::pumpUntil ([this]
                                   { return !bar->isCheckingFile(); },
                                   60000));
    const auto secondOpen = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_EQ (player.getFile(), other);
    qtest::pumpMessages (300);
    EXPECT_EQ (player.getFile(), other) << "the cancelled check's result never arrives";
    EXPECT_TRUE (bar->getStatusText().contains (other.getFileName())) << bar->getStatusText();
    std::printf ("[open] the long file's whole check %.0f ms; the second open, cancelling it, %.0f ms\n", wholeCheck, secondOpen);
    EXPECT_LT (secondOpen, wholeCheck / 2.0) << "the second file waited for the first one's check";
}

// Cancelled by the caller (or by closing the window), no result arrives.
TEST (FileOpener, ACancelledCheckCallsNobody)
{
    qapp::FileOpener opener;
    bool called = false;
    opener.start (longFlac(), [&] (qapp::FilePlayer::Checked, const juce::String&)
                  { called = true; });
    EXPECT_TRUE (opener.isChecking());
    EXPECT_EQ (opener.getFile(), longFlac());
    qtest::pumpMessages (20);
    opener.cancel();
    EXPECT_FALSE (opener.isChecking());
    qtest::pumpMessages (500);
    EXPECT_FALSE (called);

    // And a refused file reports why.
    juce::String reason;
    opener.start (testFolder().getChildFile ("no such file.wav"), [&] (qapp::FilePlayer::Checked checked, const juce::String& problem)
                  {
                      called = true;
                      EXPECT_EQ (checked, nullptr);
                      reason = problem; });
    ASSERT_TRUE (qtest::pumpUntil ([&]
                                   { return called; }));
    EXPECT_EQ (reason, "Cannot open 'no such file.wav': the file does not exist");
}
} // namespace
