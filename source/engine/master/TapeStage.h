#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/PolyphaseInterpolator.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>

// Tape emulation for the master bus. The signal is pre-emphasised for the chosen speed, its band
// below 3 kHz is saturated at four times the rate by a self-ranging tanh whose error is added back
// band-limited, then de-emphasised and shaped by a head bump, a high-frequency roll-off and a
// subsonic high-pass whose amounts follow the depth. The error path's interpolation and decimation
// delay the stage by latencySamples; the dry path is delayed to match, and so is the delta.
struct TapeStage
{
    static constexpr int latencySamples =
        vrl::dsp::PolyphaseTable::delay + vrl::dsp::DecimationTable::delay / vrl::dsp::PolyphaseTable::phases;

    struct Speed
    {
        static constexpr int ips15 = 0, ips30 = 1;
    };

    // Sections that share their coefficients across a few independent signals (the two channels,
    // or dry and wet of both); the processing runs the lanes side by side. A first-order section has
    // b2 = a2 = 0.
    template <int lanes, int count> struct SharedCascade
    {
        vrl::dsp::BiquadCoefficients coefficients[count];
        double s1[count][lanes] = {}, s2[count][lanes] = {};

        void reset() noexcept
        {
            for (int k = 0; k < count; ++k)
                for (int l = 0; l < lanes; ++l)
                    s1[k][l] = s2[k][l] = 0.0;
        }
    };

    double sampleRate = 44100.0;
    bool enabled = false;
    bool primed = false; // processing has started since the last off
    bool autoGainOn = true;
    int speed = Speed::ips15;
    int appliedSpeed = -1; // the speed the filters were designed for
    float drive = 1.0f;    // linear drive gain
    float mix = 1.0f;      // 0..1
    float depth = 1.0f;    // 0..2
    float depthCurrent = 1.0f;
    float depthApplied = -1.0f;
    float smoothCoeff = 0.0f; // 30 ms per-sample glide of drive and mix
    float driveCurrent = 1.0f, driveTarget = 1.0f;
    float mixCoeff = 0.0f;
    float mixCurrent = 1.0f, mixTarget = 1.0f;

    // Both channels in lanes. The first-order emphasis, and the fourth-order Butterworth low-pass at
    // 3 kHz that takes the saturated band from it.
    SharedCascade<2, 1> emphasis;
    SharedCascade<2, 2> bandLimit;
    // De-emphasis (first-order), low shelf 60.49 Hz, low shelf 26.43 Hz, high shelf 12713 Hz (at
    // most 0.45 fs), high-pass.
    SharedCascade<2, 5> deemphasisAndShaping;
    // The 60 Hz high-pass and 1500 Hz shelf that weight the auto gain's powers: dry channel 0, 1 and
    // output channel 0, 1.
    SharedCascade<4, 2> weighting;
    float satEnvelope[2] = {0.0f, 0.0f};

    vrl::dsp::PolyphaseTable phaseTable;
    vrl::dsp::DecimationTable decimationTable;

    double inputPower = 0.0, outputPower = 0.0;
    double powerCoeff = 0.0;
    float autoGain = 1.0f;

    // Read by the master screen on its timers.
    std::atomic<float> vuDb{-100.0f};
    std::atomic<float> autoGainDb{0.0f};
    std::atomic<float> saturationPeakDb{0.0f}; // only rises here; the reader exchanges it with 0

    // The parameter values: "tape_on", "tape_drive" (dB), "tape_mix" (%), "tape_depth" (%),
    // "tape_speed" and "tape_auto".
    struct Settings
    {
        bool enabled = false;
        float driveDb = -6.0f;
        float mixPercent = 100.0f;
        float depthPercent = 100.0f;
        int speed = Speed::ips15;
        bool autoGain = true;
    };

    // Allocates the two short delays; everything else is fixed-size.
    void prepare(double sampleRate);
    void reset();

    // Converts the values into the fields (drive 10^(dB/20) within +-24 dB, mix 0..1, depth 0..2,
    // speed 0..1) and redesigns the speed filters when the speed changed. Called before every block.
    void setParameters(const Settings& settings);

    void designUpsampler();
    void setSpeed(int speed);
    void updateSpeedFilters();

    // In place on the first two channels. When deltaOut has channels, it receives, for those channels,
    // the output minus the input delayed by the stage's latency (zeros while off).
    void process(const juce::dsp::AudioBlock<float>& block,
                 const juce::dsp::AudioBlock<float>& deltaOut = {});

    int getLatencySamples() const noexcept { return enabled ? latencySamples : 0; }

private:
    // The block is worked through in stretches of up to chunkFrames, stage by stage, so the
    // interpolation, the saturation and the decimation run over whole stretches. Each buffer keeps
    // before its stretch the history its filter or delay reads.
    static constexpr int chunkFrames = 128;
    static constexpr int phases = vrl::dsp::PolyphaseTable::phases;
    static constexpr int bandHistory = vrl::dsp::PolyphaseTable::taps - 1;
    static constexpr int errorHistory = vrl::dsp::DecimationTable::taps / phases;

    float vuStage1[2] = {0.0f, 0.0f}, vuStage2[2] = {0.0f, 0.0f};
    float vuCoeff = 0.0f, envelopeDecay = 0.0f;              // per-sample glides of the meter and the range
    float band[2][bandHistory + chunkFrames] = {};           // the saturated band, at the input rate
    float emphasised[2][latencySamples + chunkFrames] = {};  // the wet path, delayed from here
    float input[2][latencySamples + chunkFrames] = {};       // the dry path, delayed from here
    float error[2][phases][errorHistory + chunkFrames] = {}; // the saturation's error, four times the rate
    float oversampled[2][phases][chunkFrames] = {};          // the interpolated band
    float bandError[2][chunkFrames] = {};                    // the error back at the input rate
    float driveGain[chunkFrames] = {}, mixAmount[chunkFrames] = {};
    float toArgument[2][chunkFrames] = {}; // in turn the driven peak, the range, then drive / range
    double wet[2][chunkFrames] = {};       // after de-emphasis and shaping
    double powerIn[chunkFrames] = {}, powerOut[chunkFrames] = {}; // the auto gain's weighted powers
    float gainCandidate[chunkFrames] = {};

    void processChunk(float* const* io, float* const* delta, int start, int n, int channels,
                      float& largestRange) noexcept;
    void keepHistory(int n) noexcept;
    void prime();
    void glideDepth(int length);
    void raiseSaturationPeak(float db) noexcept;
};
