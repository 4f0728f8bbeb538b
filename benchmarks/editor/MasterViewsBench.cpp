// One repaint of the display's limiter and stereo views at 100 % while a loud, clipped and limited
// mix plays, and of the assistant panel with a finished result. The audio runs between repaints,
// untimed, as it would on its own thread.
#include "LiveAudio.h"
#include "assistant/AssistantController.h"
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/AssistantPanel.h"
#include "panels/display/EQDisplay.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
using namespace editorbench;

// A processor with the window attached, its clipper and limiter working on wide, beating noise.
struct Playing
{
    Playing()
    {
        set(p, ParamIds::mlimOn, 1.0f);
        set(p, ParamIds::mlimThresh, -8.0f);
        set(p, ParamIds::mclipOn, 1.0f);
        set(p, ParamIds::mclipCeiling, -3.0f);
        p.prepareToPlay(sampleRate, blockSize);
        p.editorAttached.store(true);
        for (int i = 0; i < 300; ++i)
            tick();
    }

    void tick()
    {
        for (int k = 0; k < blocksPerTick; ++k)
        {
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                const float beat = (n / 12000) % 2 == 0 ? 1.0f : 0.3f;
                const float common = noise(random);
                buffer.setSample(0, i, beat * (common + 0.5f * noise(random)));
                buffer.setSample(1, i, beat * (common - 0.5f * noise(random)));
            }
            p.processBlock(buffer, midi);
        }
    }

    VorelundAudioProcessor p;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
    std::mt19937 random{3};
    std::normal_distribution<float> noise{0.0f, 0.3f};
    long n = 0;
};

void masterView(benchmark::State& state, bool stereo)
{
    Playing playing;
    EQDisplay display(playing.p);
    display.setBounds(0, 0, 944, 480);
    display.zoneMode = true;
    display.limiterView = !stereo;
    display.stereoView = stereo;
    juce::Image canvas(juce::Image::ARGB, 944, 480, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        playing.tick();
        state.ResumeTiming();
        juce::Graphics g(canvas);
        display.paint(g);
        benchmark::ClobberMemory();
    }
}

void limiterView(benchmark::State& state)
{
    masterView(state, false);
}

void stereoView(benchmark::State& state)
{
    masterView(state, true);
}

// The panel's 100 ms tick and repaint with the longest kind of explanation showing.
void assistantPanelWithAResult(benchmark::State& state)
{
    VorelundAudioProcessor p;
    set(p, ParamIds::tonalBalance, 6.0f);
    auto& controller = *p.assistantController;
    int verdict = 0;
    controller.outcome.explanation =
        Assistant::buildExplanation(6, {{0.0f, 0.0f, 300.0f, 4.0f, 1, true}}, true, -16.0f, verdict);
    controller.outcome.verdict = verdict;
    controller.resultLufs.store(-15.0f);
    controller.state.store(AssistantController::State::done);

    AssistantPanel panel(p);
    panel.setBounds(0, 0, 156, 380);
    panel.setVisible(true);
    juce::Image canvas(juce::Image::ARGB, 156, 380, true);
    for (auto _ : state)
    {
        panel.timerCallback();
        juce::Graphics g(canvas);
        panel.paintEntireComponent(g, true);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(limiterView)->Unit(benchmark::kMillisecond);
BENCHMARK(stereoView)->Unit(benchmark::kMillisecond);
BENCHMARK(assistantPanelWithAResult)->Unit(benchmark::kMillisecond);
