// The cost of the whole processing call per stereo frame at 48 kHz in blocks of 512, on pink noise
// at -14 dBFS RMS, for the default state and for the settings that cost the most.
#include "BenchAudio.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{
using namespace bench;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int signalBlocks = 2 * 48000 / blockSize; // two seconds, repeated

void run(benchmark::State& state, const std::function<void(VorelundAudioProcessor&)>& setting,
         const std::function<void(VorelundAudioProcessor&, int)>& perBlock = {}, bool editorAttached = false)
{
    VorelundAudioProcessor p;
    p.editorAttached = editorAttached;
    setting(p);
    p.prepareToPlay(sampleRate, blockSize);
    const auto left = pinkNoise(1, signalBlocks * blockSize), right = pinkNoise(2, signalBlocks * blockSize);
    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    int k = 0;
    double reduction = 0.0;
    for (auto _ : state)
    {
        const size_t at = (size_t)(k % signalBlocks) * blockSize;
        block.copyFrom(0, 0, left.data() + at, blockSize);
        block.copyFrom(1, 0, right.data() + at, blockSize);
        if (perBlock)
            perBlock(p, k);
        p.processBlock(block, midi);
        benchmark::DoNotOptimize(block.getReadPointer(0));
        reduction += (double)p.masterChain.limiter.grMeterDb.load(std::memory_order_relaxed);
        ++k;
    }
    // The limiter's mean reduction per block, so that its case can show it works where it should.
    if (k > 0 && reduction > 0.0)
        state.counters["limiter_dB"] = reduction / k;
    state.counters["per_frame"] = benchmark::Counter(
        blockSize, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

static void defaultState(benchmark::State& state)
{
    run(state, [](VorelundAudioProcessor&) {});
}

static void staticBells22(benchmark::State& state)
{
    run(state, [](VorelundAudioProcessor& p) { bells(p, 22); });
}

static void dynamicBands8(benchmark::State& state)
{
    run(state,
        [](VorelundAudioProcessor& p)
        {
            bells(p, 8);
            for (int b = 0; b < 8; ++b)
            {
                setBand(p, b, "_dynon", 1.0f);
                setBand(p, b, "_thresh", -45.0f); // every band works on this signal
                setBand(p, b, "_ratio", 4.0f);
                setBand(p, b, "_attack", 3.0f);
                setBand(p, b, "_release", 50.0f);
            }
        });
}

static void linearPhase8(benchmark::State& state)
{
    run(state,
        [](VorelundAudioProcessor& p)
        {
            bells(p, 8);
            set(p, "processing_mode", 2.0f);
        });
}

static void naturalPhase8(benchmark::State& state)
{
    run(state,
        [](VorelundAudioProcessor& p)
        {
            bells(p, 8);
            set(p, "processing_mode", 1.0f);
        });
}

// The eight bells with one dragged up and down 1 dB a block: a new design every block.
static void dragOneBell(VorelundAudioProcessor& p, int k)
{
    setBand(p, 3, "_gain", (float)std::abs(k % 24 - 12) - 6.0f);
}

static void linearPhase8Drag(benchmark::State& state)
{
    run(
        state,
        [](VorelundAudioProcessor& p)
        {
            bells(p, 8);
            set(p, "processing_mode", 2.0f);
        },
        dragOneBell);
}

static void naturalPhase8Drag(benchmark::State& state)
{
    run(
        state,
        [](VorelundAudioProcessor& p)
        {
            bells(p, 8);
            set(p, "processing_mode", 1.0f);
        },
        dragOneBell);
}

static void spectralBand(benchmark::State& state)
{
    run(state,
        [](VorelundAudioProcessor& p)
        {
            set(p, "active_bands", 1.0f);
            setBand(p, 0, "_freq", 2000.0f);
            setBand(p, 0, "_spectral", 1.0f);
            setBand(p, 0, "_specdepth", 6.0f);
        });
}

static void oversampling8x(benchmark::State& state)
{
    run(state, [](VorelundAudioProcessor& p) { set(p, "oversampling_mode", 3.0f); });
}

static void sweptBand(benchmark::State& state)
{
    run(
        state, [](VorelundAudioProcessor& p) { bells(p, 4); },
        [](VorelundAudioProcessor& p, int k)
        { setBand(p, 1, "_freq", 200.0f * std::pow(2.0f, (float)(k % 200) / 40.0f)); });
}

// The master section: each module on its own over the default state (its added cost is the
// difference), the whole call with the editor's meters and analyser running, and everything at once.
struct MasterCase
{
    const char* name;
    void (*setting)(VorelundAudioProcessor&);
    bool editorAttached;
};

void bells4(VorelundAudioProcessor& p)
{
    bells(p, 4);
}

void everything(VorelundAudioProcessor& p)
{
    bells(p, 4);
    for (auto* module :
         {compressorVca, limiter6dB, clipper, harmonics, stereoSpace, tape, gate, inputHarmonics})
        module(p);
}

constexpr MasterCase masterCases[] = {
    {"eq4Meters", bells4, true},
    {"compressorVca", compressorVca, false},
    {"limiter6dB", limiter6dB, false},
    {"clipper", clipper, false},
    {"harmonics", harmonics, false},
    {"stereoSpace", stereoSpace, false},
    {"tape", tape, false},
    {"gate", gate, false},
    {"inputHarmonics", inputHarmonics, false},
    {"everythingOn", everything, true},
};

BENCHMARK(defaultState);
BENCHMARK(staticBells22);
BENCHMARK(dynamicBands8);
BENCHMARK(linearPhase8);
BENCHMARK(naturalPhase8);
BENCHMARK(linearPhase8Drag);
BENCHMARK(naturalPhase8Drag);
BENCHMARK(spectralBand);
BENCHMARK(oversampling8x);
BENCHMARK(sweptBand);

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    for (const auto& c : masterCases)
        benchmark::RegisterBenchmark(c.name, [c](benchmark::State& state)
                                     { run(state, c.setting, {}, c.editorAttached); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
