#include "assistant/JumpingFrequencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Steady noise with tone bursts at the given frequencies, twice a second, well above the noise in
// their band: a resonance that rings on every drum hit and dies away over about 60 ms, or a gated
// sound that stops dead after 60 ms.
juce::AudioBuffer<float> hitsOverNoise(const std::vector<double>& burstHz, double seconds = 4.0,
                                       bool gated = false)
{
    const int n = static_cast<int>(seconds * rate);
    juce::AudioBuffer<float> buffer(2, n);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double sinceHit = std::fmod(t, 0.5);
        const double ring = gated ? (sinceHit < 0.06 ? 1.0 : 0.0)
                                  : std::min(1.0, sinceHit / 0.002) * std::exp(-sinceHit / 0.06);
        double x = noise(random);
        for (double hz : burstHz)
            x += 0.3 * ring * std::sin(2.0 * std::numbers::pi * hz * t);
        buffer.setSample(0, i, static_cast<float>(x));
        buffer.setSample(1, i, static_cast<float>(x));
    }
    return buffer;
}

bool near(double hz, double expected)
{
    return std::fabs(std::log2(hz / expected)) <= 1.0 / 6.0;
}
} // namespace

TEST(JumpingFrequencies, PercentileInterpolatesTheSortedValues)
{
    struct Case
    {
        std::vector<double> values;
        double p, expected;
    };
    const Case cases[] = {
        {{}, 50.0, 0.0},          {{7.0}, 0.0, 7.0},          {{7.0}, 99.5, 7.0},   {{4, 1, 3, 2}, 50.0, 2.5},
        {{4, 1, 3, 2}, 0.0, 1.0}, {{4, 1, 3, 2}, 100.0, 4.0}, {{0, 10}, 97.0, 9.7},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Assistant::percentile(c.values, c.p), c.expected) << c.p;
}

TEST(JumpingFrequencies, LocalPeaksAreStrictMaximaThinnedByHeight)
{
    struct Case
    {
        const char* name;
        std::vector<double> values;
        int minDistance;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"plateau peaks at its middle", {0, 1, 1, 1, 0}, 3, {2}},
        {"plateau to the end is no peak", {0, 1, 2, 2, 2}, 1, {}},
        {"the ends are never peaks", {5, 1, 0, 1, 5}, 1, {}},
        {"close peaks keep the taller", {0, 0, 0, 0, 0, 2, 0, 3, 0}, 3, {7}},
        {"equal heights keep the lower index", {0, 0, 0, 0, 0, 3, 0, 3, 0}, 3, {5}},
        {"far enough apart both stay", {0, 2, 0, 0, 3, 0}, 3, {1, 4}},
        {"a suppressed peak suppresses nothing", {0, 3, 0, 2, 0, 3, 0}, 3, {1, 5}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Assistant::findLocalPeaks(c.values, c.minDistance), c.expected) << c.name;
}

TEST(JumpingFrequencies, ActivityOfADynamicCut)
{
    struct Case
    {
        std::vector<double> levels;
        float threshold;
        double share, maxDb, typicalDb;
    };
    // Nine quiet frames and one 4 dB over: a ratio-2 cut of 2 dB in a tenth of the frames.
    std::vector<double> oneLoud(9, -10.0);
    oneLoud.push_back(0.0);
    const Case cases[] = {
        {{}, -20.0f, 0.0, 0.0, 0.0},
        {{-30, -25, -21}, -20.0f, 0.0, 0.0, 0.0},
        {{-20.1, -19.9}, -20.0f, 0.0, 0.995 * 0.05, 0.0}, // a cut of 0.1 dB or less is not working
        {oneLoud, -4.0f, 0.1, 2.0 * 0.955, 2.0},
        {{-10, -6, -2}, -10.0f, 2.0 / 3.0, 3.98, 3.0},
    };
    for (const auto& c : cases)
    {
        double share = -1, maxDb = -1, typical = -1;
        Assistant::activityStats(c.levels, c.threshold, share, maxDb, typical);
        EXPECT_NEAR(share, c.share, 1.0e-9);
        EXPECT_NEAR(maxDb, c.maxDb, 1.0e-9);
        EXPECT_NEAR(typical, c.typicalDb, 1.0e-9);
    }
}

TEST(JumpingFrequencies, DynamicCutsSkipBandFive)
{
    EXPECT_EQ(Assistant::dynamicCutBandIndex(0), 4);
    EXPECT_EQ(Assistant::dynamicCutBandIndex(1), 6);
    EXPECT_EQ(Assistant::dynamicCutBandIndex(2), 7);
    EXPECT_EQ(Assistant::dynamicCutBandIndex(3), 8);
}

