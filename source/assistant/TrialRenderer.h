#pragma once

#include "assistant/AssistantRecords.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

// What the assistant's trials need of the engine, as callables: the legal value of a parameter
// and the tone of the passage rendered with a parameter map. The run binds them to its engine and
// passage; tests bind them to fakes, so trials and searches can be checked without renders.

namespace Assistant
{
class Engine;

struct TrialRenderer
{
    using Clamp = std::function<float(const juce::String& paramID, float value)>;
    using RenderTones = std::function<Tones(const ParameterMap& params)>;
    using RenderCorridor = std::function<ToneDeviation(const ParameterMap& params)>;
    using Spectrum = std::function<std::vector<float>()>;

    Clamp clamp;             // the engine's clampToParameter
    RenderTones tones;       // zone, then corridor deviation of a render with params
    RenderCorridor corridor; // corridor deviation only
    Spectrum lastSpectrum;   // the spectrum of the most recent render

    // Binds to an engine and the passage. Renders keep master entries out (tape and master
    // harmonics in) and ask for the spectrum only. Both references must outlive the result.
    static TrialRenderer of(Engine& engine, const juce::AudioBuffer<float>& input);
};
} // namespace Assistant
