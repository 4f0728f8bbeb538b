/*
 * Compresses audio blocks in place with one of five detector and gain laws. setParameters turns
 * user units into linear gains, clamped levels and smoothing coefficients, and prepare must have
 * sized the per-channel states before process does any work. process wraps processCore in an
 * optional energy measurement; processCore feeds the calibration histogram, then hands the block
 * to processOff, processDual or an instantiation of processModel. Those three share the delay
 * lines, which keep filling even while the compressor is off. Calibration requests and results are
 * atomics, but envelopes, filters and settings are plain members, so settings belong between
 * blocks.
 */
#include "engine/master/MasterCompressor.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
using Model = MasterCompressor::Model;
using vrl::dsp::finiteOrZero;

constexpr float dbPerLog2 = 6.0205999f;    // 20 log10(2)
constexpr float log2PerDb = 0.16609640f;   // log2(10) / 20
constexpr float countedLevel = 0.0031623f; // -50 dBFS: quieter blocks are not calibration material
constexpr int histogramSpanBins = 21;      // the loudest 20 dB

// 20 log10(v + 1e-9), not below -100 dB; v is never negative here.
float amplitudeDb(double v) noexcept
{
    return std::max(dbPerLog2 * std::log2(static_cast<float>(v) + 1.0e-9f), -100.0f);
}

// The level of a squared-level envelope, as 20 log10(sqrt(e)) not below -100 dB.
float powerDb(double e) noexcept
{
    return std::max(0.5f * dbPerLog2 * std::log2(static_cast<float>(std::max(e, 1.0e-18))), -100.0f);
}

// 10^(-reductionDb / 20); silence from 100 dB of reduction on.
float reductionGain(float reductionDb) noexcept
{
    // 6.02 dB of reduction gives about 0.5. A negative argument is valid and gives a boost, which
    // processDual relies on when it passes its gain with the sign turned.
    return reductionDb >= 100.0f ? 0.0f : std::exp2(-reductionDb * log2PerDb);
}

float decibelsToGain(float dB) noexcept
{
    return dB <= -100.0f ? 0.0f : std::pow(10.0f, dB / 20.0f);
}

// Reduction in dB for a level m dB above the threshold at slope h, with a quadratic knee of width w
// centred on the threshold.
float curveReduction(float m, float h, float w) noexcept
{
    // The share of the overshoot to remove: a ratio of 4 gives 0.75, so 12 dB over the threshold
    // is reduced by 9 dB. With a 6 dB knee, a level exactly on the threshold is already reduced by
    // 0.75 * 9 / 12 = 0.56 dB, and at the upper knee edge both formulas give s * w / 2, so the
    // curve has no step. The floor of 1.001 keeps s positive for ratios of 1 and below.
    const float s = 1.0f - 1.0f / std::max(h, 1.001f);
    if (w > 0.0f && m > -0.5f * w && m < 0.5f * w)
        return s * (0.5f * w + m) * (0.5f * w + m) / (2.0f * w);
    return m > 0.0f ? s * m : 0.0f;
}

// 1 - exp(-1 / samples), with the time floored at one sample, as the OnePole coefficient.
double stepOf(double samples) noexcept
{
    // A time of one sample or less gives 0.632, so even the shortest setting smooths a little. An
    // immediate jump needs a coefficient of 1.0, as prepare sets for the instant attacks.
    return 1.0 - std::exp(-1.0 / std::max(samples, 1.0));
}

int addSaturating(int count, int more) noexcept
{
    // The comparison comes before the addition because a signed overflow would be undefined; more
    // must not be negative.
    return count > INT_MAX - more ? INT_MAX : count + more;
}
} // namespace

