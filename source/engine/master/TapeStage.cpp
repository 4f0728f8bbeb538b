#include "engine/master/TapeStage.h"

#include <algorithm>
#include <cmath>

namespace
{
using vrl::dsp::BiquadCoefficients;
using vrl::dsp::BiquadShape;

constexpr double emphasisRatio = 3.1623; // the shelf spans 10 dB
constexpr double butterworthQ1 = 1.0824 / 2.0, butterworthQ2 = 2.6132 / 2.0;
constexpr double bandLimitHz = 3000.0;
constexpr double rollOffShelfHz = 12713.0;

double timeConstant(int speed)
{
    return speed == TapeStage::Speed::ips30 ? 17.5e-6 : 50.0e-6;
}

// The bilinear form of (1 + s a) / (1 + s b) with T = 2 fs.
BiquadCoefficients firstOrderShelf(double a, double b, double sampleRate)
{
    const double t = 2.0 * sampleRate;
    const double norm = 1.0 / (1.0 + t * b);
    return {(1.0 + t * a) * norm, (1.0 - t * a) * norm, 0.0, (1.0 - t * b) * norm, 0.0};
}

// A section depends only on f / fs, so a corner below the shared design's 20 Hz floor is designed at
// a scaled frequency and rate.
BiquadCoefficients subsonicHighPass(double frequencyHz, double q, double sampleRate)
{
    const double scale = frequencyHz < 20.0 ? 20.0 / frequencyHz : 1.0;
    return vrl::dsp::designBiquad(BiquadShape::highPass, frequencyHz * scale, q, 0.0, sampleRate * scale);
}

// tanh(x) - x as a share of x, from the [5/4] Pade approximant of tanh: within 4e-11 of it for
// |x| <= 0.5, and free of the cancellation that subtracting x would bring.
float tanhDeficit(float x) noexcept
{
    const float s = x * x;
    return -s * (315.0f + 14.0f * s) / (945.0f + s * (420.0f + 15.0f * s));
}

float decibels(double linear, double floor)
{
    return static_cast<float>(20.0 * std::log10(std::max(linear, floor)));
}
} // namespace

void TapeStage::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    for (int c = 0; c < 2; ++c)
    {
        wetDelay[c].prepare(latencySamples);
        dryDelay[c].prepare(latencySamples);
    }
    designUpsampler();
    appliedSpeed = -1;
    smoothCoeff = mixCoeff = static_cast<float>(std::exp(-1.0 / (0.03 * sampleRate)));
    driveCurrent = driveTarget = drive;
    mixCurrent = mixTarget = mix;
    depthCurrent = depth;
    setSpeed(speed);
    reset();
}

void TapeStage::reset()
{
    for (int c = 0; c < 2; ++c)
    {
        emphasis[c].state.reset();
        deemphasis[c].state.reset();
        for (auto& s : shaping[c])
            s.state.reset();
        for (auto& s : bandLimit[c])
            s.state.reset();
        upsampler[c].reset();
        errorDecimator[c].reset();
        wetDelay[c].reset();
        dryDelay[c].reset();
        satEnvelope[c] = 0.0f;
        vuStage1[c] = vuStage2[c] = 0.0f;
    }
    for (auto& pair : weighting)
        for (auto& s : pair)
            s.state.reset();
    inputPower = outputPower = 0.0;
    autoGain = 1.0f;
    autoGainDb.store(0.0f);
}

void TapeStage::setParameters(const Settings& s)
{
    enabled = s.enabled;
    depth = std::clamp(s.depthPercent / 100.0f, 0.0f, 2.0f);
    drive = driveTarget = std::pow(10.0f, std::clamp(s.driveDb, -24.0f, 24.0f) / 20.0f);
    mix = mixTarget = std::clamp(s.mixPercent / 100.0f, 0.0f, 1.0f);
    autoGainOn = s.autoGain;
    speed = std::clamp(s.speed, 0, 1);
    if (speed != appliedSpeed)
        setSpeed(speed);
}

void TapeStage::designUpsampler()
{
    phaseTable = vrl::dsp::PolyphaseTable::design();
    decimationTable = vrl::dsp::DecimationTable::design();
    for (int c = 0; c < 2; ++c)
    {
        upsampler[c].reset();
        errorDecimator[c].reset();
    }
}

