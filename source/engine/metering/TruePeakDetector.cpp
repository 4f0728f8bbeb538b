/*
 * Finds the highest true peak of one channel's block in stretches of up to 256 samples, carrying
 * recent samples over in a history per channel so that peaks across block borders count; prepare
 * must run first, as it designs the coefficients.
 */
#include "engine/metering/TruePeakDetector.h"

void TruePeakDetector::prepare()
{
    phaseCoeffs = vrl::dsp::PolyphaseTable::design();
    reset();
}

void TruePeakDetector::reset() noexcept
{
    for (auto& h : history)
        h.reset();
}

float TruePeakDetector::processBlock(int channel, const float* x, int n) noexcept
{
    constexpr int before = vrl::dsp::PolyphaseTable::taps - 1;
    constexpr int stretch = 256;
    auto& h = history[static_cast<std::size_t>(channel)];
    float line[before + stretch];
    float peaks[stretch];
    h.copyRecent(line);
    float peak = 0.0f;
    for (int start = 0; start < n; start += stretch)
    {
        const int m = std::min(stretch, n - start);
        for (int i = 0; i < m; ++i)
            line[before + i] = vrl::dsp::finiteOrZero(x[start + i]);
        vrl::dsp::truePeakStretch(phaseCoeffs, line + before, m, peaks);
        for (int i = 0; i < m; ++i)
            peak = std::max(peak, peaks[i]);
        // Moves the newest samples to the front as lead-in for the next stretch.
        std::copy(line + m, line + m + before, line);
    }
    for (int i = std::max(0, n - vrl::dsp::PolyphaseTable::taps); i < n; ++i)
        h.push(vrl::dsp::finiteOrZero(x[i]));
    return peak;
}
