/*
 * Checks how EQ proposals are worked out: the dynamic cut, the choice of band slot, frequency and
 * Q, the searches for depth and gain, and the note about a thin low end. Trials get their readings
 * from lambdas that compute them from the gain, or from FakeTrialRenderer, which also records the
 * maps it is asked to render. A positive reading is too much level and a negative one too little;
 * the searches accept up to 0.15 dB on the side they correct. The search tests count trials as
 * well as checking results, because each trial stands for a render.
 */
#include "assistant/EqProposals.h"

#include "FakeTrialRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

using Assistant::Excursion;
using Assistant::ParameterMap;
using Assistant::Tones;

namespace
{
// The corridor reads `over` at 1 kHz, the region under test, and nothing elsewhere.
Tones overAt1k(float over)
{
    // Zone and corridor get the same curve, so a test built on this doesn't depend on which of
    // them the search reads. A search that looked outside its region would read 0, take that as
    // fitting and miss the expected edge.
    auto d = deviationAt({250.0f, 1000.0f, 4000.0f}, {0.0f, over, 0.0f});
    return {d, d};
}

Excursion region(float lo, float hi, float peakHz, float peakDb = 2.0f, float centreHz = 0.0f)
{
    // A centre of 0 means none was given. The geometric mean then stands in, the middle on a
    // logarithmic scale: 500 to 900 Hz gives about 671 Hz.
    return {lo, hi, peakHz, peakDb, centreHz > 0.0f ? centreHz : std::sqrt(lo * hi)};
}

// An EQ gain search over a made-up band: realOver(g) is what a real render reads at 1 kHz; the
// render's one-bin "spectrum" carries the same value, so the search's model interpolates it.
struct GainSearch
{
    std::function<float(float)> realOver;
    std::vector<float> spectrum;
    std::vector<float> trials;
    bool notEnough = false;

    float run(int sign)
    {
        // Each trial replaces the spectrum before it returns its reading, so the callback handed
        // to the search yields the spectrum of the latest trial. With the two steps missing or
        // swapped around the search's read, the model would be built from a stale spectrum.
        const Assistant::ToneTrial trial = [this](float g)
        {
            trials.push_back(g);
            spectrum = {realOver(g)};
            return overAt1k(realOver(g));
        };
        // Turns a spectrum into a reading without adding to the trials, so the list holds real
        // renders alone and its length can be checked against the limit.
        const Assistant::RenderMeasure measure = [](const Assistant::Render& r)
        { return overAt1k(r.spectrumDb[0]); };
        return Assistant::searchEqGain([this] { return spectrum; }, sign, trial, measure, 1000.0f, 1000.0f,
                                       notEnough);
    }
};
} // namespace

TEST(DynamicCut, WritesOnePreEqBellOfTwelveKeys)
{
    ParameterMap params{{"input_gain", 3.0f}};
    // The peak of 1234.5 Hz is written as 1235, a whole number. The threshold passed below, -45,
    // lies under the fake's floor of -30 and would come out as -30 if the writer clamped it;
    // dynamicCutThreshold does that clamping itself.
    const Assistant::writeDynamicCut write{9.0f, "band6_", region(1200.0f, 2400.0f, 1234.5f),
                                           FakeTrialRenderer::clamp};
    write(params, 2.0f, -45.0f);

    // Comparing whole maps also fails on a key too many, and shows that an unrelated setting such
    // as input_gain survives. The band's own gain is 0, which leaves the cutting to its dynamics.
    const ParameterMap expected{{"input_gain", 3.0f},    {"active_bands", 9.0f},  {"band6_enabled", 1.0f},
                                {"band6_routing", 0.0f}, {"band6_dynon", 1.0f},   {"band6_type", 0.0f},
                                {"band6_gain", 0.0f},    {"band6_freq", 1235.0f}, {"band6_q", 2.5f},
                                {"band6_ratio", 2.0f},   {"band6_attack", 10.0f}, {"band6_release", 100.0f},
                                {"band6_thresh", -45.0f}};
    EXPECT_EQ(params, expected); // Q through the clamp, the threshold as given
}

