#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** One value of a factory preset, in the parameter's own units. */
struct PresetValue
{
    const char* id;
    float value;
};

/** A built-in preset: a category, a unique name and the values it sets. */
struct FactoryPreset
{
    const char* category;
    const char* name;
    std::vector<PresetValue> values;
};

constexpr int numFactoryPresets = 27;

/** The factory presets in program order. */
const std::array<FactoryPreset, numFactoryPresets>& factoryPresets();
