/*
 * Filters a stereo block in place through a chain of biquad sections whose coefficients stay fixed
 * for the block. runSettledCascade cuts the chain into groups of up to four, and a group runs over
 * the whole block before the next one reads its result from the same buffers. A group copies
 * coefficients and states out of its filters, works with left and right as two vector lanes and
 * puts the states back at the end, so the next block carries on from there. The caller picks plain
 * or fused arithmetic with a flag, which cascadeCanUseFma can supply.
 */
#include "engine/filters/SettledCascade.h"

#include "engine/filters/BiquadSection.h"

#include <algorithm>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace
{
// Left and right in one register where the machine has two-lane doubles; every lane is worked
// exactly as the scalar code would work it.
#if defined(__SSE2__) || defined(_M_X64)
struct StereoPair
{
    __m128d v;
    // _mm_set_pd takes the high lane first, so the swapped arguments put left in lane 0, where
    // left() reads it.
    static StereoPair of(double l, double r) { return {_mm_set_pd(r, l)}; }
    static StereoPair splat(double x) { return {_mm_set1_pd(x)}; }
    double left() const { return _mm_cvtsd_f64(v); }
    double right() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
    friend StereoPair operator+(StereoPair a, StereoPair b) { return {_mm_add_pd(a.v, b.v)}; }
    friend StereoPair operator-(StereoPair a, StereoPair b) { return {_mm_sub_pd(a.v, b.v)}; }
    friend StereoPair operator*(StereoPair a, StereoPair b) { return {_mm_mul_pd(a.v, b.v)}; }
};
#elif defined(__aarch64__)
struct StereoPair
{
    float64x2_t v;
    // Both lanes start as l, then lane 1 is overwritten with r.
    static StereoPair of(double l, double r) { return {vsetq_lane_f64(r, vdupq_n_f64(l), 1)}; }
    static StereoPair splat(double x) { return {vdupq_n_f64(x)}; }
    double left() const { return vgetq_lane_f64(v, 0); }
    double right() const { return vgetq_lane_f64(v, 1); }
    friend StereoPair operator+(StereoPair a, StereoPair b) { return {vaddq_f64(a.v, b.v)}; }
    friend StereoPair operator-(StereoPair a, StereoPair b) { return {vsubq_f64(a.v, b.v)}; }
    friend StereoPair operator*(StereoPair a, StereoPair b) { return {vmulq_f64(a.v, b.v)}; }
};
#else
struct StereoPair
{
    double l, r;
    static StereoPair of(double a, double b) { return {a, b}; }
    static StereoPair splat(double x) { return {x, x}; }
    double left() const { return l; }
    double right() const { return r; }
    friend StereoPair operator+(StereoPair a, StereoPair b) { return {a.l + b.l, a.r + b.r}; }
    friend StereoPair operator-(StereoPair a, StereoPair b) { return {a.l - b.l, a.r - b.r}; }
    friend StereoPair operator*(StereoPair a, StereoPair b) { return {a.l * b.l, a.r * b.r}; }
};
#endif

// G settled sections in series on a stereo pair, each as SmoothedBiquad runs it (transposed direct
// form II in double), with the states held in registers for the whole block.
template <int G> void runCascade(SmoothedBiquad* const* filters, float* left, float* right, int n)
{
    StereoPair b0[G], b1[G], b2[G], a1[G], a2[G], s1[G], s2[G];
    for (int g = 0; g < G; ++g)
    {
        const auto& f = *filters[g];
        b0[g] = StereoPair::splat(f.b0);
        b1[g] = StereoPair::splat(f.b1);
        b2[g] = StereoPair::splat(f.b2);
        a1[g] = StereoPair::splat(f.a1);
        a2[g] = StereoPair::splat(f.a2);
        // Channel 0 fills the left lane and channel 1 the right; only entry 0 of each channel's
        // states takes part.
        s1[g] = StereoPair::of(f.states[0][0].s1, f.states[1][0].s1);
        s2[g] = StereoPair::of(f.states[0][0].s2, f.states[1][0].s2);
    }
    for (int j = 0; j < n; ++j)
    {
        // Cleaned before the recursion, because a NaN that reached s1 or s2 would feed back into
        // the samples after it.
        auto x = StereoPair::of(vrl::dsp::finiteOrZero(left[j]), vrl::dsp::finiteOrZero(right[j]));
        for (int g = 0; g < G; ++g)
        {
            const auto y = b0[g] * x + s1[g];
            // Must come before the s2 update, since it needs s2 from the previous sample. With b0
            // = 1, a1 = -0.5 and the rest 0, an input of 1 then 0 gives y = 1, s1 = 0.5, then y =
            // 0.5, s1 = 0.25.
            s1[g] = b1[g] * x - a1[g] * y + s2[g];
            s2[g] = b2[g] * x - a2[g] * y;
            x = y;
        }
        // Rounding to float happens once per group, so regrouping the sections can change the last
        // bits.
        left[j] = (float)x.left();
        right[j] = (float)x.right();
    }
    // States return only here, so a filter listed twice in one group would start both sections
    // from the same state and keep only the later result.
    for (int g = 0; g < G; ++g)
    {
        auto& f = *filters[g];
        f.states[0][0] = {s1[g].left(), s2[g].left()};
        f.states[1][0] = {s1[g].right(), s2[g].right()};
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define VORELUND_FMA_CASCADE 1
// The same cascade with fused multiply-adds, for processors that have them: five operations per
// section instead of nine. Chosen at run time, so the module still runs on any x86-64.
template <int G>
__attribute__((target("fma"))) void runCascadeFma(SmoothedBiquad* const* filters, float* left, float* right,
                                                  int n)
{
    __m128d b0[G], b1[G], b2[G], a1[G], a2[G], s1[G], s2[G];
    for (int g = 0; g < G; ++g)
    {
        const auto& f = *filters[g];
        b0[g] = _mm_set1_pd(f.b0);
        b1[g] = _mm_set1_pd(f.b1);
        b2[g] = _mm_set1_pd(f.b2);
        a1[g] = _mm_set1_pd(f.a1);
        a2[g] = _mm_set1_pd(f.a2);
        s1[g] = _mm_set_pd(f.states[1][0].s1, f.states[0][0].s1);
        s2[g] = _mm_set_pd(f.states[1][0].s2, f.states[0][0].s2);
    }
    for (int j = 0; j < n; ++j)
    {
        __m128d x = _mm_set_pd(vrl::dsp::finiteOrZero(right[j]), vrl::dsp::finiteOrZero(left[j]));
        for (int g = 0; g < G; ++g)
        {
            const __m128d y = _mm_fmadd_pd(b0[g], x, s1[g]);
            // fnmadd subtracts the product from its last argument, giving b1 * x + s2 - a1 * y.
            // Fused products are not rounded on their own, so results can differ slightly from
            // runCascade.
            s1[g] = _mm_fnmadd_pd(a1[g], y, _mm_fmadd_pd(b1[g], x, s2[g]));
            s2[g] = _mm_fnmadd_pd(a2[g], y, _mm_mul_pd(b2[g], x));
            x = y;
        }
        left[j] = (float)_mm_cvtsd_f64(x);
        right[j] = (float)_mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
    }
    for (int g = 0; g < G; ++g)
    {
        auto& f = *filters[g];
        f.states[0][0] = {_mm_cvtsd_f64(s1[g]), _mm_cvtsd_f64(s2[g])};
        f.states[1][0] = {_mm_cvtsd_f64(_mm_unpackhi_pd(s1[g], s1[g])),
                          _mm_cvtsd_f64(_mm_unpackhi_pd(s2[g], s2[g]))};
    }
}

#endif

// Four sections per pass: enough to overlap their recursions, few enough to stay in registers.
template <int G> void runGroup(bool fma, SmoothedBiquad* const* filters, float* left, float* right, int n)
{
#if VORELUND_FMA_CASCADE
    if (fma)
    {
        runCascadeFma<G>(filters, left, right, n);
        return;
    }
#endif
    juce::ignoreUnused(fma);
    runCascade<G>(filters, left, right, n);
}
} // namespace

namespace vrl::dsp
{
bool cascadeCanUseFma()
{
#if VORELUND_FMA_CASCADE
    // Needed when this is called before static constructors have run; repeating it does no harm.
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
}

// With equal coefficients and zero states, y = x and both states stay 0 in the plain arithmetic. A
// section with energy left in its states still rings, so it does not qualify; a NaN coefficient
// fails the comparison too.
bool passesUnchanged(const SmoothedBiquad& filter)
{
    if (!(filter.b0 == 1.0 && filter.b1 == filter.a1 && filter.b2 == filter.a2))
        return false;
    for (const auto& channel : filter.states)
        if (channel[0].s1 != 0.0 || channel[0].s2 != 0.0)
            return false;
    return true;
}

// Requires useFma to be false on a processor without FMA, as the flag is not checked again here. A
// count of 0 leaves the buffers untouched.
void runSettledCascade(SmoothedBiquad* const* filters, int count, float* left, float* right, int n,
                       bool useFma)
{
    for (int g = 0; g < count; g += 4)
    {
        auto* group = filters + g;
        // The group size is a template argument, so each size needs its own case. Six sections run
        // as four at g = 0, then min(4, 6 - 4) = 2 at g = 4.
        switch (std::min(4, count - g))
        {
        case 1:
            runGroup<1>(useFma, group, left, right, n);
            break;
        case 2:
            runGroup<2>(useFma, group, left, right, n);
            break;
        case 3:
            runGroup<3>(useFma, group, left, right, n);
            break;
        default:
            runGroup<4>(useFma, group, left, right, n);
            break;
        }
    }
}
} // namespace vrl::dsp
