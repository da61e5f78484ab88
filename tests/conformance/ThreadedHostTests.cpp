// The plug-in under concurrent host traffic: an audio thread processing
// blocks of varying size, an automation thread moving random parameters every
// block, and the message thread changing programs, restoring states and
// opening and closing the editor while audio runs.

#include "ConformanceSupport.h"

#include "core/QuelaraProcessor.h"

#include "support/GuiTestHelpers.h"

#include <thread>

using namespace conf;

namespace
{
/** Processes blocks of random size on its own thread and checks each one. */
struct AudioRunner
{
    // Signal, block sizes and buffers are all made here, so the audio thread does not have to
    // allocate them. Every fifth block has the full maxBlock, the others 1 to maxBlock samples;
    // with 40, blocks 0, 5 and 10 have 40. maxBlocks must be at least 1, because the largest size
    // is read from the list.
    AudioRunner (juce::AudioProcessor& p, double rate, int maxBlock, int maxBlocks, float limitToUse, int seed)
        : plugin (p)
        , input (programme (rate, 2.0, 1.5f, seed))
        , limit (limitToUse)
    {
        juce::Random random (seed);

        for (int b = 0; b < maxBlocks; ++b)
            sizes.push_back (b % 5 == 0 ? maxBlock : 1 + random.nextInt (maxBlock));

        const int largest = *std::max_element (sizes.begin(), sizes.end());
        left.resize ((size_t) largest);
        right.resize ((size_t) largest);
    }

    void start()
    {
        thread = std::thread ([this]
                              { run(); });
    }

    // Ends the run after the block in progress, even if sizes are left. The results may be read
    // once this returns.
    void join()
    {
        stop = true;

        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        auto* processor = dynamic_cast<QuelaraProcessor*> (&plugin);
        juce::MidiBuffer midi;
        int position = 0;

        for (size_t b = 0; b < sizes.size() && !stop.load(); ++b)
        {
            const int n = sizes[b];

            // Copied because processBlock overwrites its buffer, while the input is used again.
            // The position carries over from block to block and wraps at the end, so two seconds
            // of signal feed a run of any length.
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = input.left[(size_t) position];
                right[(size_t) i] = input.right[(size_t) position];
                position = (position + 1) % input.size();
            }

            float* channels[]{ left.data(), right.data() };
            juce::AudioBuffer<float> buffer (channels, 2, n);
            // Read before and after the call: a difference means the new oversampling was taken up
            // inside this block, and its allocations are then booked separately.
            const int osBefore = processor->getEngine().getColourStage().getChoice();
            const long before = countedAllocations();
            {
                ScopedAllocationCount counting;
                plugin.processBlock (buffer, midi);
            }
            const long made = countedAllocations() - before;

            if (processor->getEngine().getColourStage().getChoice() != osBefore)
            {
                ++osChangeBlocks;
                osChangeAllocations += made;
            }
            else
            {
                allocations += made;
            }

            scan (buffer, n, limit, stats);
            // Published after the scan; the automation thread takes the new count as its signal to
            // move parameters.
            blocksDone.fetch_add (1);

            // Give the automation thread a moment to act on this block, as a
            // real-time callback would leave time between blocks.
            const auto waitUntil = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (0.002);

            // Goes on as soon as the automation has answered, or after 2 ms without an answer, so
            // a late automation thread slows the audio but cannot hold it up for good.
            while (acknowledged.load() < blocksDone.load() && juce::Time::getHighResolutionTicks() < waitUntil)
                std::this_thread::yield();
        }

        // Set whether the sizes ran out or stop was requested. The automation thread and the
        // waiting test loops end on this flag.
        finished = true;
    }

    juce::AudioProcessor& plugin;
    Signal input;
    // Highest absolute sample value allowed; 0 turns the ceiling check off in scan.
    float limit;
    std::vector<int> sizes;
    std::vector<float> left, right;
    std::thread thread;
    std::atomic<bool> stop{ false }, finished{ false };
    std::atomic<long> blocksDone{ 0 }, acknowledged{ 0 };

    // Written by the audio thread only, read after join.
    OutputStats stats;
    // Split by whether the oversampling changed in the block, so a failure shows which case
    // allocated.
    long allocations = 0, osChangeAllocations = 0, osChangeBlocks = 0;
};

