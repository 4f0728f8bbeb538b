#pragma once

#include "assistant/ToneDeviation.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <map>
#include <vector>

// The plain records that pass between the assistant's controller, its engine and the panel. Value
// types; they cross threads only where the controller hands them over.

namespace Assistant
{
// Parameter identifier to value in the parameter's own units.
using ParameterMap = std::map<juce::String, float>;

struct Style
{
    static constexpr int clean = 0, analog = 1;
};

// What a run is asked to do.
struct Settings
{
    int tonalBalance = 1;        // index into targetCurves, 1..8
    float targetLufs = -10.0f;   // integrated loudness goal of the song
    float ceilingDb = -0.5f;     // limiter ceiling, dBTP
    float inputLufsCap = -14.0f; // loudest level the passage may be fed in at
    int style = Style::clean;
    ParameterMap params; // live settings that every render keeps
};

// One threshold the limiter search tried and the loudness it gave.
struct LimiterPoint
{
    float threshold = 0.0f; // dB
    float lufs = 0.0f;
};

// One tonal problem the run treated or found, for the explanation.
struct ToneFix
{
    float lo = 0.0f, hi = 0.0f, centreHz = 0.0f;
    float overDb = 0.0f; // positive over the target, negative short of it
    int severity = 0;    // 0 fixed, 1 treated in part, 2 a large part left to the mix
    bool loudSection = false;
    bool dynamicCut = false;
};

// What a run produced.
struct Outcome
{
    bool ok = false;
    juce::String message; // why the run did not succeed
    ParameterMap params;  // the proposal
    juce::StringArray details;
    juce::StringArray summary;
    juce::String explanation;
    int verdict = 0; // 3 or more: the user is sent back to the mix
    // What the explanation is written from, so that a new loudness goal can have it written again.
    std::vector<ToneFix> fixes;
    bool hasDynamicBells = false;
    float finalLufs = 0.0f;
    float truePeakDb = 0.0f;
    std::vector<LimiterPoint> limiterCurve; // in the order tried
    juce::AudioBuffer<float> preLimiter;    // the passage as it reaches the limiter

    Outcome() = default;
    Outcome(const Outcome&) = default;
    Outcome& operator=(const Outcome&) = default;
    Outcome(Outcome&&) noexcept = default;
    // The texts and the proposal are exchanged; the curve and the audio are taken, leaving the
    // source's empty.
    Outcome& operator=(Outcome&& other) noexcept;
};

// One offline render of the passage.
struct Render
{
    static constexpr int numBands = 22;
    using BandFrame = std::array<float, numBands>; // each band's dynamic gain in dB after a block

    juce::AudioBuffer<float> audio;    // 2 channels, as long as the input, latency removed
    std::vector<float> spectrumDb;     // long-term average, 8193 bins at i x rate / 16384 Hz
    std::vector<BandFrame> bandFrames; // one per 512-sample block processed
};

// The tone of one render against the zone and against the full corridor.
struct Tones
{
    ToneDeviation zone;
    ToneDeviation corridor;
};
} // namespace Assistant
