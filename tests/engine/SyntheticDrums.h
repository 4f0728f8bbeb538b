#pragma once

// Synthetic drum hits for the gate and drum-learning tests: a pitched, decaying tom with a stick
// click, a snare (noise over a two-mode body), a hi-hat (high noise) and a kick. Each is mono,
// deterministic and scaled to the peak asked for.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace testing_drums
{
inline std::vector<float> normalised(std::vector<float> x, float peak)
{
    float m = 0.0f;
    for (float v : x)
        m = std::max(m, std::fabs(v));
    if (m > 0.0f)
        for (float& v : x)
            v *= peak / m;
    return x;
}

// Noise with `highs` first differences applied: each lifts the spectrum by 6 dB per octave.
inline std::vector<float> colouredNoise(int n, unsigned seed, int highs)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n) + 2);
    for (auto& v : x)
        v = u(rng);
    for (int h = 0; h < highs; ++h)
        for (std::size_t i = x.size() - 1; i > 0; --i)
            x[i] -= x[i - 1];
    return {x.begin() + 2, x.end()};
}

// A tom: a fundamental that drops from 8 % sharp to `hz` in the first 30 ms, a second mode at
// 1.59 x, and a 3 ms stick click.
inline std::vector<float> tom(double fs, double hz, float peak, unsigned seed = 1u, double seconds = 0.6)
{
    const int n = static_cast<int>(seconds * fs);
    const auto click = colouredNoise(n, seed, 1);
    std::vector<float> x(static_cast<std::size_t>(n));
    double phase1 = 0.0, phase2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double f = hz * (1.0 + 0.08 * std::exp(-t / 0.03));
        phase1 += 2.0 * std::numbers::pi * f / fs;
        phase2 += 2.0 * std::numbers::pi * 1.59 * f / fs;
        const double body =
            std::sin(phase1) * std::exp(-t / 0.18) + 0.3 * std::sin(phase2) * std::exp(-t / 0.07);
        x[(std::size_t)i] = static_cast<float>(body + 0.4 * click[(std::size_t)i] * std::exp(-t / 0.003));
    }
    return normalised(x, peak);
}

// A snare: broadband noise decaying over 70 ms over body modes at 185 and 330 Hz.
inline std::vector<float> snare(double fs, float peak, unsigned seed = 2u, double seconds = 0.6)
{
    const int n = static_cast<int>(seconds * fs);
    const auto noise = colouredNoise(n, seed, 1);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double body = 0.5 * std::sin(2.0 * std::numbers::pi * 185.0 * t) * std::exp(-t / 0.05) +
                            0.3 * std::sin(2.0 * std::numbers::pi * 330.0 * t) * std::exp(-t / 0.04);
        x[(std::size_t)i] = static_cast<float>(body + 0.8 * noise[(std::size_t)i] * std::exp(-t / 0.07));
    }
    return normalised(x, peak);
}

// A closed hi-hat: noise lifted by 12 dB per octave, decaying over 40 ms.
inline std::vector<float> hiHat(double fs, float peak, unsigned seed = 3u, double seconds = 0.3)
{
    const int n = static_cast<int>(seconds * fs);
    auto x = colouredNoise(n, seed, 2);
    for (int i = 0; i < n; ++i)
        x[(std::size_t)i] *= static_cast<float>(std::exp(-(i / fs) / 0.04));
    return normalised(x, peak);
}

// A kick: a beater click and a 58 Hz fundamental that drops to it from 80 Hz within a few
// milliseconds, decaying over 250 ms.
inline std::vector<float> kick(double fs, float peak, unsigned seed = 4u, double seconds = 0.6)
{
    const int n = static_cast<int>(seconds * fs);
    const auto click = colouredNoise(n, seed, 1);
    std::vector<float> x(static_cast<std::size_t>(n));
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        phase += 2.0 * std::numbers::pi * (58.0 + 22.0 * std::exp(-t / 0.004)) / fs;
        x[(std::size_t)i] = static_cast<float>(std::sin(phase) * std::exp(-t / 0.25) +
                                               0.3 * click[(std::size_t)i] * std::exp(-t / 0.002));
    }
    return normalised(x, peak);
}
} // namespace testing_drums
