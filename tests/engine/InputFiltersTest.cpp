/*
 * Checks the engine's input high-pass and low-pass filters against responses worked out separately
 * in long double. Settings from only() and a filter object pass through through() into
 * measureImpulse, and the measured levels are compared in dB with reference(), which multiplies
 * the responses of the sections that make up a slope. Tests of delta output, bypass, bad input and
 * runaway state also push blocks straight through process() and compare samples. A filter object
 * keeps its state from call to call, so prepare() comes first and a measurement needs a fresh or
 * reset object.
 */
#include "engine/input/InputFilters.h"
#include "ResponseMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace testing_dsp;
using vrl::dsp::InputFilters;
using vrl::dsp::InputSlope;

namespace
{
// Bilinear Butterworth-style sections written from the analogue prototypes with a pre-warped corner
// (n = 1 / tan(pi f / fs)), a different route to the same filters, evaluated in long double.
std::complex<long double> sectionResponse(bool highPass, int order, long double q, long double fc,
                                          long double fs, long double f)
{
    using C = std::complex<long double>;
    const long double pi = std::numbers::pi_v<long double>;
    // z1 is a delay of one sample at frequency f. At f = fs / 2 it is -1, which makes both
    // low-pass numerators below zero; at f = 0 it is 1, which does the same for the high-pass
    // ones.
    const C z1 = std::polar(1.0L, -2 * pi * f / fs), z2 = z1 * z1;
    if (order == 1)
    {
        // The first-order section has no resonance, so q is ignored on this path. Dividing by 1 +
        // t scales the passband to exactly 1: the low-pass at f = 0 gives 2kt / (2kt).
        const long double t = std::tan(pi * fc / fs), k = 1 / (1 + t);
        const C num = highPass ? C(k) - k * z1 : k * t + k * t * z1;
        return num / (C(1) + (t - 1) * k * z1);
    }
    // With the corner pre-warped like this, the gain at fc is exactly q for both types: q = 0.7071
    // gives -3.01 dB and q = 1.5 gives +3.52 dB.
    const long double n = 1 / std::tan(pi * fc / fs), c1 = 1 / (1 + n / q + n * n);
    const C den = C(1) + c1 * 2 * (1 - n * n) * z1 + c1 * (1 - n / q + n * n) * z2;
    const C num = highPass ? c1 * n * n * (C(1) - 2.0L * z1 + z2) : c1 * (C(1) + 2.0L * z1 + z2);
    return num / den;
}

std::complex<long double> reference(bool highPass, int slope, double q, double fc, double fs, double f)
{
    std::complex<long double> h;
    switch (slope)
    {
    case InputSlope::db6:
        h = sectionResponse(highPass, 1, q, fc, fs, f);
        break;
    case InputSlope::db12:
        h = sectionResponse(highPass, 2, q, fc, fs, f);
        break;
    case InputSlope::db18:
        // Only the second-order factor sees q here; the first-order one adds its fixed -3.01 dB at
        // the corner.
        h = sectionResponse(highPass, 2, q, fc, fs, f) * sectionResponse(highPass, 1, q, fc, fs, f);
        break;
    // This is db24: the same second-order section twice, both with q, so the corner gain is q
    // squared, or -6.02 dB at q = 0.7071.
    default:
        h = sectionResponse(highPass, 2, q, fc, fs, f) * sectionResponse(highPass, 2, q, fc, fs, f);
        break;
    }
    return h;
}

double referenceDb(bool highPass, int slope, double q, double fc, double fs, double f)
{
    return 20.0 * static_cast<double>(std::log10(std::abs(reference(highPass, slope, q, fc, fs, f))));
}

InputFilters::Settings only(bool highPass, float frequency, int slope, float q, bool delta = false)
{
    InputFilters::Settings s;
    auto& f = highPass ? s.highPass : s.lowPass;
    // The order is enabled, frequency, slope, q, delta. The other filter keeps its defaults, and
    // the comparisons with a single filter's reference hold only while those defaults leave it out
    // of the signal.
    f = {true, frequency, slope, q, delta};
    return s;
}

ProcessBlock through(InputFilters& filters, const InputFilters::Settings& settings)
{
    // The filters are captured by reference, so their state carries on between blocks and they
    // must outlive the returned callable. The settings are copied, so a temporary from only() can
    // be passed in.
    return [&filters, settings](juce::dsp::AudioBlock<float>& block) { filters.process(block, settings); };
}
} // namespace

