#pragma once

#include "dsp/AnalysisRing.h"

#include <atomic>

/** The values the engine publishes for a display, written by the audio thread
    at the end of every chunk (the rings every sample) and read without a lock.
    Peaks are linear magnitudes, reductions positive dB, loudness in LUFS (-100
    for no signal). Each value describes the last chunk only. */
struct Meters
{
    std::atomic<float> inPeakL{ 0.0f }, inPeakR{ 0.0f };
    std::atomic<float> outPeakL{ 0.0f }, outPeakR{ 0.0f };
    std::atomic<float> grLow{ 0.0f }, grMid{ 0.0f }, grHigh{ 0.0f };
    std::atomic<float> grLimiter{ 0.0f };
    std::atomic<float> inLoudness{ -100.0f }, outLoudness{ -100.0f };
    std::atomic<float> gainMatchDb{ 0.0f };
    AnalysisRing outputRing, inputRing;
    std::atomic<double> sampleRate{ 48000.0 };
};
