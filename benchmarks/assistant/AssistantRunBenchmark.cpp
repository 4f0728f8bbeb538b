// A whole assistant run on 15 s of a synthetic mix at 48 kHz: the time it takes against the 15 s
// the listening took, the renders it needed and the memory it peaked at; also with the user's
// eight-times oversampling kept, which every render of the run pays for.
#include "assistant/AssistantEngine.h"
#include "engine/MusicFiles.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <random>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double seconds = 15.0;

// Pink noise for the music's body, a decaying 55 Hz kick every half second and a ringing 3 kHz hit
// on the off-beats, so that every stage of the run has something to decide.
juce::AudioBuffer<float> syntheticMix()
{
    const int n = (int)(sampleRate * seconds);
    juce::AudioBuffer<float> mix(2, n);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::mt19937 random((unsigned)ch + 11);
        std::uniform_real_distribution<double> white(-1.0, 1.0);
        double b0 = 0.0, b1 = 0.0, b2 = 0.0;
        float* x = mix.getWritePointer(ch);
        for (int i = 0; i < n; ++i)
        {
            const double w = white(random);
            b0 = 0.99765 * b0 + 0.0990460 * w;
            b1 = 0.96300 * b1 + 0.2965164 * w;
            b2 = 0.57000 * b2 + 1.0526913 * w;
            const double t = i / sampleRate;
            const double beat = std::fmod(t, 0.5), offBeat = std::fmod(t + 0.25, 0.5);
            const double kick =
                std::exp(-beat * 12.0) * std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * beat);
            const double hit = std::exp(-offBeat * 30.0) *
                               std::sin(2.0 * juce::MathConstants<double>::pi * 3000.0 * offBeat);
            x[i] = (float)(0.03 * (b0 + b1 + b2 + 0.1848 * w) + 0.3 * kick + 0.1 * hit);
        }
    }
    return mix;
}

// The loudest 15 s of a hyperrogue track at 48 kHz, turned down to peak at -6 dBFS; the synthetic
// mix when there is no such track.
juce::AudioBuffer<float> passage(int trackIndex)
{
    const auto tracks = testing_music::someTracks(3, 90.0);
    if ((int)tracks.size() <= trackIndex)
        return syntheticMix();
    const auto& track = tracks[(size_t)trackIndex];
    const double ratio = track.sampleRate / sampleRate;
    juce::AudioBuffer<float> at48(2, (int)(track.audio.getNumSamples() / ratio));
    for (int c = 0; c < 2; ++c)
    {
        juce::LagrangeInterpolator resampler;
        resampler.process(ratio, track.audio.getReadPointer(c), at48.getWritePointer(c),
                          at48.getNumSamples());
    }
    const int n = (int)(sampleRate * seconds);
    int best = 0;
    double bestEnergy = -1.0;
    for (int start = 0; start + n <= at48.getNumSamples(); start += (int)sampleRate)
    {
        double energy = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = start; i < start + n; i += 8)
                energy += (double)at48.getSample(c, i) * at48.getSample(c, i);
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            best = start;
        }
    }
    juce::AudioBuffer<float> out(2, n);
    out.clear();
    for (int c = 0; c < 2; ++c)
        out.copyFrom(c, 0, at48, c, best, std::min(n, at48.getNumSamples() - best));
    const float peak = std::max(out.getMagnitude(0, 0, n), out.getMagnitude(1, 0, n));
    out.applyGain(peak > 0.0f ? 0.5f / peak : 1.0f);
    return out;
}

double peakResidentMegabytes()
{
#if !defined(_WIN32)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
    return (double)usage.ru_maxrss / (1024.0 * 1024.0);
#else
    return (double)usage.ru_maxrss / 1024.0;
#endif
#else
    return 0.0;
#endif
}

void assistantFullRun(benchmark::State& state)
{
    const auto mix = state.range(2) < 0 ? syntheticMix() : passage((int)state.range(2));
    Assistant::Settings settings;
    settings.tonalBalance = (int)state.range(0);
    settings.style = (int)state.range(1);
    if (state.range(3) > 0)
        settings.params["oversampling_mode"] = (float)state.range(3); // kept: every render runs at it
    std::atomic<bool> cancel{false};
    int renders = 0, chainRenders = 0, cached = 0;
    bool ok = true;
    for (auto _ : state)
    {
        Assistant::Engine engine(sampleRate);
        const auto outcome = engine.run(mix, settings, {}, cancel);
        ok = ok && outcome.ok;
        renders = engine.processorRenders();
        chainRenders = engine.masterChainRenders();
        cached = engine.cachedRenders();
    }
    state.counters["renders"] = renders;
    state.counters["chain_renders"] = chainRenders;
    state.counters["cached"] = cached;
    state.counters["peak_MB"] = peakResidentMegabytes();
    state.counters["listened_s"] = seconds;
    if (!ok)
        state.SkipWithError("the run did not finish");
}
} // namespace

// Target curve, style (0 Clean, 1 Analog), track (-1: the synthetic mix), oversampling kept (0 off,
// 3 eight times).
BENCHMARK(assistantFullRun)
    ->ArgNames({"curve", "style", "track", "os"})
    ->Args({2, 0, 0, 0})
    ->Args({2, 1, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({8, 1, 2, 0})
    ->Args({2, 0, -1, 0})
    ->Args({2, 0, 0, 3})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

namespace
{
// One trial render of the 15 s passage through the private processor, reading only its spectrum,
// with the settings changed every time so that the cache never answers.
void assistantTrialRender(benchmark::State& state)
{
    const auto mix = syntheticMix();
    Assistant::Engine engine(sampleRate);
    Assistant::Settings settings;
    settings.tonalBalance = 2;
    engine.setSettings(settings);
    float gain = 0.0f;
    for (auto _ : state)
    {
        gain += 0.1f;
        Assistant::ParameterMap params{{"band1_enabled", 1.0f}, {"band1_gain", gain}};
        if (state.range(0) != 0)
            params["tape_on"] = 1.0f; // as every trial of the Analog style after its low-end stage
        const auto r = engine.render(mix, params, true, true, Assistant::Engine::spectrumOnly);
        benchmark::DoNotOptimize(r.spectrumDb.data());
    }
}
} // namespace

BENCHMARK(assistantTrialRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
