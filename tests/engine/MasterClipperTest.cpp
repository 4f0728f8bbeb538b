#include "engine/master/MasterClipper.h"
#include "AllocationCounter.h"
#include "HarmonicMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using namespace harmonics_test;

namespace
{
constexpr double fs = 48000.0;

double gainOf(double dB)
{
    return std::pow(10.0, dB / 20.0);
}

// The clipping curve written out from its definition.
double curve(double x, double ceiling, double softness)
{
    const double knee = (1.0 - 0.5 * softness) * ceiling, a = std::fabs(x);
    if (a <= knee)
        return x;
    const double y =
        ceiling - knee > 1e-6 ? knee + (ceiling - knee) * std::tanh((a - knee) / (ceiling - knee)) : ceiling;
    return std::copysign(y, x);
}

// Harmonic amplitudes of the curve applied to a sine of `amplitude`, by a fine Fourier sum.
std::vector<double> curveHarmonics(double amplitude, double ceiling, double softness, int count)
{
    constexpr int points = 1 << 16;
    std::vector<double> h((size_t)count + 1, 0.0);
    for (int k = 1; k <= count; ++k)
    {
        double sum = 0.0;
        for (int i = 0; i < points; ++i)
        {
            const double phase = 2.0 * std::numbers::pi * (i + 0.5) / points;
            sum += curve(amplitude * std::sin(phase), ceiling, softness) * std::sin(k * phase);
        }
        h[(size_t)k] = std::fabs(2.0 * sum / points);
    }
    return h;
}

MasterClipper prepared(double rate, float ceilingDb, float softPercent, int maxBlock = 512)
{
    MasterClipper clipper;
    clipper.prepare(rate, maxBlock, 2);
    clipper.setParameters(true, ceilingDb, softPercent);
    return clipper;
}

Process through(MasterClipper& clipper)
{
    return [&clipper](juce::dsp::AudioBlock<float>& block) { clipper.process(block); };
}

Stereo both(const std::vector<float>& x)
{
    return {x, x};
}

std::vector<float> noise(int length, float amplitude, int seed)
{
    juce::Random random(seed);
    std::vector<float> x((size_t)length);
    for (auto& v : x)
        v = amplitude * (2.0f * random.nextFloat() - 1.0f);
    return x;
}
} // namespace

