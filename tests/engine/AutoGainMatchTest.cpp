// The automatic gain match on its own, fed blocks of known level, and through the processor.
#include "engine/AutoGainMatch.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 480; // 10 ms

struct Matcher
{
    std::atomic<float> lockedDb{0.0f};
    std::atomic<bool> lockedValid{false};
    AutoGainMatch match{lockedDb, lockedValid};

    // One block whose input RMS is inRms and whose equaliser output is `gainDb` louder; returns the
    // output level after the match, dB relative to the input.
    double run(float inRms, double gainDb, std::uint32_t hash = 1, bool on = true)
    {
        juce::AudioBuffer<float> block(2, blockSize);
        const float out = inRms * (float)std::pow(10.0, gainDb / 20.0);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(block.getWritePointer(c), out, blockSize);
        match.process(block, inRms, on, hash, fs);
        return toDb(block.getSample(0, blockSize - 1) / inRms);
    }
};
} // namespace

TEST(AutoGainMatch, LocksTheCorrectionAfterHalfASecondWithinItsLimits)
{
    struct Case
    {
        double eqGainDb, lockedDb;
    };
    for (const auto& c : {Case{6.0, -6.0}, Case{-4.0, 4.0}, Case{30.0, -24.0}, Case{-20.0, 12.0}})
    {
        Matcher m;
        for (int k = 0; k < 49; ++k)
            m.run(0.1f, c.eqGainDb);
        EXPECT_FALSE(m.match.isLocked()) << c.eqGainDb;
        m.run(0.1f, c.eqGainDb);
        EXPECT_TRUE(m.match.isLocked()) << c.eqGainDb;
        EXPECT_TRUE(m.lockedValid.load());
        EXPECT_NEAR(m.lockedDb.load(), c.lockedDb, 0.01) << c.eqGainDb;
        double level = 0.0;
        for (int k = 0; k < 60; ++k)
            level = m.run(0.1f, c.eqGainDb);
        EXPECT_NEAR(level, c.eqGainDb + c.lockedDb, 0.01) << c.eqGainDb;
    }
}

TEST(AutoGainMatch, SwitchedOffGlidesBackAQuarterOfTheWayPerBlock)
{
    Matcher m;
    m.match.restore(-6.0f, 1);
    EXPECT_NEAR(m.run(0.1f, 0.0), -6.0, 1.0e-4); // restored values apply at once, without a ramp
    m.run(0.1f, 0.0, 1, false);
    EXPECT_NEAR(m.match.getCurrentDb(), -4.5f, 1.0e-5f);
    m.run(0.1f, 0.0, 1, false);
    EXPECT_NEAR(m.match.getCurrentDb(), -3.375f, 1.0e-5f);
    EXPECT_FALSE(m.lockedValid.load());
    EXPECT_NEAR(m.lockedDb.load(), -6.0f, 1.0e-6f); // the last locked value stays for the state
}

TEST(AutoGainMatch, RestoredValueHoldsUntilTheBandsChange)
{
    Matcher m;
    m.match.restore(-3.0f, 7);
    for (int k = 0; k < 100; ++k)
        m.run(0.1f, 6.0, 7);
    EXPECT_NEAR(m.match.getCurrentDb(), -3.0f, 1.0e-6f);
    for (int k = 0; k < 100; ++k)
        m.run(0.1f, 6.0, 8);
    EXPECT_NEAR(m.match.getCurrentDb(), -6.0f, 0.01f);
}

TEST(AutoGainMatch, SilenceIsNotMeasuredAndTheLockWaitsForSignal)
{
    Matcher m;
    for (int k = 0; k < 100; ++k)
        m.run(0.0005f, 6.0); // -66 dB: too quiet to compare
    EXPECT_FALSE(m.match.isLocked());
    EXPECT_EQ(m.match.getTargetDb(), 0.0f);
    m.run(0.1f, 6.0);
    EXPECT_TRUE(m.match.isLocked());
    EXPECT_NEAR(m.lockedDb.load(), -6.0f, 0.01f);
}

TEST(AutoGainMatch, ThroughTheProcessorTheBandHashDecidesWhenToMeasureAgain)
{
    VorelundAudioProcessor p;
    flattenBands(p, 1);
    setBand(p, 0, "_type", 4.0f); // full band: a steady 6 dB louder
    setBand(p, 0, "_dynmakeup", 6.0f);
    setParameter(p, "auto_gain", 1.0f);
    p.prepareToPlay(fs, blockSize);

    juce::AudioBuffer<float> block(2, blockSize);
    auto runFor = [&](double seconds)
    {
        double level = 0.0;
        for (int k = 0; k < (int)(seconds * fs / blockSize); ++k)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.1f, blockSize);
            processBuffer(p, block);
            level = toDb(block.getSample(0, blockSize - 1) / 0.1f);
        }
        return level;
    };
    EXPECT_NEAR(runFor(1.0), 0.0, 0.01);
    EXPECT_NEAR(p.autoGainDb.load(), -6.0f, 0.01f);

    // What does not move the curve keeps the lock; what does measures again.
    struct Change
    {
        const char* id;
        float value;
        bool remeasures;
    };
    for (const auto& c : {Change{"hp_q", 1.5f, false}, Change{"output_gain", -3.0f, false},
                          Change{"hp_slope", 3.0f, true}, Change{"band0_dynmakeup", 9.0f, true},
                          Change{"band0_gain", 2.0f, true}, Change{"band0_msmode", 1.0f, true}})
    {
        const auto before = p.getBandHash();
        setParameter(p, c.id, c.value);
        runFor(0.05);
        EXPECT_EQ(p.getBandHash() != before, c.remeasures) << c.id;
    }
    setParameter(p, "output_gain", 0.0f);
    // Band 0 now plays +9 dB on the mid signal only. The new measurement starts from the old
    // averages (0.3 s long) and locks half a second later, so it lands within a fifth of the change.
    EXPECT_NEAR(runFor(1.0), 0.0, 0.6);
    EXPECT_NEAR(p.autoGainDb.load(), -9.0f, 0.6f);
    EXPECT_LT(p.autoGainDb.load(), -8.0f);
}
