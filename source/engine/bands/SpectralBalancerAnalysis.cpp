#include "engine/bands/SpectralBalancer.h"
#include "engine/bands/TargetCurves.h"
#include "engine/primitives/Float4.h"

#include <algorithm>
#include <cmath>

// The hop stage of the spectral balancer: band energies from two FFT sizes, their smoothing, the
// reference each band is compared with, and the solve that turns excess level into requested cuts.

namespace
{
constexpr float silentLevelDb = -100.0f; // below this a band never asks for a cut
constexpr int solvePasses = 4;
constexpr int solveReach = 12; // neighbours within two octaves overlap a band's centre

// The target is slid onto the music by the median difference over these bands (50 Hz .. 12 kHz).
constexpr float alignLowHz = 50.0f;
constexpr float alignHighHz = 12000.0f;

void windowed(const float* x, const float* window, float* out, int n) noexcept
{
    using vrl::dsp::Float4;
    int i = 0;
    for (; i + 4 <= n; i += 4)
        (Float4::load(x + i) * Float4::load(window + i)).store(out + i);
    for (; i < n; ++i)
        out[i] = x[i] * window[i];
}

// Four running sums side by side; n may be 0 or less.
float weightedSum(const float* x, const float* w, int n) noexcept
{
    using vrl::dsp::Float4;
    Float4 sums = Float4::zero();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        sums = sums + Float4::load(x + i) * Float4::load(w + i);
    float sum = sums.sum();
    for (; i < n; ++i)
        sum += x[i] * w[i];
    return sum;
}
} // namespace

void SpectralBalancer::runHop()
{
    const Tables& t = *tables;
    if (--largeFftCountdown < 1)
    {
        analyseBlock(fftSizeLarge, t.windowLarge, t.windowPowerLarge, *fftLarge, t.binsLarge, t.weightsLarge,
                     energyLarge);
        largeFftCountdown = 2;
    }
    analyseBlock(fftSizeSmall, t.windowSmall, t.windowPowerSmall, *fftSmall, t.binsSmall, t.weightsSmall,
                 energySmall);

    int curve = -1;
    if (settings.target == static_cast<int>(Target::vocal))
        curve = vocalCurveIndex;
    else if (settings.target == static_cast<int>(Target::mix) && settings.mixCurveIndex >= 1 &&
             settings.mixCurveIndex < static_cast<int>(targetCurves.size()))
        curve = settings.mixCurveIndex;

    const float smoothing = curve >= 0 ? smoothingWithTarget : smoothingWithoutTarget;
    for (size_t k = 0; k < numBands; ++k)
    {
        const float blend = t.highBandBlend[k];
        float u = (1.0f - blend) * energyLarge[k] + blend * energySmall[k];
        if (primed)
            u = smoothedEnergy[k] + (u - smoothedEnergy[k]) * smoothing;
        smoothedEnergy[k] = u;
        levelDb[k] = 10.0f * std::log10(u + 1.0e-20f);
    }
    primed = true;

    if (curve >= 0)
        alignTarget(curve);
    else
        smoothAcrossBands(levelDb, referenceDb);

    solveCuts();

    if (++displayCountdown > 3)
    {
        displayCountdown = 0;
        computeDisplayCurve();
    }
}

void SpectralBalancer::analyseBlock(int fftSize, const std::vector<float>& window, float windowPower,
                                    vrl::dsp::Fft& fft, const std::array<BandBins, numBands>& table,
                                    const std::vector<float>& weights, std::array<float, numBands>& energies)
{
    // Both channels go through one complex transform (channel 0 real, channel 1 imaginary); the
    // summed power of the two at bin j is (|Z_j|^2 + |Z_(N-j)|^2) / 2.
    const int ringLength = ringMask + 1;
    const int start = (ringWritePos + ringLength - fftSize) & ringMask;
    const bool stereo = numChannels > 1;
    float* const re = fftRe.data();
    float* const im = fftIm.data();
    // The frame in at most two contiguous pieces of the ring, so the loops run straight.
    for (int from = 0; from < fftSize;)
    {
        const int at = (start + from) & ringMask;
        const int length = std::min(fftSize - from, ringLength - at);
        windowed(rings[0].data() + at, window.data() + from, re + from, length);
        if (stereo)
            windowed(rings[1].data() + at, window.data() + from, im + from, length);
        else
            std::fill(im + from, im + from + length, 0.0f);
        from += length;
    }
    fft.forward(re, im);

    // |Z_j|^2 in place of the real parts, then each bin with its mirror.
    for (int j = 0; j < fftSize; ++j)
        re[j] = re[j] * re[j] + im[j] * im[j];
    const int half = fftSize / 2;
    float* const power = binPower.data();
    power[0] = re[0];
    for (int j = 1; j <= half; ++j)
        power[j] = 0.5f * (re[j] + re[fftSize - j]);

    const float norm = 1.0f / (static_cast<float>(numChannels) * windowPower);
    for (size_t k = 0; k < numBands; ++k)
    {
        const BandBins& bins = table[k];
        const float* w = weights.data() + bins.weightOffset;
        energies[k] =
            weightedSum(power + bins.firstBin, w, bins.lastBin - bins.firstBin + 1) / bins.weightSum * norm;
    }
}

