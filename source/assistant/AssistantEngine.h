#pragma once

#include "assistant/AssistantRecords.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class VorelundAudioProcessor;

namespace Assistant
{
// What the caller of a render reads. The spectrum is always there; audio and band frames only when
// asked for, so a trial that reads the tone alone costs no copies.
struct RenderNeeds
{
    bool audio = true;
    bool bandFrames = true;
};

// The assistant's offline listener: it renders the captured passage through a private processor
// (never seen by a host) with candidate settings, or through a stand-alone master chain, and
// measures the result against the target curve. One engine per full run; everything here runs on
// the assistant's thread, one render at a time.
class Engine
{
public:
    using ToneDeviation = Assistant::ToneDeviation;
    using Tones = Assistant::Tones;
    using Render = Assistant::Render;
    using ToneFix = Assistant::ToneFix;
    using Progress = std::function<void(float fraction, const juce::String& stage)>;

    using Needs = RenderNeeds;
    static constexpr Needs spectrumOnly{false, false};
    static constexpr Needs withBandFrames{false, true};
    static constexpr Needs withAudio{true, false};

    // Quieter than this, the loudest part of a song is no music to master: the input gain could not
    // bring it in, and every measure would read noise. Such a run ends with a plain message.
    static constexpr float quietestPassageLufs = -60.0f;

    static constexpr int blockSize = 512;

    explicit Engine(double sampleRate);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The whole decision run over the captured passage. progress may be empty; cancel is watched
    // between stages, in the region loops and inside every render.
    Outcome run(const juce::AudioBuffer<float>& input, const Settings& settings, Progress progress,
                const std::atomic<bool>& cancel);

    // The passage through the private processor from its default state with the kept settings and
    // params applied. skipMaster leaves out the space, clipper, compressor and limiter entries, and
    // unless keepTapeAndHarmonics also the tape and master-harmonics ones. Identical effective
    // settings within one engine are rendered once. A cancelled render returns what it has.
    Render render(const juce::AudioBuffer<float>& input, const ParameterMap& params, bool skipMaster = true,
                  bool keepTapeAndHarmonics = true, Needs needs = {});

    // The passage through a master chain built from params (clamped; missing keys read as the
    // parameter defaults), latency removed. trace, when given, receives the compressor's gain
    // reduction per block as a positive dB value.
    juce::AudioBuffer<float> renderMasterChain(const juce::AudioBuffer<float>& input, ParameterMap params,
                                               std::vector<float>* trace = nullptr);

    // A legal value of that parameter; identifiers that are not parameters pass unchanged.
    float clampToParameter(const juce::String& paramID, float value) const;
    void clampParameters(ParameterMap& params) const;

    // The render's tone against the narrow zone (the Vorelund curve only; the corridor otherwise),
    // the wide zone, the corridor, and the zone with the corridor.
    ToneDeviation zoneDeviation(const Render& render) const;
    ToneDeviation wideZoneDeviation(const Render& render) const;
    ToneDeviation corridorDeviation(const Render& render) const;
    Tones measureTones(const Render& render) const;

    // The settings select the brand curve, which narrows the tone zone.
    bool isVorelundTarget() const;

    double getSampleRate() const noexcept { return sampleRate; }
    const Settings& getSettings() const noexcept { return settings; }
    void setSettings(const Settings& s) { settings = s; }

    // The spectrum of the most recent render (the model of the gain search reads it).
    const std::vector<float>& lastSpectrum() const noexcept { return lastSpectrumDb; }

    // Renders stop early once this flag is set; null watches nothing.
    void watchCancel(const std::atomic<bool>* flag) noexcept { cancelFlag = flag; }
    bool cancelRequested() const noexcept { return cancelFlag != nullptr && cancelFlag->load(); }

    // Counters for the benchmark: renders through the processor and the master chain, and
    // renders served from the cache.
    int processorRenders() const noexcept { return processorRenderCount; }
    int masterChainRenders() const noexcept { return masterChainRenderCount; }
    int cachedRenders() const noexcept { return cacheHitCount; }

private:
    struct CachedRender
    {
        std::vector<float> spectrumDb;
        std::vector<Render::BandFrame> bandFrames;
        bool hasBandFrames = false;
    };

    ParameterMap effectiveParameters(const ParameterMap& params, bool skipMaster,
                                     bool keepTapeAndHarmonics) const;
    void renderThroughProcessor(const juce::AudioBuffer<float>& input, const ParameterMap& effective,
                                Needs needs, Render& result);

    double sampleRate;
    Settings settings;
    std::unique_ptr<VorelundAudioProcessor> processor;
    juce::ValueTree baseState;
    ParameterMap defaults; // every parameter's default, plain value
    std::vector<float> lastSpectrumDb;
    std::map<std::pair<std::uint64_t, ParameterMap>, CachedRender> cache; // by input and settings
    const std::atomic<bool>* cancelFlag = nullptr;
    int processorRenderCount = 0, masterChainRenderCount = 0, cacheHitCount = 0;
};
} // namespace Assistant
