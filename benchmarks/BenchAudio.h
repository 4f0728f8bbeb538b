#pragma once

#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"

#include <cmath>
#include <random>
#include <vector>

// What the processing benchmarks share: the test signal and parameters set as a host would.
namespace bench
{
// White noise through Kellet's three-pole economy pink filter, scaled to -14 dBFS RMS.
inline std::vector<float> pinkNoise(unsigned seed, int length)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<float> x((size_t)length);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, power = 0.0;
    for (auto& s : x)
    {
        const double w = white(random);
        b0 = 0.99765 * b0 + 0.0990460 * w;
        b1 = 0.96300 * b1 + 0.2965164 * w;
        b2 = 0.57000 * b2 + 1.0526913 * w;
        s = (float)(b0 + b1 + b2 + 0.1848 * w);
        power += (double)s * s;
    }
    const float gain = (float)(std::pow(10.0, -14.0 / 20.0) / std::sqrt(power / length));
    for (auto& s : x)
        s *= gain;
    return x;
}

inline void set(VorelundAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* parameter = p.apvts.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(plainValue));
}

inline void setBand(VorelundAudioProcessor& p, int band, const char* suffix, float plainValue)
{
    set(p, "band" + juce::String(band) + suffix, plainValue);
}

// n bells from 40 Hz to 16 kHz, evenly over log frequency, alternately +3 and -3 dB, Q 1.
inline void bells(VorelundAudioProcessor& p, int n)
{
    set(p, "active_bands", (float)n);
    for (int b = 0; b < n; ++b)
    {
        setBand(p, b, "_type", 0.0f);
        setBand(p, b, "_freq", 40.0f * std::pow(400.0f, (float)b / (float)(n - 1)));
        setBand(p, b, "_gain", b % 2 == 0 ? 3.0f : -3.0f);
        setBand(p, b, "_q", 1.0f);
    }
}

// The master modules, gate and input harmonics, each at a setting where it works on the signal.
inline void compressorVca(VorelundAudioProcessor& p)
{
    set(p, "mcomp_on", 1.0f);
    set(p, "mcomp_model", 3.0f);
    set(p, "mcomp_thr", 24.0f); // -24 dB: works all the time on this signal
    set(p, "mcomp_ratio", 4.0f);
}

inline void limiter6dB(VorelundAudioProcessor& p)
{
    set(p, "mlim_on", 1.0f);
    set(p, "mlim_ceiling", -1.0f);
    set(p, "mlim_thresh", -10.5f); // about 6 dB of reduction on this signal
}

inline void clipper(VorelundAudioProcessor& p)
{
    set(p, "mclip_on", 1.0f);
    set(p, "mclip_ceiling", -9.0f);
}

inline void harmonics(VorelundAudioProcessor& p)
{
    set(p, "mharm_on", 1.0f);
    set(p, "mharm_warmth", 0.5f);
    set(p, "mharm_edge", 0.5f);
}

inline void stereoSpace(VorelundAudioProcessor& p)
{
    set(p, "space_on", 1.0f);
    set(p, "space_width", 150.0f);
    set(p, "space_stz", 50.0f);
}

inline void tape(VorelundAudioProcessor& p)
{
    set(p, "tape_on", 1.0f);
    set(p, "tape_drive", 0.0f);
}

inline void gate(VorelundAudioProcessor& p)
{
    set(p, "mgate_on", 1.0f);
    set(p, "mgate_thresh", -30.0f);
}

inline void inputHarmonics(VorelundAudioProcessor& p)
{
    set(p, "ih_on", 1.0f);
    for (int zone = 0; zone < 4; ++zone)
        set(p, ihDriveId(zone), 0.5f);
}
} // namespace bench