void MasterCompressor::prepare(double newSampleRate, int /*maxBlock*/, int newNumChannels)
{
    // A zero, negative or NaN rate falls back to 44100, so the time constants below never divide
    // by or scale with an unusable rate.
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    numChannels = std::max(1, newNumChannels);
    delayLines.resize(static_cast<size_t>(numChannels));
    for (auto& line : delayLines)
        line.prepare(delaySamples);
    feedbackSidechain.resize(static_cast<size_t>(numChannels));

    // Reads sampleRate when called, so the rate has to be assigned first.
    const auto alpha = [this](double ms) { return stepOf(ms * 0.001 * sampleRate); };
    dualAverage.coefficient = alpha(80.0);
    dualPeak.attack = 1.0;
    dualPeak.release = alpha(50.0);
    upGainDb.attack = alpha(150.0);
    upGainDb.release = alpha(400.0);
    downGainDb.attack = 1.0;
    downGainDb.release = alpha(1000.0);
    // No accepted corner equals -1, so the next filtered block redesigns the high-pass for the new
    // rate even if the corner itself has not moved.
    sidechainFreq = -1.0f;
    updateTimeConstants();
    reset();
}

void MasterCompressor::reset()
{
    for (auto& line : delayLines)
        line.reset();
    dualAverage.reset();
    dualPeak.reset();
    upGainDb.reset();
    downGainDb.reset();
    resetDetectors();
    monoSidechain.reset();
    for (auto& state : feedbackSidechain)
        state.reset();
    // Makes the next block in the on state take the fresh-start branch of processCore, whatever
    // lastModel holds.
    active = false;
    grMeterDb.store(0.0f);
    upMeterDb.store(0.0f);
}

void MasterCompressor::resetDetectors()
{
    envelope.reset();
    optoEnvelope.reset();
    feedbackLevel = 0.0;
    fetGainDb = 0.0;
}

void MasterCompressor::setParameters(const Parameters& p)
{
    enabled = p.on;
    model = p.model;
    lowAmount = std::clamp(p.lowDb, 0.0f, 48.0f);
    highThreshold = std::clamp(p.highDb, -48.0f, 0.0f);
    outputGain = decibelsToGain(p.outputDb);
    // The model is assigned first because it decides what thresholdDb means. At 12, the FET gets
    // an input gain of about 3.98 against its fixed threshold, while the other models get a
    // threshold of -12 dB and unity input gain.
    if (model == Model::fet)
    {
        // The FET's threshold is fixed; the control drives the input into it instead.
        threshold = -24.0f;
        inputGain = decibelsToGain(std::clamp(p.thresholdDb, -60.0f, 60.0f));
    }
    else
    {
        threshold = std::clamp(-p.thresholdDb, -60.0f, 0.0f);
        inputGain = 1.0f;
    }
    ratio = std::max(p.ratio, 1.0f);
    attackMs = std::max(p.attackMs, 0.01f);
    releaseMs = std::max(p.releaseMs, 1.0f);
    knee = std::max(p.kneeDb, 0.0f);
    makeupGain = decibelsToGain(p.makeupDb);
    mix = std::clamp(p.mixPercent / 100.0f, 0.0f, 1.0f);
    sidechainHz = p.sidechainHz;
    updateTimeConstants();
}

// The detector coefficients are derived here and nowhere else, so a change of rate, times or ratio
// has no full effect until this runs. A ratio of 4 caps the FET's attack coefficient at 0.8 / 4 =
// 0.2 per sample, however short the attack.
void MasterCompressor::updateTimeConstants()
{
    attackSamples = attackMs * 0.001 * sampleRate;
    releaseSamples = releaseMs * 0.001 * sampleRate;
    envelope.attack = stepOf(attackSamples);
    envelope.release = stepOf(releaseSamples);
    optoEnvelope.attack = envelope.attack;
    optoEnvelope.release = stepOf(3.0 * std::max(releaseSamples, 1.0));
    // Above 0.8 / ratio the feedback loop would overshoot its target.
    fetAttackCoeff = std::min(0.8 / std::max(static_cast<double>(ratio), 1.0), envelope.attack);
}

