#include "engine/master/StereoSpace.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
constexpr int blockSize = 512;

// The one block after switching the stereo space on, which first feeds it what it kept while off
// (it was off for longer than it keeps, so the whole feed runs), at the default and longest sizes.
void stereoSpaceSwitchedOn(benchmark::State& state)
{
    const double rate = 48000.0;
    const auto sizeMs = static_cast<float>(state.range(0));
    StereoSpace space;
    space.prepare(rate);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> left(blockSize), right(blockSize);
    const auto nextBlock = [&]
    {
        for (int i = 0; i < blockSize; ++i)
        {
            left[static_cast<std::size_t>(i)] = noise(random);
            right[static_cast<std::size_t>(i)] = noise(random);
        }
    };
    const int offBlocks = static_cast<int>(2.0 * rate) / blockSize;
    for (auto _ : state)
    {
        state.PauseTiming();
        space.setParameters(false, 150.0f, 150.0f, 50.0f, sizeMs, 20000.0f);
        for (int b = 0; b < offBlocks; ++b)
        {
            nextBlock();
            space.processBlock(left.data(), right.data(), blockSize);
        }
        nextBlock();
        space.setParameters(true, 150.0f, 150.0f, 50.0f, sizeMs, 20000.0f);
        state.ResumeTiming();
        space.processBlock(left.data(), right.data(), blockSize);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(stereoSpaceSwitchedOn)->Arg(12)->Arg(30)->Unit(benchmark::kMicrosecond);
} // namespace
