/*
 * Rebuilds the side signal of a stereo pair, with its lows cut, its width scaled and a diffused
 * copy of the mid added, and sets it back around the unchanged mid. prepare sizes the delay lines
 * and ramps first, setParameters turns settings into filter designs, delay targets and glide
 * targets, and processBlock then hands the block to process or to the inaudible processOff. Both
 * paths run the same filters and allpass chain on the same shared state, so a change to that part
 * of one belongs in the other too.
 */
#include "engine/master/StereoSpace.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using vrl::dsp::finiteOrZero;

namespace
{
constexpr double maxSizeSeconds = 0.0305; // the 30 ms size plus room for the interpolation
constexpr double glideSeconds = 0.02;
constexpr float allpassFeedback = 0.6f;
constexpr float delayCreepPerSample = 0.05f;
constexpr std::array<double, 4> delayRatios{1.0, 0.713, 0.479, 0.317}; // spread, so the echoes don't pile up
constexpr float stereoizeGain = 0.7f;
constexpr float butterworthQ = 0.70710678f;
} // namespace

void StereoSpace::Ramp::glideTo(float newTarget) noexcept
{
    // An unchanged target leaves a running glide alone. setParameters repeats its targets before
    // every block and would otherwise restart the glide each time, so that it slowed down instead
    // of arriving.
    if (newTarget == target)
        return;
    target = newTarget;
    remaining = length;
    step = (newTarget - current) / static_cast<float>(length);
}

void StereoSpace::Ramp::advance() noexcept
{
    if (remaining <= 0)
        return;
    current += step;
    // Landing on the target itself drops the rounding error gathered by the steps; processBlock
    // relies on the mix reaching exactly zero.
    if (--remaining == 0)
        current = target;
}

void StereoSpace::Ramp::finish() noexcept
{
    current = target;
    remaining = 0;
}

void StereoSpace::prepare(double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // At 44100 Hz this is 1346 + 4 = 1350 samples, while the longest delay, 30 ms, needs 1323.
    const int length = static_cast<int>(std::ceil(maxSizeSeconds * sampleRate)) + 4;
    for (auto& a : allpass)
    {
        a.line.prepare(length - 1); // holds `length` samples
        a.length = length;
    }
    const int rampLength = std::max(1, static_cast<int>(std::floor(glideSeconds * sampleRate)));
    for (Ramp* r : {&width, &stereoize, &mix})
        r->length = rampLength;
    reset();
}

void StereoSpace::reset() noexcept
{
    for (auto& a : allpass)
    {
        a.line.reset();
        a.currentDelay = 0.0f;
        a.targetDelay = 1;
    }
    width = {1.0f, 1.0f, 0.0f, 0, width.length};
    stereoize = {0.0f, 0.0f, 0.0f, 0, stereoize.length};
    mix = {0.0f, 0.0f, 0.0f, 0, mix.length};
    // Every value compared with these is at least 5, so -1 makes the next setParameters take it as
    // changed.
    lastMonoHz = lastStereoCutHz = lastSizeMs = -1.0f;
    for (auto& s : sideStates)
        s.reset();
    for (auto& s : stereoStates)
        s.reset();
    sideLow = 0.0;
}

void StereoSpace::designHighPass(vrl::dsp::BiquadCoefficients& c, float cornerHz) const noexcept
{
    const double f = std::min(static_cast<double>(cornerHz), 0.45 * sampleRate);
    c = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, f, butterworthQ, 0.0, sampleRate);
}

void StereoSpace::setParameters(bool isEnabled, float widthPercent, float monoHz, float stereoizePercent,
                                float sizeMs, float widthFreq) noexcept
{
    enabled = isEnabled;
    width.glideTo(std::clamp(widthPercent * 0.01f, 0.0f, 2.0f));
    stereoize.glideTo(std::clamp(stereoizePercent * 0.01f, 0.0f, 1.0f));

    monoActive = monoHz >= 20.0f;
    if (monoActive && std::fabs(monoHz - lastMonoHz) > 0.01f)
    {
        lastMonoHz = monoHz;
        designHighPass(sideHighPass, monoHz);
    }

    // The stereoize component never reaches below 150 Hz, nor below the mono corner.
    const float stereoCut = std::max(monoActive ? monoHz : 0.0f, 150.0f);
    if (std::fabs(stereoCut - lastStereoCutHz) > 0.01f)
    {
        lastStereoCutHz = stereoCut;
        designHighPass(stereoHighPass, stereoCut);
    }

    widthBelowActive = widthFreq < 19999.0f;
    if (widthBelowActive)
    {
        const double f =
            widthFreq < 100.0f ? 100.0 : std::min(0.45 * sampleRate, static_cast<double>(widthFreq));
        // The one-pole coefficient for the low band that the width acts on, about 0.133 for 1000
        // Hz at 44100 Hz.
        widthLowCoeff = 1.0 - std::exp(-2.0 * std::numbers::pi * f / sampleRate);
    }

    const float size = std::clamp(sizeMs, 5.0f, 30.0f);
    if (std::fabs(size - lastSizeMs) > 0.05f)
    {
        lastSizeMs = size;
        for (std::size_t k = 0; k < allpass.size(); ++k)
        {
            // 12 ms at 44100 Hz gives delays of 529, 377, 253 and 168 samples.
            const int d = static_cast<int>(std::lround(size * delayRatios[k] * 0.001 * sampleRate));
            allpass[k].targetDelay = std::clamp(d, 1, allpass[k].length - 2);
        }
    }
}

