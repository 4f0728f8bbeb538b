#pragma once

#include "engine/filters/BiquadDesign.h"

#include <algorithm>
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

    // A state this large (+500 dBFS) or not finite belongs to no setting: it is a runaway. Every
    // band boosting +18 dB at one frequency after the input gain, on a hot input, stays below +450.
    static constexpr double runawayLimit = 1.0e25;
    bool isRunaway() const noexcept
    {
        return !(std::fabs(s1) <= runawayLimit && std::fabs(s2) <= runawayLimit);
    }
};

// A filter whose design changes (another shape, order or number of sections) crossfades from the
// old sections, on their own states, to the new ones over this time.
constexpr double designCrossfadeMs = 10.0;

// The crossfade's weight at t = 0..1 (smoothstep): it leaves 0 and reaches 1 without a corner.
inline double crossfadeWeight(double t) noexcept
{
    return t * t * (3.0 - 2.0 * t);
}

inline int crossfadeLength(double sampleRate) noexcept
{
    return std::max(1, static_cast<int>(std::lround(designCrossfadeMs * 0.001 * sampleRate)));
}

// Clears every section of a channel if any of them ran away; the cascade then restarts from silence.
template <typename Sections> bool clearIfRunaway(Sections& sections) noexcept
{
    bool runaway = false;
    for (const auto& s : sections)
        runaway = runaway || s.isRunaway();
    if (runaway)
        for (auto& s : sections)
            s.reset();
    return runaway;
}
} // namespace vrl::dsp
