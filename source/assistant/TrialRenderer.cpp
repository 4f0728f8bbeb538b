/*
 * Ties the trial callables to a live engine: each tones or corridor call renders the captured
 * passage anew with the given map and measures that render, while lastSpectrum renders nothing and
 * reads what the engine kept.
 */
#include "assistant/TrialRenderer.h"

#include "assistant/AssistantEngine.h"

namespace Assistant
{
TrialRenderer TrialRenderer::of(Engine& engine, const juce::AudioBuffer<float>& input)
{
    TrialRenderer renderer;
    renderer.clamp = [&engine](const juce::String& id, float value)
    { return engine.clampToParameter(id, value); };
    renderer.tones = [&engine, &input](const ParameterMap& params)
    { return engine.measureTones(engine.render(input, params, true, true, Engine::spectrumOnly)); };
    renderer.corridor = [&engine, &input](const ParameterMap& params)
    { return engine.corridorDeviation(engine.render(input, params, true, true, Engine::spectrumOnly)); };
    renderer.lastSpectrum = [&engine] { return engine.lastSpectrum(); };
    return renderer;
}
} // namespace Assistant
