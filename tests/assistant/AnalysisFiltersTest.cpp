/*
 * Checks the Butterworth designs in two ways. The first test computes the gain of the designed
 * sections from their coefficients and compares it with closed-form formulas over a sweep of
 * frequencies. The second runs samples through SectionCascade and looks at settled outputs and at
 * state carried between calls.
 */
#include "assistant/AnalysisFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{
// |H| of the whole cascade, evaluated from the sections' coefficients.
double cascadeMagnitude(const std::vector<Assistant::Section>& sections, double hz, double fs)
{
    // One sample of delay on the unit circle; at a quarter of the sample rate it is -i. The
    // denominator below starts at 1, so the coefficients are taken as already divided by a0.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
    std::complex<double> h = 1.0;
    for (const auto& s : sections)
        h *= (s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1);
    return std::abs(h);
}

// The bilinear Butterworth responses in closed form, on the prewarped frequency axis.
double lowPassMagnitude(int order, double cutoff, double hz, double fs)
{
    // At the cutoff the ratio is 1, so the gain is 0.7071 for every order.
    const double ratio = std::tan(std::numbers::pi * hz / fs) / std::tan(std::numbers::pi * cutoff / fs);
    return 1.0 / std::sqrt(1.0 + std::pow(ratio, 2 * order));
}

double bandPassMagnitude(int order, double f1, double f2, double hz, double fs)
{
    auto warp = [fs](double f) { return 2.0 * fs * std::tan(std::numbers::pi * f / fs); };
    const double w = warp(hz), w1 = warp(f1), w2 = warp(f2);
    // Zero at the geometric mean of the warped edges, -1 at the lower and +1 at the upper, so both
    // edges have a gain of 0.7071.
    const double x = (w * w - w1 * w2) / ((w2 - w1) * w);
    return 1.0 / std::sqrt(1.0 + std::pow(x, 2 * order));
}
} // namespace

TEST(AnalysisFilters, ButterworthMatchesTheClosedFormResponse)
{
    struct Case
    {
        int order;
        bool bandPass;
        double f1, f2, fs;
        size_t sections;
    };
    // A section holds up to two poles. A band-pass doubles the order, so order 2 has four poles
    // and needs two sections.
    const Case cases[] = {
        {2, false, 12.0, 0.0, 48000.0, 1},      // hit-envelope smoothing
        {4, false, 150.0, 0.0, 44100.0, 2},     // low-end measure
        {3, false, 1000.0, 0.0, 48000.0, 2},    // odd order: one first-order section
        {2, true, 707.0, 1414.0, 48000.0, 2},   // an analysis band
        {2, true, 8000.0, 16000.0, 44100.0, 2}, // near the top of the range
        {2, true, 1414.0, 707.0, 48000.0, 2},   // edges given the wrong way round
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.order << (c.bandPass ? " band-pass " : " low-pass ") << c.f1);
        const auto sections = Assistant::designButterworth(c.order, c.bandPass, c.f1, c.f2, c.fs);
        EXPECT_EQ(sections.size(), c.sections);
        // Steps of 10% spread the points evenly over the octaves, and the sweep ends short of half
        // the sample rate, where the tangent grows without bound.
        for (double hz = 5.0; hz < 0.49 * c.fs; hz *= 1.1)
        {
            const double expected =
                c.bandPass ? bandPassMagnitude(c.order, std::min(c.f1, c.f2), std::max(c.f1, c.f2), hz, c.fs)
                           : lowPassMagnitude(c.order, c.f1, hz, c.fs);
            const double measured = cascadeMagnitude(sections, hz, c.fs);
            // The absolute part of the tolerance matters in the stop band, where the expected gain
            // is close to zero.
            EXPECT_NEAR(measured, expected, 1.0e-6 + 1.0e-6 * expected) << hz;
        }
    }
}

TEST(AnalysisFilters, CascadeSettlesToTheDesignedGainAndKeepsItsState)
{
    const double fs = 48000.0;
    Assistant::SectionCascade lowPass{Assistant::designButterworth(2, false, 12.0, 0.0, fs)};
    // Two seconds at this rate, long enough for the start-up transient to die away.
    std::vector<double> ones(96000, 1.0);
    lowPass.process(ones);
    EXPECT_NEAR(ones.back(), 1.0, 1.0e-9);

    Assistant::SectionCascade bandPass{Assistant::designButterworth(2, true, 100.0, 200.0, fs)};
    std::vector<double> dc(96000, 1.0);
    bandPass.process(dc);
    EXPECT_NEAR(dc.back(), 0.0, 1.0e-9);

    // Alternating signs are a tone at half the sample rate, where a bilinear band-pass has a zero,
    // as it has at DC.
    Assistant::SectionCascade nyquist{Assistant::designButterworth(2, true, 100.0, 200.0, fs)};
    std::vector<double> alternating(96000);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = (i % 2 == 0) ? 1.0 : -1.0;
    nyquist.process(alternating);
    EXPECT_NEAR(alternating.back(), 0.0, 1.0e-9);

    // Two calls in a row give what one call over the whole sequence gives.
    std::vector<double> signal(4096);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = std::sin(0.01 * static_cast<double>(i * i));
    // Copied before any processing, because process works in place.
    auto whole = signal;
    Assistant::SectionCascade once{Assistant::designButterworth(4, false, 150.0, 0.0, fs)};
    once.process(whole);
    Assistant::SectionCascade split{Assistant::designButterworth(4, false, 150.0, 0.0, fs)};
    split.process(std::span<double>(signal).first(1000));
    split.process(std::span<double>(signal).subspan(1000));
    for (size_t i = 0; i < signal.size(); ++i)
        ASSERT_EQ(signal[i], whole[i]) << i;
}
