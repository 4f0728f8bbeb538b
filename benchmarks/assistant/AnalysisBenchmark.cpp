// The assistant's analyses that run on the whole passage without a render: the jump detector
// (46 filtered bands), the true peak and one tone measurement of a render's spectrum.
#include "assistant/JumpingFrequencies.h"
#include "assistant/ToneDeviation.h"
#include "assistant/TruePeakAndLimiter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> noisePassage(double seconds)
{
    juce::AudioBuffer<float> passage(2, static_cast<int>(sampleRate * seconds));
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < passage.getNumSamples(); ++i)
            passage.setSample(ch, i, noise(random));
    return passage;
}

void BM_FindJumpingFrequencies15s(benchmark::State& state)
{
    const auto passage = noisePassage(15.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Assistant::findJumpingFrequencies(passage, sampleRate, 0.0));
}
BENCHMARK(BM_FindJumpingFrequencies15s)->Unit(benchmark::kMillisecond);

void BM_MeasureTruePeak15s(benchmark::State& state)
{
    const auto passage = noisePassage(15.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Assistant::measureTruePeakDb(passage));
}
BENCHMARK(BM_MeasureTruePeak15s)->Unit(benchmark::kMillisecond);

void BM_MeasureToneDeviation(benchmark::State& state)
{
    // A falling spectrum of the analyser's 8193 bins, as music gives.
    std::vector<float> spectrum(8193);
    for (size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = -30.0f - 3.0f * std::log2(1.0f + static_cast<float>(i));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Assistant::measureToneDeviation(spectrum, static_cast<float>(sampleRate), 1, 99.0f));
}
BENCHMARK(BM_MeasureToneDeviation)->Unit(benchmark::kMicrosecond);
} // namespace
