#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/MovingAverage.h"
#include "engine/primitives/PolyphaseInterpolator.h"
#include "engine/primitives/SlidingMinimum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <atomic>

// The master section's last module: a three-band (150 Hz, 4 kHz) look-ahead true-peak limiter, a
// soft clipper at four times the rate whose clipping error is band-limited and added back, and a
// final true-peak gain stage with a hard clip at the ceiling. The drive is the distance between
// ceiling and threshold. Everything is sized by prepare; process never allocates.
//
// Every stage is feed-forward, so a block runs stage by stage over stretches of up to
// `stretchFrames` frames, each filter over the whole stretch at once.
struct MasterLimiter
{
    static constexpr int bandDelaySamples = 117;
    static constexpr int holdSamples = bandDelaySamples + 1;
    static constexpr int averageSamples = 48;
    static constexpr int clipperDelaySamples =
        vrl::dsp::PolyphaseTable::delay + vrl::dsp::DecimationTable::delay / vrl::dsp::PolyphaseTable::phases;
    static constexpr int finalDelaySamples = 54;
    static constexpr int finalHoldSamples = finalDelaySamples + 1;
    static constexpr int finalAverageSamples = 32;
    static constexpr int latencySamples = bandDelaySamples + clipperDelaySamples + finalDelaySamples;
    static constexpr int stretchFrames = 128;

    // Release toward unity, never above the target; snapped to 1 at the end so that an idle
    // limiter is exactly transparent.
    static float released(float state, float coefficient, float target) noexcept
    {
        state = std::min(state + (1.0f - state) * coefficient, target);
        return state > 0.9999999f ? 1.0f : state;
    }

    // One band's gain. The target is held for the whole look-ahead, so the gain is down before the
    // peak arrives; two box averages then turn the held steps into smooth ramps that stay below it.
    struct GainEnvelope
    {
        vrl::dsp::SlidingMinimum<float> hold;
        vrl::dsp::MovingAverage<float> averageA, averageB;
        float state = 1.0f;
        float releaseCoeff = 1.0f;

        // Turns a stretch of targets into gains, in place.
        void process(float* targetsToGains, int n) noexcept;
    };

    // A fourth-order split: one second-order design run twice.
    struct SplitFilter
    {
        vrl::dsp::BiquadCoefficients coefficients;
        vrl::dsp::BiquadState first, second;

        double process(double x) noexcept
        {
            return second.process(first.process(x, coefficients), coefficients);
        }
    };

    // Keeps the true peak of what the clipper left at the ceiling, with its own short look-ahead.
    struct TruePeakStage
    {
        vrl::dsp::SlidingMinimum<float> hold;
        vrl::dsp::MovingAverage<float> average;
        float state = 1.0f;
        float releaseCoeff = 1.0f;
    };

    // One channel's signals over a stretch, each after as many earlier samples as its longest
    // look back needs: the filters read behind the stretch, the delays read the start of the line.
    struct ChannelStretch
    {
        static constexpr int firHistory = 24;
        std::array<float, stretchFrames> driven{};
        std::array<float, firHistory + stretchFrames> full{}, low{};
        std::array<std::array<float, bandDelaySamples + stretchFrames>, 3> bands{}; // low, mid, high
        std::array<float, clipperDelaySamples + stretchFrames> sum{};
        std::array<std::array<float, stretchFrames>, 4> fast{}; // the sum at four times the rate
        std::array<std::array<float, firHistory + stretchFrames>, 4> error{};
        std::array<float, stretchFrames> peak{}, filteredError{};
        std::array<float, finalDelaySamples + stretchFrames> clipped{};
        int framesSinceBent = 0;
    };

    double sampleRate = 44100.0;
    bool enabled = false;
    float ceilingDb = -1.0f;
    float thresholdDb = 0.0f;
    float ceilingGain = 1.0f;
    float driveGain = 1.0f;
    float softCeilingGain =
        1.0f; // ceiling + 5 dB: the full band may exceed the ceiling by this much before the band gains act

    SplitFilter lowSplit[2], highSplit[2];
    vrl::dsp::PolyphaseTable phaseTable;
    vrl::dsp::DecimationTable decimationTable;
    GainEnvelope lowEnvelope, midEnvelope, highEnvelope;
    TruePeakStage finalStage;
    int numChannels = 1;

    // Total gain reduction of the last block in dB, 0 or positive. Read by the master screen.
    std::atomic<float> grMeterDb{0.0f};

    // The smallest limiter gain of the last block (band envelopes and final stage), linear, and the
    // smallest ratio of the clipper's output to its input there; both 1 while nothing was reduced.
    // Audio thread only: the master section's history takes them after each block.
    float lastBlockGain = 1.0f;
    float lastBlockClipRatio = 1.0f;

    MasterLimiter();

    // A rate not above 0 becomes 44100; channels are clamped to 1..2. Resets every state.
    // Allocates: for the set-up call only.
    void prepare(double newSampleRate, int newNumChannels);

    // The user's settings: ceiling clamped to -3..0 dB, threshold to -20..0 dB; derives the gains.
    void setParameters(bool on, float newCeilingDb, float newThresholdDb) noexcept;

    // Limits the first two channels in place while enabled. While off it runs the whole computation
    // but leaves the audio untouched and the meter at 0, so that switching on limits from the first
    // sample as a limiter that never stopped.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

    int getLatencySamples() const noexcept { return enabled ? latencySamples : 0; }

    void resetEnvelope(GainEnvelope& envelope) noexcept;
    void resetTruePeakStage() noexcept;

private:
    struct Reduction
    {
        float gain = 1.0f, clipRatio = 1.0f;
    };

    std::array<ChannelStretch, 2> work;
    float peakBound = 1.0f; // the interpolator's largest gain: no true peak exceeds it times the input
    // Per frame, over both channels: the band stage's peaks, then its gains, and the final gains.
    std::array<float, stretchFrames> fullPeak{}, lowPeak{}, lowGain{}, midGain{}, highGain{}, finalGain{};

    void resetSignalState() noexcept;
    // One stretch of driven input (in work[c].driven) through every stage; `out` takes the limited
    // frames, or nothing while off.
    void runStretch(int channels, int n, float* const* out, Reduction& reduction) noexcept;
    void splitBands(int channels, int n) noexcept;
    void bandGains(int channels, int n, Reduction& reduction) noexcept;
    // The true peaks of one channel's stretch (with its history before it) into `peaks`, or the
    // larger of them and what is there for a later channel; 0 where none can pass `limit`.
    void truePeaks(const float* x, int n, float limit, int ch, float* peaks) noexcept;
    void softClip(ChannelStretch& w, int n, Reduction& reduction) noexcept;
    void finalGains(int channels, int n, Reduction& reduction) noexcept;
    static void keepHistories(ChannelStretch& w, int n) noexcept;
};
