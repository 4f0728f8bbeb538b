#pragma once

#include "engine/primitives/Float4.h"

#include <array>
#include <cstddef>

namespace vrl::dsp
{
// Four-times interpolation by a 96-tap Kaiser-windowed sinc (beta 6) split into four 24-tap phases.
// Phase 0 is the input delayed by 12 samples; phases 1, 2 and 3 lie 11.75, 11.5 and 11.25 back.
struct PolyphaseTable
{
    static constexpr int phases = 4;
    static constexpr int taps = 24;
    static constexpr int delay = taps / 2; // the group delay in input samples

    // Each row sums to 1, so a constant passes every phase unchanged.
    std::array<std::array<float, taps>, phases> coefficients{};
    // The same taps ordered tap by tap, so the four phases accumulate side by side.
    std::array<std::array<float, phases>, taps> byTap{};
    // Each tap repeated in four lanes ([tap][phase]), for the loops that run four samples at once.
    std::array<std::array<std::array<float, 4>, phases>, taps> lanes{};

    static PolyphaseTable design();
};

// The anti-alias filter for coming back down from four times the rate: a 97-tap Kaiser-windowed
// sinc (beta 8) cutting at 0.9 of the original Nyquist, unity gain at DC, delay 48 fast samples.
struct DecimationTable
{
    static constexpr int taps = 97;
    static constexpr int delay = taps / 2;

    std::array<float, taps> coefficients{};
    // Each tap repeated in four lanes, for the loop that runs four samples at once.
    std::array<std::array<float, 4>, taps> lanes{};

    static DecimationTable design();
};

// The same filters over whole stretches, four samples side by side. Each takes the stretch's first
// sample at x[0] with the samples before it at x[-1], x[-2], ... (23 of them, or 24 for the
// decimation), and writes n outputs.
//
// The four phases around x[i - 12] for every i: phases[j][i].
void interpolateStretch(const PolyphaseTable& table, const float* x, int n, float* const* phases) noexcept;

// The largest magnitude of those four phases for every i: the true peak as TruePeakDetector gives it.
void truePeakStretch(const PolyphaseTable& table, const float* x, int n, float* peaks) noexcept;

// The way back down at every slow-rate frame i, given the fast-rate signal as its four phases
// (phase j of frame i at phases[j][i]): the filter evaluated just after phase 0 of frame i, as
// FirDecimator::evaluate is after pushing it.
void decimateStretch(const DecimationTable& table, const float* const* phases, int n, float* out) noexcept;

// The zeroth-order modified Bessel function by its power series (30 terms), for Kaiser windows.
double besselI0(double x) noexcept;

// One channel of four-times interpolation. The ring is doubled (every sample written twice) and
// filled downwards, so the newest 24 samples always lie contiguous, newest first, and the inner
// loop runs forward without a wrap.
class PolyphaseInterpolator
{
public:
    void reset() noexcept
    {
        history.fill(0.0f);
        pos = 0;
    }

    // Pushes x without interpolating.
    void push(float x) noexcept
    {
        constexpr int n = PolyphaseTable::taps;
        pos = pos == 0 ? n - 1 : pos - 1;
        history[static_cast<std::size_t>(pos)] = x;
        history[static_cast<std::size_t>(pos + n)] = x;
    }

    // The newest taps - 1 samples pushed, oldest first: what a stretch filter reads before its start.
    void copyRecent(float* out) const noexcept
    {
        constexpr int n = PolyphaseTable::taps - 1;
        for (int k = 0; k < n; ++k)
            out[k] = history[static_cast<std::size_t>(pos + n - 1 - k)];
    }

    // Pushes x and returns the four interpolated values around the sample 12 pushes back.
    void process(const PolyphaseTable& table, float x, float out[PolyphaseTable::phases]) noexcept
    {
        constexpr int n = PolyphaseTable::taps;
        pos = pos == 0 ? n - 1 : pos - 1;
        history[static_cast<std::size_t>(pos)] = x;
        history[static_cast<std::size_t>(pos + n)] = x;
        const float* newestFirst = history.data() + pos; // tap t meets newestFirst[t]
        // Two accumulators, so the additions of neighbouring taps do not wait for each other.
        Float4 even = Float4::zero(), odd = Float4::zero();
        for (int t = 0; t < n; t += 2)
        {
            even = even + Float4::load(table.byTap[static_cast<std::size_t>(t)].data()) *
                              Float4::broadcast(newestFirst[t]);
            odd = odd + Float4::load(table.byTap[static_cast<std::size_t>(t + 1)].data()) *
                            Float4::broadcast(newestFirst[t + 1]);
        }
        (even + odd).store(out);
    }

private:
    std::array<float, 2 * PolyphaseTable::taps> history{};
    int pos = 0;
};

// One channel of the way back down: fast-rate samples are pushed one at a time, and the filter is
// evaluated only where a slow-rate output is wanted. The ring is doubled and filled downwards.
class FirDecimator
{
public:
    void reset() noexcept
    {
        ring.fill(0.0f);
        pos = 0;
    }

    void push(float x) noexcept
    {
        pos = pos == 0 ? DecimationTable::taps - 1 : pos - 1;
        ring[static_cast<std::size_t>(pos)] = x;
        ring[static_cast<std::size_t>(pos + DecimationTable::taps)] = x;
    }

    // The filter over the newest 97 pushed values, tap 0 on the newest.
    float evaluate(const DecimationTable& table) const noexcept
    {
        constexpr int n = DecimationTable::taps;
        const float* newestFirst = ring.data() + pos;
        const float* c = table.coefficients.data();
        Float4 acc[4] = {Float4::zero(), Float4::zero(), Float4::zero(), Float4::zero()};
        int t = 0;
        for (; t + 16 <= n; t += 16)
            for (int k = 0; k < 4; ++k)
                acc[k] = acc[k] + Float4::load(c + t + 4 * k) * Float4::load(newestFirst + t + 4 * k);
        float sum = ((acc[0] + acc[1]) + (acc[2] + acc[3])).sum();
        for (; t < n; ++t)
            sum += c[t] * newestFirst[t];
        return sum;
    }

private:
    std::array<float, 2 * DecimationTable::taps> ring{};
    int pos = 0;
};
} // namespace vrl::dsp