TEST(InputFilters, EverySlopeMatchesItsSectionsAtEveryRate)
{
    for (double fs : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        // One object for all settings, so that each change must redesign.
        InputFilters filters;
        filters.prepare(fs, 2);
        for (bool highPass : {true, false})
            for (int slope : {InputSlope::db6, InputSlope::db12, InputSlope::db18, InputSlope::db24})
                for (float q : {0.7071f, 1.5f})
                {
                    const float fc = highPass ? 1000.0f : 5000.0f;
                    std::vector<double> probes{fc / 8.0, fc / 4.0, fc / 2.0, fc, fc * 2.0, fc * 4.0};
                    // Probes near Nyquist are dropped. The low-pass probe at 20000 Hz goes at
                    // 44100, where the limit is 19845 Hz, but stays at 48000, where it is 21600
                    // Hz.
                    std::erase_if(probes, [&](double f) { return f > 0.45 * fs; });
                    // The object is shared by all settings at this rate, so what the last
                    // measurement left in it must not ring into the next impulse.
                    filters.reset();
                    const auto measured =
                        measureImpulse(through(filters, only(highPass, fc, slope, q)), fs, probes);
                    EXPECT_EQ(measured.channelMismatch, 0.0);
                    for (size_t i = 0; i < probes.size(); ++i)
                        EXPECT_NEAR(toDb(measured.response[i]),
                                    referenceDb(highPass, slope, q, fc, fs, probes[i]), 0.02)
                            << (highPass ? "HP" : "LP") << " slope " << slope << " Q " << q << " fs " << fs
                            << " at " << probes[i];
                }
    }
}

TEST(InputFilters, SlopeAndCornerOfEachSetting)
{
    // The high rate keeps bilinear warping small at the top probe. From 8 to 16 kHz, tan(pi f /
    // fs) grows 2.035 times instead of twice, so slope 24 falls by about 24.7 dB, within the 1 dB
    // allowed for the low-pass.
    const double fs = 192000.0;
    const struct
    {
        int slope;
        double cornerDb, perOctaveDb;
    } cases[] = {{InputSlope::db6, -3.01, 6.0},
                 {InputSlope::db12, -3.01, 12.0},
                 {InputSlope::db18, -6.02, 18.0},
                 {InputSlope::db24, -6.02, 24.0}};
    for (const auto& c : cases)
        for (bool highPass : {true, false})
        {
            InputFilters filters;
            filters.prepare(fs, 2);
            // Far from the corner the slope shows: the high-pass between 1/8 and 1/16 of its corner,
            // the low-pass between 8 and 16 times its corner.
            const double fc = 1000.0;
            const std::vector<double> probes = highPass ? std::vector<double>{fc, fc / 8.0, fc / 16.0}
                                                        : std::vector<double>{fc, fc * 8.0, fc * 16.0};
            const auto m =
                measureImpulse(through(filters, only(highPass, (float)fc, c.slope, 0.70710677f)), fs, probes);
            EXPECT_NEAR(toDb(m.response[0]), c.cornerDb, 0.01) << c.slope << (highPass ? " HP" : " LP");
            // The bilinear low-pass steepens toward its zero at Nyquist.
            EXPECT_NEAR(toDb(m.response[1]) - toDb(m.response[2]), c.perOctaveDb, highPass ? 0.1 : 1.0)
                << c.slope << (highPass ? " HP" : " LP");
        }
}

