#include "engine/master/MasterLimiter.h"

#include "engine/primitives/FastTanh.h"
#include "engine/primitives/OnePole.h"

#include <algorithm>
#include <cmath>
#include <numbers>

static_assert(MasterLimiter::latencySamples == 195);

namespace
{
constexpr float releaseMsLow = 15.0f, releaseMsMid = 3.0f, releaseMsHigh = 1.5f, releaseMsFinal = 30.0f;
constexpr double lowSplitHz = 150.0, highSplitHz = 4000.0;
constexpr float clipKnee = 0.6f; // of the ceiling: below it the soft clipper passes the signal untouched
constexpr float softCeilingRatio = 1.77827941f; // 10^0.25: ceiling + 5 dB

float gainToDb(float gain) noexcept
{
    return std::max(-100.0f, 20.0f * std::log10(gain));
}
} // namespace

MasterLimiter::MasterLimiter()
{
    prepare(sampleRate, numChannels);
}

void MasterLimiter::prepare(double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = std::clamp(newNumChannels, 1, 2);

    fullPeak.prepare();
    lowPeak.prepare();
    finalStage.detector.prepare();

    const auto coefficient = [this](float ms)
    { return static_cast<float>(vrl::dsp::onePoleCoefficient(ms, sampleRate)); };
    lowEnvelope.releaseCoeff = coefficient(releaseMsLow);
    midEnvelope.releaseCoeff = coefficient(releaseMsMid);
    highEnvelope.releaseCoeff = coefficient(releaseMsHigh);
    finalStage.releaseCoeff = coefficient(releaseMsFinal);
    for (auto* e : {&lowEnvelope, &midEnvelope, &highEnvelope})
    {
        e->hold.prepare(holdSamples);
        e->averageA.prepare(averageSamples);
        e->averageB.prepare(averageSamples);
        resetEnvelope(*e);
    }

    designUpsampler();
    for (auto& d : finalStage.delay)
        d.prepare(finalDelaySamples);
    finalStage.hold.prepare(finalHoldSamples);
    finalStage.average.prepare(finalAverageSamples);
    resetTruePeakStage();

    const auto low = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::lowPass, lowSplitHz,
                                            std::numbers::sqrt2 / 2.0, 0.0, sampleRate);
    const auto high = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, highSplitHz,
                                             std::numbers::sqrt2 / 2.0, 0.0, sampleRate);
    for (int ch = 0; ch < 2; ++ch)
    {
        lowSplit[ch] = {low, {}, {}};
        highSplit[ch] = {high, {}, {}};
        for (auto& d : bandDelay[ch])
            d.prepare(bandDelaySamples);
        sumDelay[ch].prepare(clipperDelaySamples);
    }
    fullPeak.reset();
    lowPeak.reset();
    lastBlockGain = 1.0f;
    lastBlockClipRatio = 1.0f;
    grMeterDb.exchange(0.0f);
}

void MasterLimiter::setParameters(bool on, float newCeilingDb, float newThresholdDb) noexcept
{
    enabled = on;
    ceilingDb = std::clamp(newCeilingDb, -3.0f, 0.0f);
    thresholdDb = std::clamp(newThresholdDb, -20.0f, 0.0f);
    ceilingGain = std::pow(10.0f, ceilingDb / 20.0f);
    driveGain = std::pow(10.0f, (ceilingDb - thresholdDb) / 20.0f);
    softCeilingGain = softCeilingRatio * ceilingGain;
}

void MasterLimiter::resetEnvelope(GainEnvelope& envelope) noexcept
{
    envelope.hold.reset(1.0f);
    envelope.averageA.reset(1.0f);
    envelope.averageB.reset(1.0f);
    envelope.state = 1.0f;
}

void MasterLimiter::designUpsampler()
{
    upsampler.phaseCoeffs = vrl::dsp::PolyphaseTable::design();
    upsampler.lowpass = vrl::dsp::DecimationTable::design();
    resetUpsampler();
}

void MasterLimiter::resetUpsampler() noexcept
{
    for (auto& h : upsampler.history)
        h.reset();
    for (auto& e : upsampler.errorRing)
        e.reset();
    for (auto& q : upsampler.quietFrames)
        q = ClipUpsampler::quietFramesNeeded;
}

void MasterLimiter::resetTruePeakStage() noexcept
{
    finalStage.detector.reset();
    for (auto& d : finalStage.delay)
        d.reset();
    finalStage.hold.reset(1.0f);
    finalStage.average.reset(1.0f);
    finalStage.state = 1.0f;
}

