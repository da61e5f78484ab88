#pragma once

class QuelaraProcessor;

/** The live views' only way to the values the audio thread publishes: the
    peaks, gain reductions, loudness, gain match, sample rate and the two
    analysis rings. Each is an atomic load (the rings: the write index once,
    then the samples), without a lock. */
namespace MeterTaps
{
/** The rate the processor was last prepared for, in Hz. */
double sampleRate (const QuelaraProcessor& processor) noexcept;

/** A band's deepest gain reduction of the last chunk, in positive dB: band 0 LOW, 1 MID, 2 HIGH. */
float bandReduction (const QuelaraProcessor& processor, int band) noexcept;

/** The output limiter's deepest gain reduction of the last chunk, in positive dB. */
float limiterReduction (const QuelaraProcessor& processor) noexcept;

/** The linear sample peaks of the last chunk: input left, input right, output left, output right. */
void peaks (const QuelaraProcessor& processor, float (&magnitudes)[4]) noexcept;

/** Short-term loudness in LUFS (-100 without signal). */
float inputLoudness (const QuelaraProcessor& processor) noexcept;
float outputLoudness (const QuelaraProcessor& processor) noexcept;

/** The loudness-matched bypass's difference, in dB. */
float gainMatch (const QuelaraProcessor& processor) noexcept;

enum class Ring
{
    input,
    output
};

/** Copies the newest count (at most the ring's size) samples of a ring into
    destination, oldest first. */
void copyNewestSamples (const QuelaraProcessor& processor, Ring ring, float* destination, int count) noexcept;
} // namespace MeterTaps
