#pragma once

// Measuring what a non-linear stage makes of a sine: the signal runs through the real processing in
// blocks, and the amplitudes of the fundamental and its harmonics are read by a direct Fourier sum
// over a whole number of cycles (one second of integer-hertz tones), so every tone sits on a bin.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <vector>

namespace harmonics_test
{
using Process = std::function<void(juce::dsp::AudioBlock<float>&)>;

struct Stereo
{
    std::vector<float> left, right;
};

inline std::vector<float> sine(double frequency, double amplitude, double sampleRate, int length)
{
    std::vector<float> x(static_cast<size_t>(length));
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (int n = 0; n < length; ++n)
        x[(size_t)n] = static_cast<float>(amplitude * std::sin(w * n));
    return x;
}

// Runs both channels through `process` in blocks and returns what came out.
inline Stereo run(const Process& process, const Stereo& in, int blockSize = 512)
{
    Stereo out = in;
    const int length = static_cast<int>(in.left.size());
    juce::AudioBuffer<float> buffer(2, blockSize);
    for (int n0 = 0; n0 < length; n0 += blockSize)
    {
        const int n = std::min(blockSize, length - n0);
        buffer.copyFrom(0, 0, in.left.data() + n0, n);
        buffer.copyFrom(1, 0, in.right.data() + n0, n);
        juce::dsp::AudioBlock<float> block = juce::dsp::AudioBlock<float>(buffer).getSubBlock(0, (size_t)n);
        process(block);
        std::copy_n(buffer.getReadPointer(0), n, out.left.data() + n0);
        std::copy_n(buffer.getReadPointer(1), n, out.right.data() + n0);
    }
    return out;
}

inline double maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(static_cast<double>(a[i]) - b[i]));
    return d;
}

// The largest gap, over the first `channels` channels, between a delta-listen output and what the
// stage changed: its output minus its input.
inline double worstDeltaError(const Stereo& in, const Stereo& out, const Stereo& delta, int channels)
{
    double worst = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const auto& o = ch == 0 ? out.left : out.right;
        const auto& x = ch == 0 ? in.left : in.right;
        const auto& d = ch == 0 ? delta.left : delta.right;
        for (size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(d[i]) - (o[i] - x[i])));
    }
    return worst;
}

// Signals that stay within full scale but push a band-limited source to its extremes: steady tones at
// the ends of the band, a square wave (whose high-passed edges overshoot to nearly twice full scale),
// full-scale noise and a sample-rate alternation.
inline std::vector<std::vector<float>> fullScaleSignals(double sampleRate, int length)
{
    std::vector<std::vector<float>> signals{sine(40.0, 1.0, sampleRate, length),
                                            sine(1000.0, 1.0, sampleRate, length),
                                            sine(9000.0, 1.0, sampleRate, length)};
    std::vector<float> square((size_t)length), noise((size_t)length), alternation((size_t)length);
    uint32_t seed = 12345u;
    for (int n = 0; n < length; ++n)
    {
        square[(size_t)n] = (n / 240) % 2 == 0 ? 1.0f : -1.0f;
        seed = seed * 1664525u + 1013904223u;
        noise[(size_t)n] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        alternation[(size_t)n] = n % 2 == 0 ? 1.0f : -1.0f;
    }
    signals.push_back(square);
    signals.push_back(noise);
    signals.push_back(alternation);
    return signals;
}

// A signal silenced at `positions`, and the same with a NaN on the left and an infinity on the right
// there: a stage that takes non-finite input as silence makes the same of both.
struct SilencedAndBroken
{
    Stereo silenced, broken;
};

inline SilencedAndBroken nonFiniteAt(Stereo signal, std::initializer_list<size_t> positions)
{
    for (size_t i : positions)
        signal.left[i] = signal.right[i] = 0.0f;
    Stereo broken = signal;
    for (size_t i : positions)
    {
        broken.left[i] = std::numeric_limits<float>::quiet_NaN();
        broken.right[i] = std::numeric_limits<float>::infinity();
    }
    return {signal, broken};
}

inline std::complex<double> phasorAt(const std::vector<float>& x, int from, int length, double frequency,
                                     double sampleRate)
{
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    std::complex<double> sum{0.0, 0.0};
    for (int n = 0; n < length; ++n)
        sum += static_cast<double>(x[(size_t)(from + n)]) * std::polar(1.0, -w * (from + n));
    return 2.0 * sum / static_cast<double>(length);
}

// Amplitude of the tone at `frequency` over the last second of x.
inline double amplitudeAt(const std::vector<float>& x, double frequency, double sampleRate)
{
    const int length = static_cast<int>(sampleRate);
    return std::abs(phasorAt(x, static_cast<int>(x.size()) - length, length, frequency, sampleRate));
}

inline double db(double linear)
{
    return 20.0 * std::log10(std::max(linear, 1.0e-300));
}

// The response of the harmonics' source filter, written from its definition: two one-pole low-passes
// exp(-2 pi f / fs), and with a high-pass corner, that result minus its own two-pole low-passed copy.
inline std::complex<double> bandLimitResponse(double lowPassHz, double highPassHz, double frequency,
                                              double sampleRate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / sampleRate);
    const auto pole = [&](double corner)
    {
        const double c = std::exp(-2.0 * std::numbers::pi * corner / sampleRate);
        return (1.0 - c) / (1.0 - c * z1);
    };
    const std::complex<double> low = pole(lowPassHz) * pole(lowPassHz);
    if (highPassHz <= 1.0)
        return low;
    return low * (1.0 - pole(highPassHz) * pole(highPassHz));
}

// The warmth scheme's term 0.3 x amount x (o^2 - its 25 Hz one-pole mean) for a sine of `amplitude`
// at `frequency` through a source filter whose response there is `source`: its second harmonic.
inline double expectedSecond(double amount, double amplitude, double frequency, std::complex<double> source,
                             double sampleRate)
{
    const double c = std::exp(-2.0 * std::numbers::pi * 25.0 / sampleRate);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * 2.0 * frequency / sampleRate);
    const double notMean = std::abs(1.0 - (1.0 - c) / (1.0 - c * z1));
    const double a = amplitude * std::abs(source);
    return 0.3 * amount * a * a / 2.0 * notMean;
}

// The edge scheme's term 0.3 x amount x (o^3 - 0.75 o): sin^3 = (3 sin - sin 3x) / 4, so its third
// harmonic is a quarter of the cubed amplitude.
inline double expectedThird(double amount, double amplitude, std::complex<double> source)
{
    const double a = amplitude * std::abs(source);
    return 0.3 * amount * a * a * a / 4.0;
}
} // namespace harmonics_test