float MasterLimiter::truePeakGain(float* samples, int channels, float ceiling) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = std::max(peak, finalStage.detector.processSample(ch, samples[ch]));
    const float target = peak > ceiling ? ceiling / peak : 1.0f;
    finalStage.state = released(finalStage.state, finalStage.releaseCoeff, target);
    const float gain = std::min(finalStage.average.push(finalStage.hold.push(finalStage.state)), 1.0f);
    for (int ch = 0; ch < channels; ++ch)
        samples[ch] = finalStage.delay[ch].process(samples[ch]) * gain;
    return gain;
}

void MasterLimiter::process(juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = std::min(buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    if (channels <= 0 || n <= 0)
        return;

    float* data[2] = {buffer.getWritePointer(0), buffer.getWritePointer(channels - 1)};
    const float f = ceilingGain;
    const float knee = clipKnee * f;
    const float bend = (1.0f - clipKnee) * f;
    const float inverseBend = 1.0f / bend;
    float smallestGain = 1.0f;
    float smallestClipRatio = 1.0f;

    for (int i = 0; i < n; ++i)
    {
        // Split the driven input into bands and find the true peaks the targets come from.
        float low[2], mid[2], high[2];
        float fullPeakMax = 0.0f, lowPeakMax = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float x = vrl::dsp::finiteOrZero(data[ch][i]) * driveGain;
            low[ch] = static_cast<float>(lowSplit[ch].process(x));
            const float rest = x - low[ch];
            high[ch] = static_cast<float>(highSplit[ch].process(rest));
            mid[ch] = rest - high[ch];
            fullPeakMax = std::max(fullPeakMax, fullPeak.processSample(ch, mid[ch] + low[ch] + high[ch]));
            lowPeakMax = std::max(lowPeakMax, lowPeak.processSample(ch, low[ch]));
        }
        const float fullTarget = fullPeakMax > softCeilingGain ? softCeilingGain / fullPeakMax : 1.0f;
        const float lowTarget = lowPeakMax > f ? f / lowPeakMax : 1.0f;
        const float gainLow = lowEnvelope.process(std::min(lowTarget, fullTarget));
        const float gainMid = midEnvelope.process(fullTarget);
        const float gainHigh = highEnvelope.process(fullTarget);
        smallestGain = std::min(smallestGain, std::min(gainLow, std::min(gainMid, gainHigh)));

        float frame[2];
        for (int ch = 0; ch < channels; ++ch)
        {
            const float u = bandDelay[ch][0].process(low[ch]) * gainLow;
            const float v =
                bandDelay[ch][1].process(mid[ch]) * gainMid + bandDelay[ch][2].process(high[ch]) * gainHigh;

            // Soft clipper at four times the rate; only its error is band-limited and added back.
            float sums[4], error[4];
            upsampler.history[ch].process(upsampler.phaseCoeffs, u + v, sums);
            for (int j = 0; j < 4; ++j)
            {
                const float s = sums[j];
                const float r = std::fabs(s);
                const float shaped =
                    r <= knee ? r : knee + bend * vrl::dsp::fastTanh((r - knee) * inverseBend);
                error[j] = std::copysign(shaped, s) - s;
            }
            auto& errorRing = upsampler.errorRing[ch];
            auto& quiet = upsampler.quietFrames[ch];
            const bool bent = error[0] != 0.0f || error[1] != 0.0f || error[2] != 0.0f || error[3] != 0.0f;
            float filteredError = 0.0f;
            if (bent || quiet < ClipUpsampler::quietFramesNeeded)
            {
                errorRing.push(error[0]);
                filteredError = errorRing.evaluate(upsampler.lowpass);
                errorRing.push(error[1]);
                errorRing.push(error[2]);
                errorRing.push(error[3]);
            }
            quiet = bent ? 0 : std::min(quiet + 1, ClipUpsampler::quietFramesNeeded);

            const float delayed = sumDelay[ch].process(u + v);
            const float clipped = delayed + filteredError;
            const float d = std::fabs(delayed);
            const float o = std::fabs(clipped);
            if (d > 0.5f * f && o < d)
                smallestClipRatio = std::min(smallestClipRatio, o / d);
            frame[ch] = clipped;
        }

        smallestGain = std::min(smallestGain, truePeakGain(frame, channels, f));
        if (enabled)
            for (int ch = 0; ch < channels; ++ch)
                data[ch][i] = std::clamp(frame[ch], -f, f);
    }

    lastBlockGain = smallestGain;
    lastBlockClipRatio = smallestClipRatio;
    grMeterDb.exchange(enabled ? -(gainToDb(smallestGain + 1.0e-9f) + gainToDb(smallestClipRatio + 1.0e-9f))
                               : 0.0f);
}
