#pragma once

#include "engine/filters/SmoothedBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <vector>

// One equaliser band: a main filter that shapes the audio, a static companion filter after it, and a
// dynamic section that measures the band's region (or a sidechain) through a band-pass detector and
// moves the main filter's gain from a threshold, with five detector models, a signed range and an
// optional look-ahead. The detector is linked across channels: the loudest channel drives the gain.
struct DynamicBand
{
    struct Model
    {
        static constexpr int standard = 0, fet = 1, opto = 2, vca = 3, variMu = 4;
    };

    struct Settings
    {
        float frequency = 1000.0f;
        float gainDb = 0.0f; // for the low-pass and high-pass shapes: the slope, 6 dB per section
        float q = 0.707f;
        int type = 0; // SmoothedBiquad shape of the main filter
        bool dynamicOn = false;
        float thresholdDb = -20.0f;
        float ratio = 2.0f;
        float attackMs = 10.0f;
        float releaseMs = 100.0f;
        float rangeDb = -6.0f; // negative cuts as the level rises above the threshold, positive boosts
        float lookaheadMs = 0.0f;
        int model = Model::standard; // any other number acts as "Standard"
        bool companionOn = false;
        float companionFrequency = 300.0f;
        float companionGainDb = 0.0f;
        float companionQ = 0.7f;
        int companionType = 0;

        bool operator==(const Settings&) const = default;
    };

    SmoothedBiquad mainFilter;
    SmoothedBiquad companionFilter;
    SmoothedBiquad detectorFilter;
    Settings settings;
    double sampleRate = 44100.0;
    int numChannels = 2;
    std::vector<float> envelope;
    std::atomic<float> currentGainDb{0.0f}; // mean dynamic gain of the last block, dB; read by other threads
    float staticGainOffsetDb = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    std::vector<float> slowEnvelope;
    float slowReleaseCoeff = 0.0f;
    std::vector<std::vector<float>> delayLines;
    std::vector<int> delayWriteIndex;
    int lookaheadSamples = 0; // read by the owner for the reported latency and its bypass delay
    // The line holds the audio just before this block: false once a block went by without the
    // look-ahead, as its owner also says when it skipped the band.
    bool lookaheadLineCurrent = false;
    int oversamplingFactor = 1;                          // written by the owner before prepare
    const juce::AudioBuffer<float>* sidechain = nullptr; // detector source when keyed; not owned

    // The look-ahead line's length at `bandRate`: 20 ms plus one sample.
    static int delayLineLength(double bandRate) noexcept { return 1 + static_cast<int>(0.02 * bandRate); }
    // The look-ahead at `bandRate` for a line of `lineLength`: a whole number of host-rate samples, so
    // that the delay survives the trip through the oversampler. What the owner reports as latency.
    static int lookaheadFor(float lookaheadMs, double bandRate, int factor, int lineLength) noexcept;

    // Sizes and clears everything and re-applies the settings. The first call at the host rate reserves
    // for eight times that rate, so that the re-prepare of a factor change on the audio thread does not
    // allocate.
    void prepare(const juce::dsp::ProcessSpec& spec);

    // Cheap when nothing changed: it runs for every band in every block.
    void setParameters(const Settings& s);

    // An extra static gain on the main filter (the make-up of a dynamic band).
    void setGainOffset(float dB);

    void updateTimeConstants();

    void process(const juce::dsp::ProcessContextReplacing<float>& context);

    void reset();

private:
    static constexpr int chunkSize = 256;
    std::vector<float> detectorScratch; // numChannels x chunkSize
    std::vector<float*> detectorChannels;
    std::array<float, chunkSize> chunkGains{};
    bool settingsApplied = false;

    void applySettings();
    template <int M> double runDetector(int channels, int length);
};