void MasterCompressor::updateSidechain()
{
    // The half hertz of tolerance means that corners below 29.5 Hz count as off.
    const bool wanted = sidechainHz >= sidechainOffHz + 0.5f; // NaN reads as off
    if (!wanted)
    {
        sidechainFiltered = false;
        return;
    }
    if (!sidechainFiltered)
    {
        // States left from an earlier filtered stretch would kick the detector.
        monoSidechain.reset();
        for (auto& state : feedbackSidechain)
            state.reset();
    }
    // A moving corner replaces the coefficients but keeps the filter states, so the detector
    // signal continues without a restart; the states are cleared only when the filter comes back
    // from being off.
    if (!sidechainFiltered || sidechainHz != sidechainFreq)
    {
        sidechainCoefficients =
            vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, sidechainHz, 0.70710678, 0.0, sampleRate);
        sidechainFreq = sidechainHz;
    }
    sidechainFiltered = true;
}

void MasterCompressor::process(const juce::dsp::AudioBlock<float>& block)
{
    // A block wider than prepared is cut to the channels that have a delay line and filter state,
    // since both vectors are indexed by channel further down.
    const int channels = std::min(static_cast<int>(block.getNumChannels()), numChannels);
    const int n = static_cast<int>(block.getNumSamples());
    if (channels == 0 || n == 0 || delayLines.empty())
        return;

    // exchange takes the request and clears it in one step, so one request starts one measurement.
    // Start is handled before stop: if both are pending, the sums are cleared and measuring ends
    // up off.
    if (makeupMeasureStart.exchange(false))
    {
        inputEnergy = outputEnergy = 0.0;
        makeupSamples.store(0);
        makeupDb.store(0.0f);
        makeupMeasuring = true;
    }
    if (makeupMeasureStop.exchange(false))
        makeupMeasuring = false;

    if (!makeupMeasuring)
    {
        processCore(block, channels);
        return;
    }

    const int measured = std::min(channels, 2);
    const auto energyOf = [&](float& peak)
    {
        double sum = 0.0;
        for (int c = 0; c < measured; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float x = finiteOrZero(block.getSample(c, i));
                peak = std::max(peak, std::fabs(x));
                sum += static_cast<double>(x) * x;
            }
        return sum;
    };
    float inputPeak = 0.0f, outputPeak = 0.0f;
    // The input energy has to be summed before processCore, which overwrites the same samples.
    const double in = energyOf(inputPeak);
    processCore(block, channels);
    // The input peak alone decides whether a block counts, so both sums cover the same blocks.
    // Four times as much input energy as output energy gives 10 log10(4) = 6.02 dB. The output
    // already contains the current makeupGain, so the result is relative to that setting.
    if (inputPeak > countedLevel)
    {
        inputEnergy += in;
        outputEnergy += energyOf(outputPeak);
        makeupSamples.store(addSaturating(makeupSamples.load(), n));
        if (inputEnergy > 0.0 && outputEnergy > 0.0)
            makeupDb.store(static_cast<float>(10.0 * std::log10(inputEnergy / outputEnergy)));
    }
}

void MasterCompressor::feedHistogram(const juce::dsp::AudioBlock<float>& block, int channels)
{
    const int n = static_cast<int>(block.getNumSamples());
    float peak = 0.0f;
    const float* first = block.getChannelPointer(0);
    // Two channels are measured as their mono average, like the feed-forward detectors: 0.5 and
    // 0.5 read as 0.5, while 0.5 and -0.5 cancel to 0.
    if (channels == 2)
    {
        const float* second = block.getChannelPointer(1);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(finiteOrZero(first[i]) + finiteOrZero(second[i])));
    }
    else
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs(finiteOrZero(first[i])));
    peak /= static_cast<float>(channels);

    // The request is taken before the level gate, so a quiet block still clears the old
    // statistics. Until the first request histogramActive is false and nothing is collected.
    if (histogramResetRequest.exchange(false))
    {
        levelHistogram.clear();
        histogramActive = true;
        histogramSamples.store(0);
    }
    if (!histogramActive || !(peak > countedLevel))
        return;
    histogramSamples.store(addSaturating(histogramSamples.load(), n));
    levelHistogram.add(20.0 * std::log10(static_cast<double>(peak)), peak);
    // topLevelDb keeps its previous value until a counted block yields a positive mean, so a
    // reader should look at histogramSamples first.
    const double mean = levelHistogram.topMean(histogramSpanBins);
    if (mean > 0.0)
        topLevelDb.store(static_cast<float>(std::max(20.0 * std::log10(mean + 1.0e-9), -100.0)));
}