/** Moves one to three random parameters to random values after every block. */
struct Automation
{
    // Excluded IDs keep the values the test gave them. At least one parameter must remain, because
    // run picks from the list without checking for an empty one.
    Automation (juce::AudioProcessor& plugin, AudioRunner& r, const juce::StringArray& excluded, int seed)
        : runner (r)
        , random (seed)
    {
        for (auto* p : plugin.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (!excluded.contains (ranged->getParameterID()))
                    targets.push_back (ranged);
    }

    void start()
    {
        thread = std::thread ([this]
                              { run(); });
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    // Acts once per count it sees, not once per block. If seen is 10 and the audio has reached 13,
    // there is one round of moves, blocksAutomated grows by one and 13 is acknowledged.
    void run()
    {
        long seen = 0;

        while (!runner.finished.load())
        {
            const long done = runner.blocksDone.load();

            if (done == seen)
            {
                std::this_thread::yield();
                continue;
            }

            seen = done;
            const int moves = 1 + random.nextInt (3);

            for (int m = 0; m < moves; ++m)
            {
                // Drawn anew for each move, so one round can hit the same parameter twice.
                auto* p = targets[(size_t) random.nextInt ((int) targets.size())];
                p->setValueNotifyingHost (random.nextFloat());
                ++steps;
            }

            ++blocksAutomated;
            // Stores the count read at the top, not the current one. A block finished during the
            // moves stays unacknowledged and gets its own round.
            runner.acknowledged.store (done);
        }
    }

    AudioRunner& runner;
    juce::Random random;
    // Not owned: the plug-in holds the parameters and must outlive this object.
    std::vector<juce::RangedAudioParameter*> targets;
    std::thread thread;
    long steps = 0, blocksAutomated = 0;
};

// Call only after runner.join(), as the results are plain fields the audio thread writes. With a
// limit of 0 the ceiling count stays 0, so that check has an effect only for runs with a positive
// limit.
void expectCleanAudio (const AudioRunner& runner, const char* what)
{
    EXPECT_EQ (runner.stats.nonFinite, 0) << what;
    EXPECT_EQ (runner.stats.subnormal, 0) << what;
    EXPECT_EQ (runner.stats.overCeiling, 0) << what << ": worst " << runner.stats.worstOverDb << " dB over";
    EXPECT_EQ (runner.allocations, 0) << what;

    // A change of oversampling flags the new latency for the message thread:
    // nothing is posted, locked or allocated on the audio thread.
    EXPECT_EQ (runner.osChangeAllocations, 0) << what << " (" << runner.osChangeBlocks << " os changes)";
    // Silence would pass all the checks above, so some level is required too.
    EXPECT_GT (runner.stats.maxAbs, 0.01f) << what << ": silent output";
}

// Compares the latency after a long run with that of a new plug-in prepared with the same
// oversampling. Both threads must have been joined, or "os" could move between the steps.
void expectReportedLatencyOfAFreshPlugin (juce::AudioProcessor& plugin, double rate, int block)
{
    // The automation may have moved the oversampling after the last block;
    // the plug-in takes it up with the next block, as a host would send.
    juce::AudioBuffer<float> silence (2, block);
    // A new AudioBuffer holds undefined samples until it is cleared.
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);

    deliverPendingUpdate (plugin);
    auto fresh = createPlugin();
    // Set before prepare, so the new plug-in is prepared with this choice and needs no block to
    // take it up.
    setValue (*fresh, "os", value (plugin, "os"));
    prepare (*fresh, rate, block);
    EXPECT_EQ (plugin.getLatencySamples(), fresh->getLatencySamples()) << "os " << value (plugin, "os");
}
} // namespace

TEST (ThreadedHost, RandomAutomationEveryBlockWhileProcessingKeepsOutputCleanAndUnderTheCeiling)
{
    struct Run
    {
        double rate;
        int prepared, maxBlock, blocks;
        float ceilingDb;
    };

    // In each run the largest block exceeds the prepared size, for example 1500 samples against
    // 512. The ceiling becomes a linear limit: -6 dB gives about 0.5012.
    for (const auto& run : { Run{ 44100.0, 512, 1500, 1200, -0.1f }, Run{ 96000.0, 64, 300, 1500, -2.5f },
                             Run{ 22050.0, 7, 40, 1500, -6.0f } })
    {
        auto plugin = createPlugin();
        setValue (*plugin, "ceiling", run.ceilingDb);
        prepare (*plugin, run.rate, run.prepared);

        AudioRunner runner (*plugin, run.rate, run.maxBlock, run.blocks, ceilingLimit (run.ceilingDb), 7);
        // These three stay fixed because the limit handed to the runner holds only while they do.
        Automation automation (*plugin, runner, { "limOn", "bypass", "ceiling" }, 11);
        runner.start();
        automation.start();

        // The message thread delivers latency reports while audio runs.
        while (!runner.finished.load())
            pumpMessages (5);

        runner.join();
        automation.join();

        expectCleanAudio (runner, "automation");
        expectReportedLatencyOfAFreshPlugin (*plugin, run.rate, run.prepared);
        std::printf ("[conformance] %.0f Hz: %ld blocks, %ld automation steps on %ld blocks, %ld os changes\n",
                     run.rate, runner.blocksDone.load(), automation.steps, automation.blocksAutomated,
                     runner.osChangeBlocks);
    }
}

