// The assistant's offline renders: through a private processor and through a stand-alone master
// chain, both from a clean state with one second of silent warm-up and their latency removed.
#include "assistant/AssistantEngine.h"

#include "assistant/ToneDeviation.h"
#include "core/PluginProcessor.h"
#include "engine/bands/TargetCurves.h"
#include "engine/master/MasterChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Assistant
{
namespace
{
constexpr float narrowZoneHalfWidth = 1.0f, wideZoneHalfWidth = 1.5f, corridorHalfWidth = 99.0f;

bool startsWithAny(const juce::String& id, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return id.startsWith(p); });
}

// Renders of one engine are compared by their input as well as their settings; a fingerprint of
// the samples tells two passages apart without keeping a copy.
std::uint64_t fingerprint(const juce::AudioBuffer<float>& input)
{
    std::uint64_t h = 1469598103934665603ull ^ (std::uint64_t)input.getNumSamples();
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        const float* x = input.getReadPointer(c);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            std::memcpy(&bits, &x[i], sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

float valueOr(const ParameterMap& map, const char* id, float fallback)
{
    const auto it = map.find(id);
    return it != map.end() ? it->second : fallback;
}

bool isOn(const ParameterMap& map, const char* id)
{
    return valueOr(map, id, 0.0f) > 0.5f;
}

// The 31 values of the offline master chain; keys the map lacks read as the parameter defaults.
MasterSettings masterSettingsFrom(const ParameterMap& p)
{
    MasterSettings s;
    s.spaceOn = isOn(p, "space_on");
    s.spaceWidth = valueOr(p, "space_width", 100.0f);
    s.spaceMonoHz = valueOr(p, "space_mono_hz", 150.0f);
    s.spaceStereoize = valueOr(p, "space_stz", 0.0f);
    s.spaceSize = valueOr(p, "space_size", 12.0f);
    s.spaceWidthHz = valueOr(p, "space_width_hz", 20000.0f);
    s.clipOn = isOn(p, "mclip_on");
    s.clipCeilingDb = valueOr(p, "mclip_ceiling", -0.1f);
    s.clipSoft = valueOr(p, "mclip_soft", 50.0f);
    s.harmOn = isOn(p, "mharm_on");
    s.harmWarmth = valueOr(p, "mharm_warmth", 0.0f);
    s.harmEdge = valueOr(p, "mharm_edge", 0.0f);
    s.harmMix = valueOr(p, "mharm_mix", 1.0f);
    s.compOn = isOn(p, "mcomp_on");
    s.compModel = (int)valueOr(p, "mcomp_model", 4.0f);
    s.compThreshold = valueOr(p, "mcomp_thr", 0.0f);
    s.compRatio = valueOr(p, "mcomp_ratio", 2.0f);
    s.compAttack = valueOr(p, "mcomp_atk", 10.0f);
    s.compRelease = valueOr(p, "mcomp_rel", 150.0f);
    s.compKnee = valueOr(p, "mcomp_knee", 6.0f);
    s.compMakeup = valueOr(p, "mcomp_makeup", 0.0f);
    s.compMix = valueOr(p, "mcomp_mix", 100.0f);
    s.limOn = isOn(p, "mlim_on");
    s.limCeilingDb = valueOr(p, "mlim_ceiling", 0.0f);
    s.limThresholdDb = valueOr(p, "mlim_thresh", 0.0f);
    s.tapeOn = isOn(p, "tape_on");
    s.tapeDrive = valueOr(p, "tape_drive", -6.0f);
    s.tapeSpeed = (int)valueOr(p, "tape_speed", 0.0f);
    s.tapeMix = valueOr(p, "tape_mix", 100.0f);
    s.tapeAuto = valueOr(p, "tape_auto", 1.0f) > 0.5f;
    s.tapeDepth = valueOr(p, "tape_depth", 100.0f);
    return s;
}
} // namespace

Engine::Engine(double rate) : sampleRate(rate > 0.0 ? rate : 48000.0)
{
    processor = std::make_unique<VorelundAudioProcessor>();
    processor->setNonRealtime(true);
    processor->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    baseState = processor->apvts.copyState();
    for (auto* p : processor->getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            defaults[ranged->paramID] = ranged->convertFrom0to1(ranged->getValue());
}

Engine::~Engine() = default;

float Engine::clampToParameter(const juce::String& paramID, float value) const
{
    auto* parameter = processor->apvts.getParameter(paramID);
    if (parameter == nullptr)
        return value;
    const auto& range = parameter->getNormalisableRange();
    if (!std::isfinite(value))
        return range.convertFrom0to1(parameter->getDefaultValue());
    const float normalised = std::clamp(range.convertTo0to1(range.snapToLegalValue(value)), 0.0f, 1.0f);
    return range.snapToLegalValue(range.convertFrom0to1(normalised));
}

void Engine::clampParameters(ParameterMap& params) const
{
    for (auto& [id, value] : params)
        value = clampToParameter(id, value);
}

bool Engine::isVorelundTarget() const
{
    const int index = settings.tonalBalance;
    return index >= 1 && index < (int)targetCurves.size() &&
           std::strcmp(targetCurves[(size_t)index].name, "Vorelund") == 0;
}

ParameterMap Engine::effectiveParameters(const ParameterMap& params, bool skipMaster,
                                         bool keepTapeAndHarmonics) const
{
    const auto applies = [&](const juce::String& id)
    {
        if (!skipMaster)
            return true;
        if (startsWithAny(id, {"space_", "mclip_", "mcomp_", "mlim_"}))
            return false;
        return keepTapeAndHarmonics || !startsWithAny(id, {"tape_", "mharm_"});
    };

    ParameterMap effective;
    effective[ParamIds::tonalBalance] =
        clampToParameter(ParamIds::tonalBalance, (float)settings.tonalBalance);
    for (const auto* map : {&settings.params, &params})
        for (const auto& [id, value] : *map)
            if (defaults.count(id) != 0 && applies(id))
                effective[id] = clampToParameter(id, value);

    // A value equal to its default renders as if it were absent, so the two share a cache entry.
    for (auto it = effective.begin(); it != effective.end();)
        it = it->second == defaults.at(it->first) ? effective.erase(it) : std::next(it);
    return effective;
}

Render Engine::render(const juce::AudioBuffer<float>& input, const ParameterMap& params, bool skipMaster,
                      bool keepTapeAndHarmonics, Needs needs)
{
    Render result;
    if (cancelRequested())
        return result;

    auto key =
        std::make_pair(fingerprint(input), effectiveParameters(params, skipMaster, keepTapeAndHarmonics));
    if (!needs.audio)
    {
        const auto hit = cache.find(key);
        if (hit != cache.end() && (hit->second.hasBandFrames || !needs.bandFrames))
        {
            ++cacheHitCount;
            result.spectrumDb = hit->second.spectrumDb;
            if (needs.bandFrames)
                result.bandFrames = hit->second.bandFrames;
            lastSpectrumDb = result.spectrumDb;
            return result;
        }
    }

    renderThroughProcessor(input, key.second, needs, result);
    lastSpectrumDb = result.spectrumDb;
    if (!cancelRequested())
    {
        auto& entry = cache[std::move(key)];
        entry.spectrumDb = result.spectrumDb;
        if (needs.bandFrames)
        {
            entry.bandFrames = result.bandFrames;
            entry.hasBandFrames = true;
        }
    }
    return result;
}

void Engine::renderThroughProcessor(const juce::AudioBuffer<float>& input, const ParameterMap& effective,
                                    Needs needs, Render& result)
{
    ++processorRenderCount;
    auto& p = *processor;

    // Every render starts from the defaults: only the parameters that differ from them are set.
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            const auto it = effective.find(ranged->paramID);
            const float plain = it != effective.end() ? it->second : defaults.at(ranged->paramID);
            const float normalised = ranged->convertTo0to1(plain);
            if (ranged->getValue() != normalised)
                ranged->setValueNotifyingHost(normalised);
        }

    p.assistantRender.store(true);
    p.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> block(2, blockSize);
    juce::MidiBuffer midi;
    const int warmUpBlocks = (int)(sampleRate / blockSize);
    for (int b = 0; b < warmUpBlocks && !cancelRequested(); ++b)
    {
        block.clear();
        p.processBlock(block, midi);
    }

    const int n = input.getNumSamples();
    const int latency = p.getLatencySamples();
    const int inputChannels = input.getNumChannels();
    if (needs.audio)
        result.audio.setSize(2, n);
    result.audio.clear();
    if (needs.bandFrames)
        result.bandFrames.reserve((size_t)((n + latency) / blockSize + 1));

    for (int o = 0; o < n + latency && !cancelRequested(); o += blockSize)
    {
        block.clear();
        const int available = std::clamp(n - o, 0, blockSize);
        for (int c = 0; c < 2 && inputChannels > 0 && available > 0; ++c)
            block.copyFrom(c, 0, input, std::min(c, inputChannels - 1), o, available);
        p.processBlock(block, midi);

        if (needs.bandFrames)
        {
            Render::BandFrame frame{};
            for (size_t band = 0; band < frame.size(); ++band)
                frame[band] = p.dynamicBands[band].currentGainDb.load();
            result.bandFrames.push_back(frame);
        }
        if (needs.audio)
        {
            const int to = std::max(o - latency, 0);
            const int from = std::max(latency - o, 0);
            const int count = std::min(n - to, blockSize - from);
            for (int c = 0; c < 2 && count > 0; ++c)
                result.audio.copyFrom(c, to, block, c, from, count);
        }
    }

    p.spectrumAnalyzer.copyAverageSpectrum(result.spectrumDb);

    p.assistantRender.store(false);
    p.editorAttached.store(false);
    p.spaceListenMode.store(VorelundAudioProcessor::SpaceListen::off);
    p.tapeDeltaListen.store(false);
    p.drumLearning.store(false);
    p.releaseResources();
}

juce::AudioBuffer<float> Engine::renderMasterChain(const juce::AudioBuffer<float>& input, ParameterMap params,
                                                   std::vector<float>* trace)
{
    ++masterChainRenderCount;
    clampParameters(params);
    const MasterSettings s = masterSettingsFrom(params);

    const int n = input.getNumSamples();
    juce::AudioBuffer<float> result(2, n);
    result.clear();
    if (cancelRequested())
        return result;

    auto chain = std::make_unique<MasterChain>();
    chain->prepare(sampleRate, blockSize, 2);
    chain->skipOffModules = true;

    juce::AudioBuffer<float> silence(2, blockSize);
    const int warmUpBlocks = (int)(sampleRate / blockSize);
    for (int b = 0; b < warmUpBlocks && !cancelRequested(); ++b)
    {
        silence.clear();
        chain->process(silence, s);
    }

    juce::AudioBuffer<float> work(2, n);
    for (int c = 0; c < 2; ++c)
        if (input.getNumChannels() > 0)
            work.copyFrom(c, 0, input, std::min(c, input.getNumChannels() - 1), 0, n);
        else
            work.clear(c, 0, n);

    for (int o = 0; o < n && !cancelRequested(); o += blockSize)
    {
        const int length = std::min(blockSize, n - o);
        float* channels[2] = {work.getWritePointer(0, o), work.getWritePointer(1, o)};
        juce::AudioBuffer<float> piece(channels, 2, length);
        chain->process(piece, s);
        if (trace != nullptr)
            trace->push_back(-chain->compressor.grMeterDb.load());
    }
    if (cancelRequested())
        return result;

    const int latency = chain->latencySamples();
    for (int c = 0; c < 2 && latency < n; ++c)
        result.copyFrom(c, 0, work, c, latency, n - latency);
    return result;
}

ToneDeviation Engine::zoneDeviation(const Render& r) const
{
    return measureToneDeviation(r.spectrumDb, (float)sampleRate, settings.tonalBalance,
                                isVorelundTarget() ? narrowZoneHalfWidth : corridorHalfWidth);
}

ToneDeviation Engine::wideZoneDeviation(const Render& r) const
{
    return measureToneDeviation(r.spectrumDb, (float)sampleRate, settings.tonalBalance,
                                isVorelundTarget() ? wideZoneHalfWidth : corridorHalfWidth);
}

ToneDeviation Engine::corridorDeviation(const Render& r) const
{
    return measureToneDeviation(r.spectrumDb, (float)sampleRate, settings.tonalBalance, corridorHalfWidth);
}

Tones Engine::measureTones(const Render& r) const
{
    return {zoneDeviation(r), corridorDeviation(r)};
}
} // namespace Assistant
