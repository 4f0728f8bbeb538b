/*
 * Measures a captured drum hit in three independent ways. The note search windows the mono sum,
 * finds its strongest bin and refines it with a parabola; it uses an FFT when the transform's bins
 * fall on the 48 kHz reference grid and otherwise one Goertzel resonator per frequency of that
 * grid. The template comparison slides one signal against the other and normalises the best sum by
 * their energies. The band level passes both channels through a band-pass and follows the louder
 * one with an envelope. No state outlives a call, so the calls may come in any order.
 */
#include "engine/gate/DrumHitAnalyzer.h"

#include "engine/filters/SmoothedBiquad.h"
#include "engine/primitives/OnePole.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
// The spacing of a 16384-point transform at 48 kHz. Other rates search the same frequencies by
// Goertzel, so that a note reads alike at every rate.
constexpr double referenceSpacingHz = 48000.0 / 16384.0;
// Bins 18 to 102 lie at about 52.7 to 298.8 Hz. Bins 17 and 103 are computed only so that a peak
// at either edge has both neighbours for the parabola.
constexpr int firstReferenceBin = 17, lastReferenceBin = 103; // neighbours of 18..102 included

// Offset of the vertex of a parabola through three log magnitudes, in bins.
template <typename T> T parabolaOffset(T left, T centre, T right)
{
    const T denominator = left - T(2) * centre + right;
    // Values 1, 3, 2 give a denominator of -3 and an offset of +1/6 bin, toward the larger right
    // neighbour. Equal or collinear values have no vertex, so the bin centre stands instead of a
    // division by zero.
    return std::fabs(denominator) < T(1.0e-12) ? T(0) : (left - right) / T(2) / denominator;
}

int transformSize(std::size_t n)
{
    for (int size : {16384, 32768, 65536, 131072})
        if (static_cast<std::size_t>(size) >= n)
            return size;
    // A longer capture gets the largest size, and noteByTransform then copies only as many samples
    // as fit.
    return 131072;
}

// The mono sum under a Hann window over the whole capture.
std::vector<float> windowedMono(const std::vector<float>& left, const std::vector<float>& right,
                                std::size_t n)
{
    std::vector<float> x(n);
    // Needs at least two samples, which findNote checks first; with one, the window would divide
    // zero by zero.
    const double span = static_cast<double>(n - 1);
    for (std::size_t j = 0; j < n; ++j)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) / span);
        x[j] = static_cast<float>(w * 0.5 * (static_cast<double>(left[j]) + right[j]));
    }
    return x;
}

float noteByGoertzel(const std::vector<float>& x, double sampleRate)
{
    std::vector<double> magnitude(lastReferenceBin + 1, 0.0);
    for (int k = firstReferenceBin; k <= lastReferenceBin; ++k)
    {
        const double coefficient =
            2.0 * std::cos(2.0 * std::numbers::pi * k * referenceSpacingHz / sampleRate);
        double s1 = 0.0, s2 = 0.0;
        for (float v : x)
        {
            const double s = v + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        // Rounding can push the squared magnitude slightly below zero, and the square root would
        // then give NaN.
        magnitude[(std::size_t)k] = std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2));
    }
    // The search covers bins 18 to 102 only, so best - 1 and best + 1 stay inside the computed
    // range.
    int best = firstReferenceBin + 1;
    for (int k = best; k < lastReferenceBin; ++k)
        if (magnitude[(std::size_t)k] > magnitude[(std::size_t)best])
            best = k;
    // The small addend keeps the logarithm finite for silence; all bins then tie, the offset is 0
    // and the note reads as bin 18.
    const auto logOf = [&](int k) { return std::log(magnitude[(std::size_t)k] + 1.0e-12); };
    const double offset = parabolaOffset(logOf(best - 1), logOf(best), logOf(best + 1));
    return static_cast<float>((best + offset) * referenceSpacingHz);
}

float noteByTransform(const std::vector<float>& x, int size, double sampleRate)
{
    const int order = static_cast<int>(std::lround(std::log2(static_cast<double>(size))));
    juce::dsp::FFT fft(order);
    // JUCE's frequency-only transform works in place and needs twice the transform size; the part
    // beyond the capture stays zero as padding.
    std::vector<float> data(2 * static_cast<std::size_t>(size), 0.0f);
    std::copy_n(x.begin(), std::min(x.size(), static_cast<std::size_t>(size)), data.begin());
    fft.performFrequencyOnlyForwardTransform(data.data());

    // At 48 kHz with size 16384 this gives bins 18 to 102, the same ones the Goertzel search
    // covers.
    const int first = std::max(1, static_cast<int>(std::ceil(size * 50.0 / sampleRate)));
    const int last = std::min(size / 2 - 1, static_cast<int>(std::floor(size * 300.0 / sampleRate)));
    int best = first;
    for (int k = first; k <= last; ++k)
        if (data[(std::size_t)k] > data[(std::size_t)best])
            best = k;
    const auto logOf = [&](int k) { return std::log(data[(std::size_t)k] + 1.0e-12f); };
    const float offset = parabolaOffset(logOf(best - 1), logOf(best), logOf(best + 1));
    return static_cast<float>((static_cast<double>(best) + offset) * sampleRate / size);
}
} // namespace

