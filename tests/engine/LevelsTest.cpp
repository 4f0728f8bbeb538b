/*
 * Checks the level meters and the mid/side conversion against signals whose RMS, peak and
 * correlation can be worked out by hand. makeBlock turns a function of channel and sample index
 * into a buffer, which the tests pass to the measuring functions or compare sample by sample after
 * encoding and decoding. The stereo cases form a table run by one loop, where the measurement must
 * also do without heap allocation. The other tests cover the correlation floor, empty blocks, a
 * third channel and mono blocks.
 */
#include "engine/metering/Levels.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int blockLength = 4800; // 100 whole periods of the 1 kHz test tone at 48 kHz

juce::AudioBuffer<float> makeBlock(int channels, int samples, const std::function<float(int, int)>& value)
{
    juce::AudioBuffer<float> b(channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample(ch, i, value(ch, i));
    return b;
}

float sine(int i)
{
    // One period is 48 samples, so sample 12 lands on the crest (1000 * 12 / 48000 = a quarter
    // turn) and the sampled peak really is 1.
    return static_cast<float>(std::sin(twoPi * 1000.0 * i / 48000.0));
}

struct StereoCase
{
    // The name appears in the failure trace. The tolerance applies to all five values, so the 0
    // used for silence demands exact zeros.
    const char* name;
    int channels;
    std::function<float(int, int)> value;
    StereoLevelValues expected;
    float tolerance;
};
} // namespace

TEST(Levels, StereoMeasurementOfKnownSignals)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Both channels share this array: the left reads 0 to 4799, the right 4800 to 9599, so no
    // sample is used twice.
    std::vector<float> noise(2 * blockLength);
    for (auto& x : noise)
        x = uniform(rng);

    const float sineRms = static_cast<float>(1.0 / std::sqrt(2.0));
    // The mean square of a uniform value in -1 to 1 is 1/3.
    const float uniformRms = static_cast<float>(1.0 / std::sqrt(3.0));
    // Expected values run RMS left and right, peak left and right, correlation. The noise needs a
    // wide tolerance because the chance correlation of 4800 independent pairs is around 1 /
    // sqrt(4800) = 0.014.
    const StereoCase cases[] = {
        {"in phase", 2, [](int, int i) { return sine(i); }, {sineRms, sineRms, 1.0f, 1.0f, 1.0f}, 1.0e-4f},
        {"anti-phase",
         2,
         [](int ch, int i) { return ch == 0 ? sine(i) : -sine(i); },
         {sineRms, sineRms, 1.0f, 1.0f, -1.0f},
         1.0e-4f},
        {"left only",
         2,
         [](int ch, int i) { return ch == 0 ? sine(i) : 0.0f; },
         {sineRms, 0, 1.0f, 0, 0},
         1.0e-4f},
        {"half level on the right",
         2,
         [](int ch, int i) { return ch == 0 ? sine(i) : 0.5f * sine(i); },
         {sineRms, 0.5f * sineRms, 1.0f, 0.5f, 1.0f},
         1.0e-4f},
        {"uncorrelated noise",
         2,
         [&](int ch, int i) { return noise[static_cast<size_t>(ch * blockLength + i)]; },
         {uniformRms, uniformRms, 1.0f, 1.0f, 0.0f},
         0.03f},
        {"square wave",
         2,
         [](int, int i) { return (i / 24) % 2 == 0 ? 1.0f : -1.0f; },
         {1, 1, 1, 1, 1},
         1.0e-6f},
        {"mono",
         1,
         [](int, int i) { return 0.25f * sine(i); },
         {0.25f * sineRms, 0.25f * sineRms, 0.25f, 0.25f, 1.0f},
         1.0e-4f},
        {"silence", 2, [](int, int) { return 0.0f; }, {0, 0, 0, 0, 0}, 0.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto block = makeBlock(c.channels, blockLength, c.value);
        StereoLevelValues v;
        {
            // The guard covers the measurement alone; makeBlock allocates and has to finish before
            // it.
            vrl::test::AllocationGuard guard;
            v = measureStereo(block);
            EXPECT_EQ(guard.allocations(), 0);
        }
        EXPECT_NEAR(v.rmsLeft, c.expected.rmsLeft, c.tolerance);
        EXPECT_NEAR(v.rmsRight, c.expected.rmsRight, c.tolerance);
        EXPECT_NEAR(v.peakLeft, c.expected.peakLeft, c.tolerance);
        EXPECT_NEAR(v.peakRight, c.expected.peakRight, c.tolerance);
        EXPECT_NEAR(v.correlation, c.expected.correlation, c.tolerance);
        // The tolerance above would accept 1.00005, but rounding must not carry the correlation
        // past 1.
        EXPECT_LE(std::fabs(v.correlation), 1.0f);
    }
}