void MasterCompressor::processCore(const juce::dsp::AudioBlock<float>& block, int channels)
{
    // Runs ahead of the on/off decision and of any processing, so calibration sees the unprocessed
    // input even while the compressor is off.
    feedHistogram(block, channels);

    if (!enabled)
    {
        processOff(block, channels);
        return;
    }
    if (!active || model != lastModel)
    {
        // A fresh start for the detectors, so a new model does not inherit another's envelope.
        active = true;
        lastModel = model;
        // The delay lines and the followers used by processDual are not touched here, so a model
        // change does not cut a gap into the audio.
        resetDetectors();
    }
    updateSidechain();

    // Dual reads the plain mono level and ignores the sidechain filter, so it needs no filtered
    // variant.
    if (model == Model::dual)
    {
        processDual(block, channels);
        return;
    }
    const bool f = sidechainFiltered;
    // Model and filter choice become template arguments, which keeps both decisions out of the
    // per-sample loop. A new model needs its own case here, or it runs as VCA.
    switch (model)
    {
    case Model::fet:
        f ? processModel<Model::fet, true>(block, channels)
          : processModel<Model::fet, false>(block, channels);
        break;
    case Model::opto:
        f ? processModel<Model::opto, true>(block, channels)
          : processModel<Model::opto, false>(block, channels);
        break;
    case Model::variMu:
        f ? processModel<Model::variMu, true>(block, channels)
          : processModel<Model::variMu, false>(block, channels);
        break;
    default:
        f ? processModel<Model::vca, true>(block, channels)
          : processModel<Model::vca, false>(block, channels);
        break;
    }
}

void MasterCompressor::processOff(const juce::dsp::AudioBlock<float>& block, int channels)
{
    // The lines keep filling, so switching on resumes with the audio of the last 64 samples; only
    // the newest samples that fit a line can matter to it.
    const int n = static_cast<int>(block.getNumSamples());
    // The block itself is not written: the audio passes undelayed, matching the latency of 0 that
    // getLatencySamples reports when disabled.
    for (int c = 0; c < channels; ++c)
    {
        const float* x = block.getChannelPointer(static_cast<size_t>(c));
        auto& line = delayLines[static_cast<size_t>(c)];
        for (int i = std::max(0, n - line.capacity()); i < n; ++i)
            line.process(finiteOrZero(x[i]));
    }
    grMeterDb.store(0.0f);
    upMeterDb.store(0.0f);
    active = false;
}

