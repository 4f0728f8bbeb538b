#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The factory presets built into the module. Program 0 is "No preset"; preset i is program i + 1.
constexpr int numFactoryPresets = 8;

extern const std::array<const char*, numFactoryPresets> factoryPresetNames;

// Input level in dB that each preset's dynamics were voiced for; at or below -90 the preset asks for
// no calibration.
extern const std::array<float, numFactoryPresets> presetCalibrationTargets;
constexpr float noCalibrationBelowDb = -90.0f;

// The entry of presetCalibrationTargets, with the index clamped into the table.
float presetCalibrationTargetDb(int presetIndex);

// The preset's document: one line of XML holding a "Parameters" tree. Empty outside 0 to 7.
juce::String factoryPresetDocument(int presetIndex);
