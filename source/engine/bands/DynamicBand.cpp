#include "engine/bands/DynamicBand.h"

#include <algorithm>
#include <cmath>

namespace
{
using Model = DynamicBand::Model;

constexpr int fullBandType = 4;
constexpr int bandPassType = 7;
constexpr int lowPassType = 5;
constexpr int highPassType = 6;

// Keeps p squared finite in float whatever finite sample the detector meets.
constexpr float detectorCeiling = 1.0e15f;

float levelDb(float v)
{
    return v > 0.0f ? std::max(20.0f * std::log10(v), -120.0f) : -120.0f;
}

float atLeastOneSample(float samples)
{
    return samples > 1.0f ? samples : 1.0f;
}

float onePole(double ms, double sampleRate)
{
    return std::exp(-1.0f / atLeastOneSample(static_cast<float>(ms * 0.001 * sampleRate)));
}

float hardKnee(float ratio, float x)
{
    return x <= 0.0f ? 0.0f : (1.0f - 1.0f / ratio) * x;
}

// The gain magnitude of each model for a level x dB above the threshold.
template <int M> float gainMagnitude(float ratio, float x)
{
    if constexpr (M == Model::fet)
    {
        // Soft knee that narrows as the ratio rises and meets the straight line at its upper end.
        const float width = std::max(12.0f - ratio, 1.0f);
        const float half = width * 0.5f;
        if (x < -half)
            return 0.0f;
        if (x < half)
            return (x + half) * (x + half) * (1.0f - 1.0f / ratio) / (2.0f * width);
        return (1.0f - 1.0f / ratio) * x;
    }
    else if constexpr (M == Model::opto)
    {
        // The ratio climbs from at most 2 at the threshold to the set ratio 20 dB above it.
        if (x <= 0.0f)
            return 0.0f;
        const float r0 = std::min(ratio, 2.0f);
        const float r = std::max(r0 + (ratio - r0) * std::min(x, 20.0f) / 20.0f, 1.001f);
        return (1.0f - 1.0f / r) * x;
    }
    else if constexpr (M == Model::variMu)
    {
        if (x < -6.0f)
            return 0.0f;
        const float over = std::max(x, 0.0f);
        const float k = std::clamp(2.0f * (ratio - 1.0f), 0.0f, 1.0f);
        const float r0 = std::min(ratio, 1.5f);
        const float r =
            r0 + (ratio - r0) * (1.0f - std::exp(-over / 15.0f)) + 0.02f * k * std::max(over - 15.0f, 0.0f);
        const float slope = 1.0f - 1.0f / std::max(r, 1.001f);
        return x < 6.0f ? (x + 6.0f) * (x + 6.0f) * slope / 24.0f : slope * x;
    }
    else
    {
        return hardKnee(ratio, x);
    }
}

// Where each model's curve leaves zero, in dB relative to the threshold.
template <int M> float kneeStartDb(float ratio)
{
    if constexpr (M == Model::fet)
        return -0.5f * std::max(12.0f - ratio, 1.0f);
    else if constexpr (M == Model::variMu)
        return -6.0f;
    else
        return 0.0f;
}

// A linear level at or below which a curve is flat, so the loop can skip its logarithm; -1 when the
// -120 dB floor of the level would make the curve act even on silence.
float flatBelowLinear(float dB)
{
    return dB > -120.0f ? std::pow(10.0f, dB / 20.0f) : -1.0f;
}

template <int M> float signedGain(const DynamicBand::Settings& s, float x)
{
    const float magnitude = std::max(0.0f, gainMagnitude<M>(s.ratio, x));
    const float limited = std::min(std::fabs(s.rangeDb), magnitude);
    return s.rangeDb < 0.0f ? -limited : limited;
}
} // namespace

int DynamicBand::lookaheadFor(float lookaheadMs, double bandRate, int factor, int lineLength) noexcept
{
    if (!(lookaheadMs > 0.0f) || lineLength <= 0)
        return 0;
    factor = std::max(1, factor);
    const double wanted = factor * std::nearbyint(lookaheadMs * 0.001 * bandRate / factor);
    const int largest = (lineLength - 1) / factor * factor;
    return wanted < 0.0 ? 0 : static_cast<int>(std::min<double>(wanted, largest));
}

