#include "engine/primitives/PolyphaseInterpolator.h"

#include <cmath>
#include <numbers>

namespace vrl::dsp
{
double besselI0(double x) noexcept
{
    double sum = 1.0;
    double term = 1.0;
    const double halfX = 0.5 * x;
    for (int k = 1; k < 30; ++k)
    {
        const double ratio = halfX / k;
        term *= ratio * ratio;
        sum += term;
    }
    return sum;
}

namespace
{
double sinc(double x) noexcept
{
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

double kaiser(double offset, double halfLength, double beta) noexcept
{
    const double a = offset / halfLength;
    return besselI0(beta * std::sqrt(std::max(0.0, 1.0 - a * a))) / besselI0(beta);
}
} // namespace

PolyphaseTable PolyphaseTable::design()
{
    constexpr int length = phases * taps;
    constexpr int centre = length / 2;
    double h[length];
    for (int i = 0; i < length; ++i)
        h[i] = sinc((i - centre) / static_cast<double>(phases)) * kaiser(i - centre, centre, 6.0);

    PolyphaseTable table;
    for (int j = 0; j < phases; ++j)
    {
        double sum = 0.0;
        for (int t = 0; t < taps; ++t)
            sum += h[phases * t + j];
        for (int t = 0; t < taps; ++t)
        {
            const auto tap = static_cast<float>(h[phases * t + j] / sum);
            table.coefficients[static_cast<std::size_t>(j)][static_cast<std::size_t>(t)] = tap;
            table.byTap[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)] = tap;
        }
    }
    return table;
}

DecimationTable DecimationTable::design()
{
    constexpr int centre = taps / 2;
    DecimationTable table;
    float sum = 0.0f;
    for (int m = 0; m < taps; ++m)
    {
        const double x = (m - centre) / 4.0;
        const auto tap = static_cast<float>(sinc(0.9 * x) * kaiser(m - centre, centre, 8.0));
        table.coefficients[static_cast<std::size_t>(m)] = tap;
        sum += tap;
    }
    for (auto& tap : table.coefficients)
        tap /= sum;
    return table;
}
} // namespace vrl::dsp
