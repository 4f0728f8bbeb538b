#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace vrl::dsp
{
// Values filed into 1 dB bins by their level from -120 dB (bin 0) to 0 dB and above (bin 120), and
// the mean of the values in the loudest bins used since the last clear. Calibrations read it to
// find how loud the loud part of the programme is, ignoring pauses and quiet passages.
class LevelHistogram
{
public:
    static constexpr int bins = 121;

    void clear() noexcept
    {
        sums.fill(0.0);
        counts.fill(0);
        topBin = -1;
    }

    static int binOf(double levelDb) noexcept
    {
        return static_cast<int>(std::clamp(std::floor(std::max(levelDb, -100.0) + 120.0), 0.0, 120.0));
    }

    void add(double levelDb, double value) noexcept
    {
        const int bin = binOf(levelDb);
        sums[static_cast<size_t>(bin)] += value;
        ++counts[static_cast<size_t>(bin)];
        topBin = std::max(topBin, bin);
    }

    // The mean value over the highest used bin and the span - 1 bins below it; 0 while empty.
    double topMean(int span) const noexcept
    {
        double sum = 0.0;
        long count = 0;
        for (int b = std::max(topBin - span + 1, 0); b <= topBin; ++b)
        {
            sum += sums[static_cast<size_t>(b)];
            count += counts[static_cast<size_t>(b)];
        }
        return count > 0 ? sum / static_cast<double>(count) : 0.0;
    }

private:
    std::array<double, bins> sums{};
    std::array<int, bins> counts{};
    int topBin = -1;
};
} // namespace vrl::dsp