void DynamicBand::prepare(const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    numChannels = static_cast<int>(spec.numChannels);
    mainFilter.prepare(spec);
    companionFilter.prepare(spec);
    detectorFilter.prepare(spec);
    envelope.assign(spec.numChannels, 0.0f);
    slowEnvelope.assign(spec.numChannels, 0.0f);

    // 20 ms plus one sample, with room for 20 ms at eight times the host rate.
    const int factor = std::max(1, oversamplingFactor);
    const auto length = static_cast<size_t>(delayLineLength(sampleRate));
    const size_t reserved = std::max(length, 1 + static_cast<size_t>(0.02 * sampleRate * 8.0 / factor));
    delayLines.resize(spec.numChannels);
    for (auto& line : delayLines)
    {
        if (line.capacity() < reserved)
            line.reserve(reserved);
        line.assign(length, 0.0f);
    }
    delayWriteIndex.assign(spec.numChannels, 0);

    detectorScratch.assign(spec.numChannels * static_cast<size_t>(chunkSize), 0.0f);
    detectorChannels.resize(spec.numChannels);
    for (size_t k = 0; k < detectorChannels.size(); ++k)
        detectorChannels[k] = detectorScratch.data() + k * chunkSize;

    lookaheadSamples = 0;
    updateTimeConstants();
    applySettings();
    settingsApplied = true;
    // The envelopes start from silence, so the meters must not go on showing the old gain.
    currentGainDb.exchange(0.0f);
}

void DynamicBand::setParameters(const Settings& s)
{
    if (settingsApplied && s == settings)
        return;
    settings = s;
    applySettings();
    settingsApplied = true;
}

void DynamicBand::setGainOffset(float dB)
{
    if (std::fabs(dB - staticGainOffsetDb) > 0.001f)
    {
        staticGainOffsetDb = dB;
        applySettings();
    }
}

void DynamicBand::applySettings()
{
    const Settings& s = settings;

    // A low-pass or high-pass band reads its gain as the slope: one section per 6 dB.
    int sections = 1;
    float mainGainDb = s.gainDb;
    if (s.type == lowPassType || s.type == highPassType)
    {
        const float slope = std::clamp(std::fabs(s.gainDb), 6.0f, 24.0f);
        sections = std::clamp(static_cast<int>(std::nearbyint(slope / 6.0f)), 1, 4);
        mainGainDb = 0.0f;
    }
    mainFilter.numSections = sections;
    mainFilter.type = s.type;
    mainFilter.targetFrequency = s.frequency;
    mainFilter.targetQ = s.q;
    mainFilter.targetGainDb = mainGainDb + staticGainOffsetDb;

    // A full-band band measures the whole signal; any other listens to its own region.
    detectorFilter.numSections = 1;
    detectorFilter.targetGainDb = 0.0f;
    detectorFilter.targetGainOffsetDb = 0.0f;
    if (s.type == fullBandType)
    {
        detectorFilter.type = fullBandType;
        detectorFilter.targetFrequency = 1000.0f;
        detectorFilter.targetQ = 1.0f;
    }
    else
    {
        detectorFilter.type = bandPassType;
        detectorFilter.targetFrequency = s.frequency;
        detectorFilter.targetQ = std::max(2.0f, s.q);
    }

    companionFilter.numSections = 1;
    companionFilter.type = s.companionOn ? s.companionType : 0;
    companionFilter.targetFrequency = s.companionOn ? s.companionFrequency : 1000.0f;
    companionFilter.targetGainDb = s.companionOn ? s.companionGainDb : 0.0f;
    companionFilter.targetQ = s.companionOn ? s.companionQ : 0.7f;

    const int lineLength = delayLines.empty() ? 0 : static_cast<int>(delayLines[0].size());
    lookaheadSamples =
        s.dynamicOn ? lookaheadFor(s.lookaheadMs, sampleRate, oversamplingFactor, lineLength) : 0;

    updateTimeConstants();
}

void DynamicBand::updateTimeConstants()
{
    attackCoeff = onePole(settings.attackMs, sampleRate);
    releaseCoeff = onePole(settings.releaseMs, sampleRate);
    slowReleaseCoeff = onePole(static_cast<double>(settings.releaseMs) * 3.0, sampleRate);
}

