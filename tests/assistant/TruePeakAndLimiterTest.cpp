#include "assistant/TruePeakAndLimiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> stereo(int samples)
{
    juce::AudioBuffer<float> b(2, samples);
    b.clear();
    return b;
}

// Loudness against limiter threshold as a limiter gives it: no gain above the music's peak level,
// then about 0.8 LU per dB of threshold, flattening as the limiter works harder.
float limiterLikeLoudness(float threshold)
{
    const float push = std::max(0.0f, -2.0f - threshold);
    return -14.0f + 0.8f * push - 0.012f * push * push;
}

float unchanged(float t)
{
    return t;
}
} // namespace

TEST(TruePeak, SilenceSamplePeaksAndPeaksBetweenSamples)
{
    EXPECT_EQ(Assistant::measureTruePeakDb(stereo(4800)), -100.0f);

    // A full-scale sample counts in either channel, also among the last 12 samples, which the
    // detector gives out only after its delay.
    for (int channel : {0, 1})
        for (int at : {1000, 4788, 4799})
        {
            auto b = stereo(4800);
            b.setSample(channel, at, 1.0f);
            EXPECT_GE(Assistant::measureTruePeakDb(b), -0.01f) << channel << " " << at;
        }

    // A sine at a quarter of the rate sampled 45 degrees off its peaks: the samples read 3 dB
    // under the true peak of -6 dBFS.
    auto sine = stereo(4800);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            sine.setSample(ch, i, 0.5f * static_cast<float>(std::sin(std::numbers::pi * (0.5 * i + 0.25))));
    EXPECT_LT(20.0f * std::log10(sine.getMagnitude(0, sine.getNumSamples())), -8.9f);
    EXPECT_NEAR(Assistant::measureTruePeakDb(sine), -6.02f, 0.3f);
}

