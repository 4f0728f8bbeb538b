#pragma once

#include "engine/primitives/HistoryRing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// One stretch of the master section's output as the limiter view draws it.
struct LimiterHistoryEntry
{
    float minSample = 0.0f, maxSample = 0.0f;               // of the output, over both channels
    float limiterGrDb = 0.0f;                               // 0 or positive
    float clipperGrDb = 0.0f;                               // 0 or positive
    float preClipMinSample = 0.0f, preClipMaxSample = 0.0f; // of the same stretch before the clipper
};

// Written on the audio thread, read by the display; the newest entry is at nextIndex() - 1.
using LimiterHistory = vrl::dsp::HistoryRing<LimiterHistoryEntry, 2048>;

// Folds the master section's blocks into history entries of 5 ms each, whatever the host's block
// size: the view's 2047 columns then show about ten seconds. Reductions are the largest of the
// blocks the stretch touches.
class LimiterHistoryWriter
{
public:
    static constexpr double stretchSeconds = 0.005;

    // Allocates for blocks of up to maxBlock samples.
    void prepare(double sampleRate, int maxBlock);
    void reset() noexcept;

    // The block before the clipper; skip it when the clipper does not run and the output stands in.
    void takePreClip(const juce::AudioBuffer<float>& block) noexcept;

    // The block after the last master module, with the block's reductions in dB: completes the
    // stretches it finishes and pushes them into the ring.
    void write(LimiterHistory& ring, const juce::AudioBuffer<float>& output, float limiterGrDb,
               float clipperGrDb) noexcept;

    int getStretchSamples() const noexcept { return stretchSamples; }

private:
    static void extremes(const juce::AudioBuffer<float>& block, int i, float& lo, float& hi) noexcept;

    std::vector<float> preClipMin, preClipMax;
    bool havePreClip = false;
    int stretchSamples = 240;
    int filled = 0;
    LimiterHistoryEntry current;
};
