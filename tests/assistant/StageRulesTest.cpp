// The decisions inside the run's stages, driven with made-up measurements instead of renders.
#include "assistant/StageRules.h"

#include "assistant/EqProposals.h"
#include "assistant/RunState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

using Assistant::Excursion;
using Assistant::JumpCandidate;
using Assistant::ToneFix;
using Assistant::Tones;

namespace
{
float clampTo(float value, float lo, float hi)
{
    return std::clamp(value, lo, hi);
}

// The level of a metering bell's detector from its gain: a ratio of 1.1 under -40 dB.
Assistant::Render::BandFrame frameWithGain(int band, float gainDb)
{
    Assistant::Render::BandFrame f{};
    f[(size_t)band] = gainDb;
    return f;
}
} // namespace

TEST(AssistantStageRules, JumpCandidatesAreScreenedWithTheirReasons)
{
    const std::vector<Excursion> thin{{1000.0f, 1100.0f, 1050.0f, -1.0f, 1050.0f}};
    struct Case
    {
        JumpCandidate candidate;
        bool accepted;
        const char* line; // empty: no line
    };
    const Case cases[] = {
        {{1000.0, 5.9, 3.0}, false, ""},
        {{75.0, 9.0, 3.0}, false, ""},
        {{12500.0, 9.0, 3.0}, false, ""},
        {{250.0, 9.0, 3.0},
         false,
         "PRE-EQ DYN: 250 Hz (Q 3.0) moves on hits -- left alone (below 300 Hz: it would pump the low end "
         "and "
         "flatten the big hits)."},
        {{250.0, 9.0, 1.5},
         false,
         "PRE-EQ DYN: 250 Hz (Q 1.5) moves on hits -- left alone (below 300 Hz: it would pump the low end "
         "and "
         "flatten the big hits)."},
        {{3000.0, 9.0, 1.5},
         false,
         "PRE-EQ DYN: 3000 Hz (Q 1.5) moves on hits -- left alone (too wide: it would pump the low end and "
         "flatten "
         "the big hits)."},
        {{1150.0, 9.0, 3.0},
         false,
         "PRE-EQ DYN: 1150 Hz moves on hits, but that range is already thin -- left alone."},
        {{870.0, 9.0, 3.0},
         false,
         "PRE-EQ DYN: 870 Hz moves on hits, but that range is already thin -- left alone."},
        {{1300.0, 6.0, 3.0}, true, ""},
        {{850.0, 9.0, 2.0}, true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.candidate.hz);
        juce::StringArray details;
        const auto accepted = Assistant::screenJumpCandidates({c.candidate}, thin, details);
        EXPECT_EQ(accepted.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(details.joinIntoString("|"), c.line);
    }
}

TEST(AssistantStageRules, BellThresholdsWorkOnlyOnTheLoudMoments)
{
    // The metering bell reads back as its detector level.
    const auto levels = Assistant::detectorLevelsDb({frameWithGain(4, -1.0f), frameWithGain(4, 0.0f)}, 4);
    EXPECT_NEAR(levels[0], -29.0, 1e-4);
    EXPECT_NEAR(levels[1], -40.0, 1e-9);

    const auto bandRange = [](float t) { return clampTo(t, -60.0f, 0.0f); };
    // Two loud hits among quiet blocks: the percentile lands on the quiet level, and the
    // threshold rises until the hits are cut by no more than the style allows.
    std::vector<double> hits(98, -30.0);
    hits.push_back(0.0);
    hits.push_back(0.0);
    struct Case
    {
        int style;
        float threshold;
    };
    for (const Case c : {Case{Assistant::Style::clean, -6.0f}, Case{Assistant::Style::analog, -8.0f}})
    {
        const auto t = Assistant::chooseBellThreshold(hits, c.style, bandRange);
        EXPECT_NEAR(t.thresholdDb, c.threshold, 0.06f) << c.style;
        EXPECT_NEAR(t.share, 0.02, 1e-9);
        EXPECT_LE(t.maxDb, c.style == Assistant::Style::analog ? 4.0 : 3.0);
    }

    // A steady level: Clean takes the 95th percentile, Analog the 90th, each 0.2 dB under.
    std::vector<double> ramp;
    for (int i = 0; i < 101; ++i)
        ramp.push_back(-60.0 + 0.5 * i);
    EXPECT_NEAR(Assistant::chooseBellThreshold(ramp, Assistant::Style::clean, bandRange).thresholdDb, -12.7f,
                1e-4f);
    EXPECT_NEAR(Assistant::chooseBellThreshold(ramp, Assistant::Style::analog, bandRange).thresholdDb, -15.2f,
                1e-4f);

    // A band loud all the time ends at the first threshold that is no longer below 0 dB.
    const auto loud = Assistant::chooseBellThreshold(std::vector<double>(50, 40.0), 0, bandRange);
    EXPECT_EQ(loud.thresholdDb, 0.0f);
    EXPECT_GT(loud.maxDb, 3.0);
}

TEST(AssistantStageRules, TheLowEndLiftFollowsStyleAndBottom)
{
    using Lift = Assistant::LowEndLift;
    // The bottom is read between 25 and 120 Hz; the point at 200 Hz lies outside it.
    const auto tones = [](float zoneAt60, float corridorAt60, float at200) {
        return Tones{{{60.0f, 200.0f}, {zoneAt60, at200}}, {{60.0f, 200.0f}, {corridorAt60, at200}}};
    };
    struct Case
    {
        const char* name;
        int style;
        Tones untreated;
        Lift lift;
    };
    const Case cases[] = {
        {"Analog always tries tape", Assistant::Style::analog, tones(0.0f, 0.0f, 0.0f), Lift::tape},
        {"Clean, short of the corridor", Assistant::Style::clean, tones(-2.0f, -0.3f, 0.0f), Lift::warmth},
        {"Clean, under the curve, inside the corridor", Assistant::Style::clean, tones(-1.0f, 0.0f, 0.0f),
         Lift::noneInsideCorridor},
        {"Clean, 0.15 dB short is still inside", Assistant::Style::clean, tones(-1.0f, -0.15f, 0.0f),
         Lift::noneInsideCorridor},
        {"Clean, on the curve", Assistant::Style::clean, tones(-0.1f, 0.0f, 0.0f), Lift::none},
        {"Clean, short only above the bottom", Assistant::Style::clean, tones(0.0f, 0.0f, -3.0f), Lift::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Assistant::chooseLowEndLift(c.style, c.untreated), c.lift) << c.name;
}

TEST(AssistantStageRules, TapeDepthIsTheDeepestThatFits)
{
    struct Case
    {
        float largestFitting, maxDepth, depth;
        int trials;
    };
    const Case cases[] = {
        {1000.0f, 200.0f, 200.0f, 1}, // everything fits: full depth at once
        {37.0f, 100.0f, 34.375f, 6},  // five halvings on a grid of maxDepth / 32
        {-1.0f, 100.0f, 0.0f, 6},     // nothing fits
        {6.3f, 200.0f, 6.25f, 6},     // the smallest step of a short bottom's search
    };
    for (const auto& c : cases)
    {
        int trials = 0;
        const auto fits = [&](float d)
        {
            ++trials;
            return d <= c.largestFitting;
        };
        EXPECT_FLOAT_EQ(Assistant::searchTapeDepth(fits, c.maxDepth), c.depth) << c.largestFitting;
        EXPECT_EQ(trials, c.trials) << c.largestFitting;
    }
}

TEST(AssistantStageRules, WarmthFillsTheBottomWithoutPushingItOver)
{
    // The made-up trial carries its warmth as its only deviation value.
    struct Case
    {
        const char* name;
        float mostThatStaysDown, leastThatFills, warmth;
        int trials;
    };
    const Case cases[] = {
        {"all of 0.05 stays down: the least that fills, on a grid of 0.003125", 1.0f, 0.011f, 0.0125f, 5},
        {"the most that stays down, then the least that fills", 0.03f, 0.011f, 0.0123046875f, 10},
        {"staying down leaves too little to fill", 0.03f, 0.04f, 0.028125f, 6},
        {"even a little pushes the bottom over", -1.0f, 0.011f, 0.0f, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int trials = 0;
        const auto trial = [&](float w)
        {
            ++trials;
            Assistant::ToneDeviation d{{50.0f}, {w}};
            return Tones{d, d};
        };
        const auto staysDown = [&](const Tones& t) { return t.corridor.overDb[0] <= c.mostThatStaysDown; };
        const auto fills = [&](const Tones& t) { return t.corridor.overDb[0] >= c.leastThatFills; };
        EXPECT_FLOAT_EQ(Assistant::searchWarmth(trial, staysDown, fills), c.warmth);
        EXPECT_LE(trials, c.trials);
    }
}

TEST(AssistantStageRules, CutsAndBoostsAroundARegion)
{
    const auto a = Assistant::dynamicCutActivity({-10.0, -20.0, -30.0, -40.0}, -25.0f);
    EXPECT_NEAR(a.typicalDb, 6.0, 1e-9);
    EXPECT_NEAR(a.maxDb, 7.425, 1e-9);
    EXPECT_EQ(a.sharePercent, 50);
    EXPECT_EQ(Assistant::dynamicCutActivity({}, -25.0f).sharePercent, 0);

    struct QCase
    {
        int shape;
        float hz, lo, hi, q;
    };
    const QCase qs[] = {{Assistant::BandType::highShelf, 5000.0f, 4000.0f, 12000.0f, 0.7f},
                        {Assistant::BandType::lowShelf, 100.0f, 40.0f, 180.0f, 0.7f},
                        {Assistant::BandType::bell, 1000.0f, 900.0f, 1100.0f, 3.0f},
                        {Assistant::BandType::bell, 1000.0f, 500.0f, 2000.0f, 0.7f},
                        {Assistant::BandType::bell, 1000.0f, 800.0f, 1200.0f, 1.75f},
                        {Assistant::BandType::bell, 30.0f, 30.0f, 30.0f, 3.0f}};
    for (const auto& c : qs)
        EXPECT_FLOAT_EQ(Assistant::staticBandQ(c.shape, c.hz, c.lo, c.hi), c.q) << c.hz << " " << c.lo;

    struct NearCase
    {
        std::vector<float> cuts;
        float expected; // 0: none
    };
    const NearCase near[] = {{{250.0f}, 250.0f},
                             {{400.0f}, 0.0f},
                             {{60.0f}, 60.0f},
                             {{49.0f}, 0.0f},
                             {{150.0f, 4000.0f}, 150.0f},
                             {{250.0f, 60.0f, 5000.0f}, 60.0f}};
    for (const auto& c : near)
    {
        const auto cut = Assistant::neighbouringCut(c.cuts, 100.0f, 180.0f);
        EXPECT_EQ(cut.value_or(0.0f), c.expected) << c.cuts.front();
    }
}

TEST(AssistantStageRules, StaticCutsAreCappedWhereTheyWouldHurt)
{
    struct Case
    {
        const char* name;
        float centreHz, peakDb, found;
        bool notEnough;
        float written;
        bool stillNotEnough, loudSection;
        float rest;
    };
    const Case cases[] = {
        {"low mids stay gentle", 200.0f, 4.0f, -3.2f, false, -2.0f, false, false, 2.0f},
        {"the gentle cap counts as enough", 150.0f, 12.0f, -9.0f, true, -2.0f, false, false, 3.0f},
        {"under 150 Hz the cut stands", 149.0f, 4.0f, -3.2f, true, -3.2f, true, false, 0.8f},
        {"a loud section gets a small cut", 1000.0f, 3.0f, -2.5f, false, -1.5f, false, true, 1.5f},
        {"a small found cut stands", 1000.0f, 3.0f, -1.0f, false, -1.0f, false, true, 2.0f},
        {"2 dB over is still the tone", 1000.0f, 2.0f, -2.5f, false, -2.5f, false, false, 0.0f},
        {"from 300 Hz no gentle cap", 300.0f, 1.5f, -3.2f, true, -3.2f, true, false, 0.0f},
        {"centred under 300 Hz is no loud section", 299.0f, 5.0f, -2.5f, false, -2.0f, false, false, 3.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The peak lies above the centre: the caps go by the centre.
        const Excursion r{c.centreHz * 0.8f, c.centreHz * 1.25f, c.centreHz * 1.1f, c.peakDb, c.centreHz};
        bool notEnough = c.notEnough;
        const float written = Assistant::capStaticCut(r, c.found, notEnough);
        EXPECT_FLOAT_EQ(written, c.written);
        EXPECT_EQ(notEnough, c.stillNotEnough);
        EXPECT_EQ(Assistant::isLoudSectionOver(r), c.loudSection);
        EXPECT_FLOAT_EQ(Assistant::loudSectionRest(r, written), c.rest);
    }
}

TEST(AssistantStageRules, LowBoostsTakeABellNeverAShelf)
{
    struct Case
    {
        const char* name;
        Excursion region;
        std::set<int> used;
        int band, shape;
        float hz, baseQ;
    };
    const int bell = Assistant::BandType::bell, highShelf = Assistant::BandType::highShelf;
    const Case cases[] = {
        {"offered the low shelf: slot 1", {40.0f, 90.0f, 50.0f, -2.0f, 55.0f}, {}, 1, bell, 60.0f, 1.4f},
        {"slot 1 taken: slot 2", {40.0f, 90.0f, 50.0f, -2.0f, 70.0f}, {1}, 2, bell, 70.0f, 1.4f},
        {"both bell slots taken: the next free band",
         {40.0f, 90.0f, 50.0f, -2.0f, 55.0f},
         {1, 2},
         9,
         bell,
         60.0f,
         1.4f},
        {"a narrow low region keeps its narrow Q",
         {80.0f, 100.0f, 90.0f, -2.0f, 88.0f},
         {},
         1,
         bell,
         std::sqrt(8000.0f),
         3.0f},
        {"ending at 120 Hz is not low", {100.0f, 120.0f, 110.0f, -2.0f, 110.0f}, {}, 1, bell, 110.0f, 3.0f},
        {"the top end keeps its shelf",
         {5000.0f, 12000.0f, 8000.0f, -2.0f, 8000.0f},
         {},
         3,
         highShelf,
         5000.0f,
         0.7f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto b = Assistant::chooseBoostBand(c.region, c.used, 9);
        EXPECT_EQ(b.band, c.band);
        EXPECT_EQ(b.shape, c.shape);
        EXPECT_FLOAT_EQ(b.hz, c.hz);
        EXPECT_FLOAT_EQ(b.baseQ, c.baseQ);
    }
}

TEST(AssistantStageRules, LowBoostGuardBacksOffOnTheGainGrid)
{
    const auto grid = [](float g) { return std::round(clampTo(g, -18.0f, 18.0f) * 10.0f) / 10.0f; };
    struct Case
    {
        float gain, overshootsAbove, result;
        int trials;
    };
    const Case cases[] = {
        {4.0f, 5.0f, 4.0f, 1},  // no overshoot: the gain stands
        {9.0f, 3.3f, 3.2f, 6},  // five halvings at most, on the 0.1 dB grid
        {9.0f, -1.0f, 0.0f, 6}, // every boost overshoots
        {0.1f, 0.05f, 0.0f, 1}, // no grid value between 0 and 0.1
    };
    for (const auto& c : cases)
    {
        int trials = 0;
        const auto overshoots = [&](float g)
        {
            ++trials;
            return g > c.overshootsAbove;
        };
        EXPECT_FLOAT_EQ(Assistant::guardLowBoost(c.gain, overshoots, grid), c.result) << c.overshootsAbove;
        EXPECT_EQ(trials, c.trials) << c.overshootsAbove;
    }
}

namespace
{
// A made-up harmonics fill: the region point at 900 Hz starts 3 dB short and rises by lift dB per
// unit of drive; a frequency above pushOverHz lifts the corridor at 5 kHz over the tolerance at
// any drive. A point at 100 Hz is 5 dB over before any fill, and stays so.
struct FakeFill
{
    float lift = 4.0f, pushOverHz = 1200.0f;
    std::vector<std::pair<int, float>> zonesAndHz;

    Tones operator()(int zone, float hz, float drive)
    {
        zonesAndHz.emplace_back(zone, hz);
        const float region = std::min(0.0f, -3.0f + lift * drive);
        Assistant::ToneDeviation z{{100.0f, 900.0f, 5000.0f}, {5.0f, region, -1.0f}};
        Assistant::ToneDeviation c{{100.0f, 900.0f, 5000.0f}, {5.0f, region, hz > pushOverHz ? 0.5f : -1.0f}};
        return {z, c};
    }
};

const std::vector<float> beforeFill{5.0f, -3.0f, -1.0f};
const auto driveGrid = [](float d) { return std::round(clampTo(d, 0.0f, 1.0f) * 100.0f) / 100.0f; };
} // namespace

TEST(AssistantStageRules, HarmonicFillTakesTheZoneThatClosesBest)
{
    const Excursion at900{700.0f, 1100.0f, 900.0f, -3.0f, 900.0f};
    FakeFill fake;
    const auto fill = Assistant::chooseHarmonicFill(at900, {}, beforeFill, std::ref(fake), driveGrid);
    ASSERT_TRUE(fill.has_value());
    // 900 Hz lies in MID WARMTH alone.
    for (const auto& [zone, hz] : fake.zonesAndHz)
        EXPECT_EQ(zone, 1);
    // Probes 700, 928, 1230 and 1620 Hz: the last two push over, the first of the best two wins.
    EXPECT_EQ(fill->hz, 700.0f);
    // The least drive that fills (region within 0.15 dB), after five halvings: 0.71875.
    EXPECT_FLOAT_EQ(fill->drive, 0.72f);
    EXPECT_NEAR(fill->closesDb, 2.88f, 1e-4f);
    // The 5 dB excess at 100 Hz was there before: it does not bar the fill.

    // A zone already used is skipped; with none left the region gets nothing.
    FakeFill again;
    EXPECT_FALSE(Assistant::chooseHarmonicFill(at900, {1}, beforeFill, std::ref(again), driveGrid));
    EXPECT_TRUE(again.zonesAndHz.empty());

    // A fill that closes no more than 0.3 dB is not worth it.
    FakeFill weak;
    weak.lift = 0.25f;
    EXPECT_FALSE(Assistant::chooseHarmonicFill(at900, {}, beforeFill, std::ref(weak), driveGrid));

    // Every probe pushes over: the drive halves down to nothing and the zone is dropped.
    FakeFill pushy;
    pushy.pushOverHz = 0.0f;
    EXPECT_FALSE(Assistant::chooseHarmonicFill(at900, {}, beforeFill, std::ref(pushy), driveGrid));
}

TEST(AssistantStageRules, CappedBoostsAreMeasuredAgainAfterTheFill)
{
    const Assistant::ToneDeviation zone{{100.0f, 1000.0f, 5000.0f}, {-0.1f, -7.0f, -3.0f}};
    std::vector<ToneFix> fixes{
        {80.0f, 120.0f, 100.0f, -4.0f, 1, false, false},     // completed by the fill
        {900.0f, 1100.0f, 1000.0f, -8.0f, 2, false, false},  // still 7 dB short
        {4500.0f, 5500.0f, 5000.0f, -4.0f, 2, false, false}, // now 3 dB short
        {900.0f, 1100.0f, 1000.0f, -4.0f, 1, true, false},   // loud section: left as it is
        {900.0f, 1100.0f, 1000.0f, 3.0f, 1, false, false},   // an excess: left as it is
        {4500.0f, 5500.0f, 5000.0f, -1.0f, 0, false, false}, // fixed already
    };
    Assistant::recheckCappedBoosts(fixes, zone);
    const std::pair<float, int> expected[] = {{-4.0f, 0}, {-7.0f, 2}, {-3.0f, 1},
                                              {-4.0f, 1}, {3.0f, 1},  {-1.0f, 0}};
    for (size_t i = 0; i < fixes.size(); ++i)
    {
        EXPECT_EQ(fixes[i].overDb, expected[i].first) << i;
        EXPECT_EQ(fixes[i].severity, expected[i].second) << i;
    }
}

namespace
{
// A flat body at -26 dBFS with single-sample hits, one a second, at 1 kHz.
std::vector<double> hitsOn(double seconds, std::vector<double> hitDb)
{
    std::vector<double> env((size_t)(seconds * 1000.0), 0.05);
    for (size_t h = 0; h < hitDb.size(); ++h)
        env[500 + h * 1000] = std::pow(10.0, hitDb[h] / 20.0);
    return env;
}

double workAt(const std::vector<double>& env, double bodyLine, double ceiling)
{
    double work = 0.0;
    for (double v : env)
        if (const double db = 20.0 * std::log10(v + 1e-12); db > bodyLine - 0.2 && db > ceiling)
            work += db - ceiling;
    return work;
}
} // namespace

TEST(AssistantStageRules, ClipperNeedsMoreHitsThanItCatches)
{
    struct Case
    {
        double seconds;
        int hits;
        bool set;
    };
    // 15 s: k = 2, so three hits are needed; 4 s: k = 1.
    const Case cases[] = {{15.0, 2, false}, {15.0, 3, true}, {4.0, 1, false}, {4.0, 2, true}};
    for (const auto& c : cases)
    {
        std::vector<double> hitDb;
        for (int h = 0; h < c.hits; ++h)
            hitDb.push_back(-1.0 - h);
        EXPECT_EQ(Assistant::chooseClipperCeiling(hitsOn(c.seconds, hitDb), 1000.0).has_value(), c.set)
            << c.seconds << " s, " << c.hits << " hits";
    }
}

TEST(AssistantStageRules, ClipperCeilingShavesHitsAndStopsAtTheBody)
{
    // The loudest hit is 6 dB above the third: the search starts 4 dB under the loudest.
    const auto env = hitsOn(15.0, {-1.0, -2.0, -7.0, -7.5, -8.0, -12.0});
    const auto c = Assistant::chooseClipperCeiling(env, 1000.0);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->peaksDb.size(), 6u);
    EXPECT_NEAR(c->peaksDb.front(), -1.0, 1e-9);
    EXPECT_NEAR(c->bodyLineDb, 20.0 * std::log10(0.05), 1e-6);

    const double work0 = workAt(env, c->bodyLineDb, -5.0);
    EXPECT_NEAR(c->workRatio, workAt(env, c->bodyLineDb, c->ceilingDb) / work0, 1e-9);
    // It went down while the work stayed under four times the start, and stopped at the first step
    // that reached it or the body line.
    EXPECT_LT(c->ceilingDb, -5.0);
    EXPECT_LT(workAt(env, c->bodyLineDb, c->ceilingDb + 0.1), 4.0 * work0);
    EXPECT_TRUE(c->ceilingDb - 0.1 < c->bodyLineDb || c->workRatio >= 4.0) << c->ceilingDb;
    EXPECT_GE(c->ceilingDb, c->bodyLineDb);

    // Hits that stand on the body: the ceiling may go no lower than the body line.
    const auto onBody = hitsOn(15.0, {-25.0, -25.5, -25.8});
    const auto low = Assistant::chooseClipperCeiling(onBody, 1000.0);
    ASSERT_TRUE(low.has_value());
    EXPECT_GE(low->ceilingDb, low->bodyLineDb);
}

TEST(AssistantStageRules, WidthMovesTowardFinishedMasters)
{
    // Widening the low part by w per cent raises the ratio by 20 log10(w / 100) in this model.
    struct Case
    {
        double sideToMid;
        bool changed, narrow;
        double width;
    };
    const Case cases[] = {
        {-8.5, false, false, 0.0},   {-4.0, false, false, 0.0},   {-6.0, false, false, 0.0},
        {-3.0, true, false, 80.0},   {-3.8, true, false, 82.224}, {-14.0, true, true, 160.0},
        {-10.0, true, true, 125.89}, // where the ratio reaches -8 dB, from above on a grid of 60 / 256
    };
    for (const auto& c : cases)
    {
        const auto at = [&](double w) { return c.sideToMid + 20.0 * std::log10(w / 100.0); };
        const auto w = Assistant::chooseWidth(c.sideToMid, at);
        ASSERT_EQ(w.has_value(), c.changed) << c.sideToMid;
        if (!w)
            continue;
        EXPECT_EQ(w->narrow, c.narrow) << c.sideToMid;
        if (c.narrow && c.width < 160.0)
        {
            EXPECT_GE(w->widthPercent, c.width);
            EXPECT_LT(w->widthPercent, c.width + 60.0 / 256.0);
        }
        else
            EXPECT_NEAR(w->widthPercent, c.width, 1e-3) << c.sideToMid;
    }
}

TEST(AssistantStageRules, LowBandCorrelationHearsOnlyTheLows)
{
    const double rate = 48000.0;
    const auto tone = [rate](double hz, int n)
    { return std::sin(2.0 * juce::MathConstants<double>::pi * hz * n / rate); };
    std::vector<double> mid, side, antiBassBrightTop, midTop;
    for (int n = 0; n < 48000; ++n)
    {
        mid.push_back(tone(60.0, n));
        side.push_back(0.0);
        antiBassBrightTop.push_back(tone(60.0, n) + tone(3000.0, n)); // side: bass out of phase, top too
        midTop.push_back(3.0 * tone(3000.0, n));                      // mid: a strong in-phase top
    }
    EXPECT_NEAR(Assistant::lowBandCorrelation(mid, side, rate), 1.0, 1e-6);
    EXPECT_NEAR(Assistant::lowBandCorrelation(side, mid, rate), -1.0, 1e-6);
    EXPECT_LT(Assistant::lowBandCorrelation(midTop, antiBassBrightTop, rate), -0.95);
}

TEST(AssistantStageRules, LimiterStartAndChoice)
{
    EXPECT_FLOAT_EQ(Assistant::limiterStartThreshold(-0.5f, -9.0f, -9.0f), -1.5f);
    EXPECT_FLOAT_EQ(Assistant::limiterStartThreshold(-0.5f, -9.0f, -15.0f), -7.5f);
    EXPECT_FLOAT_EQ(Assistant::limiterStartThreshold(-0.5f, -9.0f, -40.0f), -20.0f);
    EXPECT_FLOAT_EQ(Assistant::limiterStartThreshold(-0.5f, -9.0f, 0.0f), 0.0f);

    const std::vector<Assistant::LimiterPoint> curve{
        {-6.0f, -10.0f}, {-7.0f, -8.6f}, {-6.5f, -9.4f}, {-6.6f, -9.1f}};
    EXPECT_EQ(Assistant::nearestToTarget(curve, -9.0f).threshold, -6.6f);
    // A tie goes to the earlier point.
    EXPECT_EQ(Assistant::nearestToTarget({{-1.0f, -9.5f}, {-2.0f, -8.5f}}, -9.0f).threshold, -1.0f);
}

TEST(AssistantStageRules, WhatTheMasterChainLeavesOutsideBecomesAFix)
{
    std::vector<ToneFix> fixes{{900.0f, 1200.0f, 1000.0f, 4.0f, 1, true, false}};
    const std::vector<Excursion> shorts{{100.0f, 300.0f, 150.0f, -4.0f, 170.0f},     // wide: severity 2
                                        {5000.0f, 6000.0f, 5500.0f, -2.9f, 5500.f}}; // small: none
    const std::vector<Excursion> overs{{1100.0f, 1400.0f, 1200.0f, 5.0f, 1200.0f}, // under a loud-section fix
                                       {3000.0f, 4000.0f, 3500.0f, 3.5f, 3500.0f}}; // narrow: severity 1
    Assistant::addPostChainFixes(fixes, shorts, overs);
    ASSERT_EQ(fixes.size(), 3u);
    EXPECT_EQ(fixes[1].lo, 100.0f);
    EXPECT_EQ(fixes[1].severity, 2);
    EXPECT_EQ(fixes[2].lo, 3000.0f);
    EXPECT_EQ(fixes[2].severity, 1);
    EXPECT_FALSE(fixes[2].loudSection);
}

TEST(AssistantStageRules, SummaryLinesOfARun)
{
    const Assistant::ParameterMap plain{{"input_gain", 3.04f}, {"mlim_thresh", -6.54f}};
    EXPECT_EQ(
        Assistant::buildSummary(plain, {}, {}, {}, -9.04f).joinIntoString("|"),
        "Input 3.0 dB|Dyn EQ: none needed|Harmonics: none needed|EQ: no cuts|Post spectral: off|Comp off|"
        "Limiter -6.5 -> -9.0 LUFS");

    const juce::StringArray twoBoosts{"EQ BOOST: a", "EQ BOOST: b", "EQ: c"};
    EXPECT_EQ(Assistant::buildSummary(plain, twoBoosts, {}, {}, -9.0f)[3], "EQ: 0 cut(s), 2 boost(s)");

    const Assistant::ParameterMap full{
        {"input_gain", -2.0f}, {"mlim_thresh", -4.0f},  {"mclip_on", 1.0f},   {"mclip_ceiling", -2.34f},
        {"space_on", 1.0f},    {"space_mono_hz", 120},  {"tape_on", 1.0f},    {"tape_depth", 62.5f},
        {"mharm_on", 1.0f},    {"mharm_warmth", 0.03f}, {"ih0_freq", 250.0f}, {"ih2_freq", 2845.0f}};
    const juce::StringArray details{"EQ CUT: a", "EQ BOOST: b", "DYN CUT (pre-EQ): c", "DYN CUT (pre-EQ): d"};
    const std::vector<JumpCandidate> bells{{302.4, 7.0, 4.0}, {1078.0, 7.0, 2.1}};
    const auto s = Assistant::buildSummary(full, details, bells, {2, 0}, -9.0f);
    EXPECT_EQ(s.joinIntoString("|"),
              juce::String::fromUTF8("Input -2.0 dB|Dyn EQ 302 \xc2\xb7 1.1k|"
                                     "Harm LOW WARMTH 250, HIGH EDGE 2.8k|"
                                     "EQ: 1 cut(s), 1 boost(s)|Dyn cut (pre-EQ): 2|"
                                     "Post spectral: off|Clipper -2.3  Comp off|"
                                     "Mono below 120 Hz|Tape 15 ips, DEPTH 63%|"
                                     "Warmth 0.03 (low lift)|Limiter -4.0 -> -9.0 LUFS"));

    Assistant::ParameterMap widthOnly = plain;
    widthOnly["space_on"] = 1.0f;
    widthOnly["space_mono_hz"] = 19.0f;
    EXPECT_TRUE(Assistant::buildSummary(widthOnly, {}, {}, {}, -9.0f).contains("Width adjusted"));
}
