#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/metering/TruePeakDetector.h"
#include "engine/primitives/DelayLine.h"
#include "engine/primitives/MovingAverage.h"
#include "engine/primitives/PolyphaseInterpolator.h"
#include "engine/primitives/SlidingMinimum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>

// The master section's last module: a three-band (150 Hz, 4 kHz) look-ahead true-peak limiter, a
// soft clipper at four times the rate whose clipping error is band-limited and added back, and a
// final true-peak gain stage with a hard clip at the ceiling. The drive is the distance between
// ceiling and threshold. Everything is sized by prepare; process never allocates.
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

        float process(float target) noexcept
        {
            state = released(state, releaseCoeff, target);
            return std::min(averageB.push(averageA.push(hold.push(state))), 1.0f);
        }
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

    struct ClipUpsampler
    {
        vrl::dsp::PolyphaseTable phaseCoeffs;
        vrl::dsp::DecimationTable lowpass;
        // Per channel one history of the summed bands: interpolation is linear, so interpolating
        // the sum gives the sum of the interpolated bands at half the cost.
        vrl::dsp::PolyphaseInterpolator history[2];
        vrl::dsp::FirDecimator errorRing[2];
        // Frames since the clipper last bent anything; once the error ring has held only zeros
        // for its whole length, the decimation filter is skipped (its output is exactly 0).
        int quietFrames[2] = {quietFramesNeeded, quietFramesNeeded};
        static constexpr int quietFramesNeeded =
            (vrl::dsp::DecimationTable::taps + vrl::dsp::PolyphaseTable::phases - 1) /
            vrl::dsp::PolyphaseTable::phases;
    };

    // Keeps the true peak of what the clipper left at the ceiling, with its own short look-ahead.
    struct TruePeakStage
    {
        TruePeakDetector detector;
        vrl::dsp::DelayLine<float> delay[2];
        vrl::dsp::SlidingMinimum<float> hold;
        vrl::dsp::MovingAverage<float> average;
        float state = 1.0f;
        float releaseCoeff = 1.0f;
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
    vrl::dsp::DelayLine<float> bandDelay[2][3];
    vrl::dsp::DelayLine<float> sumDelay[2];
    TruePeakDetector fullPeak, lowPeak;
    GainEnvelope lowEnvelope, midEnvelope, highEnvelope;
    ClipUpsampler upsampler;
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
    void prepare(double newSampleRate, int newNumChannels);

    // The user's settings: ceiling clamped to -3..0 dB, threshold to -20..0 dB; derives the gains.
    void setParameters(bool on, float newCeilingDb, float newThresholdDb) noexcept;

    // Limits the first two channels in place while enabled. While off it still runs (so switching
    // on needs no warm-up) but leaves the audio untouched and the meter at 0.
    void process(juce::AudioBuffer<float>& buffer) noexcept;

    // The final stage for one frame: each sample is replaced by its delayed, gain-scaled value.
    float truePeakGain(float* samples, int channels, float ceiling) noexcept;

    int getLatencySamples() const noexcept { return enabled ? latencySamples : 0; }

    void resetEnvelope(GainEnvelope& envelope) noexcept;
    void designUpsampler();
    void resetUpsampler() noexcept;
    void resetTruePeakStage() noexcept;
};
