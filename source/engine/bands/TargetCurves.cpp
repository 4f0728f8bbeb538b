/*
 * Holds level curves as constant point tables and answers level queries on them by interpolating
 * over log2 frequency. A caller picks a curve from targetCurves or takes vocalTargetCurve, then
 * asks corridorTop for the highest accepted level at a frequency. That call reads the upper and
 * lower lists and the shared corridorWidths list, all three through interpolateCurvePoints. The
 * data is const and the functions keep no state, so the order of calls does not matter.
 */
#include "engine/bands/TargetCurves.h"

#include <algorithm>
#include <cmath>

namespace
{
// In this and the following tables the frequencies must be positive and strictly rising, because
// the lookup walks them in order and divides by the log2 distance between neighbours. An upper
// table and its lower partner need the same number of points, here 22 each, since one count serves
// both.
constexpr TargetCurve::Point rockUpper[] = {
    {30.0f, 5.0f},     {44.0f, 6.2f},     {53.0f, 6.7f},    {73.0f, 7.2f},    {111.0f, 7.1f},
    {140.0f, 6.9f},    {209.0f, 6.1f},    {262.0f, 5.6f},   {318.0f, 5.1f},   {502.0f, 4.1f},
    {618.0f, 3.4f},    {1004.0f, 2.0f},   {1196.0f, 1.6f},  {1756.0f, 0.8f},  {2104.0f, 0.7f},
    {3053.0f, -0.4f},  {4118.0f, -1.6f},  {6359.0f, -3.2f}, {7533.0f, -3.8f}, {10217.0f, -5.0f},
    {14015.0f, -6.5f}, {19775.0f, -10.8f}};
// The frequencies differ from those of the upper table, so entries with the same index do not
// belong together and each list has to be interpolated on its own. At 20 kHz the upper list is
// already past its last point and holds -10.8 dB, while this one is still falling and reads about
// -14.35 dB.
constexpr TargetCurve::Point rockLower[] = {
    {30.0f, -0.1f},     {39.0f, 0.3f},     {51.0f, 1.1f},    {81.0f, 2.4f},    {107.0f, 2.8f},
    {154.0f, 2.7f},     {186.0f, 2.4f},    {261.0f, 1.5f},   {372.0f, 0.6f},   {516.0f, -0.1f},
    {629.0f, -0.4f},    {949.0f, -1.4f},   {1280.0f, -1.8f}, {1726.0f, -2.5f}, {2127.0f, -3.1f},
    {3230.0f, -4.2f},   {4431.0f, -5.4f},  {6079.0f, -6.6f}, {8015.0f, -7.7f}, {10275.0f, -9.0f},
    {14829.0f, -11.9f}, {20113.0f, -14.4f}};
// Starts at 32 Hz while its lower partner starts at 30 Hz. Between the two the upper level simply
// stays at 5.0 dB, so unequal end points need no padding.
constexpr TargetCurve::Point modernUpper[] = {
    {32.0f, 5.0f},     {44.0f, 5.7f},    {57.0f, 6.5f},    {85.0f, 7.0f},    {118.0f, 6.8f},
    {143.0f, 6.5f},    {198.0f, 6.0f},   {256.0f, 5.7f},   {355.0f, 4.7f},   {460.0f, 4.2f},
    {726.0f, 3.2f},    {1005.0f, 2.2f},  {1303.0f, 1.7f},  {1584.0f, 1.2f},  {2192.0f, 0.6f},
    {3035.0f, -0.1f},  {4483.0f, -1.7f}, {6205.0f, -2.9f}, {7541.0f, -3.2f}, {11140.0f, -4.7f},
    {14449.0f, -6.0f}, {20000.0f, -9.8f}};
constexpr TargetCurve::Point modernLower[] = {
    {30.0f, -0.1f},     {44.0f, 0.6f},     {54.0f, 1.2f},    {80.0f, 2.2f},    {97.0f, 2.4f},
    {143.0f, 2.7f},     {211.0f, 2.2f},    {256.0f, 1.7f},   {355.0f, 0.9f},   {491.0f, 0.4f},
    {637.0f, -0.1f},    {1005.0f, -1.1f},  {1221.0f, -1.4f}, {1690.0f, -2.2f}, {2497.0f, -3.2f},
    {2844.0f, -3.7f},   {4200.0f, -5.0f},  {5448.0f, -6.0f}, {8048.0f, -7.3f}, {10439.0f, -8.5f},
    {14449.0f, -11.1f}, {20000.0f, -12.9f}};
constexpr TargetCurve::Point countryUpper[] = {
    {30.0f, 5.3f},     {44.0f, 6.0f},     {61.0f, 6.8f},    {80.0f, 7.3f},    {110.0f, 7.3f},
    {143.0f, 7.1f},    {198.0f, 6.8f},    {274.0f, 6.3f},   {333.0f, 6.0f},   {524.0f, 4.8f},
    {637.0f, 4.0f},    {941.0f, 2.7f},    {1144.0f, 2.2f},  {1690.0f, 1.2f},  {2192.0f, 0.7f},
    {3238.0f, -0.1f},  {4483.0f, -1.9f},  {5448.0f, -2.4f}, {8048.0f, -3.4f}, {11140.0f, -4.4f},
    {14449.0f, -6.7f}, {20000.0f, -10.0f}};
constexpr TargetCurve::Point countryLower[] = {
    {30.0f, 0.7f},      {42.0f, 1.2f},     {57.0f, 2.0f},    {75.0f, 2.7f},    {103.0f, 3.0f},
    {134.0f, 3.0f},     {174.0f, 3.0f},    {256.0f, 2.5f},   {355.0f, 2.0f},   {431.0f, 1.7f},
    {637.0f, 0.7f},     {775.0f, -0.1f},   {1221.0f, -1.1f}, {1690.0f, -1.9f}, {2192.0f, -2.6f},
    {3035.0f, -3.4f},   {3936.0f, -4.4f},  {5448.0f, -5.7f}, {7067.0f, -6.5f}, {10439.0f, -8.8f},
    {13539.0f, -10.3f}, {18741.0f, -12.1f}};
constexpr TargetCurve::Point edmUpper[] = {
    {32.0f, 7.4f},     {44.0f, 8.2f},    {57.0f, 8.7f},    {75.0f, 8.7f},    {103.0f, 8.2f},
    {143.0f, 7.4f},    {198.0f, 6.4f},   {292.0f, 5.9f},   {355.0f, 5.1f},   {460.0f, 4.6f},
    {680.0f, 3.6f},    {1005.0f, 2.6f},  {1221.0f, 2.1f},  {1584.0f, 1.3f},  {2340.0f, 0.3f},
    {3035.0f, -0.5f},  {3688.0f, -1.0f}, {5105.0f, -1.5f}, {7541.0f, -2.0f}, {10439.0f, -3.0f},
    {13539.0f, -4.3f}, {18741.0f, -7.6f}};
constexpr TargetCurve::Point edmLower[] = {
    {30.0f, 1.0f},     {42.0f, 1.6f},     {61.0f, 2.3f},    {80.0f, 2.8f},    {110.0f, 3.1f},
    {134.0f, 3.1f},    {198.0f, 2.1f},    {240.0f, 1.8f},   {355.0f, 0.5f},   {431.0f, 0.0f},
    {680.0f, -0.7f},   {882.0f, -1.0f},   {1144.0f, -1.5f}, {1804.0f, -2.5f}, {2192.0f, -3.0f},
    {2665.0f, -3.6f},  {4483.0f, -5.1f},  {5814.0f, -5.8f}, {7541.0f, -6.6f}, {10439.0f, -8.1f},
    {13539.0f, -9.7f}, {18741.0f, -12.5f}};
constexpr TargetCurve::Point hiphopUpper[] = {
    {30.0f, 6.9f},     {39.0f, 7.4f},    {54.0f, 8.2f},    {80.0f, 7.9f},    {97.0f, 7.7f},
    {152.0f, 6.7f},    {198.0f, 5.8f},   {256.0f, 5.1f},   {333.0f, 4.6f},   {460.0f, 3.6f},
    {597.0f, 3.2f},    {827.0f, 2.1f},   {1221.0f, 1.3f},  {1484.0f, 0.8f},  {2192.0f, 0.3f},
    {2844.0f, -0.2f},  {3688.0f, -0.8f}, {5814.0f, -1.8f}, {7067.0f, -2.3f}, {10439.0f, -3.6f},
    {13539.0f, -5.1f}, {18741.0f, -8.8f}};
constexpr TargetCurve::Point hiphopLower[] = {
    {32.0f, 2.1f},      {42.0f, 2.8f},     {54.0f, 3.6f},    {80.0f, 3.9f},    {118.0f, 3.2f},
    {152.0f, 3.1f},     {198.0f, 2.2f},    {274.0f, 1.6f},   {404.0f, 1.0f},   {491.0f, 0.8f},
    {726.0f, -0.2f},    {1005.0f, -0.8f},  {1221.0f, -1.3f}, {1584.0f, -1.5f}, {2192.0f, -2.0f},
    {3456.0f, -3.0f},   {4200.0f, -3.8f},  {5814.0f, -4.3f}, {7541.0f, -5.6f}, {10439.0f, -7.5f},
    {15420.0f, -10.4f}, {20000.0f, -12.2f}};
constexpr TargetCurve::Point orchestralUpper[] = {
    {32.0f, 4.6f},     {44.0f, 4.3f},     {57.0f, 4.8f},    {75.0f, 5.1f},    {110.0f, 5.9f},
    {152.0f, 6.4f},    {211.0f, 7.1f},    {274.0f, 7.1f},   {379.0f, 6.6f},   {491.0f, 5.9f},
    {680.0f, 4.6f},    {1005.0f, 3.3f},   {1221.0f, 2.5f},  {1690.0f, 1.3f},  {2192.0f, 0.5f},
    {3238.0f, -1.0f},  {4200.0f, -2.8f},  {5448.0f, -4.4f}, {7541.0f, -5.9f}, {11140.0f, -7.2f},
    {14449.0f, -9.2f}, {20000.0f, -10.5f}};
constexpr TargetCurve::Point orchestralLower[] = {
    {30.0f, -1.3f},     {44.0f, -1.0f},    {54.0f, -1.0f},   {80.0f, -0.3f},   {97.0f, 0.2f},
    {125.0f, 0.8f},     {211.0f, 1.8f},    {240.0f, 1.8f},   {355.0f, 2.0f},   {431.0f, 1.5f},
    {637.0f, 0.2f},     {827.0f, -0.8f},   {1303.0f, -2.8f}, {1690.0f, -3.6f}, {2192.0f, -4.9f},
    {2844.0f, -5.9f},   {3688.0f, -6.9f},  {5814.0f, -8.7f}, {7541.0f, -9.5f}, {9781.0f, -10.5f},
    {14449.0f, -11.5f}, {18741.0f, -12.5f}};
// Upper and lower share one set of frequencies here, which makes the gap easy to read off: at 103
// Hz it is 9.0 - 3.9 = 5.1 dB.
constexpr TargetCurve::Point bassheavyUpper[] = {
    {30.0f, 8.2f},     {39.0f, 8.7f},    {57.0f, 9.5f},    {75.0f, 9.5f},    {103.0f, 9.0f},
    {143.0f, 8.2f},    {198.0f, 6.9f},   {274.0f, 6.2f},   {355.0f, 5.4f},   {491.0f, 4.6f},
    {637.0f, 3.9f},    {882.0f, 2.9f},   {1221.0f, 1.8f},  {1690.0f, 1.1f},  {2340.0f, 0.6f},
    {3035.0f, -0.2f},  {4200.0f, -1.2f}, {5448.0f, -1.7f}, {8048.0f, -2.8f}, {11140.0f, -3.8f},
    {14449.0f, -5.3f}, {20000.0f, -9.1f}};
constexpr TargetCurve::Point bassheavyLower[] = {
    {30.0f, 1.8f},      {39.0f, 2.6f},     {57.0f, 3.4f},    {75.0f, 3.9f},    {103.0f, 3.9f},
    {143.0f, 3.4f},     {198.0f, 2.6f},    {274.0f, 1.8f},   {355.0f, 1.1f},   {491.0f, 0.6f},
    {637.0f, -0.5f},    {882.0f, -1.0f},   {1221.0f, -1.7f}, {1690.0f, -2.5f}, {2340.0f, -3.3f},
    {3035.0f, -4.0f},   {4200.0f, -5.3f},  {5448.0f, -6.1f}, {8048.0f, -7.3f}, {11140.0f, -8.9f},
    {14449.0f, -11.4f}, {20000.0f, -14.0f}};
// A denser list than the ones above, 29 points roughly a third of an octave apart. Lengths may
// differ between curves because each curve carries its own count.
constexpr TargetCurve::Point vorelundUpper[] = {
    {30.0f, 6.11f},     {40.0f, 7.45f},     {50.0f, 8.54f},     {63.0f, 9.15f},    {80.0f, 9.11f},
    {100.0f, 8.44f},    {125.0f, 7.46f},    {160.0f, 6.43f},    {200.0f, 5.48f},   {250.0f, 4.62f},
    {315.0f, 3.72f},    {400.0f, 3.01f},    {500.0f, 2.63f},    {630.0f, 2.26f},   {800.0f, 1.75f},
    {1000.0f, 1.21f},   {1250.0f, 0.79f},   {1600.0f, 0.47f},   {2000.0f, 0.11f},  {2500.0f, -0.46f},
    {3150.0f, -1.13f},  {4000.0f, -1.93f},  {5000.0f, -2.78f},  {6300.0f, -3.57f}, {8000.0f, -4.34f},
    {10000.0f, -5.17f}, {12500.0f, -6.17f}, {16000.0f, -7.44f}, {19775.0f, -8.92f}};
constexpr TargetCurve::Point vorelundLower[] = {
    {30.0f, 3.17f},     {40.0f, 4.55f},    {50.0f, 5.27f},      {63.0f, 5.56f},     {80.0f, 5.76f},
    {100.0f, 5.58f},    {125.0f, 4.79f},   {160.0f, 3.78f},     {200.0f, 3.16f},    {250.0f, 2.59f},
    {315.0f, 1.67f},    {400.0f, 0.94f},   {500.0f, 0.61f},     {630.0f, 0.35f},    {800.0f, -0.07f},
    {1000.0f, -0.53f},  {1250.0f, -0.88f}, {1600.0f, -1.23f},   {2000.0f, -1.68f},  {2500.0f, -2.3f},
    {3150.0f, -3.22f},  {4000.0f, -4.32f}, {5000.0f, -5.38f},   {6300.0f, -6.27f},  {8000.0f, -7.13f},
    {10000.0f, -8.08f}, {12500.0f, -9.1f}, {16000.0f, -10.19f}, {19775.0f, -11.45f}};
// Uses the same 29 frequencies as the Vorelund lists but has a different shape: far down in the
// bass at -12.69 dB, highest at 500 Hz with 3.23 dB, then falling again.
constexpr TargetCurve::Point vocalUpper[] = {
    {30.0f, -12.69f},   {40.0f, -12.37f},   {50.0f, -11.62f},   {63.0f, -10.28f},  {80.0f, -8.25f},
    {100.0f, -5.53f},   {125.0f, -2.58f},   {160.0f, -0.93f},   {200.0f, -0.15f},  {250.0f, 0.50f},
    {315.0f, 1.15f},    {400.0f, 2.41f},    {500.0f, 3.23f},    {630.0f, 3.20f},   {800.0f, 2.31f},
    {1000.0f, 1.42f},   {1250.0f, 0.79f},   {1600.0f, 0.30f},   {2000.0f, -0.15f}, {2500.0f, -1.08f},
    {3150.0f, -2.21f},  {4000.0f, -3.18f},  {5000.0f, -3.95f},  {6300.0f, -4.78f}, {8000.0f, -5.87f},
    {10000.0f, -7.00f}, {12500.0f, -8.07f}, {16000.0f, -9.17f}, {19775.0f, -9.84f}};
constexpr TargetCurve::Point vocalLower[] = {
    {30.0f, -15.24f},    {40.0f, -15.28f},    {50.0f, -15.36f},    {63.0f, -15.14f},   {80.0f, -13.52f},
    {100.0f, -10.80f},   {125.0f, -7.69f},    {160.0f, -4.68f},    {200.0f, -2.50f},   {250.0f, -1.55f},
    {315.0f, -0.90f},    {400.0f, -0.73f},    {500.0f, -0.25f},    {630.0f, 0.01f},    {800.0f, 0.00f},
    {1000.0f, -0.32f},   {1250.0f, -0.85f},   {1600.0f, -1.41f},   {2000.0f, -2.56f},  {2500.0f, -3.74f},
    {3150.0f, -5.62f},   {4000.0f, -7.46f},   {5000.0f, -9.07f},   {6300.0f, -9.70f},  {8000.0f, -9.98f},
    {10000.0f, -10.47f}, {12500.0f, -11.14f}, {16000.0f, -12.01f}, {19775.0f, -12.64f}};
} // namespace

