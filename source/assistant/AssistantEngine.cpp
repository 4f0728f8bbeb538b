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
// Half-widths handed to measureToneDeviation. Curves other than the brand one use the corridor
// width for every zone, so their zone and corridor readings coincide.
constexpr float narrowZoneHalfWidth = 1.0f, wideZoneHalfWidth = 1.5f, corridorHalfWidth = 99.0f;

bool startsWithAny(const juce::String& id, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* p) { return id.startsWith(p); });
}

// Renders of one engine are compared by their input as well as their settings; a fingerprint of
// the samples tells two passages apart without keeping a copy.
std::uint64_t fingerprint(const juce::AudioBuffer<float>& input)
{
    // The length seeds the hash, so two silent passages of different lengths still get different
    // keys. Overflow in the unsigned product below just wraps.
    std::uint64_t h = 1469598103934665603ull ^ (std::uint64_t)input.getNumSamples();
    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        const float* x = input.getReadPointer(c);
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            // The hash takes each sample's bit pattern, so 0.0 and -0.0 count as different input;
            // that costs at most an extra render, never a wrong match.
            std::memcpy(&bits, &x[i], sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

// A key the proposal lacks reads as the parameter's default.
float valueOr(const ParameterMap& map, const ParameterMap& defaults, const juce::String& id)
{
    if (const auto it = map.find(id); it != map.end())
        return it->second;
    const auto it = defaults.find(id);
    return it != defaults.end() ? it->second : 0.0f;
}

// The 31 values of the offline master chain; the module settings come from them through the
// chain's own conversion, the one the real-time section uses.
MasterSettings masterSettingsFrom(const ParameterMap& p, const ParameterMap& defaults)
{
    const auto value = [&](const juce::String& id) { return valueOr(p, defaults, id); };
    const auto on = [&](const juce::String& id) { return value(id) > 0.5f; };
    MasterSettings s;
    s.spaceOn = on(ParamIds::spaceOn);
    s.spaceWidth = value(ParamIds::spaceWidth);
    s.spaceMonoHz = value(ParamIds::spaceMonoHz);
    s.spaceStereoize = value(ParamIds::spaceStz);
    s.spaceSize = value(ParamIds::spaceSize);
    s.spaceWidthHz = value(ParamIds::spaceWidthHz);
    s.clipOn = on(ParamIds::mclipOn);
    s.clipCeilingDb = value(ParamIds::mclipCeiling);
    s.clipSoft = value(ParamIds::mclipSoft);
    s.harmOn = on(ParamIds::mharmOn);
    s.harmWarmth = value(ParamIds::mharmWarmth);
    s.harmEdge = value(ParamIds::mharmEdge);
    s.harmMix = value(ParamIds::mharmMix);
    s.compOn = on(ParamIds::mcompOn);
    // The cast truncates, so 1.9 would select 1. renderMasterChain clamps and snaps the map before
    // it gets here.
    s.compModel = (int)value(ParamIds::mcompModel);
    s.compThreshold = value(ParamIds::mcompThr);
    s.compRatio = value(ParamIds::mcompRatio);
    s.compAttack = value(ParamIds::mcompAtk);
    s.compRelease = value(ParamIds::mcompRel);
    s.compKnee = value(ParamIds::mcompKnee);
    s.compMakeup = value(ParamIds::mcompMakeup);
    s.compMix = value(ParamIds::mcompMix);
    s.limOn = on(ParamIds::mlimOn);
    s.limCeilingDb = value(ParamIds::mlimCeiling);
    s.limThresholdDb = value(ParamIds::mlimThresh);
    s.tapeOn = on(ParamIds::tapeOn);
    s.tapeDrive = value(ParamIds::tapeDrive);
    s.tapeSpeed = (int)value(ParamIds::tapeSpeed);
    s.tapeMix = value(ParamIds::tapeMix);
    s.tapeAuto = on(ParamIds::tapeAuto);
    s.tapeDepth = value(ParamIds::tapeDepth);
    return s;
}
} // namespace

// The negated form of the test matters little for 0 or a negative rate, but a NaN rate also fails
// the comparison and falls back to 48000.
Engine::Engine(double rate) : sampleRate(rate > 0.0 ? rate : 48000.0)
{
    processor = std::make_unique<VorelundAudioProcessor>();
    processor->setNonRealtime(true);
    processor->setPlayConfigDetails(2, 2, sampleRate, blockSize);
    baseState = processor->apvts.copyState();
    // Read before any render has touched the processor, so the map holds its start-up values in
    // plain units. Its keys also decide which identifiers later renders accept.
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
    // NaN would pass through std::clamp unchanged, so a non-finite value becomes the parameter's
    // default first.
    if (!std::isfinite(value))
        return range.convertFrom0to1(parameter->getDefaultValue());
    // Limiting happens in the normalised range; the second snap puts the result back on the
    // parameter's grid after the rounding of the round trip.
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
    // The bounds are tested before the index is used, and index 0 never counts as the brand curve.
    return index >= 1 && index < (int)targetCurves.size() &&
           std::strcmp(targetCurves[(size_t)index].name, "Vorelund") == 0;
}

// Builds the settings a render really uses, which also form its cache key. Left-out entries fall
// back to their defaults rather than to an explicit off value.
ParameterMap Engine::effectiveParameters(const ParameterMap& params, bool skipMaster,
                                         bool keepTapeAndHarmonics) const
{
    const auto applies = [&](const juce::String& id)
    {
        if (!skipMaster)
            return true;
        // With skipMaster set, these prefixes are dropped from the kept settings as well as from
        // the candidate's. Without it, keepTapeAndHarmonics has no effect.
        if (startsWithAny(id, {"space_", "mclip_", "mcomp_", "mlim_"}))
            return false;
        return keepTapeAndHarmonics || !startsWithAny(id, {"tape_", "mharm_"});
    };

    ParameterMap effective;
    effective[ParamIds::tonalBalance] =
        clampToParameter(ParamIds::tonalBalance, (float)settings.tonalBalance);
    // Order gives precedence: the kept settings overwrite the tonal balance above, and params
    // overwrites both. Unknown identifiers are dropped here, because defaults.at below would throw
    // on them.
    for (const auto* map : {&settings.params, &params})
        for (const auto& [id, value] : *map)
            if (defaults.count(id) != 0 && applies(id))
                effective[id] = clampToParameter(id, value);

    // A value equal to its default renders as if it were absent, so the two share a cache entry.
    for (auto it = effective.begin(); it != effective.end();)
        it = it->second == defaults.at(it->first) ? effective.erase(it) : std::next(it);
    return effective;
}

// Looks in the cache first, renders on a miss, then stores the spectrum and, if requested, the
// band frames. If cancel is already set, the result comes back empty.
Render Engine::render(const juce::AudioBuffer<float>& input, const ParameterMap& params, bool skipMaster,
                      bool keepTapeAndHarmonics, Needs needs)
{
    Render result;
    if (cancelRequested())
        return result;

    auto key =
        std::make_pair(fingerprint(input), effectiveParameters(params, skipMaster, keepTapeAndHarmonics));
    // Audio is not kept in the cache, so a request for it goes through the processor even when the
    // spectrum is known.
    if (!needs.audio)
    {
        const auto hit = cache.find(key);
        // An entry made by a spectrum-only trial cannot serve a request for band frames. That
        // request renders again and completes the entry, which then answers both kinds.
        if (hit != cache.end() && (hit->second.hasBandFrames || !needs.bandFrames))
        {
            ++cacheHitCount;
            result.spectrumDb = hit->second.spectrumDb;
            if (needs.bandFrames)
                result.bandFrames = hit->second.bandFrames;
            // A hit must update this too, or lastSpectrum() would still describe an earlier
            // render.
            lastSpectrumDb = result.spectrumDb;
            return result;
        }
    }

    renderThroughProcessor(input, key.second, needs, result);
    lastSpectrumDb = result.spectrumDb;
    // A render cut short holds a spectrum of only part of the passage; cached, it would be
    // returned later as the full result.
    if (!cancelRequested())
    {
        // The key is moved only now because the render above read its second half. An existing
        // entry is reused, so a later audio render leaves its band frames in place.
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

// Resets the parameters, prepares the processor, warms it up with silence, then feeds the passage
// in blocks and collects what needs asks for. A cancel ends the loops early, but the clean-up at
// the end still runs.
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
    // Whole blocks only: at 48000 Hz, 48000 / 512 gives 93 blocks, or 47616 samples, slightly
    // under a second.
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
    // Cleared so that a cancelled render leaves silence, not uninitialised samples, after the part
    // it reached.
    result.audio.clear();
    if (needs.bandFrames)
        result.bandFrames.reserve((size_t)((n + latency) / blockSize + 1));

    // The loop runs latency samples past the input, feeding silence, so the delayed end of the
    // passage still comes out.
    for (int o = 0; o < n + latency && !cancelRequested(); o += blockSize)
    {
        block.clear();
        const int available = std::clamp(n - o, 0, blockSize);
        // A mono input feeds both channels, channels past the second are ignored, and an input
        // without channels leaves the block silent.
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
            // Shifts the output back by the latency. With a latency of 700, block 0 gives a
            // negative count and is skipped; block 512 copies 324 samples from offset 188 to 0;
            // block 1024 continues at 324.
            const int to = std::max(o - latency, 0);
            const int from = std::max(latency - o, 0);
            const int count = std::min(n - to, blockSize - from);
            for (int c = 0; c < 2 && count > 0; ++c)
                result.audio.copyFrom(c, to, block, c, from, count);
        }
    }

    // Read before releaseResources, once the whole passage has gone through.
    p.spectrumAnalyzer.copyAverageSpectrum(result.spectrumDb);

    // The same processor serves the next render, so its mode flags are put back to off here.
    p.assistantRender.store(false);
    p.editorAttached.store(false);
    p.spaceListenMode.store(VorelundAudioProcessor::SpaceListen::off);
    p.tapeDeltaListen.store(false);
    p.drumLearning.store(false);
    p.releaseResources();
}

// Takes params by value, so clamping leaves the caller's map alone. Each call builds a new chain,
// so no compressor or limiter state carries over, and nothing is cached.
juce::AudioBuffer<float> Engine::renderMasterChain(const juce::AudioBuffer<float>& input, ParameterMap params,
                                                   std::vector<float>* trace)
{
    ++masterChainRenderCount;
    clampParameters(params);
    const MasterSettings s = masterSettingsFrom(params, defaults);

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

    // The chain works in place and input is const, hence the full-length copy.
    juce::AudioBuffer<float> work(2, n);
    for (int c = 0; c < 2; ++c)
        if (input.getNumChannels() > 0)
            work.copyFrom(c, 0, input, std::min(c, input.getNumChannels() - 1), 0, n);
        else
            work.clear(c, 0, n);

    for (int o = 0; o < n && !cancelRequested(); o += blockSize)
    {
        const int length = std::min(blockSize, n - o);
        // The piece refers to work's own memory, so processing it writes straight into work. The
        // last one may be shorter: 1300 samples give 512, 512 and 276.
        float* channels[2] = {work.getWritePointer(0, o), work.getWritePointer(1, o)};
        juce::AudioBuffer<float> piece(channels, 2, length);
        chain->process(piece, s);
        // The meter's sign is flipped for the trace. Warm-up adds no entries, so 1300 samples give
        // three.
        if (trace != nullptr)
            trace->push_back(-chain->compressor.grMeterDb.load());
    }
    // A cancelled pass returns silence of full length rather than partly processed audio.
    if (cancelRequested())
        return result;

    const int latency = chain->latencySamples();
    // With 1000 samples and a latency of 100, samples 100 to 999 move to 0 to 899 and the last 100
    // stay silent. A latency of n or more leaves it all silent.
    for (int c = 0; c < 2 && latency < n; ++c)
        result.copyFrom(c, 0, work, c, latency, n - latency);
    return result;
}

// Judges against the settings held at the time of this call, not those the render was made with,
// so a change of curve in between changes the reading.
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

// Both readings come from the one stored spectrum; nothing is rendered again.
Tones Engine::measureTones(const Render& r) const
{
    return {zoneDeviation(r), corridorDeviation(r)};
}
} // namespace Assistant
