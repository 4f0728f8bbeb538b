#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vrl::dsp
{
// 2^y for y in about -126 .. 126 by the exponent bits and a degree-7 series for the fraction:
// relative error below 2e-6, no library call, no branch.
inline float fastExp2(float y) noexcept
{
    y = std::clamp(y, -126.0f, 126.0f);
    const auto whole = static_cast<int32_t>(y) - (y < 0.0f ? 1 : 0);
    const float f = y - static_cast<float>(whole);
    const float p =
        1.0f + f * (0.693147181f +
                    f * (0.240226507f +
                         f * (0.0555041087f +
                              f * (0.00961812911f +
                                   f * (0.00133335581f + f * (1.54035304e-4f + f * 1.52527338e-5f))))));
    return p * std::bit_cast<float>(static_cast<int32_t>((whole + 127) << 23));
}

// tanh as 1 - 2 / (e^2x + 1) on |x|: within 1e-6 of the library's everywhere, for inner loops that
// saturate every sample.
inline float fastTanh(float x) noexcept
{
    const float e = fastExp2(2.88539008f * std::min(std::abs(x), 20.0f)); // 2 / ln 2
    const float t = 1.0f - 2.0f / (e + 1.0f);
    return x < 0.0f ? -t : t;
}
} // namespace vrl::dsp