void MasterCompressor::processDual(const juce::dsp::AudioBlock<float>& block, int channels)
{
    const int n = static_cast<int>(block.getNumSamples());
    const float invC = 1.0f / static_cast<float>(channels);
    const float low = lowAmount, high = highThreshold;
    float largestDown = 0.0f, largestUp = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += finiteOrZero(block.getSample(c, i));
        const double x = std::fabs(sum) * invC;
        const float a = amplitudeDb(dualAverage.process(x));
        const float p = amplitudeDb(dualPeak.process(x)) + 0.16f;

        // Upward: the quieter the average, the more lift, up to the amount less a margin that
        // keeps the quietest passages from being lifted all the way.
        float up = 0.0f;
        if (low > 0.0f)
        {
            // The margin is close to 3.8 dB at higher averages and shrinks as the average falls.
            // With low at 12 it is 1.7 dB at an average of -44.9 dB, which limits the lift to 10.3
            // dB, and it reaches zero near -50 dB.
            const float limit = low - std::max(3.8f - 2.1f * std::exp2(-(low + a + 32.9f) / 6.0f), 0.0f);
            // With low at 12, an average of -23.9 dB is lifted by 0.392 * 12 = 4.7 dB, below the
            // limit. For a small amount the limit itself can be negative, hence the outer floor at
            // 0.
            up = std::max(std::min(0.392f * low * std::exp2(-(a + 23.9f) / 8.3f), limit), 0.0f);
        }
        // The smoother also runs when the amount is 0, so a lift that was in place fades out
        // instead of dropping at once.
        const float upDb = static_cast<float>(upGainDb.process(up));

        // Downward: a smooth curve of the peak above the threshold that is never quite zero.
        float down = 0.0f;
        if (high < 0.0f)
        {
            const float d = p - high;
            const float t = d + 11.0f;
            // The two branches meet at d = -11, where both give about 2.008 dB. A peak exactly on
            // the threshold has t = 11 and asks for about 3.4 dB.
            down = d <= -11.0f ? 8.2f * std::exp2(d / 5.42f) : 0.00738f * t * t + 0.0451f * t + 2.008f;
        }
        const float downDb = static_cast<float>(downGainDb.process(down));

        // The threshold setting raises everything by -high, then half of each dB above it is taken
        // away. With high at -20, p at -10, no upward lift and a settled reduction, this is 20 - 5
        // - 6.2 = 8.8 dB.
        const float gainDb = (high < 0.0f ? -high - 0.5f * std::max(p - high, 0.0f) : 0.0f) + upDb - downDb;
        const float gain = reductionGain(-gainDb) * outputGain;
        for (int c = 0; c < channels; ++c)
        {
            float* s = block.getChannelPointer(static_cast<size_t>(c)) + i;
            *s = delayLines[static_cast<size_t>(c)].process(finiteOrZero(*s)) * gain;
        }
        // The meter holds just the smoothed downward part; the fixed lift by -high and the halved
        // overshoot are not included.
        largestDown = std::max(largestDown, downDb);
        largestUp = std::max(largestUp, upDb);
    }
    grMeterDb.store(-largestDown);
    upMeterDb.store(largestUp);
}

