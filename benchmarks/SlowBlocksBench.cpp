// The slowest blocks rather than the mean: the whole processing call at 64 samples per block and
// 48 kHz with everything on, each block timed in the thread's own CPU time, so that a large piece of
// work done every few blocks shows up in the 99.9th percentile and the maximum. The budget is half
// of a block's duration: 0.667 ms.
#include "BenchAudio.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <numeric>
#include <vector>

namespace
{
using namespace bench;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int signalSeconds = 4;                          // repeated
constexpr int warmUpBlocks = (int)sampleRate / blockSize; // the first second is not counted
constexpr int timedBlocks = 20 * (int)sampleRate / blockSize;
constexpr double budgetMs = 0.5 * 1000.0 * blockSize / sampleRate;

double threadMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e3 * (double)t.tv_sec + 1.0e-6 * (double)t.tv_nsec;
}

struct Mode
{
    static constexpr float zeroLatency = 0.0f, naturalPhase = 1.0f, linearPhase = 2.0f;
};

// All 22 bands working on pink noise: every third band dynamic (two with look-ahead), every third
// spectral, the rest static bells, some of them on mid or side.
void everyBand(VorelundAudioProcessor& p)
{
    bells(p, VorelundAudioProcessor::numBands);
    for (int b = 0; b < VorelundAudioProcessor::numBands; ++b)
    {
        if (b % 3 == 0)
        {
            setBand(p, b, "_dynon", 1.0f);
            setBand(p, b, "_thresh", -45.0f);
            setBand(p, b, "_ratio", 4.0f);
            setBand(p, b, "_attack", 3.0f);
            setBand(p, b, "_release", 50.0f);
            if (b % 9 == 0)
                setBand(p, b, "_lookahead", 5.0f);
        }
        else if (b % 3 == 1)
        {
            setBand(p, b, "_spectral", 1.0f);
            setBand(p, b, "_specdepth", 6.0f);
        }
        else if (b % 4 == 1)
        {
            setBand(p, b, "_msmode", b % 8 == 1 ? 1.0f : 2.0f);
        }
    }
}

void everything(VorelundAudioProcessor& p)
{
    everyBand(p);
    for (auto* module :
         {compressorVca, limiter6dB, clipper, harmonics, stereoSpace, tape, gate, inputHarmonics})
        module(p);
    set(p, "analyzer_on", 1.0f); // as an open window sets it
}

// A static bell's frequency swept as automation would move it: in a phase-linear mode every move
// redesigns the FIR.
void sweepStaticBell(VorelundAudioProcessor& p, int block)
{
    setBand(p, 2, "_freq", 300.0f * std::pow(2.0f, (float)(block % 400) / 100.0f));
}

// A master module switched on and off every half second: each switch changes what it plays, and
// for the limiter the latency, within one block.
std::function<void(VorelundAudioProcessor&, int)> toggling(const char* id)
{
    return [id](VorelundAudioProcessor& p, int block)
    {
        constexpr int halfSecond = (int)sampleRate / blockSize / 2;
        if (block % halfSecond == 0)
            set(p, id, (block / halfSecond) % 2 == 0 ? 0.0f : 1.0f);
    };
}

void run(benchmark::State& state, float mode, void (*extra)(VorelundAudioProcessor&),
         const std::function<void(VorelundAudioProcessor&, int)>& perBlock)
{
    VorelundAudioProcessor p;
    p.editorAttached = true;
    everything(p);
    if (extra != nullptr)
        extra(p);
    set(p, "processing_mode", mode);
    p.prepareToPlay(sampleRate, blockSize);

    const int length = signalSeconds * (int)sampleRate;
    const auto left = pinkNoise(1, length), right = pinkNoise(2, length);
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> times;
    times.reserve((size_t)timedBlocks);
    int k = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < warmUpBlocks + timedBlocks; ++i, ++k)
        {
            const size_t at = (size_t)(k % (length / blockSize)) * blockSize;
            block.copyFrom(0, 0, left.data() + at, blockSize);
            block.copyFrom(1, 0, right.data() + at, blockSize);
            if (perBlock)
                perBlock(p, k);
            const double start = threadMilliseconds();
            p.processBlock(block, midi);
            const double elapsed = threadMilliseconds() - start;
            benchmark::DoNotOptimize(block.getReadPointer(0));
            if (i >= warmUpBlocks)
                times.push_back(elapsed);
        }
    }

    std::sort(times.begin(), times.end());
    const auto percentile = [&times](double q)
    { return times[std::min(times.size() - 1, (size_t)std::ceil(q * (double)times.size()) - 1)]; };
    state.counters["mean_ms"] = std::accumulate(times.begin(), times.end(), 0.0) / (double)times.size();
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["p999_ms"] = percentile(0.999);
    state.counters["max_ms"] = times.back();
    state.counters["p999_of_budget"] = percentile(0.999) / budgetMs;
}

// Every band spectral: the most analysis work the bands can ask for.
void everyBandSpectral(VorelundAudioProcessor& p)
{
    for (int b = 0; b < VorelundAudioProcessor::numBands; ++b)
    {
        setBand(p, b, "_dynon", 0.0f);
        setBand(p, b, "_spectral", 1.0f);
        setBand(p, b, "_specdepth", 6.0f);
    }
}

struct Scenario
{
    const char* name;
    float mode;
    void (*extra)(VorelundAudioProcessor&); // on top of everything, or nothing
    std::function<void(VorelundAudioProcessor&, int)> perBlock;
};
} // namespace

static const int registered = []
{
    const Scenario scenarios[] = {
        {"slowBlocks/everythingOn", Mode::zeroLatency, nullptr, {}},
        {"slowBlocks/naturalPhaseRedesigning", Mode::naturalPhase, nullptr, sweepStaticBell},
        {"slowBlocks/linearPhaseRedesigning", Mode::linearPhase, nullptr, sweepStaticBell},
        {"slowBlocks/limiterSwitching", Mode::zeroLatency, nullptr, toggling("mlim_on")},
        {"slowBlocks/stereoSpaceSwitching", Mode::zeroLatency, nullptr, toggling("space_on")},
        {"slowBlocks/everyBandSpectral", Mode::zeroLatency, everyBandSpectral, {}},
    };
    for (const auto& s : scenarios)
        benchmark::RegisterBenchmark(s.name, [s](benchmark::State& state)
                                     { run(state, s.mode, s.extra, s.perBlock); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();
