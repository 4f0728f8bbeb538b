// The transforms against the DFT's definition summed in double, at every size the engine uses and
// the small ones where an odd number of passes or an empty pass list would show.
#include "engine/primitives/Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using vrl::dsp::Fft;
using vrl::dsp::RealFft;

namespace
{
std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v((size_t)n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

// sum of x[j] e^(sign 2 pi i k j / n), in double.
std::vector<std::complex<double>> dft(const std::vector<float>& re, const std::vector<float>& im, int sign)
{
    const size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (size_t j = 0; j < n; ++j)
        {
            const double angle = sign * 2.0 * std::numbers::pi * (double)((k * j) % n) / (double)n;
            sum += std::complex<double>(re[j], im[j]) * std::polar(1.0, angle);
        }
        out[k] = sum;
    }
    return out;
}

// The largest error over the largest magnitude, in dB.
double errorDb(const std::vector<std::complex<double>>& expected, const std::vector<float>& re,
               const std::vector<float>& im, size_t count)
{
    double largest = 0.0, error = 0.0;
    for (size_t k = 0; k < count; ++k)
    {
        largest = std::max(largest, std::abs(expected[k]));
        error = std::max(error, std::abs(expected[k] - std::complex<double>(re[k], im[k])));
    }
    return 20.0 * std::log10(error / largest + 1.0e-30);
}

constexpr int orders[] = {1, 2, 3, 5, 6, 10, 11, 12};
} // namespace

TEST(Fft, ComplexTransformsAreTheDefinition)
{
    for (const int order : orders)
    {
        const int n = 1 << order;
        const auto re = noise(n, 1), im = noise(n, 2);
        Fft fft(order);
        ASSERT_EQ(fft.size(), n);

        auto fr = re, fi = im;
        fft.forward(fr.data(), fi.data());
        EXPECT_LT(errorDb(dft(re, im, -1), fr, fi, (size_t)n), -120.0) << "forward, size " << n;

        auto ir = re, ii = im;
        fft.inverseUnscaled(ir.data(), ii.data());
        EXPECT_LT(errorDb(dft(re, im, +1), ir, ii, (size_t)n), -120.0) << "inverse, size " << n;
    }
}

TEST(Fft, RealTransformGivesTheLowerHalfAndComesBack)
{
    for (const int order : orders)
    {
        const int n = 1 << order;
        const auto x = noise(n, 3);
        RealFft fft(order);
        ASSERT_EQ(fft.size(), n);

        std::vector<float> re((size_t)n / 2 + 1), im((size_t)n / 2 + 1);
        fft.forward(x.data(), re.data(), im.data());
        EXPECT_LT(errorDb(dft(x, std::vector<float>((size_t)n), -1), re, im, re.size()), -120.0) << n;

        // Imaginary parts at 0 and N / 2 cannot belong to a real signal and change nothing.
        im.front() = 5.0f;
        im.back() = -7.0f;
        std::vector<float> back((size_t)n);
        fft.inverse(re.data(), im.data(), back.data());
        double largest = 0.0;
        for (int j = 0; j < n; ++j)
            largest = std::max(largest, (double)std::fabs(back[(size_t)j] - x[(size_t)j]));
        EXPECT_LT(largest, 1.0e-6) << n;
    }
}
