#pragma once

// Measuring filters from the outside: an impulse goes through the real processing code and the
// response is read off the impulse response with a direct Fourier sum at the frequencies asked for.

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

namespace testing_dsp
{
using ProcessBlock = std::function<void(juce::dsp::AudioBlock<float>&)>;

struct MeasuredResponse
{
    std::vector<std::complex<double>> response; // at each asked frequency, channel 0
    double channelMismatch = 0.0;               // largest |h0 - h1| over the impulse response
    long length = 0;                            // samples run until the tail died away
};

// Runs an impulse of `amplitude` through `process` in blocks of blockSize on two channels until the
// tail is below 1e-11 of its peak (and at least minLength samples).
inline MeasuredResponse measureImpulse(const ProcessBlock& process, double sampleRate,
                                       const std::vector<double>& frequencies, float amplitude = 1.0f,
                                       int blockSize = 4096, long minLength = 8192,
                                       long maxLength = 20'000'000)
{
    MeasuredResponse out;
    out.response.assign(frequencies.size(), {0.0, 0.0});
    juce::AudioBuffer<float> buffer(2, blockSize);
    double peak = 0.0;
    long n0 = 0;
    while (n0 < maxLength)
    {
        buffer.clear();
        if (n0 == 0)
        {
            buffer.setSample(0, 0, amplitude);
            buffer.setSample(1, 0, amplitude);
        }
        juce::dsp::AudioBlock<float> block(buffer);
        process(block);
        double blockPeak = 0.0;
        for (size_t f = 0; f < frequencies.size(); ++f)
        {
            const double w = 2.0 * std::numbers::pi * frequencies[f] / sampleRate;
            std::complex<double> phasor = std::polar(1.0, -w * static_cast<double>(n0));
            const std::complex<double> step = std::polar(1.0, -w);
            std::complex<double> sum{0.0, 0.0};
            const float* h = buffer.getReadPointer(0);
            for (int i = 0; i < blockSize; ++i)
            {
                sum += static_cast<double>(h[i]) * phasor;
                phasor *= step;
            }
            out.response[f] += sum / static_cast<double>(amplitude);
        }
        for (int i = 0; i < blockSize; ++i)
        {
            const double h0 = buffer.getSample(0, i), h1 = buffer.getSample(1, i);
            blockPeak = std::max(blockPeak, std::fabs(h0));
            out.channelMismatch = std::max(out.channelMismatch, std::fabs(h0 - h1));
        }
        peak = std::max(peak, blockPeak);
        n0 += blockSize;
        if (n0 >= minLength && blockPeak <= 1.0e-11 * peak)
            break;
    }
    out.length = n0;
    return out;
}

inline double toDb(std::complex<double> h)
{
    return 20.0 * std::log10(std::max(std::abs(h), 1.0e-300));
}

inline double toDb(double linear)
{
    return 20.0 * std::log10(std::max(std::fabs(linear), 1.0e-300));
}

// The steady gain of a sine at `frequency`, measured by correlation over the last `measureSeconds`
// of a run of `seconds`.
inline double measureSineGainDb(const ProcessBlock& process, double sampleRate, double frequency,
                                float amplitude, double seconds, double measureSeconds, int blockSize = 512)
{
    const long total = static_cast<long>(seconds * sampleRate);
    const long from = total - static_cast<long>(measureSeconds * sampleRate);
    juce::AudioBuffer<float> buffer(2, blockSize);
    std::complex<double> inSum{0.0, 0.0}, outSum{0.0, 0.0};
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    for (long n0 = 0; n0 < total; n0 += blockSize)
    {
        std::vector<float> input(static_cast<size_t>(blockSize));
        for (int i = 0; i < blockSize; ++i)
        {
            input[(size_t)i] = amplitude * static_cast<float>(std::sin(w * static_cast<double>(n0 + i)));
            buffer.setSample(0, i, input[(size_t)i]);
            buffer.setSample(1, i, input[(size_t)i]);
        }
        juce::dsp::AudioBlock<float> block(buffer);
        process(block);
        for (int i = 0; i < blockSize; ++i)
        {
            const long n = n0 + i;
            if (n < from || n >= total)
                continue;
            const std::complex<double> ref = std::polar(1.0, -w * static_cast<double>(n));
            inSum += static_cast<double>(input[(size_t)i]) * ref;
            outSum += static_cast<double>(buffer.getSample(0, i)) * ref;
        }
    }
    return toDb(std::abs(outSum) / std::abs(inSum));
}
} // namespace testing_dsp
