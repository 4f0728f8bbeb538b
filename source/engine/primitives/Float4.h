#pragma once

// Four floats in one register, for the few inner loops whose speed matters most (interpolation and
// decimation filters). Compilers vectorise those loops in some contexts and not in others; this
// makes it certain. SSE on x86, NEON on ARM, plain arrays elsewhere: the same results everywhere
// but for rounding order.

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define VRL_FLOAT4_SSE 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__) || defined(_M_ARM64)
#include <arm_neon.h>
#define VRL_FLOAT4_NEON 1
#endif

namespace vrl::dsp
{
struct Float4
{
#if VRL_FLOAT4_SSE
    __m128 v;

    static Float4 zero() noexcept
    {
        return {_mm_setzero_ps()};
    }
    static Float4 load(const float* p) noexcept
    {
        return {_mm_loadu_ps(p)};
    }
    static Float4 broadcast(float x) noexcept
    {
        return {_mm_set1_ps(x)};
    }
    void store(float* p) const noexcept
    {
        _mm_storeu_ps(p, v);
    }
    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return {_mm_add_ps(a.v, b.v)};
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return {_mm_mul_ps(a.v, b.v)};
    }
#elif VRL_FLOAT4_NEON
    float32x4_t v;

    static Float4 zero() noexcept
    {
        return {vdupq_n_f32(0.0f)};
    }
    static Float4 load(const float* p) noexcept
    {
        return {vld1q_f32(p)};
    }
    static Float4 broadcast(float x) noexcept
    {
        return {vdupq_n_f32(x)};
    }
    void store(float* p) const noexcept
    {
        vst1q_f32(p, v);
    }
    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return {vaddq_f32(a.v, b.v)};
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return {vmulq_f32(a.v, b.v)};
    }
#else
    float v[4];

    static Float4 zero() noexcept
    {
        return {{0.0f, 0.0f, 0.0f, 0.0f}};
    }
    static Float4 load(const float* p) noexcept
    {
        return {{p[0], p[1], p[2], p[3]}};
    }
    static Float4 broadcast(float x) noexcept
    {
        return {{x, x, x, x}};
    }
    void store(float* p) const noexcept
    {
        for (int i = 0; i < 4; ++i)
            p[i] = v[i];
    }
    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
    }
#endif

    float sum() const noexcept
    {
        float lanes[4];
        store(lanes);
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
};
} // namespace vrl::dsp
