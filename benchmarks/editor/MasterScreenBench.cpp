// The master screen's tick and a repaint of the whole screen at 100 %, on the master page with every
// module at work and on the expanded compressor, while a loud noise plays. Also a tick while the
// screen is hidden, which should cost next to nothing. The audio runs between ticks, untimed.
#include "LiveAudio.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/FafoScreen.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace editorbench;

struct LiveScreen
{
    explicit LiveScreen(bool expanded)
    {
        for (const auto* id : {&ParamIds::mcompOn, &ParamIds::mlimOn, &ParamIds::mclipOn, &ParamIds::mharmOn})
            set(p, *id, 1.0f);
        set(p, ParamIds::mcompModel, 3.0f);
        set(p, ParamIds::mcompThr, 24.0f);
        p.prepareToPlay(sampleRate, blockSize);
        p.editorAttached.store(true);
        screen.setBounds(0, 0, 1104, 188);
        screen.setVisible(true);
        screen.timerCallback();
        if (expanded)
            screen.compressor.compMoreButton.triggerClick();
        for (int i = 0; i < 60; ++i)
            playTick();
    }

    void playTick()
    {
        for (int k = 0; k < blocksPerTick; ++k)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                buffer.setSample(0, i, noise(random));
                buffer.setSample(1, i, noise(random));
            }
            p.processBlock(buffer, midi);
        }
    }

    VorelundAudioProcessor p;
    FafoScreen screen{p};
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
    std::mt19937 random{5};
    std::normal_distribution<float> noise{0.0f, 0.3f};
};

void masterPage(benchmark::State& state)
{
    LiveScreen live(state.range(0) != 0);
    juce::Image canvas(juce::Image::ARGB, 1104, 188, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        live.playTick();
        state.ResumeTiming();
        live.screen.timerCallback();
        juce::Graphics g(canvas);
        live.screen.paintEntireComponent(g, false);
        benchmark::ClobberMemory();
    }
}

void hiddenScreenTick(benchmark::State& state)
{
    LiveScreen live(false);
    live.screen.setVisible(false);
    for (auto _ : state)
    {
        live.screen.timerCallback();
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(masterPage)->Arg(0)->Arg(1)->ArgName("expanded")->Unit(benchmark::kMillisecond);
BENCHMARK(hiddenScreenTick)->Unit(benchmark::kMicrosecond);
