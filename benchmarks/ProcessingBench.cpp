// The cost of the whole processing call per stereo frame at 48 kHz in blocks of 512, on pink noise
// at -14 dBFS RMS, for the default state and for the settings that cost the most.
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int signalBlocks = 2 * 48000 / blockSize; // two seconds, repeated

// White noise through Kellet's three-pole economy pink filter, scaled to -14 dBFS RMS.
std::vector<float> pinkNoise(unsigned seed, int length)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<float> x((size_t)length);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, power = 0.0;
    for (auto& s : x)
    {
        const double w = white(random);
        b0 = 0.99765 * b0 + 0.0990460 * w;
        b1 = 0.96300 * b1 + 0.2965164 * w;
        b2 = 0.57000 * b2 + 1.0526913 * w;
        s = (float)(b0 + b1 + b2 + 0.1848 * w);
        power += (double)s * s;
    }
    const float gain = (float)(std::pow(10.0, -14.0 / 20.0) / std::sqrt(power / length));
    for (auto& s : x)
        s *= gain;
    return x;
}

void set(VorelundAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

void setBand(VorelundAudioProcessor& p, int band, const char* suffix, float plainValue)
{
    set(p, "band" + juce::String(band) + suffix, plainValue);
}

// n bells from 40 Hz to 16 kHz, evenly over log frequency, alternately +3 and -3 dB, Q 1.
void bells(VorelundAudioProcessor& p, int n)
{
    set(p, "active_bands", (float)n);
    for (int b = 0; b < n; ++b)
    {
        setBand(p, b, "_type", 0.0f);
        setBand(p, b, "_freq", 40.0f * std::pow(400.0f, (float)b / (float)(n - 1)));
        setBand(p, b, "_gain", b % 2 == 0 ? 3.0f : -3.0f);
        setBand(p, b, "_q", 1.0f);
    }
}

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

void compressorVca(VorelundAudioProcessor& p)
{
    set(p, "mcomp_on", 1.0f);
    set(p, "mcomp_model", 3.0f);
    set(p, "mcomp_thr", 24.0f); // -24 dB: works all the time on this signal
    set(p, "mcomp_ratio", 4.0f);
}

void limiter6dB(VorelundAudioProcessor& p)
{
    set(p, "mlim_on", 1.0f);
    set(p, "mlim_ceiling", -1.0f);
    set(p, "mlim_thresh", -10.5f); // about 6 dB of reduction on this signal
}

void clipper(VorelundAudioProcessor& p)
{
    set(p, "mclip_on", 1.0f);
    set(p, "mclip_ceiling", -9.0f);
}

void harmonics(VorelundAudioProcessor& p)
{
    set(p, "mharm_on", 1.0f);
    set(p, "mharm_warmth", 0.5f);
    set(p, "mharm_edge", 0.5f);
}

void stereoSpace(VorelundAudioProcessor& p)
{
    set(p, "space_on", 1.0f);
    set(p, "space_width", 150.0f);
    set(p, "space_stz", 50.0f);
}

void tape(VorelundAudioProcessor& p)
{
    set(p, "tape_on", 1.0f);
    set(p, "tape_drive", 0.0f);
}

void gate(VorelundAudioProcessor& p)
{
    set(p, "mgate_on", 1.0f);
    set(p, "mgate_thresh", -30.0f);
}

void inputHarmonics(VorelundAudioProcessor& p)
{
    set(p, "ih_on", 1.0f);
    for (int zone = 0; zone < 4; ++zone)
        set(p, ihDriveId(zone), 0.5f);
}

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