// Measures the first-order slope at two very different q values and expects the same response.
// That q does shape the other slopes is covered by the comparison with reference(), which runs at
// 0.7071 and 1.5.
TEST(InputFilters, QShapesOnlyTheSecondOrderSections)
{
    const double fs = 48000.0;
    const std::vector<double> probes{250.0, 1000.0, 4000.0};
    std::vector<double> previous;
    for (float q : {0.5f, 2.0f})
    {
        InputFilters filters;
        filters.prepare(fs, 2);
        const auto m = measureImpulse(through(filters, only(true, 1000.0f, InputSlope::db6, q)), fs, probes);
        std::vector<double> db;
        for (auto h : m.response)
            db.push_back(toDb(h));
        // On the first pass previous is empty and nothing is compared; the second pass checks q =
        // 2 against q = 0.5.
        for (size_t i = 0; i < previous.size(); ++i)
            EXPECT_NEAR(db[i], previous[i], 1e-9) << probes[i];
        previous = db;
    }
}

TEST(InputFilters, LowPassIsLimitedBelowNyquist)
{
    const double fs = 32000.0;
    InputFilters filters;
    filters.prepare(fs, 2);
    // The requested 20000 Hz lies above Nyquist (16000 Hz), where the tangent in the filter design
    // turns negative. The corner is expected at 0.49 x 32000 = 15680 Hz instead, so the usual
    // -3.01 dB must appear there.
    const auto m =
        measureImpulse(through(filters, only(false, 20000.0f, InputSlope::db12, 0.70710677f)), fs, {15680.0});
    EXPECT_NEAR(toDb(m.response[0]), -3.01, 0.01);
}

TEST(InputFilters, DeltaIsWhatTheFilterRemoves)
{
    const double fs = 48000.0;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (bool highPass : {true, false})
    {
        const float fc = highPass ? 200.0f : 5000.0f;
        InputFilters normal, delta;
        normal.prepare(fs, 2);
        delta.prepare(fs, 2);
        const auto plain = only(highPass, fc, InputSlope::db24, 0.7071f);
        const auto removed = only(highPass, fc, InputSlope::db24, 0.7071f, true);
        juce::AudioBuffer<float> input(2, 512), a(2, 512), b(2, 512);
        for (int block = 0; block < 20; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    input.setSample(ch, i, noise(rng));
            a.makeCopyOf(input);
            b.makeCopyOf(input);
            // Both objects see the same input from the same start, so their states match block by
            // block and the two outputs must add up to the input, apart from float rounding.
            normal.process(juce::dsp::AudioBlock<float>(a), plain);
            delta.process(juce::dsp::AudioBlock<float>(b), removed);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_NEAR(a.getSample(ch, i) + b.getSample(ch, i), input.getSample(ch, i), 1e-6f);
        }
        // The delta is the input less the filtered signal: 1 - H, phase included.
        InputFilters fresh;
        // The delta object above still holds the tail of the noise, so the impulse needs a new
        // one.
        fresh.prepare(fs, 2);
        const std::vector<double> probes{30.0, 300.0, 3000.0, 15000.0};
        const auto m = measureImpulse(through(fresh, removed), fs, probes);
        for (size_t i = 0; i < probes.size(); ++i)
        {
            // The subtraction must be complex. At the corner each section turns the phase by 90
            // degrees, so H is about -0.5 and the delta is 1.5 (+3.5 dB), not the 0.5 that
            // magnitudes alone would suggest.
            const auto expected = 1.0L - reference(highPass, InputSlope::db24, 0.7071, fc, fs, probes[i]);
            EXPECT_NEAR(toDb(m.response[i]), 20.0 * std::log10(static_cast<double>(std::abs(expected))), 0.02)
                << highPass << " " << probes[i];
        }
        // Probe 0 is 30 Hz, far below the 200 Hz high-pass; probe 3 is 15 kHz, far above the 5 kHz
        // low-pass. H is almost zero there, so the delta is close to the whole input.
        EXPECT_GT(toDb(m.response[highPass ? 0 : 3]), -0.1) << highPass; // what the filter stops
    }
}

