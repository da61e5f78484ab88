#pragma once

#include <algorithm>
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

    /** Delays count samples of in into out (in and out may not overlap):
        the same samples as writing each into the line and reading the one
        delay samples older, in two copies. */
    void process (const float* in, float* out, int count) noexcept
    {
        const int size = (int) buffer.size();
        float* line = buffer.data();
        const int fromLine = std::min (delay, count);

        // The first samples are still in the line, written before this block.
        for (int k = 0, r = writeIndex - delay; k < fromLine; ++k, ++r)
            out[k] = line[r < 0 ? r + size : (r >= size ? r - size : r)];

        std::copy (in, in + (count - fromLine), out + fromLine);

        // The line keeps the newest samples (at most its size of them).
        const int kept = std::min (count, size);
        int w = (writeIndex + count - kept) % size;

        for (int k = count - kept; k < count; ++k)
        {
            line[w] = in[k];
            w = w + 1 < size ? w + 1 : 0;
        }

        writeIndex = w;
    }

    std::vector<float> buffer;
    int writeIndex = 0;
    int delay = 0;
};