TEST(Levels, CorrelationOfNearlySilentSideIsZero)
{
    // One side 200 dB down: the product of the two RMS values falls under the floor.
    const auto block =
        makeBlock(2, 480, [](int ch, int i) { return ch == 0 ? sine(i) : 1.0e-10f * sine(i); });
    // The sides are perfectly in phase, so without the floor this would come out near 1.
    EXPECT_EQ(measureStereo(block).correlation, 0.0f);
}

TEST(Levels, EmptyBlocksMeasureZero)
{
    const juce::AudioBuffer<float> noSamples(2, 0);
    const juce::AudioBuffer<float> noChannels(0, 64);
    for (const auto* b : {&noSamples, &noChannels})
    {
        const auto v = measureStereo(*b);
        // A division by zero samples or channels would give NaN, which survives the sum and
        // compares unequal to 0.
        EXPECT_EQ(v.rmsLeft + v.rmsRight + v.peakLeft + v.peakRight + v.correlation, 0.0f);
        EXPECT_EQ(peakLevel(*b), 0.0f);
        EXPECT_EQ(rmsLevel(*b), 0.0f);
    }
}

TEST(Levels, BlockPeakAndRmsCoverEveryChannel)
{
    // Sine of amplitude 0.5 on the left, -0.8 DC on the right, 0.1 DC on a third channel.
    const auto block = makeBlock(
        3, blockLength, [](int ch, int i) { return ch == 0 ? 0.5f * sine(i) : (ch == 1 ? -0.8f : 0.1f); });
    // The largest magnitude comes from a negative value, so the peak has to use absolute values.
    EXPECT_FLOAT_EQ(peakLevel(block), 0.8f);
    // The mean runs over all three channels: 0.775 / 3 = 0.258, an RMS of about 0.508.
    const double meanSquare = (0.25 / 2.0 + 0.64 + 0.01) / 3.0;
    EXPECT_NEAR(rmsLevel(block), std::sqrt(meanSquare), 1.0e-5);
}

TEST(Levels, MidSideRoundTrip)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    auto block = makeBlock(3, 512, [&](int, int) { return uniform(rng); });
    // The conversion works in place, so the input is copied first.
    const juce::AudioBuffer<float> original(block);

    encodeMidSide(block);
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        const float l = original.getSample(0, i), r = original.getSample(1, i);
        ASSERT_FLOAT_EQ(block.getSample(0, i), (l + r) * 0.5f);
        ASSERT_FLOAT_EQ(block.getSample(1, i), (l - r) * 0.5f);
        // Channels past the first two must come through bit for bit.
        ASSERT_EQ(block.getSample(2, i), original.getSample(2, i));
    }

    decodeMidSide(block);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < block.getNumSamples(); ++i)
            ASSERT_NEAR(block.getSample(ch, i), original.getSample(ch, i), 1.0e-6f);

    // l = 1, r = 0 gives mid and side 0.5.
    auto unit = makeBlock(2, 1, [](int ch, int) { return ch == 0 ? 1.0f : 0.0f; });
    encodeMidSide(unit);
    EXPECT_EQ(unit.getSample(0, 0), 0.5f);
    EXPECT_EQ(unit.getSample(1, 0), 0.5f);
}

TEST(Levels, MidSideLeavesMonoBlocksAlone)
{
    auto mono = makeBlock(1, 16, [](int, int i) { return static_cast<float>(i); });
    encodeMidSide(mono);
    decodeMidSide(mono);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(mono.getSample(0, i), static_cast<float>(i));
}
