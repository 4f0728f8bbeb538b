#include "core/PluginProcessor.h"
#include "core/UpdateCheck.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// Opening the window as a host does, up to its first full paint: construction, layout and one
// rendering of every component at the user's scale. Budget: 150 ms.
void EditorOpen(benchmark::State& state)
{
    vrl::rel::useMakerUrlForTests("http://127.0.0.1:9/");
    VorelundAudioProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample(ch, i, 0.2f * std::sin(0.07f * (float)i));
    processor.processBlock(buffer, midi);

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto image = editor->createComponentSnapshot(editor->getLocalBounds());
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
        processor.editorBeingDeleted(editor.get());
        editor.reset();
    }
}
} // namespace

BENCHMARK(EditorOpen)->Unit(benchmark::kMillisecond)->Iterations(20);
