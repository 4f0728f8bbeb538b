/*
 * Drives the processor and the display's mouse handlers directly, without a host or a real
 * pointer. Parameters are written through the processor and read back as plain values, and
 * synthetic events go straight to a component's handlers. The response helper calls prepareToPlay
 * itself, so set parameters before it.
 */
#pragma once

#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/display/EQDisplay.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

namespace eqdisplay_test
{
// The display at the window's size at 100 %.
constexpr int displayWidth = 944, displayHeight = 480;

inline void set(VorelundAudioProcessor& p, const juce::String& id, float plain)
{
    // A failed assertion leaves only this function; the calling test carries on with the old
    // value.
    ASSERT_TRUE(p.setParameterNotifyingHost(id, plain)) << id;
}

inline float value(VorelundAudioProcessor& p, const juce::String& id)
{
    // An unknown ID yields a null pointer here, so it must name an existing parameter.
    return p.apvts.getRawParameterValue(id)->load();
}

inline juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> position,
                                juce::ModifierKeys mods = juce::ModifierKeys(), int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    // The press position equals the current one, so even an event passed to mouseDrag reports no
    // distance from its start.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now,
                            position, now, clicks, false);
}

inline juce::MouseWheelDetails wheelBy(float deltaY)
{
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = deltaY;
    return wheel;
}

// The magnitude response of the whole processing call, in dB at the frequencies asked for, from an
// impulse of `amplitude` run through it in host blocks after a fresh set-up.
inline std::vector<double> processorResponseDb(VorelundAudioProcessor& p, double sampleRate,
                                               const std::vector<double>& hz, float amplitude,
                                               int length = 65536)
{
    constexpr int block = 512;
    p.prepareToPlay(sampleRate, block);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    // 4096 silent samples pass first, keeping start-up transients that end within them out of the
    // response.
    for (int i = 0; i < 8; ++i)
    {
        buffer.clear();
        p.processBlock(buffer, midi);
    }
    std::vector<double> h((size_t)length);
    for (int n0 = 0; n0 < length; n0 += block)
    {
        buffer.clear();
        if (n0 == 0)
        {
            buffer.setSample(0, 0, amplitude);
            buffer.setSample(1, 0, amplitude);
        }
        p.processBlock(buffer, midi);
        // Only the left channel is kept; dividing by the amplitude, which must not be zero,
        // normalises to a unit impulse.
        for (int i = 0; i < block && n0 + i < length; ++i)
            h[(size_t)(n0 + i)] = buffer.getSample(0, i) / amplitude;
    }
    std::vector<double> out;
    for (const double f : hz)
    {
        const double w = 2.0 * std::numbers::pi * f / sampleRate;
        std::complex<double> sum{0.0, 0.0};
        // One DFT bin by rotation: 12 kHz at 48 kHz turns the phasor a quarter circle per sample.
        const std::complex<double> step = std::polar(1.0, -w);
        std::complex<double> phasor{1.0, 0.0};
        for (const double x : h)
        {
            sum += x * phasor;
            phasor *= step;
        }
        // The floor turns a zero sum into -6000 dB instead of minus infinity.
        out.push_back(20.0 * std::log10(std::max(std::abs(sum), 1.0e-300)));
    }
    return out;
}
} // namespace eqdisplay_test
