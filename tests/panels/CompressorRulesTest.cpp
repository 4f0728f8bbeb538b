#include "panels/master/CompressorRules.h"

#include <gtest/gtest.h>

using namespace vrl::master;

TEST(CompressorRules, FetDialsReadTheirOwnScalesBothWays)
{
    const struct
    {
        double (*text)(double);
        double (*value)(double);
        double parameter, shown;
    } cases[]{{fetInputText, fetInputValue, 8.0, 40.0},      {fetOutputText, fetOutputValue, 24.0, 0.0},
              {fetAttackText, fetAttackValue, 0.1, 1.0},     {fetAttackText, fetAttackValue, 100.0, 7.0},
              {fetReleaseText, fetReleaseValue, 505.0, 4.0}, {fetReleaseText, fetReleaseValue, 1000.0, 7.0}};
    for (const auto& c : cases)
    {
        EXPECT_NEAR(c.text(c.parameter), c.shown, 1e-9) << c.parameter;
        EXPECT_NEAR(c.value(c.shown), c.parameter, 1e-9) << c.shown;
    }
}

TEST(CompressorRules, FetMakeupCurveInterpolatesAndClamps)
{
    const std::pair<float, float> cases[]{
        {-1.0f, 14.164f}, {-100.0f, 0.0f}, {50.0f, 24.0f}, {2.247f, 15.07f}};
    for (const auto& [x, expected] : cases)
        EXPECT_NEAR(fetMakeupCurve(x), expected, 0.01f) << x;
}

TEST(CompressorRules, LevelCalibrationSetsEveryModelAndLeavesTheCurrentMakeup)
{
    CompressorMemory memory;
    float offset = 0.0f;
    ASSERT_TRUE(calibrateLevel(memory, CompModel::fet, 4.0f, 0.0f, -20.0f, offset));
    EXPECT_NEAR(offset, -2.2467f, 1e-3f);
    const auto& rows = memory.rows;
    EXPECT_NEAR(rows[CompModel::fet][CompColumn::threshold], 22.70f, 0.01f);
    EXPECT_NEAR(fetInputText(rows[CompModel::fet][CompColumn::threshold]), 25.3, 0.01);
    EXPECT_NEAR(rows[CompModel::fet][CompColumn::makeup], 15.07f, 0.01f);
    EXPECT_NEAR(rows[CompModel::opto][CompColumn::threshold], 22.72f, 1e-4f);
    EXPECT_NEAR(rows[CompModel::vca][CompColumn::threshold], 25.84f, 1e-4f);
    EXPECT_NEAR(rows[CompModel::variMu][CompColumn::threshold], 24.59f, 1e-4f);
    EXPECT_FLOAT_EQ(rows[CompModel::opto][CompColumn::makeup], 0.9f);
    EXPECT_FLOAT_EQ(rows[CompModel::variMu][CompColumn::makeup], 1.0f);
    // Rows that were empty start from their model's settings.
    EXPECT_FLOAT_EQ(rows[CompModel::vca][CompColumn::attack], 30.0f);
    for (int m = CompModel::fet; m <= CompModel::variMu; ++m)
        EXPECT_TRUE(memory.initialised[(size_t)m]);

    // With Opto playing, its own makeup is left for the makeup phase to measure.
    ASSERT_TRUE(calibrateLevel(memory, CompModel::opto, 4.0f, 0.0f, -20.0f, offset));
    EXPECT_FLOAT_EQ(rows[CompModel::opto][CompColumn::makeup], 0.0f);

    // Too quiet a track changes nothing.
    const auto before = memory.rows;
    EXPECT_FALSE(calibrateLevel(memory, CompModel::vca, 4.0f, 0.0f, -61.0f, offset));
    EXPECT_EQ(memory.rows, before);

    EXPECT_FLOAT_EQ(calibratedMakeup(CompModel::vca, 10.0f, offset), 7.0f);
    EXPECT_FLOAT_EQ(calibratedMakeup(CompModel::vca, 100.0f, offset), 24.0f);
    EXPECT_NEAR(calibratedMakeup(CompModel::fet, 0.0f, -2.2467f), 15.07f, 0.01f);
}

TEST(CompressorRules, ModelSwitchesKeepEachModelsSettings)
{
    CompressorMemory memory;
    const CompSettings fetUse{30.0f, 6.0f, 1.0f, 120.0f, 4.0f, 12.0f, 80.0f};

    // The FET's first use: its own start values, its own threshold.
    auto toFet = switchModel(memory, CompModel::opto, CompModel::fet,
                             {10.0f, 3.0f, 10.0f, 200.0f, 8.0f, 0.0f, 100.0f});
    EXPECT_TRUE(toFet.writeSettings);
    EXPECT_TRUE(toFet.writeThreshold);
    EXPECT_FLOAT_EQ(toFet.threshold, 8.0f);
    EXPECT_FLOAT_EQ(toFet.settings[CompColumn::makeup], 24.0f);

    // Back to Opto: the threshold it shared, its own six settings.
    auto toOpto = switchModel(memory, CompModel::fet, CompModel::opto, fetUse);
    EXPECT_TRUE(toOpto.writeThreshold);
    EXPECT_FLOAT_EQ(toOpto.threshold, 10.0f);
    EXPECT_FLOAT_EQ(toOpto.settings[CompColumn::ratio], 3.0f);

    // Opto to VCA keeps the shared threshold and brings VCA's defaults on first use.
    const CompSettings optoUse{14.0f, 5.0f, 10.0f, 200.0f, 8.0f, 2.0f, 100.0f};
    auto toVca = switchModel(memory, CompModel::opto, CompModel::vca, optoUse);
    EXPECT_FALSE(toVca.writeThreshold);
    EXPECT_FLOAT_EQ(toVca.settings[CompColumn::attack], 30.0f);
    EXPECT_FLOAT_EQ(toVca.settings[CompColumn::release], 300.0f);

    // And the FET comes back exactly as it was left.
    auto again =
        switchModel(memory, CompModel::vca, CompModel::fet, {14.0f, 2.0f, 30.0f, 300.0f, 4.0f, 0.0f, 100.0f});
    EXPECT_FLOAT_EQ(again.threshold, 30.0f);
    EXPECT_EQ(again.settings, fetUse);

    // Dual remembers nothing and writes nothing.
    EXPECT_FALSE(switchModel(memory, CompModel::fet, CompModel::dual, fetUse).writeSettings);

    // After a load nothing from before it is written: the next switch starts from defaults.
    memory.forget();
    auto fresh = switchModel(memory, CompModel::vca, CompModel::opto,
                             {14.0f, 2.0f, 30.0f, 300.0f, 4.0f, 0.0f, 100.0f});
    EXPECT_FLOAT_EQ(fresh.settings[CompColumn::ratio], 3.0f);

    // Nor the shared threshold: leaving a loaded FET does not bring back the one from before the load.
    memory.save(CompModel::opto, optoUse);
    memory.forget();
    const auto fromLoadedFet = switchModel(memory, CompModel::fet, CompModel::opto, fetUse);
    EXPECT_TRUE(fromLoadedFet.writeThreshold);
    EXPECT_FLOAT_EQ(fromLoadedFet.threshold, 0.0f);
}
