/*
 * Checks the arithmetic that turns an equaliser band's settings into the frequency, gain and Q its
 * filter plays with. The first four tests take the steps one at a time: Q from gain, Q from style,
 * the reshaping of shelf cuts, and the choice of style. The last test runs shapeBand on whole
 * bands, where those steps have to combine in the right order. The tests share no state; they
 * compare results with tables of expected numbers, so a deliberate change to a curve means new
 * numbers here, often in both the step's table and the shapeBand table.
 */
#include "engine/bands/BandStyles.h"

#include <gtest/gtest.h>

using vrl::dsp::BandShapeInput;
using vrl::dsp::BandType;
using vrl::dsp::EqStyle;
using vrl::dsp::shapeBand;

// The points fit 0.8 + (top - 0.8) * (|gain| / 18)^2.5, with top 5 for boosts and 8 for cuts. At 9
// dB the power is 0.1768, giving 0.8 + 4.2 * 0.1768 = 1.542 for a boost and 0.8 + 7.2 * 0.1768 =
// 2.073 for a cut. The rows at 40 and -30 dB check that Q stays at its top value beyond 18 dB.
TEST(BandStyles, AutoQRisesWithGainToFiveForBoostsAndEightForCuts)
{
    const struct
    {
        float gainDb, q;
    } cases[] = {{0.0f, 0.8f},  {9.0f, 1.542f}, {-9.0f, 2.073f}, {18.0f, 5.0f},
                 {40.0f, 5.0f}, {-18.0f, 8.0f}, {-30.0f, 8.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(autoQ(c.gainDb), c.q, 1e-3f) << c.gainDb;
}

TEST(BandStyles, StyleQForBellsAndShelves)
{
    const struct
    {
        bool shelf;
        int style;
        float gainDb, q, expected;
    } cases[] = {
        {false, EqStyle::clean, 6.0f, 1.7f, 1.7f},     {false, EqStyle::tube, 6.0f, 1.7f, 0.3f},
        {false, EqStyle::british, 12.0f, 3.0f, 0.25f}, {false, EqStyle::british, -16.0f, 3.0f, 0.25f},
        {false, EqStyle::british, 0.0f, 3.0f, 1.0f},   {false, EqStyle::american, 13.0f, 3.0f, 0.68f},
        {false, EqStyle::consoleE, 0.0f, 3.0f, 0.55f}, {false, EqStyle::consoleE, 9.0f, 3.0f, 0.85f},
        {false, EqStyle::consoleG, 4.0f, 3.0f, 0.56f}, {false, EqStyle::hybrid, 4.0f, 3.0f, 3.0f},
        {false, EqStyle::autoQ, -18.0f, 3.0f, 8.0f},   {false, 11, 4.0f, 3.0f, 3.0f},
        {true, EqStyle::tube, 4.0f, 2.0f, 0.3f},       {true, EqStyle::british, 4.0f, 2.0f, 0.3f},
        {true, EqStyle::american, 4.0f, 2.0f, 0.707f}, {true, EqStyle::consoleG, 4.0f, 2.0f, 0.707f},
        {true, EqStyle::consoleE, 4.0f, 2.0f, 0.6f},   {true, EqStyle::autoQ, 9.0f, 2.0f, 0.65f},
        {true, EqStyle::autoQ, -18.0f, 2.0f, 1.3f},    {true, EqStyle::autoQ, 0.0f, 2.0f, 0.5f},
        {true, EqStyle::hybrid, 4.0f, 2.0f, 2.0f},
    };
    for (const auto& c : cases)
    {
        const float q = c.shelf ? styleShelfQ(c.style, c.gainDb, c.q) : styleBellQ(c.style, c.gainDb, c.q);
        EXPECT_NEAR(q, c.expected, 1e-3f)
            << (c.shelf ? "shelf" : "bell") << " style " << c.style << " at " << c.gainDb;
    }
}

// Only cuts on shelves of the matching style are reshaped; boosts, bells and other styles must
// return false with all three values as they were. The -0.02 and -0.01 dB rows bracket the point
// where a Console G cut starts to count, so a band resting at 0 dB keeps its corner.
TEST(BandStyles, ShelfCutsMoveCornerDepthAndQ)
{
    const struct
    {
        int style, type;
        // In the Console G high-shelf row at -24 dB, the gain factor is the one for 18 dB, 0.82,
        // so the result is -24 * 0.82 = -19.68.
        float frequency, gainDb;
        bool applies;
        float frequencyOut, gainOut, qOut;
    } cases[] = {
        {EqStyle::consoleG, BandType::lowShelf, 100.0f, -12.0f, true, 312.4f, -10.613f, 0.664f},
        {EqStyle::consoleG, BandType::highShelf, 10000.0f, -12.0f, true, 2470.0f, -5.30f, 0.95f},
        {EqStyle::consoleG, BandType::highShelf, 10000.0f, -2.0f, true, 2250.0f, -0.74f, 0.95f},
        // Deeper than 18 dB: shaped as 18 dB, scaling the actual gain.
        {EqStyle::consoleG, BandType::highShelf, 10000.0f, -24.0f, true, 3950.0f, -19.68f, 0.95f},
        {EqStyle::consoleG, BandType::lowShelf, 100.0f, -0.02f, true, 472.93f, -0.00985f, 0.752f},
        {EqStyle::consoleG, BandType::lowShelf, 100.0f, -0.01f, false, 100.0f, -0.01f, 1.0f},
        {EqStyle::consoleG, BandType::lowShelf, 100.0f, 6.0f, false, 100.0f, 6.0f, 1.0f},
        {EqStyle::consoleG, BandType::bell, 100.0f, -6.0f, false, 100.0f, -6.0f, 1.0f},
        {EqStyle::american, BandType::highShelf, 10000.0f, -6.0f, true, 2700.0f, -6.0f, 0.5f},
        {EqStyle::american, BandType::lowShelf, 100.0f, -6.0f, true, 61.0f, -6.0f, 0.19f},
        {EqStyle::american, BandType::lowShelf, 100.0f, 6.0f, false, 100.0f, 6.0f, 1.0f},
        {EqStyle::clean, BandType::lowShelf, 100.0f, -6.0f, false, 100.0f, -6.0f, 1.0f},
    };
    for (const auto& c : cases)
    {
        // The shape functions change these in place. Starting q at 1.0 lets the rows that don't
        // apply show that it was left alone.
        float f = c.frequency, g = c.gainDb, q = 1.0f;
        const bool applied = c.style == EqStyle::consoleG ? consoleGShelfCut(c.style, c.type, f, g, q)
                                                          : americanShelfCut(c.style, c.type, f, g, q);
        // The other shape never acts on a style that is not its own.
        float f2 = c.frequency, g2 = c.gainDb, q2 = 1.0f;
        // Needs fresh copies, because the first call may already have moved f, g and q.
        EXPECT_FALSE(c.style == EqStyle::consoleG ? americanShelfCut(c.style, c.type, f2, g2, q2)
                                                  : consoleGShelfCut(c.style, c.type, f2, g2, q2));
        EXPECT_EQ(applied, c.applies) << c.style << " " << c.type << " " << c.gainDb;
        // The tolerance is relative, 0.1 % of the expected corner, since the corners run from 61
        // Hz to 10 kHz.
        EXPECT_NEAR(f, c.frequencyOut, 0.001f * c.frequencyOut)
            << c.style << " " << c.type << " " << c.gainDb;
        EXPECT_NEAR(g, c.gainOut, 0.01f) << c.style << " " << c.type << " " << c.gainDb;
        EXPECT_NEAR(q, c.qOut, 1e-3f) << c.style << " " << c.type << " " << c.gainDb;
    }
}

// Only bells depend on frequency, with 6000 Hz itself already on the tube side; the shelves get
// their style even at 100 Hz. A style other than hybrid passes through unchanged.
TEST(BandStyles, HybridStandsForAStylePerBandKind)
{
    EXPECT_EQ(resolveHybridStyle(EqStyle::hybrid, BandType::bell, 5999.0f), EqStyle::clean);
    EXPECT_EQ(resolveHybridStyle(EqStyle::hybrid, BandType::bell, 6000.0f), EqStyle::tube);
    EXPECT_EQ(resolveHybridStyle(EqStyle::hybrid, BandType::highShelf, 100.0f), EqStyle::tube);
    EXPECT_EQ(resolveHybridStyle(EqStyle::hybrid, BandType::lowShelf, 100.0f), EqStyle::consoleG);
    EXPECT_EQ(resolveHybridStyle(EqStyle::hybrid, BandType::notch, 100.0f), EqStyle::clean);
    EXPECT_EQ(resolveHybridStyle(EqStyle::british, BandType::notch, 100.0f), EqStyle::british);
    // A band choice of 0 follows the style given as second argument. Other choices override it and
    // are offset by one, so 1 is clean even when that argument is Console E.
    EXPECT_EQ(vrl::dsp::bandStyle(0, EqStyle::consoleE), EqStyle::consoleE);
    EXPECT_EQ(vrl::dsp::bandStyle(1, EqStyle::consoleE), EqStyle::clean);
    EXPECT_EQ(vrl::dsp::bandStyle(8, EqStyle::clean), EqStyle::autoQ);
}

// Notch rows map the Q range 0.1 to 10 linearly onto 10 to 40: 5.05 lies halfway, so it gives 10 +
// 30 * 0.5 = 25, and the style has no say.
TEST(BandStyles, ShapeBandTurnsParametersIntoThePlayedFilter)
{
    struct Case
    {
        const char* what;
        BandShapeInput in;
        float frequency, gainDb, q;
        int filterType;
        float gainOffsetDb;
    };
    // Leaves the override, dynamic and make-up fields at their defaults; the bands below set them
    // afterwards.
    const auto band = [](int type, float frequency, float gain, float q, int style = EqStyle::clean)
    {
        BandShapeInput in;
        in.type = type;
        in.frequencyHz = frequency;
        in.gainDb = gain;
        in.q = q;
        in.style = style;
        return in;
    };
    auto overridden = band(BandType::autoQ, 1000.0f, 18.0f, 2.5f);
    overridden.qOverride = true;
    // The override does more than keep q at 0.9: it also skips the cut shape, so the corner stays
    // at 100 Hz and the gain at -12 dB, unlike the same band without it.
    auto styledOverride = band(BandType::lowShelf, 100.0f, -12.0f, 0.9f, EqStyle::hybrid);
    styledOverride.qOverride = true;
    auto full = band(BandType::full, 1000.0f, 5.0f, 2.0f, EqStyle::tube);
    full.makeupDb = -4.0f;
    auto dynamicBell = band(BandType::bell, 1000.0f, 3.0f, 1.0f);
    dynamicBell.dynamicOn = true;
    dynamicBell.makeupDb = 2.5f;
    auto dynamicNotch = band(BandType::notch, 1000.0f, -10.0f, 0.1f);
    dynamicNotch.dynamicOn = true;
    dynamicNotch.makeupDb = 2.5f;
    // Copied after the make-up is set, so it differs from dynamicBell only in dynamicOn, which
    // alone decides whether the 2.5 dB reaches gainOffsetDb.
    auto staticBell = dynamicBell;
    staticBell.dynamicOn = false;
    auto dynamicFull = full;
    dynamicFull.dynamicOn = true;

    const Case cases[] = {
        {"notch Q 0.1", band(BandType::notch, 1000, -20, 0.1f), 1000, -20, 10, BandType::notch, 0},
        {"notch Q 5.05", band(BandType::notch, 1000, -20, 5.05f), 1000, -20, 25, BandType::notch, 0},
        {"notch Q 10", band(BandType::notch, 1000, -20, 10.0f, EqStyle::british), 1000, -20, 40,
         BandType::notch, 0},
        {"auto-Q +18", band(BandType::autoQ, 1000, 18, 2.5f), 1000, 18, 5, BandType::bell, 0},
        {"auto-Q -18", band(BandType::autoQ, 1000, -18, 2.5f), 1000, -18, 8, BandType::bell, 0},
        {"auto-Q 0", band(BandType::autoQ, 1000, 0, 2.5f), 1000, 0, 0.8f, BandType::bell, 0},
        {"auto-Q override", overridden, 1000, 18, 2.5f, BandType::bell, 0},
        // An Auto-Q band keeps its own gain-dependent Q whatever the style.
        {"auto-Q band, British", band(BandType::autoQ, 1000, 12, 2.5f, EqStyle::british), 1000, 12, autoQ(12),
         BandType::bell, 0},
        {"British bell", band(BandType::bell, 1000, 12, 2.5f, EqStyle::british), 1000, 12, 0.25f,
         BandType::bell, 0},
        {"Auto-Q style bell", band(BandType::bell, 1000, -9, 2.5f, EqStyle::autoQ), 1000, -9, autoQ(-9),
         BandType::bell, 0},
        {"Hybrid high bell", band(BandType::bell, 8000, 6, 2.5f, EqStyle::hybrid), 8000, 6, 0.3f,
         BandType::bell, 0},
        {"Hybrid low bell", band(BandType::bell, 800, 6, 2.5f, EqStyle::hybrid), 800, 6, 2.5f, BandType::bell,
         0},
        // Hybrid plays a low-shelf cut as Console G: Q from the style, then the cut shape.
        {"Hybrid low-shelf cut", band(BandType::lowShelf, 100, -12, 0.9f, EqStyle::hybrid), 312.4f, -10.613f,
         0.664f, BandType::lowShelf, 0},
        {"Hybrid shelf, Q override", styledOverride, 100, -12, 0.9f, BandType::lowShelf, 0},
        {"American high-shelf cut", band(BandType::highShelf, 10000, -6, 0.9f, EqStyle::american), 2700, -6,
         0.5f, BandType::highShelf, 0},
        {"American high-shelf boost", band(BandType::highShelf, 10000, 6, 0.9f, EqStyle::american), 10000, 6,
         0.707f, BandType::highShelf, 0},
        {"Full takes the make-up as its gain", full, 1000, -4, 2, BandType::full, 0},
        {"dynamic Full", dynamicFull, 1000, -4, 2, BandType::full, 0},
        {"dynamic bell carries its make-up", dynamicBell, 1000, 3, 1, BandType::bell, 2.5f},
        {"static bell ignores the make-up", staticBell, 1000, 3, 1, BandType::bell, 0},
        {"dynamic notch ignores the make-up", dynamicNotch, 1000, -10, 10, BandType::notch, 0},
        {"type out of range", band(9, 1000, 3, 1), 1000, 3, autoQ(3), BandType::bell, 0},
    };
    for (const auto& c : cases)
    {
        const auto shape = shapeBand(c.in);
        EXPECT_NEAR(shape.frequencyHz, c.frequency, 0.001f * c.frequency) << c.what;
        EXPECT_NEAR(shape.gainDb, c.gainDb, 0.01f) << c.what;
        EXPECT_NEAR(shape.q, c.q, 1e-3f) << c.what;
        EXPECT_EQ(shape.filterType, c.filterType) << c.what;
        EXPECT_FLOAT_EQ(shape.gainOffsetDb, c.gainOffsetDb) << c.what;
        EXPECT_FALSE(shape.companionOn) << c.what;
    }
}
