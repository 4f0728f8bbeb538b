#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

// Measures how much louder or quieter the equaliser makes the signal and compensates it: both RMS
// levels are averaged over about 0.3 s, and half a second after a (re)start the correction locks
// between -24 and +12 dB until the band settings (their hash) change. The gain glides a quarter of
// the remaining distance per block.
//
// A change of the band settings measures afresh, so the new lock owes nothing to audio from before
// it; meanwhile the correction in use blends into the new measurement as that grows, so the level
// moves from the old match to the new one without a step.
//
// The last locked value is published through two atomics the owner lends (the saved state reads
// them); everything else is audio-thread state.
class AutoGainMatch
{
public:
    static constexpr float lowestDb = -24.0f;
    static constexpr float highestDb = 12.0f;

    AutoGainMatch(std::atomic<float>& lockedDb, std::atomic<bool>& lockedValid);

    // A value handed over by a state restore: applied at once and held until the hash changes.
    void restore(float gainDb, std::uint32_t bandHash);

    // inputRms is the level entering the equaliser (0 while the match is off); the block is the
    // equaliser's output, which receives the gain.
    void process(juce::AudioBuffer<float>& block, float inputRms, bool on, std::uint32_t bandHash,
                 double sampleRate);

    float getCurrentDb() const noexcept { return currentDb; }
    float getTargetDb() const noexcept { return targetDb; }
    bool isLocked() const noexcept { return locked; }

private:
    std::atomic<float>& publishedDb;
    std::atomic<bool>& publishedValid;

    float currentDb = 0.0f;
    float targetDb = 0.0f;
    bool measuring = false;
    double inputMeanSquare = 0.0;
    double outputMeanSquare = 0.0;
    bool locked = false;
    int samples = 0;
    std::uint32_t hashAtStart = 0;
    bool remeasuring = false;   // the cycle was reopened by a change of the band settings
    float changedFromDb = 0.0f; // the correction in use when they changed

    void measure(const juce::AudioBuffer<float>& block, float inputRms, std::uint32_t bandHash,
                 double sampleRate);
};
