#pragma once

#include "engine/filters/BiquadDesign.h"

#include <cfloat>
#include <cmath>

namespace vrl::dsp
{
// A non-finite sample enters a filter as silence, so it cannot stay in the recursion for good.
// Written as a compare and select so that the inner loops stay free of branches.
inline float finiteOrZero(float x) noexcept
{
    return std::fabs(x) <= FLT_MAX ? x : 0.0f;
}

// One second-order section in transposed direct form II with double states.
struct BiquadState
{
    double s1 = 0.0, s2 = 0.0;

    double process(double x, const BiquadCoefficients& c) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0.0; }
};
} // namespace vrl::dsp
