#pragma once

#include <array>

// The tonal-balance targets: per genre an upper and a lower level curve in dB over 30 Hz .. 20 kHz,
// each a short list of points joined by straight lines over log2 frequency. Static data shared by
// the spectral band mode, the assistant and the assistant panel; nothing here runs audio.

struct TargetCurve
{
    struct Point
    {
        float hz;
        float db;
    };

    const char* name;
    const Point* upper; // count points in rising frequency, or nullptr when count is 0
    const Point* lower; // its own frequencies, same count
    int count;

    // The top of the tolerance corridor: 0.449 corridor widths above the middle of the two curves,
    // never above the upper curve. Meaningful only for curves with points.
    float corridorTop(float hz) const;

    // The corridor width at a frequency, from corridorWidths.
    static float corridorWidth(float hz);
};

// The level of a point list at a frequency: flat beyond the end points, linear in log2 frequency
// between them. An empty list reads 0.
float interpolateCurvePoints(const TargetCurve::Point* points, int count, float hz);

// Corridor width over frequency, in the curves' units, joined linearly over log2 frequency.
extern const std::array<TargetCurve::Point, 6> corridorWidths;

// Indexed by the "tonal_balance" choice: 0 "Off" (no points), then the eight genre curves.
extern const std::array<TargetCurve, 9> targetCurves;

// The "Vocal" curve of the spectral band mode; not one of the user's choices.
extern const TargetCurve vocalTargetCurve;
