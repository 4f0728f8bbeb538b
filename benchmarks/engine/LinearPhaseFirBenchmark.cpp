/*
 * Times the FIR equaliser on one fixed block of stereo noise: with settled bands, with a band that
 * moves before every block, and against a plain convolution that borrows the same taps. These
 * three end in perStereoFrame, so their "frame" counters compare directly. The last benchmark
 * processes no audio and times only the design of a new set of bands, for either phase type.
 */
#include "engine/filters/LinearPhaseFir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::vector<LinearPhaseFir::Band> bells(int count)
{
    std::vector<LinearPhaseFir::Band> list;
    // Centres double from 60 Hz, so eight bells reach 7680 Hz, with gains alternating between +4
    // and -3 dB.
    for (int i = 0; i < count; ++i)
        list.push_back({true, 60.0f * (float)(1 << i), (i % 2 == 0) ? 4.0f : -3.0f, 1.2f, 0});
    return list;
}

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    std::mt19937 rng(1);
    std::normal_distribution<float> dist(0.0f, 0.25f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample(ch, i, dist(rng));
    return buffer;
}

// Time per stereo frame of 48 kHz audio in blocks of 512.
void perStereoFrame(benchmark::State& state)
{
    // Inverting the rate turns frames per second into seconds per frame: 1000 blocks are 512000
    // frames, and if they took 51.2 ms the counter shows 100 ns. It must run after the timing
    // loop, when the iteration count is final.
    state.counters["frame"] = benchmark::Counter((double)state.iterations() * blockSize,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void linearPhaseEightBells(benchmark::State& state)
{
    LinearPhaseFir fir;
    fir.prepare(sampleRate, 2, LinearPhaseFir::Phase::linear);
    fir.setBands(bells(8));
    const auto input = noiseBlock();
    juce::AudioBuffer<float> buffer(input);
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        // Fresh input every block: fed back, the output would grow or fade into denormals.
        buffer.makeCopyOf(input, true);
        fir.process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    perStereoFrame(state);
}
BENCHMARK(linearPhaseEightBells);

// The same while one bell is dragged 1 dB a block: every block asks for a design, so the filter
// is always fading.
void linearPhaseEightBellsDragged(benchmark::State& state)
{
    LinearPhaseFir fir;
    fir.prepare(sampleRate, 2, LinearPhaseFir::Phase::linear);
    auto list = bells(8);
    fir.setBands(list);
    const auto input = noiseBlock();
    juce::AudioBuffer<float> buffer(input);
    juce::ScopedNoDenormals noDenormals;
    int k = 0;
    for (auto _ : state)
    {
        // The gain is a triangle with a period of 24 blocks: 6 dB at k = 0, down to -6 at 12, up
        // to 5 at 23, then 6 again, so no two neighbouring blocks ask for the same gain.
        list[3].gainDb = (float)std::abs(k++ % 24 - 12) - 6.0f;
        fir.setBands(list);
        buffer.makeCopyOf(input, true);
        fir.process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    perStereoFrame(state);
}
BENCHMARK(linearPhaseEightBellsDragged);

// The plain form for comparison: 512 multiply-adds per sample and channel, summed in double.
void directDoubleConvolution(benchmark::State& state)
{
    LinearPhaseFir fir;
    fir.prepare(sampleRate, 2, LinearPhaseFir::Phase::linear);
    fir.setBands(bells(8));
    std::vector<double> reversed(LinearPhaseFir::numTaps);
    // With the taps reversed, the inner loop walks both arrays forwards: the newest sample, h[j +
    // numTaps - 1], meets tap 0.
    for (int t = 0; t < LinearPhaseFir::numTaps; ++t)
        reversed[(size_t)t] = fir.getTaps()[(size_t)(LinearPhaseFir::numTaps - 1 - t)];
    std::vector<float> history[2];
    for (auto& h : history)
        h.assign(LinearPhaseFir::numTaps - 1 + blockSize, 0.0f);
    const auto input = noiseBlock();
    juce::AudioBuffer<float> buffer(input);
    juce::ScopedNoDenormals noDenormals;
    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            float* h = history[ch].data();
            float* x = buffer.getWritePointer(ch);
            std::copy(x, x + blockSize, h + LinearPhaseFir::numTaps - 1);
            for (int j = 0; j < blockSize; ++j)
            {
                double sum = 0.0;
                for (int t = 0; t < LinearPhaseFir::numTaps; ++t)
                    sum += reversed[(size_t)t] * (double)h[j + t];
                x[j] = (float)sum;
            }
            // The last numTaps - 1 inputs move to the front, as the past that the next block's
            // first outputs need. The destination lies before the source, so a forward copy stays
            // correct even if they overlap.
            std::copy(h + blockSize, h + blockSize + LinearPhaseFir::numTaps - 1, h);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    perStereoFrame(state);
}
BENCHMARK(directDoubleConvolution);

// A redesign of 22 bands, as while a band is dragged.
void redesign(benchmark::State& state)
{
    const auto phase = state.range(0) == 0 ? LinearPhaseFir::Phase::linear : LinearPhaseFir::Phase::minimum;
    LinearPhaseFir fir;
    fir.prepare(sampleRate, 2, phase);
    auto list = bells(10);
    while ((int)list.size() < LinearPhaseFir::maxBands)
        list.push_back({true, 1000.0f + 500.0f * (float)list.size(), 2.0f, 2.0f, (int)list.size() % 3});
    for (auto _ : state)
    {
        // The gain climbs by 0.01 dB and drops to 3 once it has passed 4, so each call gets a list
        // that differs from the one before.
        list[0].gainDb = list[0].gainDb > 4.0f ? 3.0f : list[0].gainDb + 0.01f;
        if (phase == LinearPhaseFir::Phase::linear)
            fir.setBands(list);
        else
            fir.setBandsMinimumPhase(list);
    }
}
BENCHMARK(redesign)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace
