#pragma once

// Noise of a known spectrum for level and balance measurements.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace testing_signals
{
// Power falling 3 dB per octave, made in the frequency domain so the slope is exact. Below
// lowestCycles (per sample) there is none: at 20 Hz / fs the noise holds no rumble below the
// audible band, whose slow swings would otherwise move a level measured over half a second.
inline std::vector<float> pinkNoise(size_t n, float rms, unsigned seed, double lowestCycles = 0.0)
{
    const int order = static_cast<int>(std::ceil(std::log2(static_cast<double>(n))));
    const size_t size = size_t{1} << order;
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> phase(0.0f, 2.0f * std::numbers::pi_v<float>);
    std::vector<juce::dsp::Complex<float>> spectrum(size), signal(size);
    const auto lowestBin =
        std::max<size_t>(1, static_cast<size_t>(std::ceil(lowestCycles * static_cast<double>(size))));
    for (size_t k = lowestBin; k < size / 2; ++k)
    {
        spectrum[k] = std::polar(1.0f / std::sqrt(static_cast<float>(k)), phase(generator));
        spectrum[size - k] = std::conj(spectrum[k]);
    }
    juce::dsp::FFT(order).perform(spectrum.data(), signal.data(), true);
    std::vector<float> x(n);
    double power = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        x[i] = signal[i].real();
        power += static_cast<double>(x[i]) * x[i];
    }
    const auto gain = static_cast<float>(rms / std::sqrt(power / static_cast<double>(n)));
    for (auto& v : x)
        v *= gain;
    return x;
}
} // namespace testing_signals
