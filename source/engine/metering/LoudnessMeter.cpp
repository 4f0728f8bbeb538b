/*
 * Measures loudness by K-weighting the samples, averaging their squares over 100 ms blocks and
 * reading those block energies over three spans. process feeds the filters and closes a block
 * through finishBlock, which puts its energy in a ring, averages the newest entries for the
 * momentary and short-term values, and adds the momentary energy to a histogram for the integrated
 * one. The histogram applies the absolute gate on entry and the relative gate on each query.
 * prepare comes before process, as it sets the block length and the coefficients. Results leave
 * through atomics, while the remaining state belongs to the feeding thread.
 */
#include "engine/metering/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace vrl::dsp
{
namespace
{
// -70 LUFS as a block energy: 10^((-70 + 0.691) / 10).
const double absoluteGateEnergy = std::pow(10.0, -6.9309);
constexpr double relativeGate = 0.1; // -10 LU

// Has no floor, unlike energyToLufs, so zero would give minus infinity. Its callers pass only
// energies that reached the absolute gate.
double blockLufs(double energy) noexcept
{
    return 10.0 * std::log10(energy) - 0.691;
}
} // namespace

double energyToLufs(double energy) noexcept
{
    return 10.0 * std::log10(energy + 1.0e-12) - 0.691;
}

GatedLoudnessHistogram::GatedLoudnessHistogram() : bins(static_cast<std::size_t>(binCount)) {}

void GatedLoudnessHistogram::clear() noexcept
{
    std::fill(bins.begin(), bins.end(), Bin{});
    keptBlocks = 0;
    keptEnergy = 0.0;
    highestUsedBin = -1;
}

int GatedLoudnessHistogram::binOf(double energy) const noexcept
{
    // An energy of 0.1 is -10.691 LUFS, which lies 59.309 LU above the lowest bin edge: position
    // 5930.9, bin 5930. The clamp also catches a value that rounding puts just under -70.
    const double position = (blockLufs(energy) - lowestLufs) / binWidthLu;
    return std::clamp(static_cast<int>(std::floor(position)), 0, binCount - 1);
}

void GatedLoudnessHistogram::add(double energy) noexcept
{
    // Also turns away NaN, which fails every comparison.
    if (!(energy >= absoluteGateEnergy))
        return;
    const int b = binOf(energy);
    bins[static_cast<std::size_t>(b)].count += 1;
    bins[static_cast<std::size_t>(b)].energy += energy;
    keptBlocks += 1;
    // The running total gives gatedMeanEnergy its first mean without a walk over the bins.
    keptEnergy += energy;
    highestUsedBin = std::max(highestUsedBin, b);
}

bool GatedLoudnessHistogram::gatedMeanEnergy(double& mean) const noexcept
{
    if (keptBlocks == 0)
        return false;
    // The relative gate comes from the mean of the blocks already past the absolute gate. Energies
    // 1.0 and 0.01 average 0.505, so the gate is 0.0505 and only the 1.0 block remains. A gate
    // below -70 LUFS excludes nothing more, hence bin 0 counted whole.
    const double threshold = relativeGate * keptEnergy / static_cast<double>(keptBlocks);
    const int thresholdBin = threshold >= absoluteGateEnergy ? binOf(threshold) : 0;

    double count = 0.0;
    double energy = 0.0;
    for (int b = thresholdBin + 1; b <= highestUsedBin; ++b)
    {
        count += static_cast<double>(bins[static_cast<std::size_t>(b)].count);
        energy += bins[static_cast<std::size_t>(b)].energy;
    }
    // The bin that holds the gate counts with the part of its width above the gate, as if its
    // blocks were spread evenly across it.
    const Bin& edge = bins[static_cast<std::size_t>(thresholdBin)];
    if (edge.count > 0)
    {
        const double top = lowestLufs + (thresholdBin + 1) * binWidthLu;
        // A gate at position 5930.9 leaves a tenth of bin 5930 above it, so a tenth of that bin's
        // count and energy is added. This is why count is a double.
        const double above = threshold >= absoluteGateEnergy
                                 ? std::clamp((top - blockLufs(threshold)) / binWidthLu, 0.0, 1.0)
                                 : 1.0;
        count += above * static_cast<double>(edge.count);
        energy += above * edge.energy;
    }
    // Nothing is left when the gate lies at or beyond the top bin's upper edge; mean then stays
    // untouched.
    if (!(count > 0.0))
        return false;
    mean = energy / count;
    return true;
}
} // namespace vrl::dsp

