#include "assistant/ToneDeviation.h"

#include "engine/bands/TargetCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using Assistant::Excursion;
using Assistant::ToneDeviation;

namespace
{
constexpr float rate = 48000.0f;
constexpr int bins = 8193;

float binHz(int i)
{
    return static_cast<float>(i) / (bins - 1) * rate / 2.0f;
}

// A spectrum whose smoothed, tilted level follows the middle of a target's corridor (plus a
// constant and an optional shape in measured dB): the inverse of the analysis tilt and scale.
std::vector<float> spectrumOnTarget(
    int tonalBalance, float constantDb,
    const std::function<float(float)>& shapeDb = [](float) { return 0.0f; })
{
    const auto& curve = targetCurves[static_cast<size_t>(tonalBalance)];
    std::vector<float> spectrum(bins);
    for (int i = 0; i < bins; ++i)
    {
        const float f = std::max(binHz(i), 20.0f);
        const float mid = 0.5f * (interpolateCurvePoints(curve.lower, curve.count, f) +
                                  interpolateCurvePoints(curve.upper, curve.count, f));
        const float topFall = f > 10000.0f ? -3.0f * std::log2(f / 10000.0f) : 0.0f;
        spectrum[static_cast<size_t>(i)] =
            mid / 0.449f - 0.41f * std::log2(f / 1000.0f) - topFall + constantDb + shapeDb(f);
    }
    return spectrum;
}

// A deviation over the 160 analysis frequencies with chosen values at chosen indices.
ToneDeviation deviationWith(const std::vector<std::pair<int, float>>& points)
{
    ToneDeviation d = Assistant::measureToneDeviation(spectrumOnTarget(1, 0.0f), rate, 1, 99.0f);
    std::fill(d.overDb.begin(), d.overDb.end(), 0.0f);
    for (auto [index, value] : points)
        d.overDb[static_cast<size_t>(index)] = value;
    return d;
}

float largest(const std::vector<float>& v)
{
    return *std::max_element(v.begin(), v.end(),
                             [](float a, float b) { return std::fabs(a) < std::fabs(b); });
}
} // namespace

TEST(ToneDeviation, NothingToMeasureGivesEmptyListsAndNeutralReaders)
{
    const auto flat = std::vector<float>(bins, -60.0f);
    for (const auto& d : {Assistant::measureToneDeviation(flat, rate, 0, 1.0f),
                          Assistant::measureToneDeviation(flat, rate, 9, 1.0f),
                          Assistant::measureToneDeviation({}, rate, 3, 99.0f)})
    {
        EXPECT_TRUE(d.hz.empty());
        EXPECT_TRUE(d.overDb.empty());
        EXPECT_TRUE(Assistant::findExcursions(d, 1, 0.15f).empty());
        EXPECT_EQ(Assistant::minDeviationIn(d, 30.0f, 16000.0f), 1.0e9f);
        EXPECT_EQ(Assistant::maxDeviationIn(d, 30.0f, 16000.0f), -1.0e9f);
    }
}

TEST(ToneDeviation, AnalysisFrequenciesSpan30HzTo16kHzAndJudgeOnlyUpTo12kHz)
{
    // Far too bright everywhere: every judged point is over, nothing above 12 kHz is.
    const auto bright = spectrumOnTarget(2, 0.0f, [](float f) { return 6.0f * std::log2(f / 30.0f); });
    const auto d = Assistant::measureToneDeviation(bright, rate, 2, 1.0f);
    ASSERT_EQ(d.hz.size(), 160u);
    ASSERT_EQ(d.overDb.size(), 160u);
    EXPECT_FLOAT_EQ(d.hz.front(), 30.0f);
    EXPECT_NEAR(d.hz.back(), 16000.0f, 0.01f);
    for (size_t i = 1; i < d.hz.size(); ++i)
        EXPECT_NEAR(std::log2(d.hz[i] / d.hz[i - 1]), std::log2(533.3333f) / 159.0f, 1.0e-4f);
    for (size_t i = 0; i < d.hz.size(); ++i)
    {
        if (d.hz[i] > 12000.0f)
        {
            EXPECT_EQ(d.overDb[i], 0.0f) << d.hz[i];
        }
    }
    EXPECT_GT(Assistant::maxDeviationIn(d, 8000.0f, 9000.0f), 1.0f);
    EXPECT_LT(Assistant::minDeviationIn(d, 40.0f, 50.0f), -1.0f);
}