float StereoSpace::runAllpassChain(float x) noexcept
{
    for (auto& a : allpass)
    {
        const float target = static_cast<float>(a.targetDelay);
        if (a.currentDelay != target)
            a.currentDelay = a.currentDelay < target ? std::min(target, a.currentDelay + delayCreepPerSample)
                                                     : std::max(target, a.currentDelay - delayCreepPerSample);
        // "d samples behind the next write" is the line's age d - 1.
        const int whole = static_cast<int>(a.currentDelay);
        const float frac = a.currentDelay - static_cast<float>(whole);
        // A distance of 10.25 samples takes three quarters of age 9 and one quarter of age 10.
        const float u = (1.0f - frac) * a.line.read(whole - 1) + frac * a.line.read(whole);
        const float v = allpassFeedback * u + x;
        a.line.process(v);
        // As u is an earlier v, this equals (1 - g * g) * u - g * x with g = 0.6, an allpass: it
        // smears the phase but keeps the level at each frequency while the delay stands still.
        x = u - allpassFeedback * v;
    }
    return x;
}

void StereoSpace::processBlock(float* left, float* right, int numSamples, float* deltaLeft,
                               float* deltaRight) noexcept
{
    if (left == nullptr || right == nullptr || numSamples < 1)
        return;
    mix.glideTo(enabled ? 1.0f : 0.0f);
    // A module just switched off still has a running mix ramp, so it stays on the active path
    // until the fade has ended.
    if (!enabled && mix.remaining <= 0 && mix.current <= 0.0f)
    {
        processOff(left, right, numSamples);
        if (deltaLeft != nullptr)
            std::fill(deltaLeft, deltaLeft + numSamples, 0.0f);
        if (deltaRight != nullptr)
            std::fill(deltaRight, deltaRight + numSamples, 0.0f);
        return;
    }
    process(left, right, numSamples, deltaLeft, deltaRight);
}

void StereoSpace::processOff(const float* left, const float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float l = finiteOrZero(left[i]), r = finiteOrZero(right[i]);
        double side = 0.5 * (static_cast<double>(l) - r);
        if (monoActive)
            side = sideStates[1].process(sideStates[0].process(side, sideHighPass), sideHighPass);
        sideLow += (side - sideLow) * widthLowCoeff;
        const double s = runAllpassChain(0.5f * (l + r));
        stereoStates[1].process(stereoStates[0].process(s, stereoHighPass), stereoHighPass);
    }
    // Nothing is heard here, so the glides jump to their targets and a later switch-on fades in
    // with the settings already in place.
    width.finish();
    stereoize.finish();
}

void StereoSpace::process(float* left, float* right, int numSamples, float* deltaLeft,
                          float* deltaRight) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        width.advance();
        stereoize.advance();
        mix.advance();

        const float inL = finiteOrZero(left[i]), inR = finiteOrZero(right[i]);
        const float mid = 0.5f * (inL + inR);
        const double side = 0.5 * (static_cast<double>(inL) - inR);

        double l = side;
        if (monoActive)
            l = sideStates[1].process(sideStates[0].process(side, sideHighPass), sideHighPass);
        sideLow += (l - sideLow) * widthLowCoeff;
        // At width 2 the limited form adds the low band once more and leaves the highs as they
        // are; at width 0 it takes the low band out. At width 1 both forms give l.
        const double widened = widthBelowActive ? l + (width.current - 1.0) * sideLow : l * width.current;

        const double s = stereoStates[1].process(
            stereoStates[0].process(runAllpassChain(mid), stereoHighPass), stereoHighPass);
        // The crossfade starts from the unfiltered side, so a mix of 0 gives back the input and a
        // mix of 1 the full effect.
        const double newSide = side + mix.current * (widened - side + stereoizeGain * stereoize.current * s);

        const float e = static_cast<float>(newSide);
        // The new side enters with opposite signs, so it cancels in the sum of both channels and
        // the mono sum stays twice the mid.
        const float outL = mid + e, outR = mid - e;
        left[i] = outL;
        right[i] = outR;
        if (deltaLeft != nullptr)
            deltaLeft[i] = outL - inL;
        if (deltaRight != nullptr)
            deltaRight[i] = outR - inR;
    }
}
