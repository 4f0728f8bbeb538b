/*
 * Designs two windowed-sinc filter tables and runs them over whole stretches of samples, up to
 * four times the rate and back down. Both design functions take their taps from the same sinc and
 * Kaiser window, normalise them and repeat them in the layouts the loops load. A stretch goes
 * eight samples at a time where useAvx2 allows, otherwise four at a time and then singly for the
 * rest. No state is kept between calls: history is read from behind the pointers passed in, so the
 * caller must have put it there.
 */
#include "engine/primitives/PolyphaseInterpolator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vrl::dsp
{
// Each term is ((x/2)^k / k!) squared, got from the one before by multiplying with (halfX / k)
// squared, so no factorial can overflow. For x = 6 the terms run 1, 9, 20.25, 20.25 and then
// shrink, as halfX / k drops below 1. The windows here pass at most 8; near x = 60 the terms would
// still be growing when the loop stops.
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
    // The centre tap passes exactly 0, which would otherwise be 0 / 0, a NaN that the normalising
    // sum spreads to the other taps.
    return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
}

// Falls from 1 at offset 0 to 1 / besselI0(beta) at either end. The clamp keeps the square root
// off the negative values that an offset beyond halfLength would give.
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
    // The centre, 48 = 4 * 12 + 0, lands in phase 0 at tap 12. The other taps of that phase fall
    // on zeros of the sinc, which makes it a plain delay.
    for (int i = 0; i < length; ++i)
        h[i] = sinc((i - centre) / static_cast<double>(phases)) * kaiser(i - centre, centre, 6.0);

    PolyphaseTable table;
    for (int j = 0; j < phases; ++j)
    {
        // Phase j owns taps j, j + 4, ... j + 92 and is divided by its own sum. The four sums
        // differ slightly, so one shared divisor would put a ripple on a constant input.
        double sum = 0.0;
        for (int t = 0; t < taps; ++t)
            sum += h[phases * t + j];
        for (int t = 0; t < taps; ++t)
        {
            const auto tap = static_cast<float>(h[phases * t + j] / sum);
            table.coefficients[static_cast<std::size_t>(j)][static_cast<std::size_t>(t)] = tap;
            table.byTap[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)] = tap;
            table.lanes[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)].fill(tap);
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
        // Taps lie a quarter of a slow sample apart, and 0.9 widens the sinc to lower the cutoff.
        // The division by the sum below sets the gain, so the sinc needs no scaling here.
        const double x = (m - centre) / 4.0;
        const auto tap = static_cast<float>(sinc(0.9 * x) * kaiser(m - centre, centre, 8.0));
        table.coefficients[static_cast<std::size_t>(m)] = tap;
        sum += tap;
    }
    for (auto& tap : table.coefficients)
        tap /= sum;
    // Filled after the division, so that the lanes repeat the normalised taps.
    for (std::size_t m = 0; m < table.lanes.size(); ++m)
        table.lanes[m].fill(table.coefficients[m]);
    return table;
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// Elsewhere the name stays undefined, the #if tests read it as 0 and only the portable loops are
// built.
#define VRL_STRETCH_AVX 1
#include <immintrin.h>
#endif

namespace
{
constexpr int before = PolyphaseTable::taps - 1; // what the interpolation reads behind a sample
constexpr int decimationGroups = (DecimationTable::taps + 3) / 4; // 25, the last holding tap 96 alone

#if VRL_STRETCH_AVX
// The stretch filters eight samples at a time with fused multiply-adds, for processors that have
// them; chosen at run time, so the module still runs on any x86-64. A short tail goes through the
// same arithmetic from a padded copy, so an output never depends on where a stretch starts.
bool haveAvx2() noexcept
{
    // This runs during static initialisation, so the processor data is set up before it is
    // queried. Both features are required because the functions below are compiled for the two
    // together.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
// Until this initialiser has run the value is false, so an even earlier call takes the portable
// loop.
const bool useAvx2 = haveAvx2();

// Computes all four phases for x[0] to x[7] in one pass over the taps. It reads x[-23] to x[7],
// all of which must exist, so a short tail has to be copied and padded first.
__attribute__((target("avx2,fma"))) void interpolateEight(const PolyphaseTable& table, const float* x,
                                                          __m256 out[PolyphaseTable::phases]) noexcept
{
    __m256 acc[PolyphaseTable::phases] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(),
                                          _mm256_setzero_ps()};
    for (int t = 0; t < PolyphaseTable::taps; ++t)
    {
        const __m256 samples = _mm256_loadu_ps(x - t);
        const auto& tap = table.byTap[static_cast<std::size_t>(t)];
        for (int j = 0; j < PolyphaseTable::phases; ++j)
            acc[j] = _mm256_fmadd_ps(_mm256_broadcast_ss(&tap[static_cast<std::size_t>(j)]), samples, acc[j]);
    }
    for (int j = 0; j < PolyphaseTable::phases; ++j)
        out[j] = acc[j];
}

__attribute__((target("avx2,fma"))) __m256 peakOfEight(const PolyphaseTable& table, const float* x) noexcept
{
    __m256 p[PolyphaseTable::phases];
    interpolateEight(table, x, p);
    // -0.0f has only the sign bit set, so andnot with it leaves the magnitude.
    const __m256 sign = _mm256_set1_ps(-0.0f);
    return _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(sign, p[0]), _mm256_andnot_ps(sign, p[1])),
                         _mm256_max_ps(_mm256_andnot_ps(sign, p[2]), _mm256_andnot_ps(sign, p[3])));
}

