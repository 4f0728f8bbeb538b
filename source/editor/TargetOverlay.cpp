/*
 * Turns an averaged dB spectrum into points that can be drawn over a target curve. Each level is
 * smoothed, then tilted and scaled; alignedSpectrum adds one offset, found from the same tilted
 * levels, so the shape is kept and only its height moves. The functions share no state.
 */
#include "editor/TargetOverlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace vrl::display
{
namespace
{
constexpr float curveUnitsPerDb = 0.449f;
constexpr float lowestHz = 30.0f;
constexpr float highestHz = 16000.0f;
constexpr int analysisPoints = 160;
constexpr float alignFromHz = 50.0f, alignStep = 1.12f, alignToHz = 12000.0f;

// Clamps before the cast, because converting a float beyond the int range is undefined.
int clampedBin(float position, int last)
{
    return static_cast<int>(std::clamp(std::trunc(position), 0.0f, static_cast<float>(last)));
}

float corridorMiddle(const TargetCurve& curve, float hz)
{
    return 0.5f * (interpolateCurvePoints(curve.lower, curve.count, hz) +
                   interpolateCurvePoints(curve.upper, curve.count, hz));
}
} // namespace

float smoothedSpectrumLevel(const std::vector<float>& spectrumDb, float sampleRate, float hz)
{
    const int size = static_cast<int>(spectrumDb.size());
    if (size < 2 || !(sampleRate > 0.0f))
        return 0.0f;
    const float f = std::max(hz, lowestHz);
    // One octave wide in the bass, 0.7 in the middle, widening to two octaves from 16 kHz.
    float halfWidth = f <= 200.0f ? 0.5f : 0.35f;
    if (f > 4000.0f)
        halfWidth = 0.35f + 0.65f * std::clamp(0.5f * std::log2(f / 4000.0f), 0.0f, 1.0f);
    const float ratio = std::exp2(halfWidth);

    const int last = size - 1;
    const float nyquist = 0.5f * sampleRate;
    const float binsPerHz = static_cast<float>(last) / nyquist;
    int lo = clampedBin(f / ratio * binsPerHz, last);
    int hi = clampedBin(std::min(20000.0f, f * ratio) * binsPerHz, last);
    // Low frequencies span too few bins, and far above 20 kHz the cap leaves hi below lo; both
    // cases fall back to two bins either side of the centre. With 2049 bins at 48 kHz, 30 Hz gives
    // bins 1 to 3, widened to 0 to 4.
    if (hi - lo < 4)
    {
        const int centre = clampedBin(f * binsPerHz, last);
        lo = std::clamp(centre - 2, 0, last);
        hi = std::clamp(centre + 2, 0, last);
    }

    float power = 0.0f, weights = 0.0f;
    // Bin 0 is left out, being DC. The 1/f weight lets each octave count about equally although
    // upper octaves hold more bins.
    for (int i = std::max(lo, 1); i <= std::max({lo, hi, 1}) && i <= last; ++i)
    {
        const float w = 1.0f / std::max(1.0f, static_cast<float>(i) / binsPerHz);
        power += std::pow(10.0f, 0.1f * spectrumDb[static_cast<size_t>(i)]) * w;
        weights += w;
    }
    if (!(weights > 0.0f))
        return 0.0f;
    return 10.0f * std::log10(std::max(1.0e-12f, power / weights));
}

float tiltedSpectrumLevel(const std::vector<float>& spectrumDb, float sampleRate, float hz)
{
    const float f = std::max(hz, lowestHz);
    // At 16 kHz the tilt adds 1.64 dB and this roll-off takes away 2.03 dB.
    const float top = f > 10000.0f ? -3.0f * std::log2(f / 10000.0f) : 0.0f;
    return (smoothedSpectrumLevel(spectrumDb, sampleRate, hz) + 0.41f * std::log2(f / 1000.0f) + top) *
           curveUnitsPerDb;
}

float targetAlignmentOffset(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve)
{
    std::array<float, 64> differences{};
    size_t count = 0;
    // Steps of 12 percent from 50 Hz give 49 points, the last near 11.5 kHz, so 64 places suffice;
    // a much finer step would end the loop early.
    for (float f = alignFromHz; f <= alignToHz && count < differences.size(); f *= alignStep)
        differences[count++] = corridorMiddle(curve, f) - tiltedSpectrumLevel(spectrumDb, sampleRate, f);
    // Only the filled part is sorted, since the unused zeros would shift the median.
    std::sort(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(count));
    return count > 0 ? differences[count / 2] : 0.0f;
}

void alignedSpectrum(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve,
                     std::vector<float>& hz, std::vector<float>& level)
{
    hz.clear();
    level.clear();
    if (spectrumDb.size() < 2 || curve.count <= 0)
        return;
    const float offset = targetAlignmentOffset(spectrumDb, sampleRate, curve);
    for (int i = 0; i < analysisPoints; ++i)
    {
        const float f =
            lowestHz * std::pow(highestHz / lowestHz, static_cast<float>(i) / (analysisPoints - 1));
        hz.push_back(f);
        level.push_back(tiltedSpectrumLevel(spectrumDb, sampleRate, f) + offset);
    }
}

float corridorBottom(const TargetCurve& curve, float hz)
{
    return interpolateCurvePoints(curve.lower, curve.count, hz);
}

// Alignment does not use this top: corridorMiddle reads the upper curve directly.
float corridorTopOf(const TargetCurve& curve, float hz)
{
    return curve.corridorTop(hz);
}
} // namespace vrl::display