void TapeStage::setSpeed(int newSpeed)
{
    appliedSpeed = std::clamp(newSpeed, 0, 1);
    const double tau = timeConstant(appliedSpeed);
    const auto pre = firstOrderShelf(tau, tau / emphasisRatio, sampleRate);
    const auto post = firstOrderShelf(tau / emphasisRatio, tau, sampleRate);
    const auto weightHighPass = vrl::dsp::designBiquad(BiquadShape::highPass, 60.0, 0.5, 0.0, sampleRate);
    const auto weightShelf =
        vrl::dsp::designBiquad(BiquadShape::highShelf, 1500.0, 0.70710678, 4.0, sampleRate);
    const auto lowPass1 =
        vrl::dsp::designBiquad(BiquadShape::lowPass, bandLimitHz, butterworthQ1, 0.0, sampleRate);
    const auto lowPass2 =
        vrl::dsp::designBiquad(BiquadShape::lowPass, bandLimitHz, butterworthQ2, 0.0, sampleRate);
    for (int c = 0; c < 2; ++c)
    {
        emphasis[c].coefficients = pre;
        deemphasis[c].coefficients = post;
        bandLimit[c][0].coefficients = lowPass1;
        bandLimit[c][1].coefficients = lowPass2;
    }
    for (auto& pair : weighting)
    {
        pair[0].coefficients = weightHighPass;
        pair[1].coefficients = weightShelf;
    }
    updateSpeedFilters();
}

void TapeStage::updateSpeedFilters()
{
    const bool fast = appliedSpeed == Speed::ips30;
    const double big = depthCurrent;
    const double d = big * (fast ? 0.5 : 1.0);
    // A corner at or above half the rate (12713 Hz at 22.05 kHz) would make the shelf unstable; it
    // is held at 0.45 of the rate, where it still cuts the top of the band.
    const double rollOffHz = std::min(rollOffShelfHz, 0.45 * sampleRate);
    const auto headBump =
        vrl::dsp::designBiquad(BiquadShape::lowShelf, 60.49, 1.042 / 2.0, 7.38 * d, sampleRate);
    const auto lowBump = vrl::dsp::designBiquad(BiquadShape::lowShelf, 26.43, 1.686 / 2.0,
                                                9.0 * std::min(d, fast ? 0.5 : 1.0), sampleRate);
    const auto rollOff =
        vrl::dsp::designBiquad(BiquadShape::highShelf, rollOffHz, 1.044 / 2.0, -4.015 * d, sampleRate);
    const auto subsonic = subsonicHighPass(12.0 + 8.0 * std::max(big - 1.0, 0.0), 0.5, sampleRate);
    for (int c = 0; c < 2; ++c)
    {
        shaping[c][0].coefficients = headBump;
        shaping[c][1].coefficients = lowBump;
        shaping[c][2].coefficients = rollOff;
        shaping[c][3].coefficients = subsonic;
    }
    depthApplied = depthCurrent;
}

void TapeStage::prime()
{
    driveCurrent = driveTarget = drive;
    mixCurrent = mixTarget = mix;
    depthCurrent = depth;
    updateSpeedFilters();
    primed = true;
}

void TapeStage::glideDepth(int length)
{
    if (depthCurrent == depth)
        return;
    depthCurrent +=
        (depth - depthCurrent) * static_cast<float>(1.0 - std::exp(-length / (0.05 * sampleRate)));
    if (std::fabs(depthCurrent - depth) < 0.001f)
        depthCurrent = depth;
    if (std::fabs(depthCurrent - depthApplied) > 0.002f || depthCurrent == depth)
        updateSpeedFilters();
}

void TapeStage::raiseSaturationPeak(float db) noexcept
{
    float seen = saturationPeakDb.load(std::memory_order_relaxed);
    while (db > seen && !saturationPeakDb.compare_exchange_weak(seen, db, std::memory_order_relaxed))
    {
    }
}

