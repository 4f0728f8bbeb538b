// One tick and repaint of the band view at 100 and 150 %: the spectrum copied, the curve brought up to date
// and every layer painted, while music-like noise plays through eight bands (two of them dynamic
// and one spectral), both filters and a target overlay. The audio runs between ticks, untimed, as it
// would on its own thread.
#include "LiveAudio.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/display/EQDisplay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace editorbench;

void liveBandView(benchmark::State& state)
{
    VorelundAudioProcessor p;
    set(p, ParamIds::activeBands, 8.0f);
    for (int b = 0; b < 8; ++b)
    {
        set(p, bandFreqId(b), 60.0f * std::pow(250.0f, (float)b / 7.0f));
        set(p, bandGainId(b), b % 2 == 0 ? 4.0f : -4.0f);
        set(p, bandTypeId(b), 0.0f);
    }
    set(p, bandDynOnId(2), 1.0f);
    set(p, bandThreshId(2), -40.0f);
    set(p, bandDynOnId(5), 1.0f);
    set(p, bandThreshId(5), -40.0f);
    set(p, bandSpectralId(6), 1.0f);
    set(p, ParamIds::hpEnabled, 1.0f);
    set(p, ParamIds::lpEnabled, 1.0f);
    set(p, ParamIds::lpFreq, 14000.0f);
    set(p, ParamIds::tonalBalance, 2.0f);
    p.prepareToPlay(sampleRate, blockSize);
    p.editorAttached.store(true);

    EQDisplay display(p);
    display.setBounds(0, 0, 944, 480);
    display.bandCount = 8;
    display.selectedBand = 2;
    const float scale = (float)state.range(0) / 100.0f; // the user scale of the window
    juce::Image canvas(juce::Image::ARGB, (int)(944 * scale), (int)(480 * scale), true);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    long n = 0;
    const auto playTick = [&]
    {
        for (int k = 0; k < blocksPerTick; ++k)
        {
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const float beat = (n / 12000) % 2 == 0 ? 1.0f : 0.3f;
                buffer.setSample(0, i, beat * noise(random));
                buffer.setSample(1, i, beat * noise(random));
            }
            p.processBlock(buffer, midi);
        }
    };
    for (int i = 0; i < 150; ++i)
        playTick();

    for (auto _ : state)
    {
        state.PauseTiming();
        playTick();
        state.ResumeTiming();
        display.refresh();
        juce::Graphics g(canvas);
        g.addTransform(juce::AffineTransform::scale(scale));
        display.paint(g);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(liveBandView)->Unit(benchmark::kMillisecond)->Arg(100)->Arg(150);