TEST(DynamicCut, ThresholdForADepth)
{
    // The threshold is the given level plus twice the depth: -12 + 2 x -3 = -18. At a ratio of
    // 2:1, a level 6 dB above the threshold comes out 3 dB lower, which is the depth asked for.
    // The third case meets the floor exactly; in the last, 10 + 2 x -2 = 6 is brought down to 0 by
    // the clamp.
    const Assistant::dynamicCutThreshold threshold{FakeTrialRenderer::clamp, -12.0f};
    EXPECT_FLOAT_EQ(threshold(-3.0f), -18.0f);
    EXPECT_FLOAT_EQ(threshold(0.0f), -12.0f);
    EXPECT_FLOAT_EQ(threshold(-9.0f), -30.0f); // -30 is the fake range's floor
    EXPECT_FLOAT_EQ((Assistant::dynamicCutThreshold{FakeTrialRenderer::clamp, 10.0f}(-2.0f)), 0.0f);
}

TEST(DynamicCut, DepthSearchFindsTheShallowestFittingCut)
{
    struct Case
    {
        const char* name;
        std::function<float(float)> overAtDepth;
        float expected; // the fitting edge; the search lands at most 9/128 dB deeper
        int trials;
        bool notEnough;
    };
    // Eight trials are one at the full -9 dB plus seven halvings, which leave a step of 9/128,
    // about 0.07 dB. For "straight", halving goes -9, -4.5, -2.25, -3.375, -3.9375, -3.65625,
    // -3.796875 and -3.7265625; the last fits at 0.137 and is just deeper than the edge at -3.7.
    // In "fits at once" the result is one step below 0, not 0. "never enough" still reads 1.5 at
    // -9, so one trial settles it.
    const Case cases[] = {
        {"straight", [](float d) { return 2.0f + 0.5f * d; }, -3.7f, 8, false},
        {"fits at once", [](float) { return 0.0f; }, -9.0f / 128.0f, 8, false},
        {"fits only near full depth", [](float d) { return 4.6f + 0.5f * d; }, -8.9f, 8, false},
        {"never enough", [](float d) { return 6.0f + 0.5f * d; }, -9.0f, 1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int trials = 0;
        // Starts as the opposite of what is expected, so the test fails if the search leaves the
        // flag unwritten in either outcome.
        bool notEnough = !c.notEnough;
        const float depth = Assistant::searchDynamicCutDepth(
            [&](float d)
            {
                ++trials;
                return overAt1k(c.overAtDepth(d));
            },
            1000.0f, 1000.0f, notEnough);
        EXPECT_EQ(trials, c.trials);
        EXPECT_EQ(notEnough, c.notEnough);
        EXPECT_LE(depth, c.expected + 1.0e-5f);
        EXPECT_GE(depth, c.expected - 9.0f / 128.0f - 1.0e-5f);
        // When even the full depth isn't enough, the returned depth doesn't fit, so this check
        // applies to the other cases.
        if (!c.notEnough)
        {
            EXPECT_LE(c.overAtDepth(depth), 0.15f + 1.0e-5f);
        }
    }
}

TEST(EqBand, SlotChoice)
{
    struct Case
    {
        const char* name;
        Excursion r;
        std::set<int> used;
        int band, shape;
        float hz;
    };
    using Assistant::BandType;
    // Slot 3 is the high shelf, set at the region's lower edge, and slot 0 the low shelf, set at
    // its upper edge. Bells sit on the peak and take slot 1, then 2, then the next free band. A
    // shelf needs its slot free and a region that goes far enough: the ones ending at 8 kHz,
    // ending at 250 Hz or starting at 80 Hz all become bells.
    const Case cases[] = {
        {"top end takes the high shelf", region(5000, 12000, 7000), {}, 3, BandType::highShelf, 5000},
        {"top end with slot 3 taken is a bell", region(5000, 12000, 7000), {3}, 1, BandType::bell, 7000},
        {"top end not reaching 9 kHz is a bell", region(5000, 8000, 7000), {}, 1, BandType::bell, 7000},
        {"bottom takes the low shelf", region(40, 180, 60), {}, 0, BandType::lowShelf, 180},
        {"bottom reaching 250 Hz is a bell", region(40, 250, 60), {}, 1, BandType::bell, 60},
        {"bottom from 80 Hz is a bell", region(80, 180, 100), {}, 1, BandType::bell, 100},
        {"bottom with slot 0 taken", region(40, 180, 60), {0}, 1, BandType::bell, 60},
        {"second bell", region(500, 900, 700), {1}, 2, BandType::bell, 700},
        {"third bell takes the next free band", region(500, 900, 700), {1, 2}, 9, BandType::bell, 700},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int nextFree = 9;
        // Neither starting value is expected by a case, so an output left unset shows up.
        int shape = -1;
        float hz = 0.0f;
        EXPECT_EQ((Assistant::chooseEqBand{c.used, nextFree}(c.r, shape, hz)), c.band);
        EXPECT_EQ(shape, c.shape);
        EXPECT_FLOAT_EQ(hz, c.hz);
    }
}

TEST(EqBand, SlotChoiceSeesTheRunStateAtEachCall)
{
    std::set<int> used;
    int nextFree = 6;
    // Built once and kept while the set and the counter change: it must refer to them, not copy
    // them, and both must outlive it. With a copy, the second call would return 1 again and two
    // bells would share a slot.
    const Assistant::chooseEqBand choose{used, nextFree};
    int shape = 0;
    float hz = 0.0f;
    const auto bell = region(500, 900, 700);
    EXPECT_EQ(choose(bell, shape, hz), 1);
    used.insert(1);
    EXPECT_EQ(choose(bell, shape, hz), 2);
    used.insert(2);
    nextFree = 11;
    EXPECT_EQ(choose(bell, shape, hz), 11);
}

TEST(EqBand, QRule)
{
    struct Case
    {
        bool lowBoost;
        float baseQ, gain, expected;
    };
    // A low boost gets a Q of at least 1.4, and a larger one gets a narrower bell: 1.4 at 3 and 6
    // dB, 2.4 at 11 dB. A base Q already above that, such as 2.0 at 3 dB, stays. Without the low
    // boost flag the base Q is used whatever the gain.
    const Case cases[] = {{true, 0.7f, 3.0f, 1.4f}, {true, 2.0f, 3.0f, 2.0f},   {true, 0.7f, 11.0f, 2.4f},
                          {true, 0.7f, 6.0f, 1.4f}, {false, 0.7f, 11.0f, 0.7f}, {false, 2.2f, -9.0f, 2.2f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ((Assistant::eqBandQ{c.lowBoost, c.baseQ}(c.gain)), c.expected) << c.gain;
}

TEST(EqBand, StaticBandTrialRendersACopyWithTheBand)
{
    FakeTrialRenderer fake;
    // Zone and corridor answer with opposite signs, so swapping them would be noticed. Both use
    // the gain found in the rendered map, which is the clamped one.
    fake.zoneOf = [](const ParameterMap& p) { return deviationAt({1000.0f}, {p.at("band1_gain")}); };
    fake.corridorOf = [](const ParameterMap& p) { return deviationAt({1000.0f}, {-p.at("band1_gain")}); };
    const auto renderer = fake.renderer();
    const ParameterMap base{{"input_gain", 2.0f}, {"band1_gain", 4.0f}};

    // The base already holds a gain of 4 for this band. The trial must overwrite it in its copy
    // and leave the base alone, or one trial would leak into the next. The frequency, 999.6 Hz, is
    // written as 1000.
    const Assistant::eqBandTones tones{
        base, 8.0f, "band1_", Assistant::BandType::bell, 999.6f, Assistant::eqBandQ{true, 0.7f}, renderer};
    const auto t = tones(-15.0f);
    ASSERT_EQ(fake.rendered.size(), 1u);
    const ParameterMap expected{{"input_gain", 2.0f},    {"active_bands", 8.0f}, {"band1_enabled", 1.0f},
                                {"band1_routing", 1.0f}, {"band1_dynon", 0.0f},  {"band1_type", 0.0f},
                                {"band1_freq", 1000.0f}, {"band1_q", 1.4f},      {"band1_gain", -12.0f}};
    EXPECT_EQ(fake.rendered[0], expected); // gain through the clamp, Q from the unclamped gain
    EXPECT_EQ(base.at("band1_gain"), 4.0f);
    EXPECT_FLOAT_EQ(t.zone.overDb[0], -12.0f);
    EXPECT_FLOAT_EQ(t.corridor.overDb[0], 12.0f);

    // Measuring the corridor alone gives it in both members.
    const Assistant::eqBandTones corridorOnly{
        base,     8.0f, "band1_", Assistant::BandType::bell, 1000.0f, Assistant::eqBandQ{false, 0.7f},
        renderer, true};
    // With a gain of 3 the fake's zone would read +3 and its corridor -3, so -3 in both members
    // shows that the zone was not measured.
    const auto c = corridorOnly(3.0f);
    EXPECT_FLOAT_EQ(c.zone.overDb[0], -3.0f);
    EXPECT_FLOAT_EQ(c.corridor.overDb[0], -3.0f);
}

TEST(EqBand, BoostOvershootKeepsTheLowEndUnderTheCurve)
{
    // Reference corridor: at 20, 100, 140, 200 and 300 Hz; the region ends at 100 Hz, the test
    // looks up to 250 Hz. At 140 Hz (within 1.5 x 100 Hz) a boost may add 0.1 dB over the
    // reference, at 200 Hz a tenth of the gain.
    const auto reference = deviationAt({20, 100, 140, 200, 300}, {0.0f, -2.0f, 0.1f, 0.1f, 0.0f});
    struct Case
    {
        const char* name;
        std::vector<float> trial;
        float gain;
        bool overshoots;
    };
    // At 200 Hz a gain of 6 allows 0.1 + 0.6 = 0.7, so 0.6 passes and 0.8 doesn't. A gain of 0.5
    // would allow just 0.05 there, so the minimum of 0.1 applies and the limit is 0.2. A reference
    // below zero doesn't pull the limit down with it: at 100 Hz it is -2.0, yet 0.15 passes, since
    // filling that gap is what the boost is for.
    const Case cases[] = {
        {"filling the region is no overshoot", {0.0f, 0.0f, 0.2f, 0.2f, 0.0f}, 3.0f, false},
        {"just over near the region", {0.0f, 0.0f, 0.21f, 0.2f, 0.0f}, 3.0f, true},
        {"further up a tenth of the gain", {0.0f, 0.0f, 0.2f, 0.6f, 0.0f}, 6.0f, false},
        {"further up more than that", {0.0f, 0.0f, 0.2f, 0.8f, 0.0f}, 6.0f, true},
        {"small gains keep 0.1 dB", {0.0f, 0.0f, 0.2f, 0.21f, 0.0f}, 0.5f, true},
        {"below 30 Hz and above the top do not count", {5.0f, 0.0f, 0.0f, 0.0f, 5.0f}, 3.0f, false},
        {"up to the tolerance is allowed", {0.0f, 0.15f, 0.15f, 0.15f, 0.0f}, 1.0f, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeTrialRenderer fake;
        // The answer ignores the rendered gain, so the gain in each case affects the allowance and
        // nothing else.
        fake.corridorOf = [&](const ParameterMap&) { return deviationAt({20, 100, 140, 200, 300}, c.trial); };
        const auto renderer = fake.renderer();
        const ParameterMap base;
        const Assistant::eqBandTones tones{
            base, 8.0f, "band1_", Assistant::BandType::bell, 70.0f, Assistant::eqBandQ{true, 1.4f}, renderer};
        const Assistant::eqBoostOvershoots overshoots{tones, reference, region(50, 100, 70, -2.0f), 250.0f};
        EXPECT_EQ(overshoots(c.gain), c.overshoots);
        EXPECT_EQ(fake.rendered.size(), 1u);
    }
}

TEST(EqGainSearch, FindsTheSmallestFittingGainWithinElevenRenders)
{
    struct Case
    {
        const char* name;
        int sign;
        std::function<float(float)> realOver;
        float edge; // where the real reading crosses the tolerance
        float within;
        bool notEnough;
    };
    // In the bent case the readings are 3 at gain 0 and -0.78 at -9. A straight line between them
    // meets 0.15 near -6.8, almost 0.9 dB deeper than needed, so real renders must narrow it down.
    // In the misleading case such a line points to about -3.8, where the real reading is still
    // 1.0.
    const Case cases[] = {
        {"straight cut", -1, [](float g) { return 3.0f + 0.5f * g; }, -5.7f, 0.06f, false},
        {"bent cut: refined by real renders", -1, [](float g) { return 3.0f + 0.6f * g + 0.02f * g * g; },
         -5.922f, 0.1f, false},
        {"straight boost", +1, [](float g) { return -3.0f + 0.5f * g; }, 5.7f, 0.06f, false},
        {"already inside", -1, [](float) { return 0.0f; }, 0.0f, 0.01f, false},
        {"model misleads: final halvings", -1, [](float g) { return g > -8.5f ? 1.0f : -1.0f; }, -8.5f, 0.03f,
         false},
        {"cut not enough", -1, [](float g) { return 3.0f + 0.1f * g; }, -9.0f, 0.0f, true},
        {"boost not enough", +1, [](float g) { return -3.0f + 0.1f * g; }, 9.0f, 0.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GainSearch search{c.realOver};
        const float gain = search.run(c.sign);
        EXPECT_EQ(search.notEnough, c.notEnough);
        EXPECT_LE(search.trials.size(), 11u);
        EXPECT_GE(gain * static_cast<float>(c.sign), 0.0f);
        EXPECT_LE(std::fabs(gain), 9.0f);
        // If the full 9 dB doesn't fit, nothing smaller is tried and the full gain is returned
        // with the flag set.
        if (c.notEnough)
        {
            EXPECT_EQ(gain, 9.0f * static_cast<float>(c.sign));
            EXPECT_EQ(search.trials.size(), 1u);
            continue;
        }
        EXPECT_NEAR(gain, c.edge, c.within);
        // The result is the smallest real trial that fitted (the second trial, at gain 0, only
        // feeds the model).
        ASSERT_GE(search.trials.size(), 2u);
        EXPECT_EQ(search.trials[1], 0.0f);
        // In "already inside" a gain of 0 fits too. Left in the list, it would make the smallest
        // fit exactly 0, while the search may return a tiny gain instead.
        search.trials.erase(search.trials.begin() + 1);
        float smallestFit = 9.0f;
        for (float g : search.trials)
        {
            const float over = c.realOver(g);
            // A cut has to bring an excess down to 0.15, a boost has to raise a shortfall to
            // -0.15. The other side isn't tested, so going past zero still counts as fitting.
            const bool fits = c.sign < 0 ? over <= 0.15f : over >= -0.15f;
            if (fits)
                smallestFit = std::min(smallestFit, std::fabs(g));
        }
        EXPECT_FLOAT_EQ(std::fabs(gain), smallestFit);
    }
}

TEST(LowEndShortfall, ANoteOncePerLowEdgeForWhatLiesInsideTheCorridor)
{
    std::set<int> reported;
    Assistant::Outcome outcome;
    // True means the shortfall may be treated, false that it is left alone with a note. The check
    // writes to the set and the outcome given here, so repeated calls share what has been
    // reported.
    const Assistant::lowEndShortfallCheck check{reported, outcome};
    const auto inside = region(60.4f, 110.7f, 80.0f, -1.26f);

    EXPECT_TRUE(check(region(200, 450, 300, -2.0f, 300.0f), {})); // centred at 300 Hz: treated
    EXPECT_TRUE(check(inside, {region(100, 140, 120)}));          // overlaps a corridor shortfall
    EXPECT_TRUE(check(inside, {}, {region(30, 61, 45)}));         // overlaps a region cut or boosted
    EXPECT_TRUE(outcome.details.isEmpty());

    // Both neighbours start above 110.7 Hz, the nearer one at 111, so they don't overlap and the
    // region is left alone.
    EXPECT_FALSE(check(inside, {region(120, 140, 130)}, {region(111, 200, 150)}));
    EXPECT_FALSE(check(inside, {}));
    EXPECT_FALSE(check(region(60.2f, 90.0f, 70.0f, -0.5f), {})); // same rounded low edge
    ASSERT_EQ(outcome.details.size(), 1);
    // The text gives whole hertz without the fraction, so 110.7 reads 110, while the depth of 1.26
    // dB is rounded to 1.3.
    EXPECT_EQ(outcome.details[0],
              "60-110 Hz is 1.3 dB under your curve but inside the corridor -- left alone (low "
              "end varies between sections; extra bass turns to mush).");
    // A low edge of 61 is a new one, so a second note is added even though this region overlaps
    // the one already reported.
    EXPECT_FALSE(check(region(61.0f, 90.0f, 70.0f, -0.5f), {}));
    EXPECT_EQ(outcome.details.size(), 2);
}