void TapeStage::process(const juce::dsp::AudioBlock<float>& block,
                        const juce::dsp::AudioBlock<float>& deltaOut)
{
    const int length = static_cast<int>(block.getNumSamples());
    const int channels = std::min(static_cast<int>(block.getNumChannels()), 2);
    const int deltaChannels = deltaOut.getNumSamples() >= static_cast<size_t>(length)
                                  ? std::min(static_cast<int>(deltaOut.getNumChannels()), channels)
                                  : 0;
    if (!enabled)
    {
        if (primed)
        {
            reset();
            primed = false;
        }
        vuDb.store(-100.0f);
        for (int c = 0; c < deltaChannels; ++c)
            juce::FloatVectorOperations::clear(deltaOut.getChannelPointer((size_t)c), length);
        return;
    }
    if (!primed)
        prime();
    if (length == 0 || channels == 0)
        return;

    powerCoeff = 1.0 - std::exp(-1.0 / (1.5 * sampleRate));
    glideDepth(length);
    const float vuCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (0.065 * sampleRate)));
    const float envelopeDecay = static_cast<float>(std::exp(-1.0 / (0.06 * sampleRate)));
    float largestRange = 1.0f;

    float* io[2] = {block.getChannelPointer(0), block.getChannelPointer(channels > 1 ? 1 : 0)};
    float* delta[2] = {deltaChannels > 0 ? deltaOut.getChannelPointer(0) : nullptr,
                       deltaChannels > 1 ? deltaOut.getChannelPointer(1) : nullptr};
    for (int i = 0; i < length; ++i)
    {
        const float g = driveCurrent = (driveCurrent - driveTarget) * smoothCoeff + driveTarget;
        const float m = mixCurrent = (mixCurrent - mixTarget) * mixCoeff + mixTarget;
        double wet[2] = {0.0, 0.0};
        float dry[2] = {0.0f, 0.0f};
        for (int c = 0; c < channels; ++c)
        {
            const float x = vrl::dsp::finiteOrZero(io[c][i]);
            const auto u = static_cast<float>(emphasis[c].process(x));
            const auto z = static_cast<float>(bandLimit[c][1].process(bandLimit[c][0].process(u)));

            // Saturate at four times the rate; the range follows twice the recent peak, so loud
            // material is bent gently instead of flattened.
            float fast[vrl::dsp::PolyphaseTable::phases];
            upsampler[c].process(phaseTable, z, fast);
            float peak = 0.0f;
            for (float v : fast)
                peak = std::max(peak, std::fabs(v * g));
            satEnvelope[c] = std::max(2.0f * peak, satEnvelope[c] * envelopeDecay);
            const float range = std::max(satEnvelope[c], 1.0f);
            largestRange = std::max(largestRange, range);
            // The error range tanh(z g / range) / g - z; the range is at least twice every driven
            // value, so the argument stays within +-0.5.
            const float toArgument = g / range;
            float error[vrl::dsp::PolyphaseTable::phases];
            for (int j = 0; j < vrl::dsp::PolyphaseTable::phases; ++j)
                error[j] = fast[j] * tanhDeficit(fast[j] * toArgument);
            errorDecimator[c].push(error[0]);
            const float bandError = errorDecimator[c].evaluate(decimationTable);
            for (int j = 1; j < vrl::dsp::PolyphaseTable::phases; ++j)
                errorDecimator[c].push(error[j]);

            vuStage1[c] += (std::fabs(x * g) - vuStage1[c]) * vuCoeff;
            vuStage2[c] += (vuStage1[c] - vuStage2[c]) * vuCoeff;

            const float delayedU = wetDelay[c].process(u);
            dry[c] = dryDelay[c].process(x);
            double w = deemphasis[c].process(static_cast<double>(bandError) + delayedU);
            for (auto& s : shaping[c])
                w = s.process(w);
            wet[c] = w;

            if (autoGainOn)
            {
                const double weightedIn = weighting[c][1].process(weighting[c][0].process(dry[c]));
                const double weightedOut = weighting[2 + c][1].process(weighting[2 + c][0].process(w));
                inputPower += (weightedIn * weightedIn - inputPower) * powerCoeff;
                outputPower += (weightedOut * weightedOut - outputPower) * powerCoeff;
            }
        }

        // The automatic gain is held while either power is below its floor.
        if (autoGainOn && inputPower > 1.0e-6 && outputPower > 1.0e-12)
            autoGain = std::clamp(static_cast<float>(std::sqrt(inputPower / outputPower)), 0.5f, 8.0f);
        const double outputGain = autoGainOn ? autoGain : g;
        for (int c = 0; c < channels; ++c)
        {
            const auto out = static_cast<float>((outputGain * wet[c] - dry[c]) * m + dry[c]);
            io[c][i] = out;
            if (delta[c] != nullptr)
                delta[c][i] = out - dry[c];
        }
    }

    autoGainDb.store(autoGainOn ? decibels(autoGain, 1.0e-6) : 0.0f);
    const float vu = channels > 1 ? std::max(vuStage2[0], vuStage2[1]) : vuStage2[0];
    // Mean rectified level read as the RMS of a sine, with 0 on the needle at -18 dBFS.
    vuDb.store(decibels(1.1107 * vu, 1.0e-7) + 18.0f);
    raiseSaturationPeak(decibels(largestRange, 1.0e-30));
}
