#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"
#include "engine/primitives/DelayLine.h"

#include <array>
#include <cstdint>
#include <vector>

// The master section's stereo module. The mid signal passes untouched; the side is rebuilt from a
// fourth-order high-pass below the mono frequency, a width (over the whole side or only below a
// frequency) and a stereoize component: the mid through four feedback allpasses whose delays follow
// the size, high-passed. Switching on and off crossfades over 20 ms; width and stereoize glide over
// 20 ms. While off it only keeps its recent input; switched on, it stays off for the few blocks it
// takes to feed that to its filters and delays, then fades in warm, as if it had been fed all along.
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

    // The longest input the module remembers: the allpass chain at the 30 ms size forgets to
    // -100 dB in about 33 times its longest delay, the side high-pass at 20 Hz in 0.2 s.
    static constexpr double forgetSeconds = 0.2;
    static constexpr double forgetPerSizeSecond = 34.0;
    static constexpr double longestSizeSeconds = 0.03;
    // The kept input is fed beside the blocks, at most this many frames, or this many times the
    // block, before each block, so that no block carries the whole second at once.
    static constexpr int feedChunkFrames = 8192;
    static constexpr int feedBlocksPerBlock = 32;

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

    // One block as its owner drives it: the on/off crossfade follows `enabled`, and once the module
    // is off and faded out it only keeps the input (the audio stays bit-exact), also after switching
    // on until what it kept has been fed. When the delta pointers are given they receive output
    // minus input, sample for sample.
    void processBlock(float* left, float* right, int numSamples, float* deltaLeft = nullptr,
                      float* deltaRight = nullptr) noexcept;

    // Feeds the filters and delays as the active path would, leaving the audio unchanged.
    void processOff(const float* left, const float* right, int numSamples) noexcept;

    // The active path, in place.
    void process(float* left, float* right, int numSamples, float* deltaLeft = nullptr,
                 float* deltaRight = nullptr) noexcept;

private:
    // The input while off, newest at offWrite - 1, and how many frames of it went unfed.
    std::array<std::vector<float>, 2> offHistory;
    int offWrite = 0;
    std::int64_t offFrames = 0;

    void keepWhileOff(const float* left, const float* right, int numSamples) noexcept;
    // Feeds up to `frames` of the kept input, oldest first.
    void feedWhatWasKept(int frames) noexcept;
    void designHighPass(vrl::dsp::BiquadCoefficients& c, float cornerHz) const noexcept;
    float runAllpassChain(float x) noexcept;
};
