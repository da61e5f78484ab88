// Real-time safety: the audio path allocates nothing. This test program
// replaces the global allocation functions with counting ones; only
// allocations made on the thread that armed the counter are counted.

#include "DspTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool countingHere = false;
std::atomic<long> allocationCount{ 0 };

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (countingHere)
        allocationCount.fetch_add (1);

    if (size == 0)
        size = 1;

    void* p = nullptr;

    if (alignment > alignof (std::max_align_t))
    {
        if (posix_memalign (&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc (size);
    }

    return p;
}

void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate (size, alignment))
        return p;

    throw std::bad_alloc();
}

struct CountAllocations
{
    CountAllocations()
    {
        allocationCount = 0;
        countingHere = true;
    }

    ~CountAllocations() { countingHere = false; }

    long count() const { return allocationCount.load(); }
};
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) a);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) a);
}
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }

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
