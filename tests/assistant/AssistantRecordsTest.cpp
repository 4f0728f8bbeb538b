// The controller replaces its outcome by moving a run's result in: the big parts are taken, the
// texts exchanged, and nothing of the old curve or audio survives in either record.
#include "assistant/AssistantRecords.h"

#include <gtest/gtest.h>

TEST(AssistantOutcome, MovingInTakesTheCurveAndTheAudioAndExchangesTheTexts)
{
    Assistant::Outcome old;
    old.message = "old message";
    old.limiterCurve = {{-1.0f, -12.0f}};
    old.preLimiter.setSize(2, 10);

    Assistant::Outcome fresh;
    fresh.ok = true;
    fresh.verdict = 2;
    fresh.finalLufs = -9.0f;
    fresh.params = {{"mlim_on", 1.0f}};
    fresh.details.add("INPUT: +3.0 dB");
    fresh.fixes = {{60.0f, 90.0f, 75.0f, -4.0f, 2}};
    fresh.hasDynamicBells = true;
    fresh.limiterCurve = {{-2.0f, -11.0f}, {-3.0f, -10.0f}};
    fresh.preLimiter.setSize(2, 480);

    old = std::move(fresh);
    EXPECT_TRUE(old.ok);
    EXPECT_EQ(old.verdict, 2);
    EXPECT_EQ(old.finalLufs, -9.0f);
    EXPECT_EQ(old.params.size(), 1u);
    EXPECT_EQ(old.details.size(), 1);
    ASSERT_EQ(old.fixes.size(), 1u); // what the explanation is written again from
    EXPECT_EQ(old.fixes[0].severity, 2);
    EXPECT_TRUE(old.hasDynamicBells);
    EXPECT_EQ(old.limiterCurve.size(), 2u);
    EXPECT_EQ(old.preLimiter.getNumSamples(), 480);
    EXPECT_TRUE(old.message.isEmpty());

    EXPECT_EQ(fresh.message, "old message");
    EXPECT_TRUE(fresh.limiterCurve.empty());
    EXPECT_EQ(fresh.preLimiter.getNumChannels(), 0);

    const Assistant::Outcome empty;
    EXPECT_FALSE(empty.ok);
    EXPECT_TRUE(empty.params.empty() && empty.limiterCurve.empty());
    EXPECT_EQ(empty.preLimiter.getNumChannels(), 0);
}
