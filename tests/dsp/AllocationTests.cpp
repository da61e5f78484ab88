// Real-time safety: the audio path allocates nothing. This test program
// links the counting allocation functions; only allocations made on the
// thread that armed the counter are counted.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

#include "support/AllocationCounter.h"

using qtest::CountAllocations;

using namespace dsptest;

TEST (RealTime, CounterSeesAllocations)
{
    CountAllocations counter;
    auto* v = new std::vector<float> (100);
    delete v;
    EXPECT_GE (counter.count(), 2);
}

TEST (RealTime, ProcessBlockNeverAllocates)
{
    for (int channels : { 2, 1 })
    {
        auto p = qtest::makeProcessor();
        p->prepareToPlay (48000.0, 512);

        const auto in = programme (48000, 48000.0, 0.9f);
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        int position = 0;

        auto feed = [&] (int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                const int n = 64 + (b * 37) % 449; // varying sizes up to 512
                buffer.setSize (channels, n, false, false, true);

                for (int c = 0; c < channels; ++c)
                    buffer.copyFrom (c, 0, (c == 0 ? in.l : in.r).data() + position, n);

                position = (position + n) % (int) (in.size() - 512);
                p->processBlock (buffer, midi);
            }
        };

        // Preset changes and parameter moves happen on the message thread and
        // may allocate; the processing between them may not. The first latency
        // report makes the framework's message queue allocate its storage once.
        qtest::setParam (*p, "os", 1.0f);
        feed (1);

        long total = 0;

        for (int preset = 0; preset < numFactoryPresets; ++preset)
        {
            p->applyFactoryPreset (preset);
            qtest::setParam (*p, "os", (float) (preset % 3));
            qtest::setParam (*p, "bands", (float) ((preset / 3) % 2));
            qtest::setParam (*p, "bypass", preset % 4 == 3 ? 1.0f : 0.0f);

            CountAllocations counter;
            feed (12);
            total += counter.count();
        }

        EXPECT_EQ (total, 0) << channels << " channel(s)";
    }
}

// Hosts set parameters on the audio thread (a VST3 host hands its automation
// to the processing call), and read them back there.
TEST (RealTime, HostSettingAndReadingParametersNeverAllocates)
{
    auto p = qtest::makeProcessor();
    p->prepareToPlay (48000.0, 512);
    juce::Random random (11);
    long total = 0;

    for (int round = 0; round < 200; ++round)
    {
        CountAllocations counter;

        for (auto* parameter : p->getParameters())
        {
            parameter->setValueNotifyingHost (random.nextFloat());
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged->convertTo0to1 (ranged->convertFrom0to1 (parameter->getValue()));
        }

        total += counter.count();
    }

    EXPECT_EQ (total, 0);
}
