#pragma once

#include "core/PluginProcessor.h"

// What the window's benchmarks share: audio in blocks of 512 at 48 kHz, three blocks between the
// window's 33 ms ticks, and parameters set as a host would.
namespace editorbench
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int blocksPerTick = 3; // about 33 ms of audio

inline void set(VorelundAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}
} // namespace editorbench
