// The transforms against the DFT's definition summed in double, with the widest and with the
// portable inner loops, at every size the engine uses (up to the average analyser's 16384 and the
// spectral bands' at high rates) and the small ones where an odd number of passes or an empty pass
// list would show.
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

// sum of x[j] e^(sign 2 pi i k j / n), in double, from a table of the n roots of unity.
std::vector<std::complex<double>> dft(const std::vector<float>& re, const std::vector<float>& im, int sign)
{
    const size_t n = re.size();
    std::vector<double> c(n), s(n);
    for (size_t m = 0; m < n; ++m)
    {
        const double angle = sign * 2.0 * std::numbers::pi * (double)m / (double)n;
        c[m] = std::cos(angle);
        s[m] = std::sin(angle);
    }
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k)
    {
        double sumRe = 0.0, sumIm = 0.0;
        for (size_t j = 0, m = 0; j < n; ++j, m = (m + k) & (n - 1))
        {
            sumRe += re[j] * c[m] - im[j] * s[m];
            sumIm += re[j] * s[m] + im[j] * c[m];
        }
        out[k] = {sumRe, sumIm};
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

constexpr int orders[] = {1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14};
constexpr Fft::Instructions instructionSets[] = {Fft::Instructions::widest, Fft::Instructions::portable};
} // namespace

TEST(Fft, ComplexTransformsAreTheDefinition)
{
    for (const int order : orders)
    {
        const int n = 1 << order;
        const auto re = noise(n, 1), im = noise(n, 2);
        const auto forward = dft(re, im, -1), inverse = dft(re, im, +1);
        for (const auto instructions : instructionSets)
        {
            SCOPED_TRACE(testing::Message()
                         << "size " << n << ", "
                         << (instructions == Fft::Instructions::widest ? "widest" : "portable"));
            Fft fft(order, instructions);
            ASSERT_EQ(fft.size(), n);

            auto fr = re, fi = im;
            fft.forward(fr.data(), fi.data());
            EXPECT_LT(errorDb(forward, fr, fi, (size_t)n), -120.0) << "forward";

            auto ir = re, ii = im;
            fft.inverseUnscaled(ir.data(), ii.data());
            EXPECT_LT(errorDb(inverse, ir, ii, (size_t)n), -120.0) << "inverse";
        }
    }
}

TEST(Fft, RealTransformGivesTheLowerHalfAndComesBack)
{
    for (const int order : orders)
    {
        const int n = 1 << order;
        const auto x = noise(n, 3);
        const auto expected = dft(x, std::vector<float>((size_t)n), -1);
        for (const auto instructions : instructionSets)
        {
            SCOPED_TRACE(testing::Message()
                         << "size " << n << ", "
                         << (instructions == Fft::Instructions::widest ? "widest" : "portable"));
            RealFft fft(order, instructions);
            ASSERT_EQ(fft.size(), n);

            std::vector<float> re((size_t)n / 2 + 1), im((size_t)n / 2 + 1);
            fft.forward(x.data(), re.data(), im.data());
            EXPECT_LT(errorDb(expected, re, im, re.size()), -120.0);

            // Imaginary parts at 0 and N / 2 cannot belong to a real signal and change nothing.
            im.front() = 5.0f;
            im.back() = -7.0f;
            std::vector<float> back((size_t)n);
            fft.inverse(re.data(), im.data(), back.data());
            double largest = 0.0;
            for (int j = 0; j < n; ++j)
                largest = std::max(largest, (double)std::fabs(back[(size_t)j] - x[(size_t)j]));
            EXPECT_LT(largest, 1.0e-6);
        }
    }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
// The wide loops run exactly where the processor has them; elsewhere the portable ones do.
TEST(Fft, TakesTheWideLoopsWhereTheProcessorHasThem)
{
    __builtin_cpu_init();
    const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    EXPECT_EQ(Fft(12).usesAvx2(), has);
    EXPECT_FALSE(Fft(12, Fft::Instructions::portable).usesAvx2());
}
#endif
