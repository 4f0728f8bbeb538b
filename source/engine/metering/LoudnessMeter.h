#pragma once

#include "engine/filters/BiquadDesign.h"
#include "engine/filters/BiquadSection.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace vrl::dsp
{
// The gated integrated loudness of ITU-R BS.1770 over any length of programme in fixed memory: the
// 400 ms block energies that pass the absolute gate are counted in bins of 0.01 LU from -70 to
// +30 LUFS (louder blocks share the top bin), each bin with the exact sum of its energies. Only the
// bin that holds the relative gate is decided as a whole, by its mean, which keeps the result
// within a few thousandths of an LU of gating every block; a day of blocks costs no more memory or
// time than a minute.
class GatedLoudnessHistogram
{
public:
    static constexpr double lowestLufs = -70.0;
    static constexpr double highestLufs = 30.0;
    static constexpr double binWidthLu = 0.01;
    static constexpr int binCount = static_cast<int>((highestLufs - lowestLufs) / binWidthLu + 0.5);

    GatedLoudnessHistogram();

    void clear() noexcept;

    // One block energy (mean square, channels summed); blocks below -70 LUFS are not kept.
    void add(double energy) noexcept;

    // The mean energy of the blocks that pass both gates; false when none does.
    bool gatedMeanEnergy(double& mean) const noexcept;

    int64_t blocksAboveAbsoluteGate() const noexcept { return keptBlocks; }

private:
    struct Bin
    {
        int64_t count = 0;
        double energy = 0.0;
    };

    int binOf(double energy) const noexcept;

    std::vector<Bin> bins;
    int64_t keptBlocks = 0;
    double keptEnergy = 0.0;
    int highestUsedBin = -1;
};

// 10 log10(energy) - 0.691 with the 1e-12 floor: -120.691 LUFS for silence.
double energyToLufs(double energy) noexcept;
} // namespace vrl::dsp

// Programme loudness after ITU-R BS.1770: K-weighting per channel, 100 ms block energies, momentary
// (400 ms), short-term (3 s) and gated integrated loudness, in LUFS. One thread feeds it; the three
// values are read anywhere.
struct LoudnessMeter
{
    double sampleRate = 48000.0;
    int numChannels = 2;
    int blockSize = 4800;
    int momentaryBlocks = 4;
    int shortTermBlocks = 30;
    static constexpr int ringSize = 32;

    // Double precision: the 38 Hz high-pass sits close to the unit circle at high rates.
    std::array<vrl::dsp::BiquadState, 2> shelfState{};
    std::array<vrl::dsp::BiquadState, 2> highPassState{};
    vrl::dsp::BiquadCoefficients shelfCoeffs{};
    vrl::dsp::BiquadCoefficients highPassCoeffs{};

    std::array<double, ringSize> blockEnergies{};
    int ringWrite = 0;
    int blocksFilled = 0;
    double blockSum = 0.0;
    int blockCount = 0;

    // Every momentary energy since the last restart, as far as the gates need it.
    vrl::dsp::GatedLoudnessHistogram gatingBlocks;

    std::atomic<float> momentaryLufs{-70.0f};
    std::atomic<float> shortTermLufs{-70.0f};
    std::atomic<float> integratedLufs{-70.0f};

    // A rate not above 0 becomes 48000; channels are clamped to 1..2. Ends with reset().
    void prepare(double newSampleRate, int newNumChannels);

    // Filters, blocks and gating history to silence; the three values to -70.
    void reset() noexcept;

    // Any thread: the integrated value starts again at the feeding thread's next block.
    void requestIntegratedRestart() noexcept { restartRequested.store(true, std::memory_order_release); }

    // Measures the first two channels of the buffer (fewer if it has fewer).
    void process(const juce::AudioBuffer<float>& buffer) noexcept;

    // Mean of the `count` newest block energies (count at most ringSize).
    double meanOfLastBlocks(int count) const noexcept;

private:
    void finishBlock() noexcept;
    void restartIntegrated() noexcept;

    std::atomic<bool> restartRequested{false};
};

// The integrated loudness of a whole two-channel buffer by a private meter, fed in chunks of 512;
// -70 when the buffer is shorter than 400 ms or nothing passes the gates.
float measureIntegratedLoudness(const juce::AudioBuffer<float>& buffer, double sampleRate);
