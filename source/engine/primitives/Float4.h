/*
 * Wraps four lanes in a small value type whose storage and arithmetic are picked by the
 * preprocessor from three alternatives offering the same operations, so calling code compiles
 * unchanged on each. Values come in through load or broadcast, pass through lane-wise operators,
 * and leave through store or sum. The selection macros are visible to code that includes this
 * header, which can test them before using the raw register v directly.
 */
#pragma once

// Four floats in one register, for the few inner loops whose speed matters most (interpolation and
// decimation filters, the limiter's soft clipper). Compilers vectorise those loops in some contexts and not
// in others; this makes it certain. SSE on x86, NEON on ARM, plain arrays elsewhere: the same results
// everywhere but for rounding order.

#include <cmath>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
// This promises only the first SSE generation, and the intrinsics below stay within it; integer
// conversions and shifts need a separate SSE2 check, as the fast tanh makes.
#define VRL_FLOAT4_SSE 1
#elif defined(__ARM_NEON) || defined(__ARM_NEON__) || defined(_M_ARM64)
#include <arm_neon.h>
#define VRL_FLOAT4_NEON 1
#endif

namespace vrl::dsp
{
// An aggregate with no constructor: braces around a register build one, and a default-initialised
// Float4 has indeterminate lanes. An operation added to one branch has to be added to the other
// two.
struct Float4
{
#if VRL_FLOAT4_SSE
    __m128 v;

    static Float4 zero() noexcept
    {
        return {_mm_setzero_ps()};
    }
    // Accepts any float address; no 16-byte alignment is needed. Four floats must be readable
    // there.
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
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return {_mm_sub_ps(a.v, b.v)};
    }
    friend Float4 operator/(Float4 a, Float4 b) noexcept
    {
        return {_mm_div_ps(a.v, b.v)};
    }
    // Operand order matters for NaN: if either lane is NaN, the result is b's lane. The
    // plain-array branch behaves the same way.
    static Float4 max(Float4 a, Float4 b) noexcept
    {
        return {_mm_max_ps(a.v, b.v)};
    }
    static Float4 min(Float4 a, Float4 b) noexcept
    {
        return {_mm_min_ps(a.v, b.v)};
    }
    Float4 abs() const noexcept
    {
        // -0.0f has only the sign bit set, so this clears that bit and keeps the rest.
        return {_mm_andnot_ps(_mm_set1_ps(-0.0f), v)};
    }
    Float4 sqrt() const noexcept
    {
        return {_mm_sqrt_ps(v)};
    }
    // Lane by lane: a <= b ? ifTrue : ifFalse.
    static Float4 whereLessEqual(Float4 a, Float4 b, Float4 ifTrue, Float4 ifFalse) noexcept
    {
        // Each lane of the mask is all ones or all zeros, so the two ANDs and the OR select whole
        // values. A NaN on either side compares false and takes ifFalse. For a = 1, 2, 3, 4 and b
        // = 2 throughout, lanes 0 and 1 take ifTrue.
        const __m128 mask = _mm_cmple_ps(a.v, b.v);
        return {_mm_or_ps(_mm_and_ps(mask, ifTrue.v), _mm_andnot_ps(mask, ifFalse.v))};
    }
    // A magnitude (not negative) with the sign of `sign`.
    static Float4 withSignOf(Float4 magnitude, Float4 sign) noexcept
    {
        // The sign bit is ORed in, so it can be set but not cleared, which is why the magnitude
        // must not be negative. A sign of -0.0 counts as negative: 3 becomes -3.
        return {_mm_or_ps(magnitude.v, _mm_and_ps(_mm_set1_ps(-0.0f), sign.v))};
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
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return {vsubq_f32(a.v, b.v)};
    }
    // Goes through memory lane by lane because 32-bit ARM NEON has no vector division instruction;
    // the square root below does so for the same reason.
    friend Float4 operator/(Float4 a, Float4 b) noexcept
    {
        float x[4], y[4];
        vst1q_f32(x, a.v);
        vst1q_f32(y, b.v);
        for (int i = 0; i < 4; ++i)
            x[i] /= y[i];
        return {vld1q_f32(x)};
    }
    static Float4 max(Float4 a, Float4 b) noexcept
    {
        return {vmaxq_f32(a.v, b.v)};
    }
    static Float4 min(Float4 a, Float4 b) noexcept
    {
        return {vminq_f32(a.v, b.v)};
    }
    Float4 abs() const noexcept
    {
        return {vabsq_f32(v)};
    }
    Float4 sqrt() const noexcept
    {
        float x[4];
        vst1q_f32(x, v);
        for (auto& lane : x)
            lane = std::sqrt(lane);
        return {vld1q_f32(x)};
    }
    static Float4 whereLessEqual(Float4 a, Float4 b, Float4 ifTrue, Float4 ifFalse) noexcept
    {
        // The comparison yields all-ones or all-zeros lanes and the select picks bits by them, so
        // a NaN in a or b gives ifFalse.
        return {vbslq_f32(vcleq_f32(a.v, b.v), ifTrue.v, ifFalse.v)};
    }
    static Float4 withSignOf(Float4 magnitude, Float4 sign) noexcept
    {
        // Bit 31 is the sign of a float. The reinterpret casts change only the type, not the bits.
        const uint32x4_t bit = vdupq_n_u32(0x80000000u);
        return {vreinterpretq_f32_u32(
            vorrq_u32(vreinterpretq_u32_f32(magnitude.v), vandq_u32(bit, vreinterpretq_u32_f32(sign.v))))};
    }
#else
    float v[4];

