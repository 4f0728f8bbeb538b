/*
 * Times the master limiter on about two seconds of looped pink noise, fed block by block from a
 * signal built before timing starts. One benchmark sweeps the drive and also reports the mean gain
 * reduction, which shows how hard the limiter really worked; the other runs it switched off. The
 * limiter works in place, so both copy a fresh block in each pass, and that copy is timed too.
 */
#include "engine/master/MasterLimiter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
// Integer division drops the part block: 96000 / 512 gives 187 blocks, or 95744 samples.
constexpr int signalBlocks = 2 * 48000 / blockSize;

// Kellet's economy pink noise at -14 dBFS RMS, as the whole-call benchmark plays.
juce::AudioBuffer<float> pinkSignal()
{
    juce::AudioBuffer<float> buffer(2, signalBlocks * blockSize);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::mt19937 random((unsigned)ch + 1);
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, power = 0.0;
        auto* x = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double w = white(random);
            b0 = 0.99765 * b0 + 0.0990460 * w;
            b1 = 0.96300 * b1 + 0.2965164 * w;
            b2 = 0.57000 * b2 + 1.0526913 * w;
            x[i] = (float)(b0 + b1 + b2 + 0.1848 * w);
            power += (double)x[i] * x[i];
        }
        // Each channel is scaled by its own measured RMS, so both land on the same level, about
        // 0.1995, although their seeds differ.
        buffer.applyGain(ch, 0, buffer.getNumSamples(),
                         (float)(std::pow(10.0, -14.0 / 20.0) / std::sqrt(power / buffer.getNumSamples())));
    }
    return buffer;
}

// The limiter alone, per stereo frame, at a drive that reduces by the given amount (in dB, about).
void limiterAlone(benchmark::State& state)
{
    MasterLimiter limiter;
    limiter.prepare(sampleRate, 2);
    // The last argument sits the drive below the -1 dB second argument: a range of 4 passes -5.
    limiter.setParameters(true, -1.0f, -1.0f - (float)state.range(0));
    const auto signal = pinkSignal();
    juce::AudioBuffer<float> block(2, blockSize);
    juce::ScopedNoDenormals noDenormals;
    int k = 0;
    double reduction = 0.0;
    for (auto _ : state)
    {
        const int at = (k % signalBlocks) * blockSize;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, signal, ch, at, blockSize);
        limiter.process(block);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        reduction += limiter.grMeterDb.load();
        ++k;
    }
    state.counters["reduction_dB"] = reduction / std::max(1, k);
    // The library multiplies this kind of counter by the iteration count itself, so only one
    // block's frames are given; inverted, it reads as time per frame.
    state.counters["per_frame"] = benchmark::Counter(
        blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(limiterAlone)->Arg(0)->Arg(4)->Arg(10)->Arg(15);

// Off, at 10 dB of drive: it still runs every stage, so that switching on limits from the first
// sample as a limiter that never stopped.
void limiterOff(benchmark::State& state)
{
    MasterLimiter limiter;
    limiter.prepare(sampleRate, 2);
    // The same -11 dB as limiterAlone at 10, so those two results compare directly.
    limiter.setParameters(false, -1.0f, -11.0f);
    const auto signal = pinkSignal();
    juce::AudioBuffer<float> block(2, blockSize);
    juce::ScopedNoDenormals noDenormals;
    int k = 0;
    for (auto _ : state)
    {
        const int at = (k++ % signalBlocks) * blockSize;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom(ch, 0, signal, ch, at, blockSize);
        limiter.process(block);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.counters["per_frame"] = benchmark::Counter(
        blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(limiterOff);
} // namespace
