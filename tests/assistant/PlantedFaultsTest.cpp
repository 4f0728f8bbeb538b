// A mix that sits on the target with one planted fault at a time gets the matching treatment,
// ends nearer the corridor where the fault is, and the run says so.
#include "assistant/AssistantEngine.h"
#include "assistant/ToneDeviation.h"
#include "engine/bands/TargetCurves.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int targetIndex = 2; // "Modern"
using Coefficients = juce::dsp::IIR::Coefficients<float>;

// The spectrum that the assistant's measure reads as the middle of the corridor: the target's
// mid curve with the analysis tilt taken out again (the measure adds 0.41 dB per octave about
// 1 kHz, takes 3 dB per octave off above 10 kHz, and works in 0.449-scaled units).
double baseLevelDb(double hz)
{
    const auto& curve = targetCurves[(size_t)targetIndex];
    const float f = (float)std::clamp(hz, 20.0, 20000.0);
    const double mid = 0.5 * (interpolateCurvePoints(curve.upper, curve.count, f) +
                              interpolateCurvePoints(curve.lower, curve.count, f));
    const double tilt = 0.41 * std::log2(f / 1000.0) + (f > 10000.0 ? -3.0 * std::log2(f / 10000.0) : 0.0);
    return mid / 0.449 - tilt;
}

// Noise on the target's line with beats (louder 60 ms bursts twice a second) and a side signal
// 6 dB under the mid, so that only what is planted stands out.
juce::AudioBuffer<float> mixOnTheTarget()
{
    constexpr int order = 20;
    constexpr int size = 1 << order;
    const int n = (int)(15.0 * rate);
    juce::dsp::FFT fft(order);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> phase(0.0, 2.0 * juce::MathConstants<double>::pi);
    juce::AudioBuffer<float> mix(2, n);
    std::vector<std::vector<float>> parts;
    for (int part = 0; part < 2; ++part) // mid, side
    {
        std::vector<std::complex<float>> bins((size_t)size), time((size_t)size);
        for (int k = 1; k < size / 2; ++k)
        {
            const double hz = k * rate / size;
            const double magnitude = hz < 20.0 ? 0.0 : std::pow(10.0, baseLevelDb(hz) / 20.0);
            bins[(size_t)k] = std::polar((float)magnitude, (float)phase(random));
            bins[(size_t)(size - k)] = std::conj(bins[(size_t)k]);
        }
        fft.perform(bins.data(), time.data(), true);
        std::vector<float> x((size_t)n);
        for (int i = 0; i < n; ++i)
            x[(size_t)i] = time[(size_t)i].real();
        parts.push_back(std::move(x));
    }
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const double beat = std::fmod(i / rate, 0.5);
        const float g = beat < 0.06 ? 2.0f : 1.0f;
        const float m = g * parts[0][(size_t)i], s = 0.5f * g * parts[1][(size_t)i];
        mix.setSample(0, i, m + s);
        mix.setSample(1, i, m - s);
        peak = std::max({peak, std::abs(m + s), std::abs(m - s)});
    }
    mix.applyGain(0.4f / peak);
    return mix;
}

void filterBoth(juce::AudioBuffer<float>& audio, const Coefficients::Ptr& coefficients)
{
    for (int c = 0; c < 2; ++c)
    {
        juce::dsp::IIR::Filter<float> filter(coefficients);
        float* x = audio.getWritePointer(c);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            x[i] = filter.processSample(x[i]);
    }
}

// Something added on every beat: the same signal on both channels, or turned over on the right.
void addOnBeats(juce::AudioBuffer<float>& audio, const std::function<float(double secondsIntoBeat)>& voice,
                bool antiPhase)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const float v = voice(std::fmod(i / rate, 0.5));
        audio.setSample(0, i, audio.getSample(0, i) + v);
        audio.setSample(1, i, audio.getSample(1, i) + (antiPhase ? -v : v));
    }
}

struct Fault
{
    const char* name;
    std::function<void(juce::AudioBuffer<float>&)> plant;
    juce::StringArray treatments; // one detail line must start with one of these
    const char* explanation;      // a word the explanation must hold, or empty
    float lo, hi;                 // where the tone must end nearer the corridor, or 0
    int sign;                     // +1 an excess, -1 a shortfall, 0 nothing to compare
    const char* paramId;          // a proposal entry the treatment must hold, or null
    float paramValue;
};

const Fault faults[] = {
    {"broad excess",
     [](juce::AudioBuffer<float>& a)
     { filterBoth(a, Coefficients::makePeakFilter(rate, 5000.0, 0.7f, 3.0f)); },
     {"EQ CUT"},
     "heavy",
     3500.0f,
     8000.0f,
     +1,
     nullptr,
     0.0f},
    {"thin low end",
     [](juce::AudioBuffer<float>& a)
     {
         filterBoth(a, Coefficients::makeHighPass(rate, 160.0, 0.7f));
         filterBoth(a, Coefficients::makeHighPass(rate, 160.0, 0.7f));
     },
     {"EQ BOOST", "WARMTH (low lift)"},
     "light",
     40.0f,
     120.0f,
     -1,
     nullptr,
     0.0f},
    {"resonance that rings on hits",
     [](juce::AudioBuffer<float>& a)
     {
         addOnBeats(
             a,
             [](double t)
             {
                 return (float)(0.25 * std::exp(-t * 30.0) *
                                std::sin(2.0 * juce::MathConstants<double>::pi * 3000.0 * t));
             },
             false);
     },
     {"PRE-EQ DYN: 30"},
     "",
     0.0f,
     0.0f,
     0,
     "band4_dynon",
     1.0f},
    {"out-of-phase bass",
     [](juce::AudioBuffer<float>& a)
     {
         addOnBeats(
             a,
             [](double t) {
                 return (float)(0.3 * std::exp(-t * 4.0) *
                                std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * t));
             },
             true);
     },
     {"SPACE: the low end is out of phase"},
     "",
     0.0f,
     0.0f,
     0,
     "space_mono_hz",
     120.0f},
};

float worstIn(const Assistant::ToneDeviation& d, float lo, float hi, int sign)
{
    return sign > 0 ? Assistant::maxDeviationIn(d, lo, hi) : -Assistant::minDeviationIn(d, lo, hi);
}
} // namespace

TEST(AssistantPlantedFaults, EachFaultGetsItsTreatmentAndEndsNearer)
{
    const auto base = mixOnTheTarget();
    for (const auto& fault : faults)
    {
        SCOPED_TRACE(fault.name);
        auto passage = base;
        fault.plant(passage);

        Assistant::Settings settings;
        settings.tonalBalance = targetIndex;
        std::atomic<bool> cancel{false};
        Assistant::Engine engine(rate);
        const auto outcome = engine.run(passage, settings, {}, cancel);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        const auto details = outcome.details.joinIntoString("\n");

        bool treated = false;
        for (const auto& line : outcome.details)
            for (const auto& treatment : fault.treatments)
                treated = treated || line.startsWith(treatment);
        EXPECT_TRUE(treated) << details;
        if (*fault.explanation != 0)
        {
            EXPECT_TRUE(outcome.explanation.contains(fault.explanation)) << outcome.explanation;
        }
        if (fault.paramId != nullptr)
        {
            const auto it = outcome.params.find(fault.paramId);
            ASSERT_NE(it, outcome.params.end()) << fault.paramId << "\n" << details;
            EXPECT_EQ(it->second, fault.paramValue) << fault.paramId << "\n" << details;
        }
        if (fault.sign != 0)
        {
            const auto inputGain = outcome.params.at("input_gain");
            const auto before = engine.corridorDeviation(engine.render(passage, {{"input_gain", inputGain}}));
            const auto after = engine.corridorDeviation(engine.render(passage, outcome.params, false, true));
            EXPECT_LT(worstIn(after, fault.lo, fault.hi, fault.sign),
                      worstIn(before, fault.lo, fault.hi, fault.sign) - 0.5f)
                << details;
        }
    }
}

TEST(AssistantPlantedFaults, TheMixOnTheTargetNeedsNoTonalFix)
{
    Assistant::Settings settings;
    settings.tonalBalance = targetIndex;
    std::atomic<bool> cancel{false};
    Assistant::Engine engine(rate);
    const auto outcome = engine.run(mixOnTheTarget(), settings, {}, cancel);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.verdict, 0) << outcome.explanation << "\n" << outcome.details.joinIntoString("\n");
}