TEST(JumpingFrequencies, SixthOctaveBandsAndAShortSignal)
{
    // Shorter than one 10 ms hop: one frame per band, which is no louder than itself, so no band
    // has an active frame.
    std::vector<double> bandHz{1.0, 2.0};
    const auto stats = Assistant::bandJumpStats(std::vector<double>(100, 0.1), rate, bandHz);
    ASSERT_EQ(bandHz.size(), 46u);
    ASSERT_EQ(stats.size(), 46u);
    EXPECT_DOUBLE_EQ(bandHz.front(), 60.0);
    EXPECT_NEAR(bandHz.back(), 60.0 * std::exp2(45.0 / 6.0), 1.0e-9);
    for (double s : stats)
        EXPECT_EQ(s, 0.0);
}

TEST(JumpingFrequencies, AResonanceThatRingsOnHitsIsFound)
{
    struct Case
    {
        const char* name;
        std::vector<double> burstHz;
        std::vector<double> expectedHz; // each found within a sixth of an octave
    };
    const Case cases[] = {
        {"steady noise", {}, {}},
        {"one ringing band", {1000.0}, {1000.0}},
        {"two far apart", {400.0, 3000.0}, {400.0, 3000.0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto input = hitsOverNoise(c.burstHz);
        const auto found = Assistant::findJumpingFrequencies(input, rate, -6.0);
        EXPECT_LE(found.size(), 4u);
        std::vector<Assistant::JumpCandidate> strong;
        for (size_t i = 0; i < found.size(); ++i)
        {
            if (i > 0)
            {
                EXPECT_GT(found[i].hz, found[i - 1].hz);
                EXPECT_GE(std::log2(found[i].hz / found[i - 1].hz), 2.0 / 3.0);
            }
            EXPECT_GE(found[i].score, 1.5);
            EXPECT_GE(found[i].q, 0.7);
            EXPECT_LE(found[i].q, 6.0);
            if (found[i].score >= 6.0)
                strong.push_back(found[i]);
        }
        // The run treats only scores of 6 or more: each planted band is among them (the hits'
        // onsets may lift a band far away too), steady noise gives none.
        for (double expected : c.expectedHz)
            EXPECT_TRUE(std::any_of(strong.begin(), strong.end(),
                                    [&](const auto& s) { return near(s.hz, expected); }))
                << expected;
        if (c.expectedHz.empty())
        {
            EXPECT_TRUE(strong.empty());
        }
    }
}

TEST(JumpingFrequencies, SixRingingBandsYieldFour)
{
    const auto found = Assistant::findJumpingFrequencies(
        hitsOverNoise({125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0}), rate, 0.0);
    ASSERT_EQ(found.size(), 4u);
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_GE(std::log2(found[i].hz / found[i - 1].hz), 2.0 / 3.0);
}

TEST(JumpingFrequencies, BandsHalfAnOctaveApartYieldOne)
{
    const auto found = Assistant::findJumpingFrequencies(hitsOverNoise({1000.0, 1414.0}), rate, 0.0);
    int inRange = 0;
    for (const auto& c : found)
        inRange += c.hz > 800.0 && c.hz < 1800.0 ? 1 : 0;
    EXPECT_EQ(inRange, 1);
}

TEST(JumpingFrequencies, TheInputGainDoesNotMoveTheResultAndCancelStops)
{
    // A gated band makes the envelope filter undershoot below zero after every stop; read as
    // silence, that made the bands around it jump, by an amount that depended on the gain.
    for (bool gated : {false, true})
    {
        SCOPED_TRACE(gated ? "gated" : "ringing");
        const auto input = hitsOverNoise({2000.0}, 2.0, gated);
        const auto quiet = Assistant::findJumpingFrequencies(input, rate, -20.0);
        const auto loud = Assistant::findJumpingFrequencies(input, rate, 6.0);
        ASSERT_EQ(quiet.size(), loud.size());
        for (size_t i = 0; i < quiet.size(); ++i)
        {
            EXPECT_DOUBLE_EQ(quiet[i].hz, loud[i].hz);
            EXPECT_NEAR(quiet[i].score, loud[i].score, 1.0e-6);
            if (quiet[i].score >= 6.0)
            {
                EXPECT_TRUE(near(quiet[i].hz, 2000.0)) << quiet[i].hz;
            }
        }
    }

    const auto input = hitsOverNoise({2000.0}, 2.0);
    const std::atomic<bool> cancel{true};
    EXPECT_TRUE(Assistant::findJumpingFrequencies(input, rate, 0.0, &cancel).empty());
    std::vector<double> bandHz;
    EXPECT_TRUE(Assistant::bandJumpStats(std::vector<double>(4800, 0.1), rate, bandHz, &cancel).empty());
    EXPECT_TRUE(bandHz.empty());
}
