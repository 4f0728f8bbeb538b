#pragma once

#include "assistant/TrialRenderer.h"

#include <algorithm>
#include <functional>
#include <vector>

// A renderer for trial tests: records every map it is asked to render and answers with a
// deviation computed from the map, so searches and trials run as tables without a processor.
struct FakeTrialRenderer
{
    std::vector<Assistant::ParameterMap> rendered;
    std::function<Assistant::ToneDeviation(const Assistant::ParameterMap&)> zoneOf, corridorOf;

    // Narrow ranges, so that a test sees whether a value went through the clamp.
    static float clamp(const juce::String& id, float value)
    {
        const auto within = [value](float lo, float hi) { return std::clamp(value, lo, hi); };
        if (id.endsWith("_q"))
            return within(0.1f, 2.5f);
        if (id.endsWith("_gain"))
            return within(-12.0f, 12.0f);
        if (id.endsWith("_thresh"))
            return within(-30.0f, 0.0f);
        if (id.endsWith("_freq"))
            return within(20.0f, 20000.0f);
        if (id.endsWith("_drive") || id == "mharm_warmth")
            return within(0.0f, 1.0f);
        if (id == "tape_depth")
            return within(0.0f, 150.0f);
        return value;
    }

    Assistant::TrialRenderer renderer()
    {
        Assistant::TrialRenderer r;
        r.clamp = clamp;
        r.corridor = [this](const Assistant::ParameterMap& p)
        {
            rendered.push_back(p);
            return corridorOf(p);
        };
        r.tones = [this](const Assistant::ParameterMap& p)
        {
            rendered.push_back(p);
            return Assistant::Tones{zoneOf ? zoneOf(p) : corridorOf(p), corridorOf(p)};
        };
        r.lastSpectrum = [] { return std::vector<float>{}; };
        return r;
    }
};

// A deviation with the given values at the given frequencies.
inline Assistant::ToneDeviation deviationAt(std::vector<float> hz, std::vector<float> overDb)
{
    return {std::move(hz), std::move(overDb)};
}