// The last n < 8 inputs with what lies behind them, padded with zeros to a whole eight.
template <int behind> const float* paddedTail(const float* x, int n, float (&copy)[behind + 8]) noexcept
{
    // With behind = 23 and n = 3, 26 floats are copied and 5 zeros follow. The returned pointer
    // looks into the caller's array and is valid only as long as that is.
    std::fill(copy, copy + behind + 8, 0.0f);
    std::copy(x - behind, x + n, copy);
    return copy + behind;
}

__attribute__((target("avx2,fma"))) void interpolateStretchAvx(const PolyphaseTable& table, const float* x,
                                                               int n, float* const* phases) noexcept
{
    for (int i = 0; i < n; i += 8)
    {
        const int m = std::min(8, n - i);
        float copy[before + 8];
        const float* from = m == 8 ? x + i : paddedTail<before>(x + i, m, copy);
        __m256 out[PolyphaseTable::phases];
        interpolateEight(table, from, out);
        for (int j = 0; j < PolyphaseTable::phases; ++j)
        {
            if (m == 8)
            {
                _mm256_storeu_ps(phases[j] + i, out[j]);
                continue;
            }
            // Lanes from m on were computed with padding. Only the first m are copied out, so
            // nothing is written past phases[j][n - 1].
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, out[j]);
            std::copy(lanes, lanes + m, phases[j] + i);
        }
    }
}

__attribute__((target("avx2,fma"))) void truePeakStretchAvx(const PolyphaseTable& table, const float* x,
                                                            int n, float* peaks) noexcept
{
    for (int i = 0; i < n; i += 8)
    {
        const int m = std::min(8, n - i);
        if (m == 8)
        {
            _mm256_storeu_ps(peaks + i, peakOfEight(table, x + i));
            continue;
        }
        float copy[before + 8];
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, peakOfEight(table, paddedTail<before>(x + i, m, copy)));
        std::copy(lanes, lanes + m, peaks + i);
    }
}

__attribute__((target("avx2,fma"))) __m256 decimateEight(const DecimationTable& table,
                                                         const float* const* phases) noexcept
{
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    // Phase j of frame i is fast sample 4i + j. Tap 5 (q = 1, r = 1) needs 4i - 5 = 4(i - 2) + 3,
    // which is phase 3 of frame i - 2, just what phases[4 - r] - 1 - q addresses.
    for (int q = 0; q < decimationGroups; ++q)
    {
        acc[0] = _mm256_fmadd_ps(_mm256_broadcast_ss(&table.coefficients[static_cast<std::size_t>(4 * q)]),
                                 _mm256_loadu_ps(phases[0] - q), acc[0]);
        // The last group, q = 24, holds only tap 96; reading 97 to 99 would run off the table.
        if (4 * q + 3 < DecimationTable::taps)
            for (int r = 1; r < 4; ++r)
                acc[r] = _mm256_fmadd_ps(
                    _mm256_broadcast_ss(&table.coefficients[static_cast<std::size_t>(4 * q + r)]),
                    _mm256_loadu_ps(phases[4 - r] - 1 - q), acc[r]);
    }
    return _mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3]));
}

__attribute__((target("avx2,fma"))) void
decimateStretchAvx(const DecimationTable& table, const float* const* phases, int n, float* out) noexcept
{
    // Phase 0 is read back to q = 24. The other phases stop at q = 23 but start one frame earlier,
    // so all four need 24 frames.
    constexpr int behind = decimationGroups - 1; // 24 frames
    for (int i = 0; i < n; i += 8)
    {
        const int m = std::min(8, n - i);
        if (m == 8)
        {
            const float* from[4] = {phases[0] + i, phases[1] + i, phases[2] + i, phases[3] + i};
            _mm256_storeu_ps(out + i, decimateEight(table, from));
            continue;
        }
        float copies[4][behind + 8];
        const float* from[4];
        for (int j = 0; j < 4; ++j)
            from[j] = paddedTail<behind>(phases[j] + i, m, copies[j]);
        alignas(32) float lanes[8];
        _mm256_store_ps(lanes, decimateEight(table, from));
        std::copy(lanes, lanes + m, out + i);
    }
}
#endif