// Pairs of equal widths make plateaus, with ramps only from 70 to 100 Hz and from 300 to 400 Hz.
// The list goes through the same lookup as the curves, so the width takes the place of the level
// in the db field.
const std::array<TargetCurve::Point, 6> corridorWidths{{
    {30.0f, 1.8f},
    {70.0f, 1.8f},
    {100.0f, 1.2f},
    {300.0f, 1.2f},
    {400.0f, 3.0f},
    {20000.0f, 3.0f},
}};

const std::array<TargetCurve, 9> targetCurves{{
    {"Off", nullptr, nullptr, 0},
    {"Rock", rockUpper, rockLower, static_cast<int>(std::size(rockUpper))},
    {"Modern", modernUpper, modernLower, static_cast<int>(std::size(modernUpper))},
    {"Country", countryUpper, countryLower, static_cast<int>(std::size(countryUpper))},
    {"EDM", edmUpper, edmLower, static_cast<int>(std::size(edmUpper))},
    {"Hip-Hop", hiphopUpper, hiphopLower, static_cast<int>(std::size(hiphopUpper))},
    {"Orchestral", orchestralUpper, orchestralLower, static_cast<int>(std::size(orchestralUpper))},
    {"Bass-Heavy", bassheavyUpper, bassheavyLower, static_cast<int>(std::size(bassheavyUpper))},
    {"Vorelund", vorelundUpper, vorelundLower, static_cast<int>(std::size(vorelundUpper))},
}};

