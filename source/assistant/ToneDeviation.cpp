/*
 * Scores a spectrum's tone against a target curve and turns the misses into frequency regions.
 * Bins are weighted once, smoothed into bands and tilted, then shifted by one median offset, so
 * the shape is judged and not the loudness. The deviation outside a zone around the curve's middle
 * is given in dB, positive over and negative short. Region finding and the range queries work on
 * that deviation alone, and nothing is kept between calls.
 */
#include "assistant/ToneDeviation.h"

#include "engine/bands/TargetCurves.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Assistant
{
namespace
{
// The target curves' units per measured dB: levels are scaled by it on the way in and deviations
// divided by it on the way out.
constexpr float curveScale = 0.449f;

// Points of the alignment: from 50 Hz in steps of 1.12 up to 12 kHz (49 frequencies).
constexpr float alignStartHz = 50.0f;
constexpr float alignStepRatio = 1.12f;
constexpr float alignEndHz = 12000.0f;

constexpr float lowestHz = 30.0f;
constexpr float judgedTopHz = 12000.0f;
constexpr float toneSpanRatio = 533.3333f; // 30 Hz x this = 16 kHz

// Analysis frequency i of toneFrequencyCount, log-spaced from 30 Hz to 16 kHz.
float toneFrequency(int i)
{
    return lowestHz * std::pow(toneSpanRatio, static_cast<float>(i) / (toneFrequencyCount - 1));
}

int binAt(double position, int last)
{
    // The clamp comes before the cast, so a position beyond the spectrum gives an end bin and not
    // an int overflow.
    return static_cast<int>(std::clamp(std::trunc(position), 0.0, static_cast<double>(last)));
}

// A spectrum's bins as the smoothing weighs them: each bin's power and weight, worked out once so
// that the 209 bands of a measurement only add them up.
class WeightedBins
{
public:
    WeightedBins(const std::vector<float>& spectrumDb, float sampleRate)
        : last(static_cast<int>(spectrumDb.size()) - 1), nyquist(0.5f * sampleRate)
    {
        // With fewer than two bins or no positive rate (NaN included) power stays empty, which
        // measurable() reports and smoothedLevelAt() answers with 0.
        if (last < 1 || !(sampleRate > 0.0f))
            return;
        power.resize(spectrumDb.size());
        weight.resize(spectrumDb.size());
        for (int i = 1; i <= last; ++i)
        {
            // Lower bins weigh more, so each octave counts about the same.
            const float binHz = static_cast<float>(i) / static_cast<float>(last) * nyquist;
            const float w = 1.0f / std::max(1.0f, binHz);
            const float db = spectrumDb[static_cast<std::size_t>(i)];
            // A non-finite level adds no power but keeps its weight, so it pulls the band's mean
            // down and cannot turn the sum into NaN or infinity.
            power[static_cast<std::size_t>(i)] = std::isfinite(db) ? std::pow(10.0f, 0.1f * db) * w : 0.0f;
            weight[static_cast<std::size_t>(i)] = w;
        }
    }

    bool measurable() const noexcept { return !power.empty(); }

    float smoothedLevelAt(float hz) const
    {
        if (power.empty())
            return 0.0f;
        const float f = std::max(hz, lowestHz);
        // Half-width of the band in octaves: 0.5 up to 200 Hz, 0.35 up to 4 kHz, then widening to
        // 1 at 16 kHz. At 8 kHz it is 0.35 + 0.65 * 0.5 = 0.675.
        float exponent = f <= 200.0f ? 0.5f : 0.35f;
        if (f > 4000.0f)
            exponent = 0.35f + 0.65f * std::clamp(0.5f * std::log2(f / 4000.0f), 0.0f, 1.0f);
        const float r = std::exp2(exponent);

        int lo = binAt(f / r / nyquist * static_cast<float>(last), last);
        int hi = binAt(std::min(20000.0f, f * r) / nyquist * static_cast<float>(last), last);
        // Low bands can span too few bins for a steady mean, so they take two bins on each side of
        // the centre. With 2049 bins at 48 kHz, 30 Hz spans bins 1 to 3 and becomes 0 to 4, of
        // which 1 to 4 count.
        if (hi - lo < 4)
        {
            const int centre = binAt(f / nyquist * static_cast<float>(last), last);
            lo = std::clamp(centre - 2, 0, last);
            hi = std::clamp(centre + 2, 0, last);
        }

        // Bin 0 (DC) never counts.
        float powerSum = 0.0f, weightSum = 0.0f;
        // The upper limit includes lo, so one bin is still read when the 20 kHz cap puts hi below
        // lo.
        for (int i = std::max(lo, 1); i <= std::max({lo, hi, 1}); ++i)
        {
            powerSum += power[static_cast<std::size_t>(i)];
            weightSum += weight[static_cast<std::size_t>(i)];
        }
        if (!(weightSum > 0.0f))
            return 0.0f;
        return 10.0f * std::log10(std::max(1.0e-12f, powerSum / weightSum));
    }

    float tiltedLevelAt(float hz) const
    {
        // The tilt adds 0.41 dB per octave above 1 kHz and takes as much below; past 10 kHz
        // another 3 dB per octave comes off. At 20 kHz that is 1.77 - 3 = -1.23 dB before scaling.
        const float topFall = hz > 10000.0f ? -3.0f * std::log2(hz / 10000.0f) : 0.0f;
        return (smoothedLevelAt(hz) + 0.41f * std::log2(hz / 1000.0f) + topFall) * curveScale;
    }

private:
    int last;
    float nyquist;
    std::vector<float> power, weight;
};

// Holds only a reference, so the curve must outlive it.
struct Target
{
    const TargetCurve& curve;

    float lower(float hz) const { return interpolateCurvePoints(curve.lower, curve.count, hz); }
    float upper(float hz) const { return interpolateCurvePoints(curve.upper, curve.count, hz); }
    float mid(float hz) const { return 0.5f * (lower(hz) + upper(hz)); }
};

float alignmentOffset(const WeightedBins& bins, const Target& target)
{
    std::vector<float> differences;
    for (float f = alignStartHz; f <= alignEndHz; f *= alignStepRatio)
        differences.push_back(target.mid(f) - bins.tiltedLevelAt(f));
    std::sort(differences.begin(), differences.end());
    // The median (the 25th of 49 sorted differences) keeps a few strong peaks or holes from
    // shifting the whole alignment, as a mean would.
    return differences[differences.size() / 2];
}
} // namespace

float smoothedLevelAt(const std::vector<float>& spectrumDb, float sampleRate, float hz)
{
    // Weighs the whole spectrum for one answer; for many frequencies, build one WeightedBins and
    // query that, as the functions below do.
    return WeightedBins(spectrumDb, sampleRate).smoothedLevelAt(hz);
}

float tiltedLevelAt(const std::vector<float>& spectrumDb, float sampleRate, float hz)
{
    return WeightedBins(spectrumDb, sampleRate).tiltedLevelAt(hz);
}

void alignedToneLevels(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve,
                       std::vector<float>& hz, std::vector<float>& level)
{
    hz.clear();
    level.clear();
    const WeightedBins bins(spectrumDb, sampleRate);
    if (!bins.measurable() || curve.count <= 0)
        return;
    const float offset = alignmentOffset(bins, Target{curve});
    hz.reserve(toneFrequencyCount);
    level.reserve(toneFrequencyCount);
    for (int i = 0; i < toneFrequencyCount; ++i)
    {
        const float f = toneFrequency(i);
        hz.push_back(f);
        level.push_back(bins.tiltedLevelAt(f) + offset);
    }
}

ToneDeviation measureToneDeviation(const std::vector<float>& spectrumDb, float sampleRate, int tonalBalance,
                                   float zoneHalfWidth)
{
    ToneDeviation deviation;
    // Index 0, an index past the table or an empty spectrum gives an empty deviation, in which
    // findExcursions() finds no regions.
    if (tonalBalance < 1 || tonalBalance >= static_cast<int>(targetCurves.size()) || spectrumDb.empty())
        return deviation;

    const TargetCurve& curve = targetCurves[static_cast<std::size_t>(tonalBalance)];
    const Target target{curve};
    const WeightedBins bins(spectrumDb, sampleRate);
    const float offset = alignmentOffset(bins, target);
    const float w = curveScale * zoneHalfWidth;

    deviation.hz.reserve(toneFrequencyCount);
    deviation.overDb.reserve(toneFrequencyCount);
    for (int i = 0; i < toneFrequencyCount; ++i)
    {
        const float f = toneFrequency(i);
        float over = 0.0f;
        // Points above 12 kHz keep a deviation of 0 but are still stored, so hz and overDb stay
        // index for index.
        if (f >= lowestHz && f <= judgedTopHz)
        {
            const float measured = bins.tiltedLevelAt(f) + offset;
            const float mid = target.mid(f);
            // The zone is the half-width around the middle, cut off where the corridor ends
            // sooner. With the middle at -10, a half-width of 2 dB (0.898 units) and a higher
            // corridor top, a level of -8.5 lies 0.602 units over, or 1.34 dB.
            const float zoneTop = std::min(mid + w, curve.corridorTop(f));
            const float zoneBottom = std::max(target.lower(f), mid - w);
            if (measured > zoneTop)
                over = (measured - zoneTop) / curveScale;
            else if (measured < zoneBottom)
                over = (measured - zoneBottom) / curveScale;
        }
        deviation.hz.push_back(f);
        deviation.overDb.push_back(over);
    }
    return deviation;
}

// A negative sign looks for shortfalls, any other for excesses; the threshold is a magnitude. With
// -1 and 0.15, as measureInputStage() asks, -0.2 dB counts. The frequencies must ascend, and
// peakDb keeps its sign.
std::vector<Excursion> findExcursions(const ToneDeviation& deviation, int sign, float threshold)
{
    const std::size_t n = std::min(deviation.hz.size(), deviation.overDb.size());
    const float s = sign < 0 ? -1.0f : 1.0f;

    std::vector<Excursion> runs;
    for (std::size_t i = 0; i < n;)
    {
        if (!(s * deviation.overDb[i] > threshold))
        {
            ++i;
            continue;
        }
        Excursion region;
        region.lo = deviation.hz[i];
        double weightedLog = 0.0, weightSum = 0.0;
        std::size_t j = i;
        // Repeats the test that point i has just passed, so j ends beyond i: hz[j - 1] is valid
        // and the outer loop advances.
        for (; j < n && s * deviation.overDb[j] > threshold; ++j)
        {
            const float over = deviation.overDb[j];
            if (j == i || std::fabs(over) > std::fabs(region.peakDb))
            {
                region.peakHz = deviation.hz[j];
                region.peakDb = over;
            }
            weightedLog += std::log(static_cast<double>(deviation.hz[j])) * std::fabs(over);
            weightSum += std::fabs(over);
        }
        region.hi = deviation.hz[j - 1];
        // The centre is the mean log frequency weighted by deviation: 1 dB at 100 Hz and 3 dB at
        // 200 Hz give 168 Hz. The geometric middle serves a region of zero deviations, which only
        // a negative threshold admits.
        region.centreHz = weightSum > 0.0 ? static_cast<float>(std::exp(weightedLog / weightSum))
                                          : std::sqrt(region.lo * region.hi);
        runs.push_back(region);
        i = j;
    }

    // Regions less than a third of an octave apart are one problem: they merge, the centre moving
    // by the peaks' weight.
    std::vector<Excursion> merged;
    for (const auto& region : runs)
    {
        // Compares with the end of the region as joined so far, so a chain of close regions
        // becomes one. From 500 Hz, a start at 620 Hz joins (0.31 octave) and one at 640 Hz does
        // not (0.36).
        if (!merged.empty() && std::log2(region.lo / merged.back().hi) < 1.0f / 3.0f)
        {
            auto& joined = merged.back();
            const double newWeight = std::fabs(region.peakDb), oldWeight = std::fabs(joined.peakDb);
            // Must come before the peak is replaced below, since the old peak is the weight of the
            // old centre.
            joined.centreHz =
                static_cast<float>(std::exp((std::log(static_cast<double>(region.centreHz)) * newWeight +
                                             std::log(static_cast<double>(joined.centreHz)) * oldWeight) /
                                            (newWeight + oldWeight)));
            if (std::fabs(region.peakDb) > std::fabs(joined.peakDb))
            {
                joined.peakHz = region.peakHz;
                joined.peakDb = region.peakDb;
            }
            joined.hi = region.hi;
        }
        else
        {
            merged.push_back(region);
        }
    }

    std::vector<Excursion> kept;
    // Drops what is both narrower than a sixth of an octave and no more than 0.5 dB off: 1000 to
    // 1100 Hz needs the larger peak. Filtering after the merge lets small neighbours survive
    // together.
    for (const auto& region : merged)
        if (std::log2(region.hi / region.lo) >= 1.0f / 6.0f || std::fabs(region.peakDb) > 0.5f)
            kept.push_back(region);
    return kept;
}

namespace
{
template <typename Pick>
float deviationIn(const ToneDeviation& deviation, float lo, float hi, float none, Pick pick)
{
    const std::size_t n = std::min(deviation.hz.size(), deviation.overDb.size());
    float result = none;
    // The range is widened by a factor of 1.2 at each end, so 100 to 200 Hz reads 83 to 240 Hz and
    // a narrow range is likelier to meet a point.
    for (std::size_t i = 0; i < n; ++i)
        if (deviation.hz[i] >= lo / 1.2f && deviation.hz[i] <= hi * 1.2f)
            result = pick(result, deviation.overDb[i]);
    return result;
}
} // namespace

float minDeviationIn(const ToneDeviation& deviation, float lo, float hi)
{
    // With no point in range the start value comes back: 1e9 here, -1e9 from maxDeviationIn().
    return deviationIn(deviation, lo, hi, 1.0e9f, [](float a, float b) { return std::min(a, b); });
}

float maxDeviationIn(const ToneDeviation& deviation, float lo, float hi)
{
    return deviationIn(deviation, lo, hi, -1.0e9f, [](float a, float b) { return std::max(a, b); });
}
} // namespace Assistant