TEST (ThreadedHost, ProgramChangesAndStateRestoresWhileProcessing)
{
    auto plugin = createPlugin();

    // States to restore: a few factory programs with random oversampling and bypass.
    std::vector<juce::MemoryBlock> states;
    juce::Random random (5);

    for (int i = 0; i < 8; ++i)
    {
        // The program is loaded first, so the oversampling and bypass set next are what the saved
        // state holds. Oversampling cycles through 0, 1 and 2; states 3 and 7 are bypassed.
        plugin->setCurrentProgram (random.nextInt (plugin->getNumPrograms()));
        setValue (*plugin, "os", (float) (i % 3));
        setValue (*plugin, "bypass", i % 4 == 3 ? 1.0f : 0.0f);
        states.push_back (stateOf (*plugin));
    }

    prepare (*plugin, 48000.0, 256);
    // Limit 0: the automation below excludes nothing, so it may switch the limiter off or the
    // bypass on, and no ceiling can be expected.
    AudioRunner runner (*plugin, 48000.0, 700, 1500, 0.0f, 3);
    Automation automation (*plugin, runner, {}, 13);
    runner.start();
    automation.start();

    int programChanges = 0, restores = 0, saves = 0;

    while (!runner.finished.load())
    {
        // This generator is used on the message thread only; Automation has its own, so the
        // threads share none.
        switch (random.nextInt (3))
        {
            case 0:
                plugin->setCurrentProgram (random.nextInt (plugin->getNumPrograms()));
                ++programChanges;
                break;
            case 1:
            {
                const auto& state = states[(size_t) random.nextInt ((int) states.size())];
                plugin->setStateInformation (state.getData(), (int) state.getSize());
                ++restores;
                break;
            }
            default:
                // Only the size can be checked, as automation keeps moving the values. More than 8
                // bytes means that something follows the header.
                EXPECT_GT (stateOf (*plugin).getSize(), 8u);
                ++saves;
                break;
        }

        pumpMessages (2);
    }

    runner.join();
    automation.join();

    expectCleanAudio (runner, "program changes and restores");
    expectReportedLatencyOfAFreshPlugin (*plugin, 48000.0, 256);
    std::printf ("[conformance] %ld blocks, %ld automation steps, %d program changes, %d state restores, "
                 "%d state saves while processing\n",
                 runner.blocksDone.load(), automation.steps, programChanges, restores, saves);
}

TEST (ThreadedHost, EditorOpenedAndClosedManyTimesWhileAudioRuns)
{
    // Checked before any thread starts, since the skip returns from the test at once.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    qtest::tolerateXErrors();

    auto plugin = createPlugin();
    prepare (*plugin, 48000.0, 512);
    // The block count is only an upper bound. The loop over the openings sets the length of the
    // run, and join stops it.
    AudioRunner runner (*plugin, 48000.0, 512, 1000000, 0.0f, 17);
    Automation automation (*plugin, runner, {}, 19);
    runner.start();
    automation.start();

    const int openings = 30;

    for (int i = 0; i < openings; ++i)
    {
        // Returns the active editor if there is one, so each pass must delete its editor for the
        // next to open a new one.
        auto* editor = plugin->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (plugin->getActiveEditor(), editor);

        if (i % 3 == 0)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        // Resizes at passes 1, 5, 9 and so on, to a different size each time. Passes 9 and 21 do
        // this with the editor on the desktop.
        if (i % 4 == 1)
            editor->setSize (editor->getWidth() / 2 + 10 * i, editor->getHeight() / 2 + 5 * i);

        pumpMessages (40 + (i % 5) * 10); // a few timer ticks and repaints

        delete editor;
        EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        // Runs messages still queued from the closed editor before the next one opens.
        pumpMessages (2);
    }

    // The runner goes first: it sets finished, which the automation loop waits for. In the other
    // order the join would last until every block had been processed.
    runner.join();
    automation.join();

    expectCleanAudio (runner, "editor");
    std::printf ("[conformance] editor opened and closed %d times over %ld blocks and %ld automation steps\n",
                 openings, runner.blocksDone.load(), automation.steps);
}
