#pragma once

#include "engine/primitives/Float4.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if VRL_FLOAT4_SSE && (defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2))
#include <emmintrin.h>
#define VRL_FAST_TANH_SSE2 1
#endif

namespace vrl::dsp
{
// 2^y for y in about -126 .. 126 by the exponent bits and a degree-7 series for the fraction:
// relative error below 2e-6, no library call, no branch. A NaN gives NaN, as the library does;
// only a number is ever converted to an integer.
inline float fastExp2(float y) noexcept
{
    y = std::clamp(y, -126.0f, 126.0f);
    const float number = y == y ? y : 0.0f;
    const auto whole = static_cast<int32_t>(number) - (number < 0.0f ? 1 : 0);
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

// fastTanh of four values that are not negative, by the same steps, so each lane gives what
// fastTanh gives.
inline Float4 fastTanhOfPositive(Float4 x) noexcept
{
    const Float4 y = Float4::broadcast(2.88539008f) * Float4::min(x, Float4::broadcast(20.0f));
#if VRL_FAST_TANH_SSE2
    const __m128i whole = _mm_cvttps_epi32(y.v); // y >= 0: truncation is the floor
    const Float4 f = y - Float4{_mm_cvtepi32_ps(whole)};
    const Float4 scale{_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(whole, _mm_set1_epi32(127)), 23))};
#elif VRL_FLOAT4_NEON
    const int32x4_t whole = vcvtq_s32_f32(y.v);
    const Float4 f = y - Float4{vcvtq_f32_s32(whole)};
    const Float4 scale{vreinterpretq_f32_s32(vshlq_n_s32(vaddq_s32(whole, vdupq_n_s32(127)), 23))};
#else
    float lanes[4], fraction[4], scales[4];
    y.store(lanes);
    for (int i = 0; i < 4; ++i)
    {
        const auto whole = static_cast<int32_t>(lanes[i]);
        fraction[i] = lanes[i] - static_cast<float>(whole);
        scales[i] = std::bit_cast<float>(static_cast<int32_t>((whole + 127) << 23));
    }
    const Float4 f = Float4::load(fraction), scale = Float4::load(scales);
#endif
    const auto c = [](float k) { return Float4::broadcast(k); };
    const Float4 p =
        c(1.0f) +
        f * (c(0.693147181f) +
             f * (c(0.240226507f) +
                  f * (c(0.0555041087f) +
                       f * (c(0.00961812911f) +
                            f * (c(0.00133335581f) + f * (c(1.54035304e-4f) + f * c(1.52527338e-5f)))))));
    const Float4 e = p * scale;
    return c(1.0f) - c(2.0f) / (e + c(1.0f));
}
} // namespace vrl::dsp