// Each sample first yields one reduction l in dB for all channels, then the delayed audio is
// scaled by it. Sharing one gain keeps the balance between channels. The FET takes l from state
// left by the previous sample; the others derive it from the current undelayed input.
template <int M, bool Filtered>
void MasterCompressor::processModel(const juce::dsp::AudioBlock<float>& block, int channels)
{
    const int n = static_cast<int>(block.getNumSamples());
    const double invC = 1.0 / static_cast<double>(channels);
    const float thr = threshold, h0 = ratio, w = knee;
    const float dry = 1.0f - mix, wet = mix;
    const float drive = inputGain, makeup = makeupGain;
    const bool saturate = M == Model::fet && inputGain > 1.0f;
    // An input gain of 12 dB gives 1.144, so a harder drive also pushes the shaper below harder.
    const float saturationGain = saturate ? 1.0f + 0.012f * 20.0f * std::log10(inputGain) : 1.0f;
    const double variMuAttack = stepOf(2.0 * attackSamples);
    float largest = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        float l = 0.0f;
        if constexpr (M == Model::fet)
        {
            // Feedback: the target reduction comes from the output level of the previous sample.
            const float m = amplitudeDb(feedbackLevel) - thr;
            // The slope is ratio - 1 because the level measured is already reduced. At a ratio of
            // 4 and no knee, a driven input 12 dB over the threshold settles 3 dB over it, with 3
            // * 3 = 9 dB of reduction, the same as the feed-forward curve.
            float target = 0.0f;
            if (w > 0.0f && m > -0.5f * w && m < 0.5f * w)
                target = (0.5f * w + m) * (0.5f * w + m) * (h0 - 1.0f) / (2.0f * w);
            else if (m > 0.0f)
                target = (h0 - 1.0f) * m;
            // The release slows as the reduction deepens.
            const double step =
                target > fetGainDb ? fetAttackCoeff : stepOf((1.0 + 0.04 * fetGainDb) * releaseSamples);
            // The 30 dB ceiling bounds the state itself, so release starts from there and not from
            // a larger hidden value.
            fetGainDb = std::min(30.0, fetGainDb + step * (target - fetGainDb));
            l = static_cast<float>(fetGainDb);
        }
        else
        {
            double s = 0.0;
            for (int c = 0; c < channels; ++c)
                s += finiteOrZero(block.getSample(c, i));
            s *= invC;
            if constexpr (Filtered)
                s = monoSidechain.process(s, sidechainCoefficients);
            const double f = s * s;

            float m = 0.0f, h = h0;
            if constexpr (M == Model::opto)
            {
                // A fast cell and a slow one; the slower to let go holds the gain, so long loud
                // stretches release more slowly than short peaks.
                const double e = envelope.process(f);
                const double slow = optoEnvelope.process(e);
                m = powerDb(std::max(e, slow)) - thr;
                // The ratio slides from 2 at the threshold to the set one at 20 dB over: with 4
                // set, 10 dB over gives 3. A setting below 2 slides downwards instead, and
                // curveReduction floors the result.
                h = (h0 - 2.0f) * std::clamp(m, 0.0f, 20.0f) / 20.0f + 2.0f;
            }
            else if constexpr (M == Model::variMu)
            {
                // Slower than the set times, and slower still to release the deeper it is pushed.
                double& e = envelope.state;
                const double step =
                    f > e ? variMuAttack
                          : stepOf((1.0 + 0.05 * std::max(static_cast<double>(powerDb(e) - thr), 0.0)) * 2.0 *
                                   releaseSamples);
                e += (f - e) * step;
                m = powerDb(e) - thr;
                const float over = std::max(m, 0.0f);
                // The ratio starts at 1.5 and approaches the set one: with 4 set, 15 dB over gives
                // about 3.08. Beyond 15 dB it gains another 0.02 per dB.
                h = (h0 - 1.5f) * (1.0f - std::exp(-over / 15.0f)) + 1.5f +
                    0.02f * std::max(over - 15.0f, 0.0f);
            }
            else
            {
                m = powerDb(envelope.process(f)) - thr;
            }
            l = curveReduction(m, h, w);
        }

        const float t = reductionGain(l);
        largest = std::max(largest, l);

        if constexpr (M == Model::fet)
        {
            double detected = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                float* x = block.getChannelPointer(static_cast<size_t>(c)) + i;
                const float y = delayLines[static_cast<size_t>(c)].process(finiteOrZero(*x));
                // The detector taps the signal here, after drive and reduction but before makeup
                // and saturation, so turning up the makeup does not cause more compression.
                float v = y * drive * t;
                if constexpr (Filtered)
                    detected += std::fabs(
                        feedbackSidechain[static_cast<size_t>(c)].process(v, sidechainCoefficients));
                else
                    detected += std::fabs(v);
                v *= makeup;
                if (saturate)
                {
                    // Driven harder, the stage flattens positive peaks more than negative ones.
                    v *= saturationGain;
                    // An input of 1 becomes 0.74 and -1 becomes -0.88. Both divisors are at least
                    // 1, so neither branch can divide by zero.
                    v = v >= 0.0f ? v / (1.0f + 0.35f * v) : v / (1.0f - 0.14f * v);
                }
                *x = dry * y + wet * v;
            }
            // Magnitudes are averaged, not samples, so channels of opposite polarity do not
            // cancel. The next sample's target is computed from this value.
            feedbackLevel = detected * invC;
        }
        else
        {
            // Dry and wet come from the same delayed sample, so the mix folds into a single gain
            // without comb filtering: mix 0.5 and t 0.5 give 0.75 at unity drive and makeup.
            const float gain = dry + wet * drive * t * makeup;
            for (int c = 0; c < channels; ++c)
            {
                float* x = block.getChannelPointer(static_cast<size_t>(c)) + i;
                *x = delayLines[static_cast<size_t>(c)].process(finiteOrZero(*x)) * gain;
            }
        }
    }
    grMeterDb.store(-largest);
    upMeterDb.store(0.0f);
}