TEST(ToneDeviation, ASpectrumOnTheTargetReadsZeroWhateverItsLevel)
{
    // The alignment removes any constant, for every curve and zone width the run uses; on the
    // corridor's middle nothing reads outside the wide zones (the narrow one feels the smoothing
    // of the curves' bends).
    for (int tonalBalance = 1; tonalBalance <= 8; ++tonalBalance)
        for (float halfWidth : {1.0f, 1.5f, 99.0f})
        {
            const auto atZero = Assistant::measureToneDeviation(spectrumOnTarget(tonalBalance, 0.0f), rate,
                                                                tonalBalance, halfWidth);
            ASSERT_EQ(atZero.overDb.size(), 160u);
            if (halfWidth > 1.0f)
            {
                EXPECT_EQ(largest(atZero.overDb), 0.0f) << tonalBalance << " " << halfWidth;
            }
            for (float constant : {-80.0f, 17.0f})
            {
                SCOPED_TRACE(testing::Message() << tonalBalance << " " << halfWidth << " " << constant);
                const auto d = Assistant::measureToneDeviation(spectrumOnTarget(tonalBalance, constant), rate,
                                                               tonalBalance, halfWidth);
                for (size_t i = 0; i < d.overDb.size(); ++i)
                    EXPECT_NEAR(d.overDb[i], atZero.overDb[i], 2.0e-3f) << d.hz[i];
            }
        }
}

TEST(ToneDeviation, AnExcessShowsAsOneRegionWhereItWasPlanted)
{
    // +6 dB over an octave in the mids is about 3 dB over the corridor's top there; +2 dB stays in
    // the corridor but leaves the narrow zone of the brand curve.
    struct Case
    {
        int tonalBalance;
        float boostDb, halfWidth;
        bool found;
    };
    const Case cases[] = {{1, 6.0f, 99.0f, true}, {8, 2.0f, 99.0f, false}, {8, 2.0f, 1.0f, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.tonalBalance << " +" << c.boostDb << " dB, half-width " << c.halfWidth);
        const auto spectrum = spectrumOnTarget(
            c.tonalBalance, -40.0f, [&](float f) { return f >= 800.0f && f <= 1600.0f ? c.boostDb : 0.0f; });
        const auto d = Assistant::measureToneDeviation(spectrum, rate, c.tonalBalance, c.halfWidth);
        const auto overs = Assistant::findExcursions(d, 1, 0.15f);
        EXPECT_TRUE(Assistant::findExcursions(d, -1, 0.15f).empty());
        if (!c.found)
        {
            EXPECT_TRUE(overs.empty());
            continue;
        }
        ASSERT_EQ(overs.size(), 1u);
        EXPECT_GT(overs[0].lo, 500.0f);
        EXPECT_LT(overs[0].hi, 2600.0f);
        EXPECT_GT(overs[0].centreHz, 800.0f);
        EXPECT_LT(overs[0].centreHz, 1600.0f);
        EXPECT_GT(overs[0].peakDb, 0.5f);
        EXPECT_FLOAT_EQ(Assistant::maxDeviationIn(d, overs[0].lo, overs[0].hi), overs[0].peakDb);
    }
}

TEST(ToneDeviation, SmoothingIgnoresDcAndWidensNarrowBandsToFiveBins)
{
    // 65 bins at 48 kHz are 375 Hz apart: around 1 kHz the band (bins 2..3) is narrower than four
    // bins and becomes bins 0..4 around centre bin 2, of which bin 0 does not count.
    std::vector<float> spectrum(65, -100.0f);
    spectrum[0] = 100.0f;
    EXPECT_NEAR(Assistant::smoothedLevelAt(spectrum, rate, 1000.0f), -100.0f, 1.0e-3f);
    EXPECT_NEAR(Assistant::smoothedLevelAt(spectrum, rate, 40.0f), -100.0f, 1.0e-3f);
    spectrum[4] = 0.0f;
    EXPECT_GT(Assistant::smoothedLevelAt(spectrum, rate, 1000.0f), -20.0f);
    spectrum[4] = -100.0f;
    spectrum[5] = 0.0f;
    EXPECT_NEAR(Assistant::smoothedLevelAt(spectrum, rate, 1000.0f), -100.0f, 1.0e-3f);

    // A flat spectrum reads its level; the inverse-frequency weights average, never add.
    EXPECT_NEAR(Assistant::smoothedLevelAt(std::vector<float>(bins, -23.0f), rate, 3000.0f), -23.0f, 1.0e-3f);
}

