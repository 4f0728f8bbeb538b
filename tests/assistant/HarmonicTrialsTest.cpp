/*
 * Checks the trials for tape depth, warmth and harmonics fill, and the tests that decide whether
 * such a trial still fits. Each trial copies the base settings, writes its clamped value and
 * returns what the renderer reads. The fit tests then compare a reading point by point with a
 * reference taken as a plain list of values, so both must have the same length and order of
 * frequencies. FakeTrialRenderer stands in for real rendering and records each map.
 */
#include "assistant/HarmonicTrials.h"

#include "FakeTrialRenderer.h"

#include <gtest/gtest.h>

#include <vector>

using Assistant::ParameterMap;
using Assistant::Tones;

namespace
{
// The low-end fit's frequencies: 20 Hz (not judged strictly), 100 and 300 Hz (strict), 1 kHz.
const std::vector<float> fitHz{20.0f, 100.0f, 300.0f, 1000.0f};
} // namespace

TEST(HarmonicTrials, EachTrialRendersACopyWithItsSettingClamped)
{
    FakeTrialRenderer fake;
    // Zone and corridor give different values, so the checks below can tell which of the two a
    // trial returned.
    fake.zoneOf = [](const ParameterMap&) { return deviationAt({100.0f}, {-1.0f}); };
    fake.corridorOf = [](const ParameterMap&) { return deviationAt({100.0f}, {-0.5f}); };
    const auto renderer = fake.renderer();
    const ParameterMap base{{"tape_on", 1.0f}, {"ih1_freq", 900.0f}, {"ih1_drive", 0.3f}};

    const auto tape = Assistant::tapeDepthTrial{base, renderer}(500.0f);
    EXPECT_EQ(tape.overDb, std::vector<float>{-0.5f});
    EXPECT_EQ(fake.rendered.back().at("tape_depth"), 150.0f); // the range's end

    const auto warmth = Assistant::warmthTrial{base, renderer}(-0.2f);
    EXPECT_EQ(fake.rendered.back().at("mharm_warmth"), 0.0f);
    EXPECT_EQ(warmth.zone.overDb, std::vector<float>{-0.5f}); // the corridor in both members
    EXPECT_EQ(warmth.corridor.overDb, std::vector<float>{-0.5f});

    const auto fill = Assistant::writeHarmonicsFill{base, renderer}(2, 25000.0f, 1.5f);
    // The fill switches the harmonics on and writes zone 2, with 25000 Hz brought down to 20000
    // and a drive of 1.5 to 1.0. Zone 1 must keep its frequency and drive, or an earlier fill
    // would be lost.
    const ParameterMap expected{{"tape_on", 1.0f}, {"ih1_freq", 900.0f},   {"ih1_drive", 0.3f},
                                {"ih_on", 1.0f},   {"ih2_freq", 20000.0f}, {"ih2_drive", 1.0f}};
    EXPECT_EQ(fake.rendered.back(), expected); // the other zones as they were
    EXPECT_EQ(fill.zone.overDb, std::vector<float>{-1.0f});
    EXPECT_EQ(fill.corridor.overDb, std::vector<float>{-0.5f});

    EXPECT_EQ(fake.rendered.size(), 3u);
    EXPECT_EQ(base.size(), 3u);
}

TEST(HarmonicTrials, FitTestsAgainstAReference)
{
    struct Case
    {
        const char* name;
        std::vector<float> reference, trial;
        bool fits, fitsLowEnd;
    };
    // The upper limit is 0.15 or the reference plus 0.1, whichever is higher: a reference of 0.06
    // allows 0.16 but not 0.17. Downwards, a reference of -1.0 still allows -1.5, and one of 1.0
    // allows a drop to 0.2. The low-end test adds a strict 0.15 from 30 to 300 Hz whatever the
    // reference, so 1.1 against 1.0 passes at 20 Hz and fails at 100 Hz.
    const Case cases[] = {
        {"the reference itself", {0.3f, -1.0f, 0.4f, 2.0f}, {0.3f, -1.0f, 0.4f, 2.0f}, true, false},
        {"up to 0.15 over a flat reference", {0, 0, 0, 0}, {0.15f, 0.15f, 0.15f, 0.15f}, true, true},
        {"just past 0.15 over", {0, 0, 0, 0}, {0.0f, 0.16f, 0.0f, 0.0f}, false, false},
        {"down to 0.5 under a flat reference", {0, 0, 0, 0}, {-0.5f, -0.5f, -0.5f, -0.5f}, true, true},
        {"more than 0.5 under", {0, 0, 0, 0}, {0.0f, 0.0f, 0.0f, -0.51f}, false, false},
        {"0.1 over a reference already over", {0, 1.0f, 0, 0.06f}, {0, 1.1f, 0, 0.16f}, true, false},
        {"0.11 over a reference already over", {0, 0, 0, 0.06f}, {0, 0, 0, 0.17f}, false, false},
        {"down to 0.15 short of a short reference", {0, 0, 0, -1.0f}, {0, 0, 0, -1.5f}, true, true},
        {"strict only from 30 to 300 Hz", {1.0f, 0, 0, 1.0f}, {1.1f, 0, 0, 1.1f}, true, true},
        {"strict at 300 Hz", {0, 0, 1.0f, 0}, {0, 0, 0.2f, 0}, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeTrialRenderer fake;
        fake.corridorOf = [&](const ParameterMap&) { return deviationAt(fitHz, c.trial); };
        const auto renderer = fake.renderer();
        const ParameterMap base;
        EXPECT_EQ((Assistant::fitsZone{{base, renderer}, c.reference}(100.0f)), c.fits);
        // The low-end test judges tones that are already rendered and uses the zone, so the
        // corridor can stay empty here.
        const Tones trial{deviationAt(fitHz, c.trial), {}};
        EXPECT_EQ(Assistant::fitsZoneLowEnd{c.reference}(trial), c.fitsLowEnd);
    }
}

TEST(HarmonicTrials, FitTestsNeedMatchingLengths)
{
    const std::vector<float> empty, one{0.0f};
    // Two empty lists match and count as fitting, while a difference in length means no fit, even
    // if the values present are fine.
    EXPECT_TRUE(Assistant::fitsZoneLowEnd{empty}(Tones{}));
    EXPECT_FALSE(Assistant::fitsZoneLowEnd{one}(Tones{}));
    EXPECT_FALSE(Assistant::fitsZoneLowEnd{empty}(Tones{deviationAt({100.0f}, {0.0f}), {}}));

    FakeTrialRenderer fake;
    fake.corridorOf = [](const ParameterMap&) { return deviationAt({100.0f, 200.0f}, {0.0f, 0.0f}); };
    const auto renderer = fake.renderer();
    const ParameterMap base;
    EXPECT_FALSE((Assistant::fitsZone{{base, renderer}, one}(50.0f)));
}

TEST(HarmonicTrials, LargestOf)
{
    // Compares signed values, not sizes, so 2.5 wins over -3. The single -3 below would come out
    // as 0 if the search started from zero.
    EXPECT_EQ(Assistant::largestOf({-3.0f, 2.5f, 1.0f}), 2.5f);
    EXPECT_EQ(Assistant::largestOf({-3.0f}), -3.0f);
}