void SpectralBalancer::smoothAcrossBands(const std::array<float, numBands>& levels,
                                         std::array<float, numBands>& out) const
{
    // The band itself has weight 0, so a lone peak does not lift its own reference.
    for (int k = 0; k < numBands; ++k)
    {
        float sum = 0.0f;
        float weightSum = 0.0f;
        const int first = std::max(0, k - referenceKernelWidth);
        const int last = std::min(numBands - 1, k + referenceKernelWidth);
        for (int l = first; l <= last; ++l)
        {
            const float w = referenceKernel[static_cast<size_t>(std::abs(k - l))];
            sum += w * levels[static_cast<size_t>(l)];
            weightSum += w;
        }
        out[static_cast<size_t>(k)] = weightSum > 0.0f ? sum / weightSum : levels[static_cast<size_t>(k)];
    }
}

void SpectralBalancer::setTargetCurve(int index)
{
    const TargetCurve* curve = nullptr;
    if (index == vocalCurveIndex)
        curve = &vocalTargetCurve;
    else if (index >= 1 && index < static_cast<int>(targetCurves.size()))
        curve = &targetCurves[static_cast<size_t>(index)];
    if (curve == nullptr || tables == nullptr)
        return;

    // The corridor's middle, widened by 1 / 0.449, tilted by -0.41 dB per octave around 1 kHz and
    // lifted by 3 dB per octave above 10 kHz.
    for (size_t k = 0; k < numBands; ++k)
    {
        const float d = std::clamp(tables->bandFrequency[k], 30.0f, 16000.0f);
        const float u = interpolateCurvePoints(curve->upper, curve->count, d);
        const float l = interpolateCurvePoints(curve->lower, curve->count, d);
        const float top = d > 10000.0f ? 3.0f * std::log2(d / 10000.0f) : 0.0f;
        targetDb[k] = ((u + l) * 0.5f) / 0.449f - 0.41f * std::log2(d / 1000.0f) + top;
    }
    targetCurveCached = index;
}

void SpectralBalancer::alignTarget(int curveIndex)
{
    if (curveIndex != targetCurveCached)
        setTargetCurve(curveIndex);

    std::array<float, numBands> differences{};
    int count = 0;
    for (size_t k = 0; k < numBands; ++k)
    {
        const float f = tables->bandFrequency[k];
        if (f >= alignLowHz && f <= alignHighHz)
            differences[static_cast<size_t>(count++)] = levelDb[k] - targetDb[k];
    }
    float median = 0.0f;
    if (count > 0)
    {
        auto middle = differences.begin() + count / 2;
        std::nth_element(differences.begin(), middle, differences.begin() + count);
        median = *middle;
    }
    for (size_t k = 0; k < numBands; ++k)
        referenceDb[k] = targetDb[k] + median;
}

void SpectralBalancer::solveCuts()
{
    const float depth = std::max(settings.depthDb, 0.0f);
    const auto& kernel = filter->responseKernel;
    for (size_t k = 0; k < numBands; ++k)
    {
        float e = std::max(levelDb[k] - referenceDb[k] - offsetDb[k], 0.0f) * regionWeight[k];
        // A band whose centre has no valid filter at this rate never asks for a cut.
        if (levelDb[k] < silentLevelDb || depth <= 0.0f || !filter->usable[k])
            e = 0.0f;
        excessDb[k] = e;
        requestedCutDb[k] = std::min(depth, e);
    }

    // Each filter asks for the cut that, with what its neighbours already take at its centre,
    // removes its band's excess.
    for (int pass = 0; pass < solvePasses; ++pass)
    {
        for (int k = 0; k < numBands; ++k)
        {
            const auto kk = static_cast<size_t>(k);
            if (excessDb[kk] <= 0.0f && requestedCutDb[kk] <= 0.0f)
                continue;
            float overlap = 0.0f;
            const int first = std::max(0, k - solveReach);
            const int last = std::min(numBands - 1, k + solveReach);
            for (int l = first; l <= last; ++l)
                if (l != k)
                    overlap +=
                        kernel[static_cast<size_t>(l)][static_cast<size_t>(3 * (k - l) + kernelCentre)] *
                        requestedCutDb[static_cast<size_t>(l)];
            requestedCutDb[kk] = std::clamp((excessDb[kk] - overlap) / kernel[kk][kernelCentre], 0.0f, depth);
        }
    }
}