// Phase j of samples i .. i + 3 is the sum over taps t of coefficient [j][t] times x[i - t].
void interpolateFour(const PolyphaseTable& table, const float* x, Float4 out[PolyphaseTable::phases]) noexcept
{
    Float4 acc[PolyphaseTable::phases] = {Float4::zero(), Float4::zero(), Float4::zero(), Float4::zero()};
    for (int t = 0; t < PolyphaseTable::taps; ++t)
    {
        const Float4 samples = Float4::load(x - t);
        const auto& tap = table.lanes[static_cast<std::size_t>(t)];
        for (int j = 0; j < PolyphaseTable::phases; ++j)
            acc[j] = acc[j] + Float4::load(tap[static_cast<std::size_t>(j)].data()) * samples;
    }
    for (int j = 0; j < PolyphaseTable::phases; ++j)
        out[j] = acc[j];
}

float interpolateOne(const PolyphaseTable& table, const float* x, int phase) noexcept
{
    float sum = 0.0f;
    for (int t = 0; t < PolyphaseTable::taps; ++t)
        sum += table.coefficients[static_cast<std::size_t>(phase)][static_cast<std::size_t>(t)] * x[-t];
    return sum;
}
} // namespace

// The outputs must not overlap x, because later blocks read up to 23 samples back and need the
// input there.
void interpolateStretch(const PolyphaseTable& table, const float* x, int n, float* const* phases) noexcept
{
#if VRL_STRETCH_AVX
    if (useAvx2)
        return interpolateStretchAvx(table, x, n, phases);
#endif
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 out[PolyphaseTable::phases];
        interpolateFour(table, x + i, out);
        for (int j = 0; j < PolyphaseTable::phases; ++j)
            out[j].store(phases[j] + i);
    }
    // At most three samples are left, and interpolateOne adds their taps in the same order as
    // interpolateFour.
    for (; i < n; ++i)
        for (int j = 0; j < PolyphaseTable::phases; ++j)
            phases[j][i] = interpolateOne(table, x + i, j);
}

void truePeakStretch(const PolyphaseTable& table, const float* x, int n, float* peaks) noexcept
{
#if VRL_STRETCH_AVX
    if (useAvx2)
        return truePeakStretchAvx(table, x, n, peaks);
#endif
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 out[PolyphaseTable::phases];
        interpolateFour(table, x + i, out);
        Float4::max(Float4::max(out[0].abs(), out[1].abs()), Float4::max(out[2].abs(), out[3].abs()))
            .store(peaks + i);
    }
    for (; i < n; ++i)
    {
        float peak = 0.0f;
        for (int j = 0; j < PolyphaseTable::phases; ++j)
            peak = std::max(peak, std::fabs(interpolateOne(table, x + i, j)));
        peaks[i] = peak;
    }
}

void decimateStretch(const DecimationTable& table, const float* const* phases, int n, float* out) noexcept
{
    // Tap 4q meets phase 0 of frame i - q; tap 4q + r (r = 1, 2, 3) meets phase 4 - r of frame i - 1 - q.
#if VRL_STRETCH_AVX
    if (useAvx2)
        return decimateStretchAvx(table, phases, n, out);
#endif
    constexpr int groups = decimationGroups;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 acc[4] = {Float4::zero(), Float4::zero(), Float4::zero(), Float4::zero()};
        for (int q = 0; q < groups; ++q)
        {
            acc[0] = acc[0] + Float4::load(table.lanes[static_cast<std::size_t>(4 * q)].data()) *
                                  Float4::load(phases[0] + i - q);
            if (4 * q + 3 < DecimationTable::taps)
                for (int r = 1; r < 4; ++r)
                    acc[r] = acc[r] + Float4::load(table.lanes[static_cast<std::size_t>(4 * q + r)].data()) *
                                          Float4::load(phases[4 - r] + i - 1 - q);
        }
        ((acc[0] + acc[1]) + (acc[2] + acc[3])).store(out + i);
    }
    // The same sums in the same order, so an output does not depend on where a stretch starts.
    for (; i < n; ++i)
    {
        // Four partial sums mirror the four vector accumulators; a single running sum would round
        // differently.
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int q = 0; q < groups; ++q)
        {
            acc[0] += table.coefficients[static_cast<std::size_t>(4 * q)] * phases[0][i - q];
            if (4 * q + 3 < DecimationTable::taps)
                for (int r = 1; r < 4; ++r)
                    acc[r] +=
                        table.coefficients[static_cast<std::size_t>(4 * q + r)] * phases[4 - r][i - 1 - q];
        }
        out[i] = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    }
}
} // namespace vrl::dsp