template <int M> double DynamicBand::runDetector(int channels, int length)
{
    const Settings& s = settings;
    constexpr bool squared = M == Model::opto || M == Model::vca || M == Model::variMu;
    const float attack = attackCoeff;
    const float release = releaseCoeff;
    const float slowRelease = slowReleaseCoeff;
    const float releaseSamples = static_cast<float>(s.releaseMs * 0.001 * sampleRate);
    const float variMuReleaseSamples = static_cast<float>(s.releaseMs * 2.0 * 0.001 * sampleRate);
    const float variMuAttack = onePole(static_cast<double>(s.attackMs) * 2.0, sampleRate);
    const float variMuRelease = std::exp(-1.0f / atLeastOneSample(variMuReleaseSamples));
    // Below these the gain is 0 and the programme-dependent releases are the plain ones.
    const float flatBelow = flatBelowLinear(s.thresholdDb + kneeStartDb<M>(s.ratio));
    const float flatBelowPower = flatBelow < 0.0f ? -1.0f : flatBelow * flatBelow;
    const float threshold = flatBelowLinear(s.thresholdDb);
    const float thresholdPower = threshold < 0.0f ? -1.0f : threshold * threshold;
    const float* const d0 = detectorChannels[0];
    const float* const d1 = channels > 1 ? detectorChannels[1] : detectorChannels[0];
    float env = envelope[0];
    float slow = slowEnvelope[0];
    double sum = 0.0;

    for (int j = 0; j < length; ++j)
    {
        float p = std::max(std::fabs(d0[j]), std::fabs(d1[j]));
        for (int k = 2; k < channels; ++k)
            p = std::max(p, std::fabs(detectorChannels[(size_t)k][j]));
        p = std::min(p, detectorCeiling);
        const float p2 = p * p;

        float level; // linear, or power for the squared models
        if constexpr (M == Model::fet)
        {
            // Peak detection whose release lengthens by 8 per cent per dB above the threshold.
            float c = attack;
            if (!(p > env))
            {
                c = release;
                if (env > threshold)
                {
                    const float over = std::max(levelDb(env) - s.thresholdDb, 0.0f);
                    c = std::exp(-1.0f / atLeastOneSample((1.0f + 0.08f * over) * releaseSamples));
                }
            }
            env = p + (env - p) * c;
            level = env;
        }
        else if constexpr (M == Model::opto)
        {
            // A fast stage and a slow stage with three times the release; the higher one sets the level.
            env = p2 + (env - p2) * (p2 > env ? attack : release);
            slow = env + (slow - env) * (env > slow ? attack : slowRelease);
            level = std::max(env, slow);
        }
        else if constexpr (M == Model::vca)
        {
            env = p2 + (env - p2) * (p2 > env ? attack : release);
            level = env;
        }
        else if constexpr (M == Model::variMu)
        {
            // Squared detection with doubled times and a release that lengthens above the threshold.
            float c = variMuAttack;
            if (!(p2 > env))
            {
                c = variMuRelease;
                if (env > thresholdPower)
                {
                    const float over =
                        std::max(levelDb(std::sqrt(std::max(env, 1.0e-18f))) - s.thresholdDb, 0.0f);
                    c = std::exp(-1.0f / atLeastOneSample((1.0f + 0.05f * over) * variMuReleaseSamples));
                }
            }
            env = p2 + (env - p2) * c;
            level = std::max(env, 1.0e-18f);
        }
        else
        {
            env = p + (env - p) * (p > env ? attack : release);
            level = env;
        }

        float g = 0.0f;
        if (squared ? level > flatBelowPower : level > flatBelow)
            g = signedGain<M>(s, levelDb(squared ? std::sqrt(level) : level) - s.thresholdDb);
        chunkGains[(size_t)j] = g;
        sum += g;
    }

    // Every channel hears the same detector value, so every channel's envelope is the same.
    std::fill(envelope.begin(), envelope.end(), env);
    std::fill(slowEnvelope.begin(), slowEnvelope.end(), slow);
    return sum;
}

