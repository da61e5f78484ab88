#pragma once

#include <atomic>

/** A ring of the newest mono samples, written by the audio thread and copied
    without a lock by the display. */
struct AnalysisRing
{
    static constexpr int size = 8192;
    static constexpr int mask = size - 1;

    AnalysisRing() noexcept
    {
        for (auto& s : samples)
            s.store (0.0f, std::memory_order_relaxed);
    }

    void push (float value) noexcept
    {
        const int index = writeIndex.load (std::memory_order_relaxed);
        samples[index].store (value, std::memory_order_relaxed);
        writeIndex.store ((index + 1) & mask, std::memory_order_release);
    }

    /** Pushes (left + right) / 2 of count samples, as push does one by one;
        the write index moves on once, after the last. */
    void pushMean (const float* left, const float* right, int count) noexcept
    {
        int index = writeIndex.load (std::memory_order_relaxed);

        for (int k = 0; k < count; ++k)
        {
            samples[index].store ((left[k] + right[k]) * 0.5f, std::memory_order_relaxed);
            index = (index + 1) & mask;
        }

        writeIndex.store (index, std::memory_order_release);
    }

    std::atomic<float> samples[size];
    std::atomic<int> writeIndex{ 0 };
};