    static Float4 zero() noexcept
    {
        // The outer braces are for the struct, the inner ones for its array.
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
    static Float4 max(Float4 a, Float4 b) noexcept
    {
        Float4 r;
        // A NaN makes the comparison false, so b's lane is returned.
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] > b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    Float4 abs() const noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = v[i] < 0.0f ? -v[i] : v[i];
        return r;
    }
    Float4 sqrt() const noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = std::sqrt(v[i]);
        return r;
    }
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
    }
    friend Float4 operator/(Float4 a, Float4 b) noexcept
    {
        return {{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}};
    }
    static Float4 min(Float4 a, Float4 b) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] < b.v[i] ? a.v[i] : b.v[i];
        return r;
    }
    static Float4 whereLessEqual(Float4 a, Float4 b, Float4 ifTrue, Float4 ifFalse) noexcept
    {
        Float4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = a.v[i] <= b.v[i] ? ifTrue.v[i] : ifFalse.v[i];
        return r;
    }
    static Float4 withSignOf(Float4 magnitude, Float4 sign) noexcept
    {
        Float4 r;
        // -0.0f < 0.0f is false, so a zero is told apart by its reciprocal: 1 / -0.0 is minus
        // infinity, 1 / +0.0 plus infinity. This makes a negative zero count as negative, as the
        // bitwise branches do.
        for (int i = 0; i < 4; ++i)
            r.v[i] = sign.v[i] < 0.0f || (sign.v[i] == 0.0f && 1.0f / sign.v[i] < 0.0f) ? -magnitude.v[i]
                                                                                        : magnitude.v[i];
        return r;
    }
#endif

    // Adds in pairs, in the same order on each platform: 1, 2, 3, 4 is summed as 3 + 7. A
    // different grouping could change the rounding.
    float sum() const noexcept
    {
        float lanes[4];
        store(lanes);
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }

    // Rows become columns: lane j of a, b, c, d becomes lanes 0 to 3 of the j-th of them.
    static void transpose(Float4& a, Float4& b, Float4& c, Float4& d) noexcept
    {
#if VRL_FLOAT4_SSE
        _MM_TRANSPOSE4_PS(a.v, b.v, c.v, d.v);
#else
        // All four rows are saved before any is overwritten, since the arguments are both input
        // and output. If a is 0, 1, 2, 3 and b, c, d continue up to 15, a ends as 0, 4, 8, 12.
        float m[4][4];
        a.store(m[0]);
        b.store(m[1]);
        c.store(m[2]);
        d.store(m[3]);
        const float t[4][4] = {{m[0][0], m[1][0], m[2][0], m[3][0]},
                               {m[0][1], m[1][1], m[2][1], m[3][1]},
                               {m[0][2], m[1][2], m[2][2], m[3][2]},
                               {m[0][3], m[1][3], m[2][3], m[3][3]}};
        a = load(t[0]);
        b = load(t[1]);
        c = load(t[2]);
        d = load(t[3]);
#endif
    }
};
} // namespace vrl::dsp