namespace
{
// The K-weighting pre-filter of BS.1770: a high shelf of about +4 dB above 1.7 kHz, then a
// second-order high-pass at 38 Hz, both from their analogue prototypes at the given rate.
vrl::dsp::BiquadCoefficients kWeightingShelf(double sampleRate)
{
    // The constant is pi times the corner frequency. The tangent offsets the frequency warping of
    // the bilinear transform, so the corner stays in place at different sample rates. The result
    // is ordered b0, b1, b2, a1, a2.
    const double k = std::tan(5284.078578645954 / sampleRate);
    const double v0 = std::pow(10.0, 0.1999921926985);
    const double vb = std::pow(v0, 0.4996667741545);
    const double q = 0.7071752369554;
    const double a0 = 1.0 + k / q + k * k;
    return {(v0 + vb * k / q + k * k) / a0, 2.0 * (k * k - v0) / a0, (v0 - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// The numerator stays 1, -2, 1 as in the standard's own coefficients: dividing it by a0 too would
// read 0.04 LU low at 48 kHz.
vrl::dsp::BiquadCoefficients kWeightingHighPass(double sampleRate)
{
    const double k = std::tan(119.80611514563752 / sampleRate);
    const double q = 0.5003270373238;
    const double a0 = 1.0 + k / q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

void store(std::atomic<float>& meter, double lufs) noexcept
{
    meter.exchange(static_cast<float>(lufs));
}
} // namespace

void LoudnessMeter::prepare(double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    numChannels = std::clamp(newNumChannels, 1, 2);
    // Rounded to the nearest sample: 4410 at 44100 Hz. It must be at least 1, or the loop in
    // process would take runs of zero samples and never advance.
    blockSize = std::max(1, static_cast<int>(std::floor(0.1 * sampleRate + 0.5)));
    momentaryBlocks = 4;
    // Thirty blocks make the 3 s window. Both window lengths have to fit in ringSize, or
    // meanOfLastBlocks would index outside the ring.
    shortTermBlocks = 30;
    shelfCoeffs = kWeightingShelf(sampleRate);
    highPassCoeffs = kWeightingHighPass(sampleRate);
    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (auto& s : shelfState)
        s.reset();
    for (auto& s : highPassState)
        s.reset();
    blockEnergies.fill(0.0);
    ringWrite = 0;
    // With the fill count at zero, the cleared ring entries are not averaged into a reading: the
    // momentary value waits for four new blocks, the short-term value for thirty.
    blocksFilled = 0;
    blockSum = 0.0;
    blockCount = 0;
    gatingBlocks.clear();
    store(momentaryLufs, -70.0);
    store(shortTermLufs, -70.0);
    store(integratedLufs, -70.0);
}

// The filters, the ring and the open block carry on, so momentary and short-term readings continue
// and the next finished block can already supply a full 400 ms window.
void LoudnessMeter::restartIntegrated() noexcept
{
    gatingBlocks.clear();
    store(integratedLufs, -70.0);
}

void LoudnessMeter::process(const juce::AudioBuffer<float>& buffer) noexcept
{
    // The plain load spares the usual call an atomic write; the exchange then clears the flag, so
    // several requests before one call cause a single restart.
    if (restartRequested.load(std::memory_order_relaxed) && restartRequested.exchange(false))
        restartIntegrated();

    const int channels = std::min(buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    if (channels <= 0)
        return;

    // Runs up to the next block boundary; two channels go through their filters side by side.
    for (int start = 0; start < n;)
    {
        // With 4800-sample blocks and 4700 already counted, a 512-sample buffer is split into 100,
        // which closes the block, and 412, which opens the next.
        const int run = std::min(n - start, blockSize - blockCount);
        if (channels == 2)
        {
            const float* left = buffer.getReadPointer(0, start);
            const float* right = buffer.getReadPointer(1, start);
            // The loop works on copies of the filter states, and they have to be written back
            // after it, or the next run would start from old filter memory.
            auto shelfL = shelfState[0], shelfR = shelfState[1];
            auto highPassL = highPassState[0], highPassR = highPassState[1];
            double sumL = 0.0, sumR = 0.0;
            for (int i = 0; i < run; ++i)
            {
                // Bad samples are replaced before the first filter, because a NaN would stay in
                // the recursive state and spoil the blocks that follow.
                const double yl = highPassL.process(
                    shelfL.process(vrl::dsp::finiteOrZero(left[i]), shelfCoeffs), highPassCoeffs);
                const double yr = highPassR.process(
                    shelfR.process(vrl::dsp::finiteOrZero(right[i]), shelfCoeffs), highPassCoeffs);
                sumL += yl * yl;
                sumR += yr * yr;
            }
            shelfState = {shelfL, shelfR};
            highPassState = {highPassL, highPassR};
            // Channel energies are added, not averaged, so the same signal on both channels reads
            // about 3 LU higher than on one.
            blockSum += sumL + sumR;
        }
        else
        {
            const float* x = buffer.getReadPointer(0, start);
            auto shelf = shelfState[0];
            auto highPass = highPassState[0];
            double sum = 0.0;
            for (int i = 0; i < run; ++i)
            {
                const double y = highPass.process(shelf.process(vrl::dsp::finiteOrZero(x[i]), shelfCoeffs),
                                                  highPassCoeffs);
                sum += y * y;
            }
            shelfState[0] = shelf;
            highPassState[0] = highPass;
            blockSum += sum;
        }
        blockCount += run;
        start += run;
        if (blockCount == blockSize)
            finishBlock();
    }
}

double LoudnessMeter::meanOfLastBlocks(int count) const noexcept
{
    double sum = 0.0;
    int index = ringWrite - 1;
    // Walks backwards from the newest entry and wraps below zero: with ringWrite at 2 and a count
    // of 4 it reads 1, 0, 31 and 30. The caller makes sure that many blocks have been filled.
    for (int i = 0; i < count; ++i, --index)
        sum += blockEnergies[static_cast<std::size_t>(index < 0 ? index + ringSize : index)];
    return sum / count;
}

void LoudnessMeter::finishBlock() noexcept
{
    blockEnergies[static_cast<std::size_t>(ringWrite)] = blockSum / blockCount;
    ringWrite = (ringWrite + 1) % ringSize;
    if (blocksFilled < ringSize)
        ++blocksFilled;

    // From the fourth block on, this runs once per 100 ms, so successive gating blocks overlap by
    // 300 ms. Digital silence shows -120.691 here, while -70 is the value before a first
    // measurement.
    if (blocksFilled >= momentaryBlocks)
    {
        const double e = meanOfLastBlocks(momentaryBlocks);
        store(momentaryLufs, vrl::dsp::energyToLufs(e));
        gatingBlocks.add(e);
        double gated = 0.0;
        // When no block passes the gates, the integrated value keeps what it last showed.
        if (gatingBlocks.gatedMeanEnergy(gated))
            store(integratedLufs, vrl::dsp::energyToLufs(gated));
    }
    if (blocksFilled >= shortTermBlocks)
        store(shortTermLufs, vrl::dsp::energyToLufs(meanOfLastBlocks(shortTermBlocks)));

    // Cleared only after the mean was stored, since the sum and count of the closed block are its
    // inputs.
    blockSum = 0.0;
    blockCount = 0;
}

float measureIntegratedLoudness(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    LoudnessMeter meter;
    // The meter is local, so separate calls share no history.
    meter.prepare(sampleRate, 2);
    constexpr int chunk = 512;
    const int channels = std::min(buffer.getNumChannels(), 2);
    for (int start = 0; start < buffer.getNumSamples(); start += chunk)
    {
        // The last chunk takes what is left: 1000 samples go in as 512 and 488. A final stretch
        // shorter than 100 ms never closes its block and does not count.
        const int length = std::min(chunk, buffer.getNumSamples() - start);
        // A view onto the buffer's own samples: no copy.
        const juce::AudioBuffer<float> view(const_cast<float* const*>(buffer.getArrayOfReadPointers()),
                                            channels, start, length);
        meter.process(view);
    }
    return meter.integratedLufs.load();
}
