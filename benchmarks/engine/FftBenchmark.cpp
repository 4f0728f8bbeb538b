// The engine's transforms at the sizes the spectral bands, the analyser and the FIR design use,
// beside the framework's own transform of the same size.
#include "engine/primitives/Fft.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// The generator is seeded the same on each call, so equal sizes give equal data: runs can be
// compared, and re and im in complexTransform start out identical.
std::vector<float> noise(int n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v((size_t)n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

void complexTransform(benchmark::State& state)
{
    const int order = (int)state.range(0);
    vrl::dsp::Fft fft(order);
    auto re = noise(1 << order), im = noise(1 << order);
    for (auto _ : state)
    {
        fft.forward(re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
}

void frameworkComplexTransform(benchmark::State& state)
{
    const int order = (int)state.range(0);
    juce::dsp::FFT fft(order);
    std::vector<juce::dsp::Complex<float>> in((size_t)1 << order), out(in.size());
    const auto x = noise(1 << order);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = {x[i], -x[i]};
    for (auto _ : state)
    {
        fft.perform(in.data(), out.data(), false);
        benchmark::DoNotOptimize(out.data());
    }
}

void realTransform(benchmark::State& state)
{
    const int order = (int)state.range(0);
    vrl::dsp::RealFft fft(order);
    const auto x = noise(1 << order);
    // The upper bins of a real input mirror the lower ones as conjugates, so n / 2 + 1 bins hold
    // the whole spectrum: order 11 gives 2048 samples and 1025 bins.
    std::vector<float> re(x.size() / 2 + 1), im(re.size());
    for (auto _ : state)
    {
        fft.forward(x.data(), re.data(), im.data());
        benchmark::DoNotOptimize(re.data());
    }
}

void frameworkRealTransform(benchmark::State& state)
{
    const int order = (int)state.range(0);
    juce::dsp::FFT fft(order);
    const auto x = noise(1 << order);
    // The framework works in place and needs twice the transform size in floats, 4096 for order
    // 11, although only the first half is input.
    std::vector<float> work(2 * x.size());
    for (auto _ : state)
    {
        // The transform overwrites its input, so each pass starts from a new copy; that copy is
        // part of the measured time.
        std::copy(x.begin(), x.end(), work.begin());
        fft.performRealOnlyForwardTransform(work.data(), true);
        benchmark::DoNotOptimize(work.data());
    }
}
} // namespace

BENCHMARK(complexTransform)->DenseRange(9, 14);
BENCHMARK(frameworkComplexTransform)->Arg(10)->Arg(12);
BENCHMARK(realTransform)->Arg(11)->Arg(14);
BENCHMARK(frameworkRealTransform)->Arg(11)->Arg(14);
