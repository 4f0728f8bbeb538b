#include "engine/AutoGainMatch.h"

#include "engine/metering/Levels.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float quietInputRms = 0.001f;   // -60 dB: too quiet to compare
constexpr float quietOutputRms = 1.0e-6f; // -120 dB
constexpr double averagingSeconds = 0.3;
constexpr double lockSeconds = 0.5;
// A new measurement after a change waits while the bands glide to it (a 15 ms time constant: a
// 12 dB move is within 0.05 dB after 80 ms), so the new lock holds no share of the old curve.
constexpr double settleSeconds = 0.1;
constexpr float glideShare = 0.25f; // of the remaining distance, per block
constexpr float settledDb = 0.001f;

float gainOf(float dB)
{
    return dB > -100.0f ? std::pow(10.0f, dB / 20.0f) : 0.0f;
}
} // namespace

AutoGainMatch::AutoGainMatch(std::atomic<float>& lockedDb, std::atomic<bool>& lockedValid)
    : publishedDb(lockedDb), publishedValid(lockedValid)
{
}

void AutoGainMatch::restore(float gainDb, std::uint32_t bandHash)
{
    currentDb = targetDb = std::clamp(gainDb, lowestDb, highestDb);
    locked = true;
    measuring = true;
    remeasuring = false;
    hashAtStart = bandHash;
    publishedDb.exchange(targetDb);
    publishedValid.exchange(true);
}

void AutoGainMatch::measure(const juce::AudioBuffer<float>& block, float inputRms, std::uint32_t bandHash,
                            double sampleRate)
{
    const bool wasOpen = measuring;
    if (!measuring)
    {
        inputMeanSquare = outputMeanSquare = 0.0;
        measuring = true;
        remeasuring = false;
    }
    if (wasOpen && bandHash != hashAtStart)
    {
        // Audio from before a change of the band settings says nothing of the new curve.
        inputMeanSquare = outputMeanSquare = 0.0;
        remeasuring = true;
        changedFromDb = targetDb;
    }
    if (!wasOpen || bandHash != hashAtStart)
    {
        hashAtStart = bandHash;
        locked = false;
        samples = 0;
    }
    if (locked)
        return;

    const int n = block.getNumSamples();
    const int lockSamples = (int)(lockSeconds * sampleRate);
    const int settleSamples = remeasuring ? (int)(settleSeconds * sampleRate) : 0;
    const float outputRms = rmsLevel(block);
    if (samples >= settleSamples && inputRms > quietInputRms && outputRms > quietOutputRms)
    {
        const double in2 = (double)inputRms * inputRms, out2 = (double)outputRms * outputRms;
        const double c = 1.0 - std::exp(-n / (averagingSeconds * sampleRate));
        // The first cycle starts from its first block; a new measurement gives that block no more
        // weight than any other.
        const bool empty = !(inputMeanSquare > 0.0) || !(outputMeanSquare > 0.0);
        const double share = empty && !remeasuring ? 1.0 : c;
        inputMeanSquare += (in2 - inputMeanSquare) * share;
        outputMeanSquare += (out2 - outputMeanSquare) * share;
    }

    // Held at the lock length so that a cycle left open on silence cannot overflow the count.
    samples = std::min(samples + n, lockSamples);
    const bool measured = inputMeanSquare > 0.0 && outputMeanSquare > 0.0;
    if (measured)
    {
        const float matchDb =
            std::clamp((float)(10.0 * std::log10(inputMeanSquare / outputMeanSquare)), lowestDb, highestDb);
        // The correction in use gives way to the new measurement as that grows; slowly at first,
        // while a single loud moment can still sway it.
        const float grown = std::clamp(
            (float)(samples - settleSamples) / (float)std::max(1, lockSamples - settleSamples), 0.0f, 1.0f);
        targetDb = remeasuring ? changedFromDb + (matchDb - changedFromDb) * grown * grown : matchDb;
    }
    if (samples >= lockSamples && measured)
    {
        locked = true;
        remeasuring = false;
        publishedDb.exchange(targetDb);
        publishedValid.exchange(true);
    }
}

void AutoGainMatch::process(juce::AudioBuffer<float>& block, float inputRms, bool on, std::uint32_t bandHash,
                            double sampleRate)
{
    if (on)
    {
        measure(block, inputRms, bandHash, sampleRate > 0.0 ? sampleRate : 44100.0);
    }
    else
    {
        measuring = false;
        targetDb = 0.0f;
        publishedValid.exchange(false);
    }

    const float g0 = gainOf(currentDb);
    currentDb += (targetDb - currentDb) * glideShare;
    if (std::fabs(targetDb - currentDb) < settledDb)
        currentDb = targetDb;
    const float g1 = gainOf(currentDb);
    if ((g0 != 1.0f || g1 != 1.0f) && block.getNumSamples() > 0)
        block.applyGainRamp(0, block.getNumSamples(), g0, g1);
}