void DynamicBand::process(const juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto& block = context.getOutputBlock();

    if (!settings.dynamicOn)
    {
        mainFilter.targetGainOffsetDb = 0.0f;
        std::fill(envelope.begin(), envelope.end(), 0.0f);
        std::fill(slowEnvelope.begin(), slowEnvelope.end(), 0.0f);
        mainFilter.process(context);
        if (settings.companionOn)
            companionFilter.process(context);
        currentGainDb.exchange(staticGainOffsetDb);
        lookaheadLineCurrent = false;
        return;
    }

    const int n = static_cast<int>(block.getNumSamples());
    const int channels =
        std::min({static_cast<int>(block.getNumChannels()), numChannels, static_cast<int>(envelope.size()),
                  static_cast<int>(delayLines.size()), static_cast<int>(detectorChannels.size())});
    // An empty block has no mean gain; the last published value stands.
    if (n <= 0 || channels <= 0)
        return;

    // An envelope that is no longer finite would hold the gain for good; it restarts from silence.
    for (auto* stage : {&envelope, &slowEnvelope})
        for (float& e : *stage)
            e = std::fabs(e) <= detectorCeiling * detectorCeiling ? e : 0.0f;

    const bool lookahead = lookaheadSamples > 0 && !delayLines.empty() &&
                           static_cast<int>(delayLines[0].size()) > lookaheadSamples;
    // A look-ahead that starts again would first play what the line kept from before its pause,
    // audio of any age and level; it starts from silence instead, as after the set-up call.
    if (lookahead && !lookaheadLineCurrent)
        for (int k = 0; k < channels; ++k)
        {
            auto& line = delayLines[(size_t)k];
            const int size = static_cast<int>(line.size());
            for (int i = 1; i <= lookaheadSamples; ++i)
                line[(size_t)((delayWriteIndex[(size_t)k] - i + size) % size)] = 0.0f;
        }
    lookaheadLineCurrent = lookahead;
    const juce::AudioBuffer<float>* key =
        sidechain != nullptr && sidechain->getNumSamples() > 0 ? sidechain : nullptr;
    const int keyChannels = key != nullptr ? key->getNumChannels() : 0;
    const juce::int64 keyLength = key != nullptr ? key->getNumSamples() : 0;
    const auto audio = block.getSubsetChannelBlock(0, static_cast<size_t>(channels));

    double sum = 0.0;
    for (int start = 0; start < n; start += chunkSize)
    {
        const int length = std::min(chunkSize, n - start);

        // The detector hears the undelayed input, or the key read at the same relative position.
        for (int k = 0; k < channels; ++k)
        {
            float* d = detectorChannels[(size_t)k];
            if (k < keyChannels)
            {
                const float* src = key->getReadPointer(k);
                for (int j = 0; j < length; ++j)
                    d[j] = src[static_cast<juce::int64>(start + j) * keyLength / n];
            }
            else
            {
                std::copy_n(audio.getChannelPointer((size_t)k) + start, length, d);
            }
        }
        juce::dsp::AudioBlock<float> detectorBlock(detectorChannels.data(), static_cast<size_t>(channels),
                                                   static_cast<size_t>(length));
        detectorFilter.process(juce::dsp::ProcessContextReplacing<float>(detectorBlock));

        switch (settings.model)
        {
        case Model::fet:
            sum += runDetector<Model::fet>(channels, length);
            break;
        case Model::opto:
            sum += runDetector<Model::opto>(channels, length);
            break;
        case Model::vca:
            sum += runDetector<Model::vca>(channels, length);
            break;
        case Model::variMu:
            sum += runDetector<Model::variMu>(channels, length);
            break;
        default:
            sum += runDetector<Model::standard>(channels, length);
            break;
        }

        // Held back by the look-ahead, so the gain is already moving when the peak arrives.
        if (lookahead)
        {
            for (int k = 0; k < channels; ++k)
            {
                auto& line = delayLines[(size_t)k];
                const int size = static_cast<int>(line.size());
                int w = delayWriteIndex[(size_t)k];
                float* x = audio.getChannelPointer((size_t)k) + start;
                for (int j = 0; j < length; ++j)
                {
                    line[(size_t)w] = x[j];
                    int r = w - lookaheadSamples;
                    if (r < 0)
                        r += size;
                    x[j] = line[(size_t)r];
                    if (++w == size)
                        w = 0;
                }
                delayWriteIndex[(size_t)k] = w;
            }
        }

        mainFilter.processWithGainOffsets(
            audio.getSubBlock(static_cast<size_t>(start), static_cast<size_t>(length)), chunkGains.data());
    }

    if (settings.companionOn)
    {
        auto companionBlock = audio;
        companionFilter.process(juce::dsp::ProcessContextReplacing<float>(companionBlock));
    }
    currentGainDb.exchange(static_cast<float>(sum / n));
}

void DynamicBand::reset()
{
    mainFilter.reset();
    companionFilter.reset();
    detectorFilter.reset();
    std::fill(envelope.begin(), envelope.end(), 0.0f);
    std::fill(slowEnvelope.begin(), slowEnvelope.end(), 0.0f);
    for (auto& line : delayLines)
        std::fill(line.begin(), line.end(), 0.0f);
    std::fill(delayWriteIndex.begin(), delayWriteIndex.end(), 0);
    lookaheadLineCurrent = true; // silent, as the audio before the first block is
    currentGainDb.exchange(0.0f);
}
