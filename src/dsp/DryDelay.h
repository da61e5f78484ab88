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

    /** Delays count samples of in into out (in and out may not overlap). */
    void process (const float* in, float* out, int count) noexcept
    {
        const int size = (int) buffer.size();
        float* line = buffer.data();
        int w = writeIndex;

        for (int k = 0; k < count; ++k)
        {
            line[w] = in[k];
            const int r = w - delay;
            out[k] = line[r < 0 ? r + size : r];
            w = w + 1 < size ? w + 1 : 0;
        }

        writeIndex = w;
    }

    std::vector<float> buffer;
    int writeIndex = 0;
    int delay = 0;
};
