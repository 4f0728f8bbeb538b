// The gate view's repaint at 100 and 150 % while a drum loop plays through the gate, and the gate panel's
// tick that analyses one captured hit during FIND, which must fit well inside its 50 ms.
#include "../../tests/engine/SyntheticDrums.h"
#include "LiveAudio.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/GatePanel.h"
#include "panels/display/EQDisplay.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace editorbench;

// Plays a tom every 600 ms, block by block.
struct DrumLoop
{
    std::vector<float> hit = testing_drums::tom(sampleRate, 110.0, 0.5f);
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;
    // Runs on across calls to play, so a later call continues the drum pattern where the last one
    // stopped instead of starting a new hit.
    long n = 0;

    void play(VorelundAudioProcessor& p, int blocks)
    {
        const long loop = (long)(0.6 * sampleRate);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++n)
            {
                // Position within the current 600 ms loop: the tom's samples come first, then
                // silence until the loop wraps.
                const long at = n % loop;
                const float x = at < (long)hit.size() ? hit[(size_t)at] : 0.0f;
                // Both channels are rewritten for every block because processBlock leaves its
                // output in the same buffer.
                buffer.setSample(0, i, x);
                buffer.setSample(1, i, 0.9f * x);
            }
            p.processBlock(buffer, midi);
        }
    }
};

void gateView(benchmark::State& state)
{
    VorelundAudioProcessor p;
    set(p, ParamIds::mgateOn, 1.0f);
    set(p, ParamIds::mgateThresh, -20.0f);
    p.prepareToPlay(sampleRate, blockSize);
    p.editorAttached.store(true);

    EQDisplay display(p);
    display.setBounds(0, 0, 944, 480);
    display.gateView = true;
    const float scale = (float)state.range(0) / 100.0f; // the user scale of the window
    // At 150 % the canvas is 1416 by 720 pixels; the display keeps its 944 by 480 bounds and the
    // transform enlarges the drawing.
    juce::Image canvas(juce::Image::ARGB, (int)(944 * scale), (int)(480 * scale), true);
    DrumLoop loop;
    loop.play(p, 250);

    for (auto _ : state)
    {
        state.PauseTiming();
        loop.play(p, blocksPerTick);
        state.ResumeTiming();
        juce::Graphics g(canvas);
        g.addTransform(juce::AffineTransform::scale(scale));
        display.paint(g);
        benchmark::ClobberMemory();
    }
}

void findAnalysesOneHit(benchmark::State& state)
{
    VorelundAudioProcessor p;
    set(p, ParamIds::mgateDbOn, 1.0f);
    p.prepareToPlay(sampleRate, blockSize);
    GatePanel panel(p);
    panel.setBounds(0, 0, 1104, 160);
    DrumLoop loop;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Switched on only when found off, so learning still in progress carries on into the next
        // iteration.
        if (!p.drumLearning.load())
            p.setDrumLearning(true);
        // Plays untimed until a hit is captured, giving the tick something to analyse; the limit
        // of 400 blocks keeps a capture that never comes from hanging the run.
        for (int guard = 0; guard < 400 && !p.drumGate.captureReady.load(); ++guard)
            loop.play(p, 1);
        state.ResumeTiming();
        panel.timerCallback();
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK(gateView)->Unit(benchmark::kMillisecond)->Iterations(300)->Arg(100)->Arg(150);
// The count is fixed because paused time does not count towards the library's own choice of
// iterations, and the untimed playing could make that run very long.
BENCHMARK(findAnalysesOneHit)->Unit(benchmark::kMillisecond)->Iterations(40);