TEST(MasterClipper, CurveStaysUnderTheCeilingAndLeavesTheKneeRegionAlone)
{
    for (float ceilingDb : {0.0f, -0.1f, -6.0f, -48.0f})
        for (float soft : {0.0f, 0.3f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(std::to_string(ceilingDb) + " dB, softness " + std::to_string(soft));
            const float c = (float)gainOf(ceilingDb), k = (1.0f - 0.5f * soft) * c;
            float previousX = -4.0f, previous = MasterClipper::clipSample(previousX, c, k);
            for (int i = -40000; i <= 40000; ++i)
            {
                const float x = (float)i * 1.0e-4f;
                const float y = MasterClipper::clipSample(x, c, k);
                ASSERT_LE(std::fabs(y), c) << x;
                ASSERT_EQ(MasterClipper::clipSample(-x, c, k), -y) << x;
                if (std::fabs(x) <= k)
                    ASSERT_EQ(y, x);
                else
                    ASSERT_NEAR(y, curve(x, c, soft), 2e-6 * c) << x;
                // Rising, and never steeper than the input.
                ASSERT_GE(y, previous) << x;
                ASSERT_LE(y - previous, (x - previousX) * 1.0001f) << x;
                previous = y, previousX = x;
            }
            for (float x : {10.0f, 1.0e6f, std::numeric_limits<float>::max()})
                EXPECT_LE(std::fabs(MasterClipper::clipSample(x, c, k)), c);
        }

    // Ceiling -6 dB at full softness: half the ceiling passes, the rest bends toward it.
    const float c = (float)gainOf(-6.0);
    EXPECT_EQ(MasterClipper::clipSample(0.2505f, c, 0.5f * c), 0.2505f);
    EXPECT_LT(MasterClipper::clipSample(0.3f, c, 0.5f * c), 0.3f);
    EXPECT_GT(MasterClipper::clipSample(10.0f, c, 0.5f * c), 0.9999f * c);
}

TEST(MasterClipper, SettingsFollowTheParameterRanges)
{
    struct Case
    {
        float ceilingDb, softPercent;
        double gain, softness;
    };
    const std::vector<Case> cases = {{-0.1f, 50.0f, gainOf(-0.1), 0.5},
                                     {-60.0f, 0.0f, gainOf(-48.0), 0.0},
                                     {3.0f, 150.0f, 1.0, 1.0},
                                     {-48.0f, -10.0f, gainOf(-48.0), 0.0},
                                     {std::nanf(""), std::nanf(""), gainOf(-48.0), 0.5}};
    for (const auto& k : cases)
    {
        MasterClipper clipper;
        clipper.setParameters(true, k.ceilingDb, k.softPercent);
        EXPECT_NEAR(clipper.ceilingGain, k.gain, 1e-6) << k.ceilingDb;
        EXPECT_NEAR(clipper.softness, k.softness, 1e-6) << k.softPercent;
    }
}

TEST(MasterClipper, SoftnessShapesTheOddHarmonics)
{
    // A 1 kHz sine: what comes out at 48 kHz carries the harmonics of the curve itself (up to the
    // ninth), only odd ones, and none at all while the sine stays under the knee.
    struct Case
    {
        std::string name;
        float ceilingDb, softPercent;
        double driveOverCeilingDb;
    };
    const std::vector<Case> cases = {
        {"hard, under the ceiling", -6.0f, 0.0f, -2.0}, {"soft, under the ceiling", -6.0f, 100.0f, -2.0},
        {"half soft, under", -6.0f, 50.0f, -2.0},       {"hard, driven 6 dB", 0.0f, 0.0f, 6.0},
        {"half soft, driven 6 dB", 0.0f, 50.0f, 6.0},   {"soft, driven 6 dB", 0.0f, 100.0f, 6.0},
    };
    std::vector<double> seventhOverThird;
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        const double c = gainOf(k.ceilingDb), amplitude = c * gainOf(k.driveOverCeilingDb);
        MasterClipper clipper = prepared(fs, k.ceilingDb, k.softPercent);
        const auto out = run(through(clipper), both(sine(1000.0, amplitude, fs, 3 * (int)fs)));
        const auto expected = curveHarmonics(amplitude, c, k.softPercent / 100.0, 9);
        const double fundamental = amplitudeAt(out.left, 1000.0, fs);
        EXPECT_NEAR(db(fundamental), db(expected[1]), 0.02);
        for (int h = 2; h <= 9; ++h)
        {
            const double measured = amplitudeAt(out.left, 1000.0 * h, fs);
            if (h % 2 == 0 || expected[(size_t)h] < 1e-6 * amplitude)
                EXPECT_LT(db(measured / amplitude), -90.0) << h;
            else
                EXPECT_NEAR(db(measured), db(expected[(size_t)h]), 0.2) << h;
        }
        seventhOverThird.push_back(amplitudeAt(out.left, 7000.0, fs) / amplitudeAt(out.left, 3000.0, fs));
    }
    // Driven, the softer curve puts less into the higher harmonics.
    EXPECT_GT(seventhOverThird[3], seventhOverThird[4]);
    EXPECT_GT(seventhOverThird[4], seventhOverThird[5]);
}

TEST(MasterClipper, OutputOvershootAfterDownsamplingIsSmall)
{
    // Every oversampled sample is within the ceiling; coming back down removes the clipped harmonics
    // above the host band, which lifts the peaks a little. Programme-like material: dark noise
    // peaking 19 dB over a -1 dB ceiling, and 100 Hz and 1 kHz tones driven 12 dB over it. (Bright
    // material overshoots more: a 5 kHz tone driven 12 dB by about 1.6 dB.)
    struct Case
    {
        float softPercent;
        double boundDb;
    };
    const double c = gainOf(-1.0);
    juce::Random random(11);
    std::vector<float> dark((size_t)fs);
    double s1 = 0.0, s2 = 0.0;
    for (auto& v : dark)
    {
        s1 += 0.05 * (2.0 * random.nextFloat() - 1.0 - s1);
        s2 += 0.05 * (s1 - s2);
        v = (float)(40.0 * c * s2);
    }
    for (const auto& k : std::vector<Case>{{0.0f, 0.4}, {50.0f, 0.25}, {100.0f, 0.1}})
        for (const auto& x : {dark, sine(100.0, 4.0 * c, fs, (int)fs), sine(1000.0, 4.0 * c, fs, (int)fs)})
        {
            SCOPED_TRACE(k.softPercent);
            MasterClipper clipper = prepared(fs, -1.0f, k.softPercent);
            const auto out = run(through(clipper), both(x));
            float peak = 0.0f;
            for (float v : out.left)
                peak = std::max(peak, std::fabs(v));
            EXPECT_LT(db(peak) - db(c), k.boundDb);
            EXPECT_GT(db(peak) - db(c), -0.1);
        }
}

TEST(MasterClipper, MeasuredLatencyEqualsTheDeclaredLatency)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        MasterClipper clipper = prepared(rate, 0.0f, 50.0f);
        const int latency = clipper.getLatencySamples();
        EXPECT_EQ(MasterClipper::latencyForRate(rate), latency);
        EXPECT_GT(latency, 0);

        // Below the knee the clipper is a pure delay: an impulse comes out at the latency, and a
        // tone matches the delayed input.
        std::vector<float> impulse(4096, 0.0f);
        impulse[100] = 0.1f;
        const auto out = run(through(clipper), both(impulse));
        const auto peak = std::max_element(out.left.begin(), out.left.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(peak - out.left.begin() - 100, latency);

        MasterClipper toned = prepared(rate, 0.0f, 50.0f);
        const auto x = sine(1000.0, 0.3, rate, (int)rate);
        const auto y = run(through(toned), both(x));
        double error = 0.0, energy = 0.0;
        for (size_t n = (size_t)(0.5 * rate); n < x.size(); ++n)
        {
            const double d = y.left[n] - x[n - (size_t)latency];
            error += d * d, energy += (double)x[n] * x[n];
        }
        EXPECT_LT(10.0 * std::log10(error / energy), -60.0);
    }
}

TEST(MasterClipper, HostBlockSizeDoesNotChangeTheOutput)
{
    // Blocks longer than the prepared size are clipped in chunks, with nothing lost at the seams.
    const auto x = noise(20000, 2.0f, 3);
    MasterClipper small = prepared(fs, -3.0f, 50.0f, 64), large = prepared(fs, -3.0f, 50.0f, 64);
    const auto a = run(through(small), both(x), 50);
    const auto b = run(through(large), both(x), 1000);
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ(a.left[n], b.left[n]) << n;
}

TEST(MasterClipper, OffPassesUntouchedAndSwitchingOnStartsClean)
{
    MasterClipper clipper = prepared(fs, -6.0f, 50.0f);
    const auto loud = noise(4000, 1.0f, 5);
    run(through(clipper), both(loud));

    clipper.enabled = false;
    EXPECT_EQ(clipper.getLatencySamples(), 0);
    const auto passed = run(through(clipper), both(loud));
    EXPECT_EQ(passed.left, loud);

    // No history of the earlier noise comes back when the clipper is switched on again.
    clipper.enabled = true;
    const auto after = run(through(clipper), both(std::vector<float>(4000, 0.0f)));
    for (float v : after.left)
        ASSERT_EQ(v, 0.0f);
}

TEST(MasterClipper, NonFiniteInputLeavesNoTrace)
{
    MasterClipper clipper = prepared(fs, -1.0f, 50.0f);
    auto x = sine(440.0, 0.5, fs, 20000);
    x[5000] = std::numeric_limits<float>::quiet_NaN();
    x[5001] = std::numeric_limits<float>::infinity();
    const auto out = run(through(clipper), both(x));
    for (size_t n = 0; n < out.left.size(); ++n)
        ASSERT_TRUE(std::isfinite(out.left[n])) << n;
    // Well after the burst the output is the delayed tone again.
    const size_t n = 15000;
    EXPECT_NEAR(out.left[n], x[n - (size_t)clipper.getLatencySamples()], 1e-3);
}

TEST(MasterClipper, ProcessingDoesNotAllocate)
{
    MasterClipper clipper = prepared(fs, -1.0f, 50.0f, 256);
    juce::AudioBuffer<float> buffer(2, 1000);
    for (int i = 0; i < 1000; ++i)
        buffer.setSample(0, i, std::sin(0.1f * (float)i)), buffer.setSample(1, i, std::cos(0.1f * (float)i));
    juce::AudioBuffer<float> mono(1, 100);
    vrl::test::AllocationGuard guard;
    clipper.process(juce::dsp::AudioBlock<float>(buffer));
    clipper.process(juce::dsp::AudioBlock<float>(mono));
    clipper.enabled = false;
    clipper.process(juce::dsp::AudioBlock<float>(buffer));
    clipper.enabled = true;
    clipper.process(juce::dsp::AudioBlock<float>(buffer));
    EXPECT_EQ(guard.allocations(), 0);
}
