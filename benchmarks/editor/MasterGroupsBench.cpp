// One tick and repaint of the master screen's master, space and tape pages at 100 %, while a mix
// plays through the clipper, harmonics, limiter, stereo space and tape. The audio runs between
// ticks, untimed, as it would on its own thread. The hidden case is a tick of a screen that is not
// shown: what a closed master screen costs the window.
#include "LiveAudio.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/FafoScreen.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
using namespace editorbench;

struct LiveMaster
{
    LiveMaster()
    {
        for (const auto* id : {&ParamIds::mclipOn, &ParamIds::mharmOn, &ParamIds::mlimOn, &ParamIds::spaceOn,
                               &ParamIds::tapeOn})
            set(p, *id, 1.0f);
        set(p, ParamIds::mharmWarmth, 0.4f);
        set(p, ParamIds::mharmEdge, 0.3f);
        set(p, ParamIds::mlimThresh, -8.0f);
        set(p, ParamIds::spaceWidth, 140.0f);
        set(p, ParamIds::tapeDrive, 6.0f);
        p.prepareToPlay(sampleRate, blockSize);
        p.editorAttached.store(true);
        screen.setBounds(0, 0, 1104, 188);
        screen.setVisible(true);
    }

    void playTick()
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
    }

    VorelundAudioProcessor p;
    FafoScreen screen{p};
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
    std::mt19937 random{5};
    std::normal_distribution<float> noise{0.0f, 0.2f};
    long n = 0;
};

void tickGroups(FafoScreen& screen)
{
    screen.timerCallback();
    screen.limiter.timerCallback();
    screen.harmonics.timerCallback();
    screen.space.timerCallback();
    screen.tape.timerCallback();
}

void masterScreenPage(benchmark::State& state)
{
    LiveMaster live;
    live.screen.setPage((int)state.range(0));
    juce::Image canvas(juce::Image::ARGB, 1104, 188, true);
    for (int i = 0; i < 60; ++i)
        live.playTick();

    for (auto _ : state)
    {
        state.PauseTiming();
        live.playTick();
        state.ResumeTiming();
        tickGroups(live.screen);
        juce::Graphics g(canvas);
        live.screen.paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
}

void hiddenMasterScreen(benchmark::State& state)
{
    LiveMaster live;
    live.screen.setPage(2);
    live.screen.setVisible(false);
    for (auto _ : state)
    {
        tickGroups(live.screen);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(masterScreenPage)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(hiddenMasterScreen)->Unit(benchmark::kMicrosecond);
