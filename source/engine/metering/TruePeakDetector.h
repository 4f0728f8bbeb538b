#pragma once

#include "engine/filters/BiquadSection.h"
#include "engine/primitives/PolyphaseInterpolator.h"

#include <algorithm>
#include <array>
#include <cmath>

// The inter-sample peak of up to two channels by four-times polyphase interpolation. A sample's
// true peak is reported 12 calls after it went in (the interpolator's delay).
struct TruePeakDetector
{
    vrl::dsp::PolyphaseTable phaseCoeffs;
    std::array<vrl::dsp::PolyphaseInterpolator, 2> history;

    static constexpr int delaySamples = vrl::dsp::PolyphaseTable::delay;

    void prepare();
    void reset() noexcept;

    // Channel 0 or 1 (the caller guarantees it). The largest magnitude of the four interpolated
    // values around the sample 12 calls back; never below 0. A non-finite x counts as silence.
    float processSample(int channel, float x) noexcept
    {
        float y[vrl::dsp::PolyphaseTable::phases];
        history[static_cast<std::size_t>(channel)].process(phaseCoeffs, vrl::dsp::finiteOrZero(x), y);
        return std::max(std::max(std::fabs(y[0]), std::fabs(y[1])),
                        std::max(std::fabs(y[2]), std::fabs(y[3])));
    }

    // The same for a whole block of one channel: the largest value processSample would have given
    // over the block, with the channel's history left as processSample would leave it.
    float processBlock(int channel, const float* x, int n) noexcept;
};
