#pragma once

// Helpers for the conformance tests: the plug-in is created and driven only
// through the framework's plug-in interface, as a host would drive it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

// The plug-in's entry point, createPluginFilter, is declared by the framework's
// plug-in headers.

#include "support/AllocationCounter.h"
#include "support/MessagePump.h"

namespace conf
{
using qtest::countedAllocations;
using qtest::ScopedAllocationCount;

//==============================================================================
inline const double sampleRates[]{ 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
inline const int blockSizes[]{ 1, 7, 64, 512, 4096 };

/** A new plug-in from the framework's entry point, set up as a stereo effect. */
std::unique_ptr<juce::AudioProcessor> createPlugin();

/** prepareToPlay as a host calls it: play configuration first. */
void prepare (juce::AudioProcessor& plugin, double sampleRate, int blockSize);

juce::RangedAudioParameter* parameter (juce::AudioProcessor& plugin, const juce::String& id);

/** Sets a parameter to a value in its own units through the host path. */
void setValue (juce::AudioProcessor& plugin, const juce::String& id, float value);

/** A parameter's value in its own units. */
float value (juce::AudioProcessor& plugin, const juce::String& id);

/** Every parameter's normalised value in host index order. */
std::vector<float> normalisedValues (juce::AudioProcessor& plugin);

using qtest::pumpMessages;

/** Delivers messages until the plug-in's pending async update ran (bounded). */
void deliverPendingUpdate (juce::AudioProcessor& plugin);

juce::MemoryBlock stateOf (juce::AudioProcessor& plugin);

//==============================================================================
/** A deterministic stereo test programme: tones, a sweep, noise bursts and
    transients, peaking above full scale. */
struct Signal
{
    std::vector<float> left, right;

    int size() const { return (int) left.size(); }
};

Signal programme (double sampleRate, double seconds, float peak, int seed);

//==============================================================================
/** What a scan of processed output found. */
struct OutputStats
{
    long samples = 0;
    long nonFinite = 0;
    long subnormal = 0;
    long overCeiling = 0;
    float maxAbs = 0.0f;
    float worstOverDb = -1000.0f; // by how much the loudest sample beyond the limit exceeded it

    void add (const OutputStats& other);
};

/** Scans n samples of every channel. A limit of 0 or less checks no ceiling. Allocates nothing. */
void scan (const juce::AudioBuffer<float>& buffer, int n, float limit, OutputStats& stats) noexcept;

/** The ceiling a limiter output may reach, with a small allowance for float arithmetic. */
inline float ceilingLimit (float ceilingDb) { return std::pow (10.0f, ceilingDb / 20.0f) * 1.0001f; }

/** Runs a whole signal through the plug-in in blocks of the given sizes (cycled), in place of the signal's copy. */
Signal process (juce::AudioProcessor& plugin, const Signal& input, const std::vector<int>& blockPattern,
                OutputStats& stats, float limit, long* allocations = nullptr);
} // namespace conf
