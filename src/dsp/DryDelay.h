/*
 * Delays one channel by delay samples through a ring buffer. prepare must run before process,
 * which indexes the buffer unchecked.
 */
#pragma once

#include <cstddef>
#include <vector>

/** A short integer delay line for the dry (bypass) path. */
struct DryDelay
{
    static constexpr int bufferSize = 257;

    void prepare()
    {
        buffer.assign (bufferSize, 0.0f);
        writeIndex = 0;
    }

    void reset() noexcept
    {
        for (auto& s : buffer)
            s = 0.0f;
    }

    float process (float x) noexcept
    {
        const int size = (int) buffer.size();
        buffer[(size_t) writeIndex] = x;
        /* delay must lie in 0 to 256; 0 returns x itself. With writeIndex 3 and delay 10, -7 wraps
           to 250. */
        int readIndex = writeIndex - delay;

        if (readIndex < 0)
            readIndex += size;

        const float result = buffer[(size_t) readIndex];

        if (++writeIndex >= size)
            writeIndex = 0;

        return result;
    }

    std::vector<float> buffer;
    int writeIndex = 0;
    int delay = 0;
};