// Kept out of targetCurves so that no index can reach it. The pairing rule is the same: the count
// comes from the upper table and must also fit the lower one.
const TargetCurve vocalTargetCurve{"Vocal", vocalUpper, vocalLower, static_cast<int>(std::size(vocalUpper))};

// Finds the segment around hz by a linear walk from the low end, which is enough for lists this
// short, then interpolates inside it. The end checks come first and guarantee that the walk only
// sees frequencies strictly inside the list.
float interpolateCurvePoints(const TargetCurve::Point* points, int count, float hz)
{
    // Must stay ahead of the reads below, since points[0] and points[count - 1] exist only for a
    // non-empty list.
    if (points == nullptr || count <= 0)
        return 0.0f;
    // Also catches zero and negative frequencies, as the first point is positive, so log2 below
    // never gets them. With a single point, this check or the next one answers any ordinary
    // number, and points[i + 1] is not needed.
    if (hz <= points[0].hz)
        return points[0].db;
    if (hz >= points[count - 1].hz)
        return points[count - 1].db;

    int i = 0;
    // The bound keeps i + 1 on an existing point. A frequency exactly on an inner point moves on
    // to the segment that starts there, so the fraction is 0 and the point's own level comes back.
    while (i + 2 < count && hz >= points[i + 1].hz)
        ++i;
    const float x0 = std::log2(points[i].hz);
    const float x1 = std::log2(points[i + 1].hz);
    // For corridorWidths at 346.4 Hz the walk stops at i = 3, between 300 Hz (1.2) and 400 Hz
    // (3.0). That is the geometric middle, so the fraction is about 0.5 and the result 1.2 + 0.5 *
    // 1.8 = 2.1.
    return points[i].db + (std::log2(hz) - x0) / (x1 - x0) * (points[i + 1].db - points[i].db);
}

float TargetCurve::corridorWidth(float hz)
{
    // Beyond the list the end widths hold: 1.8 below 30 Hz and 3.0 above 20 kHz.
    return interpolateCurvePoints(corridorWidths.data(), static_cast<int>(corridorWidths.size()), hz);
}

float TargetCurve::corridorTop(float hz) const
{
    const float u = interpolateCurvePoints(upper, count, hz);
    const float l = interpolateCurvePoints(lower, count, hz);
    // The upper curve wins wherever the two curves are closer than 0.898 widths. Bass-Heavy at 103
    // Hz: middle 6.45, width 1.2, so 6.45 + 0.54 = 6.99 dB, below the upper 9.0. Vorelund at 1250
    // Hz: middle -0.045, width 3.0, giving 1.30, so the upper 0.79 is returned.
    return std::min(u, (u + l) * 0.5f + 0.449f * corridorWidth(hz));
}
