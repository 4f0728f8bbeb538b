#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/DelayLine.h"

#include <array>

// The master section's stereo module. The mid signal passes untouched; the side is rebuilt from a
// fourth-order high-pass below the mono frequency, a width (over the whole side or only below a
// frequency) and a stereoize component: the mid through four feedback allpasses whose delays follow
// the size, high-passed. Switching on and off crossfades over 20 ms; width and stereoize glide over
// 20 ms. While off it keeps its filters and delays fed with the input, so that the fade-in after
// switching on starts from a running state.
struct StereoSpace
{
    static constexpr int latencySamples = 0; // every path is sample-aligned with its input

    // A linear glide over `length` samples toward `target`.
    struct Ramp
    {
        float current = 0.0f;
        float target = 0.0f;
        float step = 0.0f;
        int remaining = 0;
        int length = 1;

        void glideTo(float newTarget) noexcept;
        void advance() noexcept;
        void finish() noexcept;
    };

    // A fractional read of the line's past; the read distance creeps toward the target by at most
    // 0.05 samples per sample, so a size change bends the pitch slightly instead of clicking.
    struct AllpassDelay
    {
        vrl::dsp::DelayLine<float> line;
        int length = 1;
        float currentDelay = 0.0f;
        int targetDelay = 1;
    };

    double sampleRate = 44100.0;
    bool enabled = false;
    bool monoActive = false;
    bool widthBelowActive = false;
    double widthLowCoeff = 1.0;
    double sideLow = 0.0;
    float lastMonoHz = -1.0f, lastStereoCutHz = -1.0f, lastSizeMs = -1.0f;
    Ramp width, stereoize, mix;
    vrl::dsp::BiquadCoefficients sideHighPass, stereoHighPass; // each runs as two equal sections
    std::array<vrl::dsp::BiquadState, 2> sideStates{}, stereoStates{};
    std::array<AllpassDelay, 4> allpass;

    // Sizes the delay lines for the longest size (30 ms) and clears everything; a module that is on
    // fades in again after every preparation. A rate not above 0 counts as 44100 Hz.
    void prepare(double newSampleRate);

    // Clears states, delays and glides without allocating; the designs are made again on the next
    // setParameters.
    void reset() noexcept;

    // Called before every block with the parameter values in their own units: width and stereoize
    // in per cent, the mono corner in Hz (below 20 off), the size in ms, the width-up-to frequency
    // in Hz (19999 and above: the whole side).
    void setParameters(bool isEnabled, float widthPercent, float monoHz, float stereoizePercent, float sizeMs,
                       float widthFreq) noexcept;

    // One block as its owner drives it: the on/off crossfade follows `enabled` from this block's
    // first sample, and once the module is off and faded out it only feeds its state (the audio stays
    // bit-exact). When the delta pointers are given they receive output minus input, sample for sample.
    void processBlock(float* left, float* right, int numSamples, float* deltaLeft = nullptr,
                      float* deltaRight = nullptr) noexcept;

    // Feeds the filters and delays as the active path would, leaving the audio unchanged.
    void processOff(const float* left, const float* right, int numSamples) noexcept;

    // The active path, in place.
    void process(float* left, float* right, int numSamples, float* deltaLeft = nullptr,
                 float* deltaRight = nullptr) noexcept;

private:
    void designHighPass(vrl::dsp::BiquadCoefficients& c, float cornerHz) const noexcept;
    float runAllpassChain(float x) noexcept;
};
