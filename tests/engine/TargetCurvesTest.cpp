/*
 * Checks the target curve tables and the functions that read them: interpolation between curve
 * points, the corridor's width and its top edge. The tables are tested first for order, size and
 * rising frequencies, which the later tests take for granted. The function tests then compare
 * against values worked out by hand or rebuilt from the same interpolated curves.
 */
#include "engine/bands/TargetCurves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Relies on the table order that the first test pins down.
const TargetCurve& rock()
{
    return targetCurves[1];
}
} // namespace

TEST(TargetCurves, TableIsIndexedByTheTonalBalanceChoice)
{
    const char* names[] = {"Off",     "Rock",       "Modern",     "Country", "EDM",
                           "Hip-Hop", "Orchestral", "Bass-Heavy", "Vorelund"};
    const int counts[] = {0, 22, 22, 22, 22, 22, 22, 22, 29};
    // The loop runs over the table, so both lists need an entry for every curve in it.
    for (size_t i = 0; i < targetCurves.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(std::string(targetCurves[i].name), names[i]);
        EXPECT_EQ(targetCurves[i].count, counts[i]);
    }
    EXPECT_EQ(std::string(vocalTargetCurve.name), "Vocal");
    EXPECT_EQ(vocalTargetCurve.count, 29);
}

TEST(TargetCurves, PointListsRiseInFrequencyAndStayInTheAudioRange)
{
    auto check = [](const TargetCurve& curve)
    {
        SCOPED_TRACE(curve.name);
        for (const auto* list : {curve.upper, curve.lower})
            for (int i = 0; i < curve.count; ++i)
            {
                EXPECT_GE(list[i].hz, 30.0f);
                EXPECT_LE(list[i].hz, 20200.0f);
                EXPECT_LT(std::abs(list[i].db), 20.0f);
                if (i > 0)
                {
                    // Two points at one frequency would give interpolation a segment of zero width
                    // to divide by.
                    EXPECT_GT(list[i].hz, list[i - 1].hz);
                }
            }
    };
    for (const auto& curve : targetCurves)
        check(curve);
    check(vocalTargetCurve);
}

TEST(TargetCurves, InterpolationIsFlatOutsideAndLinearInLog2Frequency)
{
    struct Case
    {
        const TargetCurve::Point* list;
        float hz;
        float db;
    };
    // At 1000 Hz the upper list is 0.8 % of the way down from 1004 to 618 in log2 frequency, so it
    // gains 0.012 of the 1.4 dB step. The lower list is 17.5 % of the way from 949 to 1280, which
    // takes 0.07 dB off -1.4.
    const Case cases[] = {
        {rock().upper, 20.0f, 5.0f},                       // below the first point
        {rock().upper, 25000.0f, -10.8f},                  // above the last point
        {rock().lower, 10.0f, -0.1f},                      // each list has its own end points
        {rock().lower, 30000.0f, -14.4f},                  //
        {rock().upper, 1004.0f, 2.0f},                     // on a point
        {rock().upper, std::sqrt(618.0f * 1004.0f), 2.7f}, // log2 midpoint of 618 (3.4) and 1004 (2.0)
        {rock().upper, 1000.0f, 2.012f},                   // between 618 and 1004
        {rock().lower, 1000.0f, -1.470f},                  // between 949 (-1.4) and 1280 (-1.8)
    };
    for (const auto& c : cases)
        EXPECT_NEAR(interpolateCurvePoints(c.list, rock().count, c.hz), c.db, 1.0e-3) << c.hz;
    // The first curve has no points, and a count of 0 has to give 0 dB.
    EXPECT_EQ(interpolateCurvePoints(targetCurves[0].upper, targetCurves[0].count, 1000.0f), 0.0f);
}

TEST(TargetCurves, CorridorWidthFollowsItsPoints)
{
    const std::pair<float, float> cases[] = {
        {10.0f, 1.8f},
        {50.0f, 1.8f},
        {85.0f,
         1.8f + (std::log2(85.0f) - std::log2(70.0f)) / (std::log2(100.0f) - std::log2(70.0f)) * -0.6f},
        {200.0f, 1.2f},
        {std::sqrt(300.0f * 400.0f), 2.1f},
        {1000.0f, 3.0f},
        {30000.0f, 3.0f},
    };
    for (const auto& [hz, width] : cases)
        EXPECT_NEAR(TargetCurve::corridorWidth(hz), width, 1.0e-4) << hz;
    // 85 Hz lies 54 % of the way from 70 to 100 Hz in log2 frequency: 1.8 - 0.54 * 0.6 is 1.473.
    EXPECT_NEAR(TargetCurve::corridorWidth(85.0f), 1.473f, 1.0e-3);
}

TEST(TargetCurves, CorridorTopSitsAboveTheMiddleButNeverAboveTheUpperCurve)
{
    // The middle of 2.012 and -1.470 is 0.271; adding 0.449 * 3.0 gives 1.618, below the upper
    // curve, so no cap applies here.
    EXPECT_NEAR(rock().corridorTop(1000.0f), 1.618f, 2.0e-3);

    auto curves = std::vector<const TargetCurve*>{&vocalTargetCurve};
    // Starts at 1 because the curve at 0 has no points.
    for (size_t i = 1; i < targetCurves.size(); ++i)
        curves.push_back(&targetCurves[i]);
    int capped = 0;
    for (const auto* curve : curves)
        for (float hz = 20.0f; hz < 22000.0f; hz *= 1.05f)
        {
            const float u = interpolateCurvePoints(curve->upper, curve->count, hz);
            const float l = interpolateCurvePoints(curve->lower, curve->count, hz);
            const float open = 0.5f * (u + l) + 0.449f * TargetCurve::corridorWidth(hz);
            const float top = curve->corridorTop(hz);
            EXPECT_LE(top, u + 1.0e-6f) << curve->name << " " << hz;
            EXPECT_NEAR(top, std::min(u, open), 1.0e-5f) << curve->name << " " << hz;
            capped += open > u ? 1 : 0;
        }
    EXPECT_GT(capped, 0); // the cap is reached somewhere, so both branches were exercised
}