TEST(InputFilters, SwitchedOffPassesAndNonFiniteInputLeavesNoTrace)
{
    const double fs = 48000.0;
    InputFilters off;
    off.prepare(fs, 2);
    juce::AudioBuffer<float> buffer(2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample(0, i, 0.01f * i), buffer.setSample(1, i, -0.01f * i);
    InputFilters::Settings disabled = only(true, 500.0f, InputSlope::db24, 1.0f, true);
    // The delta flag stays set on purpose: a disabled filter must pass the signal on, not output
    // the nothing it removes.
    disabled.highPass.enabled = false;
    off.process(juce::dsp::AudioBlock<float>(buffer), disabled);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(buffer.getSample(0, i), 0.01f * i);

    InputFilters::Settings both;
    both.highPass = {true, 80.0f, InputSlope::db18, 0.9f, false};
    both.lowPass = {true, 9000.0f, InputSlope::db24, 0.7071f, true};
    InputFilters dirtyFilters, cleanFilters;
    dirtyFilters.prepare(fs, 2);
    cleanFilters.prepare(fs, 2);
    juce::AudioBuffer<float> dirty(2, 256), clean(2, 256);
    for (int block = 0; block < 10; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                // Counting on from block to block keeps the sine continuous across the block
                // edges.
                const float x = 0.3f * std::sin(0.2f * static_cast<float>(block * 256 + i));
                const bool bad = block == 1 && i < 2;
                const float poison =
                    i == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
                dirty.setSample(ch, i, bad ? poison : x);
                clean.setSample(ch, i, bad ? 0.0f : x);
            }
        dirtyFilters.process(juce::dsp::AudioBlock<float>(dirty), both);
        cleanFilters.process(juce::dsp::AudioBlock<float>(clean), both);
        // Exact equality also catches a NaN that gets through, since NaN equals nothing. The
        // blocks after the bad one show whether any of it stayed in the filter state.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(dirty.getSample(ch, i), clean.getSample(ch, i)) << block << " " << i;
    }
}

// A finite sample far beyond any level drives the sections to a state no setting gives: the next
// block starts from silence and plays what a fresh filter plays.
TEST(InputFilters, RunawayStateIsClearedWithinABlock)
{
    const double fs = 48000.0;
    for (const int slope : {InputSlope::db6, InputSlope::db18, InputSlope::db24})
        for (const bool highPass : {true, false})
        {
            const auto settings = only(highPass, highPass ? 40.0f : 5000.0f, slope, 0.7071f);
            InputFilters filters, fresh;
            filters.prepare(fs, 2);
            fresh.prepare(fs, 2);
            juce::AudioBuffer<float> spike(2, 256);
            spike.clear();
            spike.setSample(0, 255, 3.0e38f); // the block ends before the state can decay
            juce::dsp::AudioBlock<float> s(spike);
            filters.process(s, settings);

            juce::AudioBuffer<float> y(2, 256);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    y.setSample(ch, i, 0.5f * std::sin(0.05f * i));
            // The copy owns its samples, so processing y in place does not alter the input of the
            // fresh filter. The name hides the function reference() inside this loop.
            juce::AudioBuffer<float> reference(y);
            juce::dsp::AudioBlock<float> a(y), b(reference);
            filters.process(a, settings);
            fresh.process(b, settings);
            // Channel 0 is the one that took the spike. The match must hold from sample 0, so the
            // state has to be cleared before the second block is filtered.
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(y.getSample(0, i), reference.getSample(0, i))
                    << slope << " " << highPass << " " << i;
        }
}