float DrumHitAnalyzer::findNote(const std::vector<float>& left, const std::vector<float>& right,
                                double sampleRate)
{
    const std::size_t n = std::min(left.size(), right.size());
    if (n < 2 || !(sampleRate > 0.0))
        return lowestNoteHz;
    const int size = transformSize(n);
    const std::vector<float> x = windowedMono(left, right, n);
    // 12000 samples at 48 kHz take size 16384, and 24000 at 96 kHz take 32768: both have the
    // reference spacing. At 44.1 kHz, size 16384 gives about 2.69 Hz, so Goertzel is used.
    const bool referenceGrid = std::fabs(sampleRate / size - referenceSpacingHz) <= 1.0e-6;
    const float note = referenceGrid ? noteByTransform(x, size, sampleRate) : noteByGoertzel(x, sampleRate);
    return std::isfinite(note) ? std::clamp(note, lowestNoteHz, highestNoteHz) : lowestNoteHz;
}

float DrumHitAnalyzer::crossCorrelation(const std::vector<float>& a, const std::vector<float>& b,
                                        double sampleRate)
{
    const int lag = static_cast<int>(std::lround(sampleRate * 128.0 / 48000.0));
    // With 4096 samples at 48 kHz the lag is 128 and k runs from 128 to 3967, so k + d stays
    // within 0 to 4095 at every shift.
    const int end = static_cast<int>(std::min(a.size(), b.size())) - lag;
    if (end <= 0 || lag >= end || lag < 0)
        return 0.0f;
    double energyA = 0.0, energyB = 0.0;
    for (int k = lag; k < end; ++k)
    {
        energyA += static_cast<double>(a[(std::size_t)k]) * a[(std::size_t)k];
        energyB += static_cast<double>(b[(std::size_t)k]) * b[(std::size_t)k];
    }
    if (!(energyA > 0.0) || !(energyB > 0.0))
        return 0.0f;
    // Starting from 0 makes a hit that correlates only negatively, such as an inverted copy, score
    // 0.
    double best = 0.0;
    for (int d = -lag; d <= lag; ++d)
    {
        double sum = 0.0;
        for (int k = lag; k < end; ++k)
            sum += static_cast<double>(b[(std::size_t)(k + d)]) * a[(std::size_t)k];
        best = std::max(best, sum);
    }
    // The energy of b is taken at zero shift, so a shifted stretch with more energy could push the
    // ratio above 1 without this limit.
    return static_cast<float>(std::min(1.0, best / std::sqrt(energyA * energyB)));
}

float DrumHitAnalyzer::bandPeakLevel(const std::vector<float>& left, const std::vector<float>& right,
                                     double sampleRate, float noteHz)
{
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0 || !(sampleRate > 0.0))
        return 0.0f;
    SmoothedBiquad bandPass;
    bandPass.type = static_cast<int>(vrl::dsp::BiquadShape::bandPass);
    bandPass.targetFrequency = noteHz;
    bandPass.targetGainDb = 0.0f;
    bandPass.targetQ = 1.0f;
    bandPass.prepare({sampleRate, static_cast<juce::uint32>(n), 2});

    // The filter overwrites its block, so it runs on a copy and the caller's capture stays as it
    // was.
    juce::AudioBuffer<float> band(2, static_cast<int>(n));
    band.copyFrom(0, 0, left.data(), static_cast<int>(n));
    band.copyFrom(1, 0, right.data(), static_cast<int>(n));
    juce::dsp::AudioBlock<float> block(band);
    bandPass.process(juce::dsp::ProcessContextReplacing<float>(block));

    vrl::dsp::AttackRelease<float> envelope;
    envelope.setTimes(0.3, 15.0, sampleRate);
    float peak = 0.0f;
    const float* l = band.getReadPointer(0);
    const float* r = band.getReadPointer(1);
    for (std::size_t i = 0; i < n; ++i)
        peak = std::max(peak, envelope.process(std::max(std::fabs(l[i]), std::fabs(r[i]))));
    return peak;
}
