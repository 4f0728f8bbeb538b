#pragma once

// Driving a whole processor from a test as a host would: parameters by plain value, audio in blocks.

#include "ResponseMeasurement.h"
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace testing_engine
{
inline juce::String bandId(int band, const char* suffix)
{
    return "band" + juce::String(band) + suffix;
}

// Through the parameter's own conversion, so choices and steps snap as they do for a host.
inline void setParameter(VorelundAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

inline void setBand(VorelundAudioProcessor& p, int band, const char* suffix, float plainValue)
{
    setParameter(p, bandId(band, suffix), plainValue);
}

// Every band of the layout flat and enabled, so a test states only the bands it uses.
inline void flattenBands(VorelundAudioProcessor& p, int activeBands)
{
    setParameter(p, "active_bands", (float)activeBands);
    for (int b = 0; b < VorelundAudioProcessor::numBands; ++b)
    {
        setBand(p, b, "_gain", 0.0f);
        setBand(p, b, "_dynmakeup", 0.0f);
        setBand(p, b, "_type", 0.0f);
    }
}

// One processBlock call on a two- or four-channel buffer.
inline void processBuffer(VorelundAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
}

// Runs a whole buffer through the processor in blocks of blockSize (the last one shorter).
inline void render(VorelundAudioProcessor& p, juce::AudioBuffer<float>& audio, int blockSize)
{
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        processBuffer(p, view);
    }
}

// The processor as a block function for the impulse and sine measurements.
inline testing_dsp::ProcessBlock through(VorelundAudioProcessor& p)
{
    return [&p](juce::dsp::AudioBlock<float>& block)
    {
        float* channels[2] = {block.getChannelPointer(0), block.getChannelPointer(1)};
        juce::AudioBuffer<float> buffer(channels, 2, (int)block.getNumSamples());
        processBuffer(p, buffer);
    };
}

// Frequencies from 20 Hz up to `highest`, evenly spread over log frequency.
inline std::vector<double> logFrequencies(double highest, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back(20.0 * std::pow(highest / 20.0, (double)i / (count - 1)));
    return f;
}

// The complex amplitude of a sine of frequency f in x[from..to), by correlation.
inline std::complex<double> sineComponent(const float* x, int from, int to, double f, double sampleRate)
{
    std::complex<double> sum{0.0, 0.0};
    const double w = 2.0 * std::numbers::pi * f / sampleRate;
    for (int i = from; i < to; ++i)
        sum += (double)x[i] * std::polar(1.0, -w * i);
    return 2.0 * sum / (double)(to - from);
}

inline void fillSine(juce::AudioBuffer<float>& b, int channel, double f, double sampleRate, float amplitude)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample(channel, i, amplitude * (float)std::sin(2.0 * std::numbers::pi * f * i / sampleRate));
}

inline void fillNoise(juce::AudioBuffer<float>& b, int seed, float amplitude)
{
    juce::Random random(seed);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample(c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

inline float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                               int channels, int from = 0)
{
    float worst = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = from; i < std::min(a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max(worst, std::fabs(a.getSample(c, i) - b.getSample(c, i)));
    return worst;
}

inline double rmsOf(const float* x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double)x[i] * x[i];
    return std::sqrt(sum / std::max(1, to - from));
}

inline double toDb(double linear)
{
    return 20.0 * std::log10(std::max(linear, 1.0e-30));
}
} // namespace testing_engine