TEST(LimiterThresholdSearch, SecantStepsReachTheGoalWithinBounds)
{
    struct Case
    {
        const char* name;
        Assistant::ThresholdObjective objective;
        Assistant::ThresholdConstraint constraint;
        float t0, t1, target;
        size_t minPoints, maxPoints;
        bool reachesTarget;
    };
    const Case cases[] = {
        {"straight line: one step", [](float t) { return -14.0f - 0.8f * t; }, unchanged, -1.0f, -2.0f,
         -10.0f, 3, 3, true},
        {"second start point already there", [](float t) { return -14.0f - 0.8f * t; }, unchanged, -4.0f,
         -5.0f, -10.0f, 2, 2, true},
        {"flat secant", [](float) { return -12.0f; }, unchanged, -1.0f, -2.0f, -10.0f, 2, 2, false},
        {"limiter-like curve", limiterLikeLoudness, unchanged, -3.0f, -4.0f, -8.0f, 3, 8, true},
        {"threshold rounded by its parameter", limiterLikeLoudness,
         [](float t) { return std::round(t * 10.0f) / 10.0f; }, -3.0f, -4.0f, -8.0f, 3, 8, true},
        {"goal out of reach stops at the floor", [](float t) { return -20.0f - 0.1f * t; }, unchanged, -1.0f,
         -2.0f, -10.0f, 3, 3, false},
        {"steep and bent curve stays within eight points", [](float t) { return -14.0f + 0.02f * t * t * t; },
         unchanged, -1.0f, -1.5f, -9.0f, 2, 8, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto counted = [&](float t)
        {
            ++calls;
            return c.objective(t);
        };
        const auto curve =
            Assistant::searchLimiterThreshold(counted, c.constraint, c.t0, c.t1, c.target, -20.0f, 0.0f);
        ASSERT_GE(curve.size(), c.minPoints);
        ASSERT_LE(curve.size(), c.maxPoints);
        EXPECT_EQ(static_cast<size_t>(calls), curve.size());
        EXPECT_EQ(curve[0].threshold, c.t0);
        EXPECT_EQ(curve[1].threshold, c.t1);
        for (const auto& point : curve)
        {
            EXPECT_GE(point.threshold, -20.0f);
            EXPECT_LE(point.threshold, 0.0f);
            EXPECT_EQ(point.lufs, c.objective(point.threshold));
            EXPECT_EQ(point.threshold, c.constraint(point.threshold));
        }
        if (c.reachesTarget)
        {
            EXPECT_LE(std::fabs(curve.back().lufs - c.target), 0.05f);
        }
    }
}

TEST(LimiterThresholdSearch, AStepBelowTheFloorIsClampedAndNotRepeated)
{
    // Far too quiet at every threshold: the first step lands on -20, the next would again.
    const auto curve = Assistant::searchLimiterThreshold([](float t) { return -30.0f - 0.1f * t; }, unchanged,
                                                         -1.0f, -2.0f, -10.0f, -20.0f, 0.0f);
    ASSERT_EQ(curve.size(), 3u);
    EXPECT_EQ(curve[2].threshold, -20.0f);
}

TEST(LimiterThresholdSearch, CancelKeepsOnlyTheStartPoints)
{
    const std::atomic<bool> cancel{true};
    const auto curve = Assistant::searchLimiterThreshold(limiterLikeLoudness, unchanged, -3.0f, -4.0f, -8.0f,
                                                         -20.0f, 0.0f, &cancel);
    EXPECT_EQ(curve.size(), 2u);
}

TEST(MasterMeasures, SumsAndPercentages)
{
    EXPECT_DOUBLE_EQ(Assistant::sumOfExcess({-3, -1, 0, 2, 5}, -1.0), 1.0 + 3.0 + 6.0);
    EXPECT_DOUBLE_EQ(Assistant::sumOfExcess({}, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(Assistant::sumOfSquares({1, -2, 3}), 14.0);

    struct Case
    {
        double a, b, lo, hi, expected;
    };
    const Case cases[] = {
        {-8.0, -5.5, 80.0, 100.0, 100.0},                               // 133 % capped
        {-5.0, -5.5, 80.0, 100.0, 100.0 * std::pow(10.0, -0.5 / 20.0)}, // 94.4 %
        {-2.0, -5.5, 80.0, 100.0, 80.0},                                // 66.8 % raised to the floor
        {-5.5, -5.5, 120.0, 100.0, 100.0},                              // the upper bound has the last word
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Assistant::percentFromDb(c.a, c.b, c.lo, c.hi), c.expected, 1.0e-9) << c.a;
}

TEST(MasterMeasures, SideToMidScalesOnlyTheLowSide)
{
    // Mid a 1 kHz tone at 1, side a 50 Hz tone 20 dB down, or a 12 kHz tone 20 dB down.
    const int n = 48000;
    std::vector<double> mid(n), lowSide(n), highSide(n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        mid[static_cast<size_t>(i)] = std::sin(2.0 * std::numbers::pi * 1000.0 * t);
        lowSide[static_cast<size_t>(i)] = 0.1 * std::sin(2.0 * std::numbers::pi * 50.0 * t);
        highSide[static_cast<size_t>(i)] = 0.1 * std::sin(2.0 * std::numbers::pi * 12000.0 * t);
    }
    const double midEnergy = Assistant::sumOfSquares(mid);

    const auto lowPart = Assistant::lowPassedSide(lowSide, rate);
    const Assistant::sideToMidDb low{lowSide, lowPart, midEnergy};
    EXPECT_NEAR(low(100.0), -20.0, 0.01);
    EXPECT_NEAR(low(200.0), -14.0, 0.1);
    EXPECT_LT(low(0.0), -40.0);

    const auto highPart = Assistant::lowPassedSide(highSide, rate);
    const Assistant::sideToMidDb high{highSide, highPart, midEnergy};
    EXPECT_NEAR(high(100.0), -20.0, 0.01);
    EXPECT_NEAR(high(0.0), -20.0, 1.5);

    // No mid at all is a large ratio, not a division by zero.
    const Assistant::sideToMidDb noMid{lowSide, lowPart, 0.0};
    EXPECT_TRUE(std::isfinite(noMid(100.0)));
    EXPECT_GT(noMid(100.0), 100.0);
}
