/*
 * Complex transforms run as a chain of passes, each reading one pair of arrays and writing the
 * other, so the bins end in natural order. The constructor fetches the plan that holds every
 * pass's twiddles; forward then walks that plan in order and picks, for each pass, the loop that
 * suits the number of transforms lying side by side. The real transform packs its samples into a
 * half-length complex one and untangles the bins afterwards, and its inverse does the reverse.
 * Plans are shared between objects and only read once built, while each object writes its own work
 * arrays.
 */
#include "engine/primitives/Fft.h"

#include "engine/primitives/Float4.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// Limited to GCC and Clang because the code below relies on their target attribute and
// CPU-detection built-ins. Where this is undefined, the #if tests below read it as 0.
#define VRL_FFT_AVX 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

namespace vrl::dsp
{
namespace
{
struct Twiddle
{
    float re, im;
};

// e^(-2 pi i k / m), each from its own angle in double rather than by recurrence, so that no error
// builds up along a table.
Twiddle rootOfUnity(long long k, long long m)
{
    // For k = 1, m = 4 the angle is -pi/2, which gives -i. Rounding to float happens only after
    // the sine and cosine are taken.
    const double angle = -2.0 * std::numbers::pi * (double)k / (double)m;
    return {(float)std::cos(angle), (float)std::sin(angle)};
}

// One radix-4 butterfly and its twiddles, on single values or four at once: a, b, c, d a quarter
// span apart in; the four neighbours of the next pass out.
template <typename T> struct Quad
{
    T r0, i0, r1, i1, r2, i2, r3, i3;
};

// The twiddles are applied after the sums, and output 0 needs none because its factor is 1. With
// unit twiddles, the real inputs 1, 2, 3, 4 give 10, -2 + 2i, -2 and -2 - 2i.
template <typename T>
inline Quad<T> butterfly(const Quad<T>& x, const T& w1r, const T& w1i, const T& w2r, const T& w2i,
                         const T& w3r, const T& w3i) noexcept
{
    const T apcr = x.r0 + x.r2, apci = x.i0 + x.i2, amcr = x.r0 - x.r2, amci = x.i0 - x.i2;
    const T bpdr = x.r1 + x.r3, bpdi = x.i1 + x.i3, bmdr = x.r1 - x.r3, bmdi = x.i1 - x.i3;
    // Multiplying by -i or +i only swaps the two parts and flips one sign, so the four-point step
    // itself costs no multiplication.
    const T y1r = amcr + bmdi, y1i = amci - bmdr; // (a - c) - i (b - d)
    const T y2r = apcr - bpdr, y2i = apci - bpdi;
    const T y3r = amcr - bmdi, y3i = amci + bmdr; // (a - c) + i (b - d)
    return {apcr + bpdr,           apci + bpdi,           y1r * w1r - y1i * w1i, y1r * w1i + y1i * w1r,
            y2r * w2r - y2i * w2i, y2r * w2i + y2i * w2r, y3r * w3r - y3i * w3i, y3r * w3i + y3i * w3r};
}

// One pass over `stride` transforms side by side, four at a time.
void widePass(const float* xr, const float* xi, float* yr, float* yi, int s, int quarter, const float* w1r,
              const float* w1i, const float* w2r, const float* w2i, const float* w3r,
              const float* w3i) noexcept
{
    // The span shrinks by four as the stride grows by four, so this is n / 4 in every pass: for n
    // = 64, spans 64, 16, 4 meet strides 1, 4, 16.
    const int step = s * quarter;
    for (int p = 0; p < quarter; ++p)
    {
        // All s transforms are at the same position p, so one twiddle fills all four lanes.
        const auto c1r = Float4::broadcast(w1r[p]), c1i = Float4::broadcast(w1i[p]),
                   c2r = Float4::broadcast(w2r[p]), c2i = Float4::broadcast(w2i[p]),
                   c3r = Float4::broadcast(w3r[p]), c3i = Float4::broadcast(w3i[p]);
        const float *ar = xr + s * p, *ai = xi + s * p;
        // Butterfly group p reads s values from each quarter but writes one contiguous run of 4 *
        // s. The output therefore lands on inputs not yet read if both sides are the same array;
        // they must be distinct.
        float *outR = yr + 4 * s * p, *outI = yi + 4 * s * p;
        // No tail loop is needed: s is a power of four and at least 4 here.
        for (int q = 0; q < s; q += 4)
        {
            const Quad<Float4> in{Float4::load(ar + q),
                                  Float4::load(ai + q),
                                  Float4::load(ar + step + q),
                                  Float4::load(ai + step + q),
                                  Float4::load(ar + 2 * step + q),
                                  Float4::load(ai + 2 * step + q),
                                  Float4::load(ar + 3 * step + q),
                                  Float4::load(ai + 3 * step + q)};
            const auto y = butterfly(in, c1r, c1i, c2r, c2i, c3r, c3i);
            y.r0.store(outR + q);
            y.i0.store(outI + q);
            y.r1.store(outR + s + q);
            y.i1.store(outI + s + q);
            y.r2.store(outR + 2 * s + q);
            y.i2.store(outI + 2 * s + q);
            y.r3.store(outR + 3 * s + q);
            y.i3.store(outI + 3 * s + q);
        }
    }
}

#if VRL_FFT_AVX
// The same pass eight at a time with fused multiply-adds, for processors that have them; chosen at
// run time, so the transform still runs on any x86-64.
bool haveAvx2() noexcept
{
    // Detection runs during static initialisation, so the CPU data is set up explicitly before it
    // is queried.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
// Queried once per process. An Fft constructed earlier in static initialisation would see false
// and take the portable loops.
const bool useAvx2 = haveAvx2();

// The attribute enables these instructions for this function alone, so it may be called only after
// useAvx2 has been found true. The arithmetic is that of butterfly, written out so that the
// products can be fused. Here s must be a multiple of 8.
__attribute__((target("avx2,fma"))) void widePassAvx(const float* xr, const float* xi, float* yr, float* yi,
                                                     int s, int quarter, const float* w1r, const float* w1i,
                                                     const float* w2r, const float* w2i, const float* w3r,
                                                     const float* w3i) noexcept
{
    const int step = s * quarter;
    for (int p = 0; p < quarter; ++p)
    {
        const __m256 c1r = _mm256_set1_ps(w1r[p]), c1i = _mm256_set1_ps(w1i[p]), c2r = _mm256_set1_ps(w2r[p]),
                     c2i = _mm256_set1_ps(w2i[p]), c3r = _mm256_set1_ps(w3r[p]), c3i = _mm256_set1_ps(w3i[p]);
        const float *ar = xr + s * p, *ai = xi + s * p;
        float *outR = yr + 4 * s * p, *outI = yi + 4 * s * p;
        for (int q = 0; q < s; q += 8)
        {
            // Unaligned loads, since neither the caller's arrays nor the vectors promise 32-byte
            // alignment.
            const __m256 a_r = _mm256_loadu_ps(ar + q), a_i = _mm256_loadu_ps(ai + q);
            const __m256 b_r = _mm256_loadu_ps(ar + step + q), b_i = _mm256_loadu_ps(ai + step + q);
            const __m256 c_r = _mm256_loadu_ps(ar + 2 * step + q), c_i = _mm256_loadu_ps(ai + 2 * step + q);
            const __m256 d_r = _mm256_loadu_ps(ar + 3 * step + q), d_i = _mm256_loadu_ps(ai + 3 * step + q);
            const __m256 apcr = _mm256_add_ps(a_r, c_r), apci = _mm256_add_ps(a_i, c_i);
            const __m256 amcr = _mm256_sub_ps(a_r, c_r), amci = _mm256_sub_ps(a_i, c_i);
            const __m256 bpdr = _mm256_add_ps(b_r, d_r), bpdi = _mm256_add_ps(b_i, d_i);
            const __m256 bmdr = _mm256_sub_ps(b_r, d_r), bmdi = _mm256_sub_ps(b_i, d_i);
            const __m256 y1r = _mm256_add_ps(amcr, bmdi), y1i = _mm256_sub_ps(amci, bmdr);
            const __m256 y2r = _mm256_sub_ps(apcr, bpdr), y2i = _mm256_sub_ps(apci, bpdi);
            const __m256 y3r = _mm256_sub_ps(amcr, bmdi), y3i = _mm256_add_ps(amci, bmdr);
            _mm256_storeu_ps(outR + q, _mm256_add_ps(apcr, bpdr));
            _mm256_storeu_ps(outI + q, _mm256_add_ps(apci, bpdi));
            // Only one of the two products is rounded before the subtraction, so the last bits can
            // differ from those of widePass.
            _mm256_storeu_ps(outR + s + q, _mm256_fmsub_ps(y1r, c1r, _mm256_mul_ps(y1i, c1i)));
            _mm256_storeu_ps(outI + s + q, _mm256_fmadd_ps(y1r, c1i, _mm256_mul_ps(y1i, c1r)));
            _mm256_storeu_ps(outR + 2 * s + q, _mm256_fmsub_ps(y2r, c2r, _mm256_mul_ps(y2i, c2i)));
            _mm256_storeu_ps(outI + 2 * s + q, _mm256_fmadd_ps(y2r, c2i, _mm256_mul_ps(y2i, c2r)));
            _mm256_storeu_ps(outR + 3 * s + q, _mm256_fmsub_ps(y3r, c3r, _mm256_mul_ps(y3i, c3i)));
            _mm256_storeu_ps(outI + 3 * s + q, _mm256_fmadd_ps(y3r, c3i, _mm256_mul_ps(y3i, c3r)));
        }
    }
}
#endif
} // namespace

// The order indexes the table directly and must be 0 to 30; the Fft constructor clamps it before
// calling.
std::shared_ptr<const Fft::Plan> Fft::Plan::forOrder(int order)
{
    static std::mutex mutex;
    // Weak pointers let a plan be freed with its last transform; a later request for that size
    // finds the entry expired and builds it again.
    static std::array<std::weak_ptr<const Plan>, 31> plans;
    // Held while building too, so two threads asking for the same new size end up with one plan.
    // The price is that a request for another size waits as well.
    const std::lock_guard lock(mutex);
    if (auto shared = plans[(size_t)order].lock())
        return shared;

    auto built = std::make_shared<Plan>();
    int span = 1 << order;
    // Order 5 gives spans 32 and 8 and leaves 2 for the radix-2 pass; order 4 gives 16 and 4 and
    // leaves 1. Order 0 adds no pass, and the transform leaves its single value unchanged.
    for (; span >= 4; span /= 4)
    {
        Pass pass;
        pass.span = span;
        const int quarter = span / 4;
        for (auto* v : {&pass.re1, &pass.im1, &pass.re2, &pass.im2, &pass.re3, &pass.im3})
            v->resize((size_t)quarter);
        for (int p = 0; p < quarter; ++p)
        {
            // Even at order 30 the product 3 * p stays below 3 * 2^28, which fits an int.
            const auto w1 = rootOfUnity(p, span), w2 = rootOfUnity(2 * p, span),
                       w3 = rootOfUnity(3 * p, span);
            pass.re1[(size_t)p] = w1.re;
            pass.im1[(size_t)p] = w1.im;
            pass.re2[(size_t)p] = w2.re;
            pass.im2[(size_t)p] = w2.im;
            pass.re3[(size_t)p] = w3.re;
            pass.im3[(size_t)p] = w3.im;
        }
        built->passes.push_back(std::move(pass));
    }
    built->lastPassIsRadix2 = span == 2;
    plans[(size_t)order] = built;
    return built;
}

Fft::Fft(int order, [[maybe_unused]] Instructions instructions)
{
    // The upper limit keeps the shift inside a positive int and the plan index inside its table; a
    // negative order becomes a transform of size 1.
    order = std::clamp(order, 0, 30);
    n = 1 << order;
#if VRL_FFT_AVX
    avx2 = instructions == Instructions::widest && useAvx2;
#endif
    plan = Plan::forOrder(order);
    // Full length, because each pass rewrites all n values into the other pair of arrays.
    scratchRe.assign((size_t)n, 0.0f);
    scratchIm.assign((size_t)n, 0.0f);
}

void Fft::forward(float* re, float* im) noexcept
{
    // x is the side being read and y the side being written. They trade places after each pass, so
    // the caller's arrays also serve as work space and their input is lost.
    float *xr = re, *xi = im, *yr = scratchRe.data(), *yi = scratchIm.data();
    int stride = 1; // the number of interleaved transforms the remaining passes work on
    for (const auto& pass : plan->passes)
    {
        const int quarter = pass.span / 4;
        const float *w1r = pass.re1.data(), *w1i = pass.im1.data(), *w2r = pass.re2.data(),
                    *w2i = pass.im2.data(), *w3r = pass.re3.data(), *w3i = pass.im3.data();
        const int s = stride, step = s * quarter;
        // Strides run 1, 4, 16 and so on, so only the first pass fails this test. The AVX loop in
        // effect starts at 16, the first stride that divides by 8.
        if (s >= 4)
        {
            // `stride` transforms side by side, one twiddle for all of them.
#if VRL_FFT_AVX
            if (s >= 8 && avx2)
                widePassAvx(xr, xi, yr, yi, s, quarter, w1r, w1i, w2r, w2i, w3r, w3i);
            else
#endif
                widePass(xr, xi, yr, yi, s, quarter, w1r, w1i, w2r, w2i, w3r, w3i);
        }
        else if (quarter >= 4)
        {
            // The first pass: one transform, four butterflies at a time along it, whose outputs lie
            // side by side once transposed.
            for (int p = 0; p < quarter; p += 4)
            {
                const Quad<Float4> in{Float4::load(xr + p),
                                      Float4::load(xi + p),
                                      Float4::load(xr + step + p),
                                      Float4::load(xi + step + p),
                                      Float4::load(xr + 2 * step + p),
                                      Float4::load(xi + 2 * step + p),
                                      Float4::load(xr + 3 * step + p),
                                      Float4::load(xi + 3 * step + p)};
                // Here the four lanes are four consecutive positions p, each with its own twiddle,
                // so the twiddles are loaded rather than broadcast.
                auto y = butterfly(in, Float4::load(w1r + p), Float4::load(w1i + p), Float4::load(w2r + p),
                                   Float4::load(w2i + p), Float4::load(w3r + p), Float4::load(w3i + p));
                // Before this, y.r1 holds output 1 of butterflies p to p + 3. The next pass
                // expects the four outputs of one butterfly next to each other, at 4 * p to 4 * p
                // + 3, which is what the transposed rows contain.
                Float4::transpose(y.r0, y.r1, y.r2, y.r3);
                Float4::transpose(y.i0, y.i1, y.i2, y.i3);
                float *outR = yr + 4 * p, *outI = yi + 4 * p;
                y.r0.store(outR);
                y.r1.store(outR + 4);
                y.r2.store(outR + 8);
                y.r3.store(outR + 12);
                y.i0.store(outI);
                y.i1.store(outI + 4);
                y.i2.store(outI + 8);
                y.i3.store(outI + 12);
            }
        }
        else
        {
            // With only one or two butterflies there are too few to fill a register.
            for (int p = 0; p < quarter; ++p) // sizes 4 and 8
            {
                const Quad<float> in{xr[p],
                                     xi[p],
                                     xr[step + p],
                                     xi[step + p],
                                     xr[2 * step + p],
                                     xi[2 * step + p],
                                     xr[3 * step + p],
                                     xi[3 * step + p]};
                const auto y = butterfly(in, w1r[p], w1i[p], w2r[p], w2i[p], w3r[p], w3i[p]);
                float *outR = yr + 4 * p, *outI = yi + 4 * p;
                outR[0] = y.r0;
                outI[0] = y.i0;
                outR[1] = y.r1;
                outI[1] = y.i1;
                outR[2] = y.r2;
                outI[2] = y.i2;
                outR[3] = y.r3;
                outI[3] = y.i3;
            }
        }
        // Both parts must swap together; the test after the passes looks at xr alone to tell where
        // the result is.
        std::swap(xr, yr);
        std::swap(xi, yi);
        stride *= 4;
    }
    if (plan->lastPassIsRadix2)
    {
        // The stride is now n / 2, and what remains is a two-point transform at position 0, whose
        // twiddle is 1, so sums and differences are enough.
        const int s = stride;
        for (int q = 0; q < s; ++q)
        {
            const float ar = xr[q], ai = xi[q], br = xr[q + s], bi = xi[q + s];
            yr[q] = ar + br;
            yi[q] = ai + bi;
            yr[q + s] = ar - br;
            yi[q + s] = ai - bi;
        }
        std::swap(xr, yr);
        std::swap(xi, yi);
    }
    // An odd number of passes ends in the scratch arrays. Size 64 takes three passes and is copied
    // back; size 16 takes two and already lies in the caller's arrays.
    if (xr != re)
    {
        std::copy(xr, xr + n, re);
        std::copy(xi, xi + n, im);
    }
}

// Orders below 1 become 1, since packing needs at least one even and one odd sample; the half
// transform then has size 1.
RealFft::RealFft(int order, Fft::Instructions instructions)
    : n(1 << std::max(1, order)), half(std::max(1, order) - 1, instructions)
{
    const int m = n / 2;
    zRe.assign((size_t)m, 0.0f);
    zIm.assign((size_t)m, 0.0f);
    // One entry more than the half length, because bin N / 2 is produced too; its factor is -1.
    rotationRe.resize((size_t)m + 1);
    rotationIm.resize((size_t)m + 1);
    for (int k = 0; k <= m; ++k)
    {
        const auto w = rootOfUnity(k, n);
        rotationRe[(size_t)k] = w.re;
        rotationIm[(size_t)k] = w.im;
    }
}

// The even samples as the real part and the odd ones as the imaginary part of one half-length
// transform Z; then X[k] = E[k] + e^(-2 pi i k / N) O[k], with E and O the transforms of the even
// and odd samples untangled from Z[k] and the conjugate of Z[N / 2 - k].
void RealFft::forward(const float* x, float* re, float* im) noexcept
{
    const int m = n / 2;
    // The whole input is copied before any bin is written, so the output arrays may overlap x.
    for (int j = 0; j < m; ++j)
    {
        zRe[(size_t)j] = x[2 * j];
        zIm[(size_t)j] = x[2 * j + 1];
    }
    half.forward(zRe.data(), zIm.data());
    for (int k = 0; k <= m; ++k)
    {
        // Z repeats with period m, so bin m is read from bin 0. For N = 8, k = 1 pairs with 3, k =
        // 2 with itself, and both k = 0 and k = 4 use bin 0 twice.
        const int j = k == m ? 0 : k;
        const int mirror = k == 0 ? 0 : m - k;
        const float a = zRe[(size_t)j], b = zIm[(size_t)j], c = zRe[(size_t)mirror], d = zIm[(size_t)mirror];
        const float er = 0.5f * (a + c), ei = 0.5f * (b - d);
        // O is (Z[k] - conj Z[m - k]) / 2i, and the division by i is what exchanges the parts and
        // negates one.
        const float orr = 0.5f * (b + d), oi = -0.5f * (a - c);
        const float wr = rotationRe[(size_t)k], wi = rotationIm[(size_t)k];
        // For the samples 1, 2, Z is 1 + 2i, so E = 1 and O = 2: bin 0 is 1 + 2 = 3 and bin 1 is 1
        // - 2 = -1.
        re[k] = er + wr * orr - wi * oi;
        im[k] = ei + wr * oi + wi * orr;
    }
}

// The same untangling backwards: Z[k] = (X[k] + conj X[N/2 - k]) + i e^(2 pi i k / N) (X[k] -
// conj X[N/2 - k]) is twice the half-length transform of the interleaved signal.
void RealFft::inverse(const float* re, const float* im, float* x) noexcept
{
    const int m = n / 2;
    // Stops before m: the bin at N / 2 is folded into k = 0 through re[m - k].
    for (int k = 0; k < m; ++k)
    {
        const float a = re[k], b = k == 0 ? 0.0f : im[k];
        const float c = re[m - k], d = k == 0 ? 0.0f : im[m - k];
        const float wr = rotationRe[(size_t)k], wi = rotationIm[(size_t)k];
        const float dr = a - c, di = b + d;
        const float rr = wr * dr + wi * di, ri = wr * di - wi * dr; // conj(w) (X[k] - conj X[N/2 - k])
        // Adding i times (rr + i ri) puts -ri in the real part and rr in the imaginary part. Bins
        // 3 and -1 give 2 + 4i, which the scale of 1/2 turns back into the samples 1, 2.
        zRe[(size_t)k] = (a + c) - ri;
        zIm[(size_t)k] = (b - d) + rr;
    }
    half.inverseUnscaled(zRe.data(), zIm.data());
    // Divides by n although the transform has length m = n / 2; the other factor of two removes
    // the doubling in Z.
    const float scale = 1.0f / (float)n;
    for (int j = 0; j < m; ++j)
    {
        x[2 * j] = zRe[(size_t)j] * scale;
        x[2 * j + 1] = zIm[(size_t)j] * scale;
    }
}
} // namespace vrl::dsp