TEST(ToneDeviation, ExcursionsAreRunsMergedAcrossSmallGapsAndKeptWhenWideOrDeep)
{
    // Neighbouring analysis points lie 0.057 octave apart.
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> points;
        int sign;
        std::vector<std::pair<int, int>> regions; // first and last point index of each region
    };
    const Case cases[] = {
        {"single deep point", {{50, 0.6f}}, 1, {{50, 50}}},
        {"single shallow point", {{50, 0.4f}}, 1, {}},
        {"three shallow points are too narrow", {{50, 0.3f}, {51, 0.3f}, {52, 0.3f}}, 1, {}},
        {"four shallow points are a sixth of an octave",
         {{50, 0.3f}, {51, 0.3f}, {52, 0.3f}, {53, 0.3f}},
         1,
         {{50, 53}}},
        {"at the threshold does not count", {{50, 0.15f}, {51, 0.15f}, {52, 0.15f}, {53, 0.15f}}, 1, {}},
        {"four points apart merge", {{50, 0.6f}, {55, 0.6f}}, 1, {{50, 55}}},
        {"five points apart stay apart", {{50, 0.6f}, {56, 0.6f}}, 1, {{50, 50}, {56, 56}}},
        {"merging chains", {{50, 0.6f}, {54, 0.6f}, {58, 0.6f}, {62, 0.6f}}, 1, {{50, 62}}},
        {"shortfalls by sign", {{80, -0.7f}, {81, -0.9f}, {90, 0.9f}}, -1, {{80, 81}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto d = deviationWith(c.points);
        const auto found = Assistant::findExcursions(d, c.sign, 0.15f);
        ASSERT_EQ(found.size(), c.regions.size());
        for (size_t r = 0; r < found.size(); ++r)
        {
            EXPECT_FLOAT_EQ(found[r].lo, d.hz[static_cast<size_t>(c.regions[r].first)]);
            EXPECT_FLOAT_EQ(found[r].hi, d.hz[static_cast<size_t>(c.regions[r].second)]);
        }
    }
}

TEST(ToneDeviation, RegionPeakAndCentreFollowTheDeviation)
{
    // One run: the centre is the geometric mean weighted by |overDb|, the peak the first largest.
    const auto d = deviationWith({{60, -1.0f}, {61, -3.0f}, {62, -3.0f}, {63, -1.0f}});
    const auto found = Assistant::findExcursions(d, -1, 0.15f);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0].peakHz, d.hz[61]);
    EXPECT_FLOAT_EQ(found[0].peakDb, -3.0f);
    EXPECT_NEAR(found[0].centreHz, std::sqrt(d.hz[61] * d.hz[62]), 0.01f);

    // Merged runs: the centres combine by their peaks' weights, the larger peak wins.
    const auto m = deviationWith({{60, 1.0f}, {64, 3.0f}});
    const auto merged = Assistant::findExcursions(m, 1, 0.15f);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FLOAT_EQ(merged[0].peakHz, m.hz[64]);
    EXPECT_FLOAT_EQ(merged[0].peakDb, 3.0f);
    EXPECT_NEAR(merged[0].centreHz, std::exp((std::log(m.hz[60]) * 1.0 + std::log(m.hz[64]) * 3.0) / 4.0),
                0.01f);
}

TEST(ToneDeviation, BandReadersIncludeBothWidenedEnds)
{
    const auto d = deviationWith({{40, -2.0f}, {41, 1.0f}, {42, 3.0f}});
    const float lo = d.hz[41] * 1.2f, hi = d.hz[41] / 1.2f; // only point 41 lies in lo/1.2 .. hi*1.2
    EXPECT_FLOAT_EQ(Assistant::minDeviationIn(d, lo, hi), 1.0f);
    EXPECT_FLOAT_EQ(Assistant::maxDeviationIn(d, lo, hi), 1.0f);
    EXPECT_FLOAT_EQ(Assistant::minDeviationIn(d, d.hz[40], d.hz[42]), -2.0f);
    EXPECT_FLOAT_EQ(Assistant::maxDeviationIn(d, d.hz[40], d.hz[42]), 3.0f);
}
