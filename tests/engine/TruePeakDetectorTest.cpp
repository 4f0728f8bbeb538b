#include "engine/metering/TruePeakDetector.h"
#include "MusicFiles.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
// The largest reading over both channels of a whole buffer, as a level in dB.
double truePeakDb(const juce::AudioBuffer<float>& audio)
{
    TruePeakDetector d;
    d.prepare();
    float peak = 0.0f;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < std::min(2, audio.getNumChannels()); ++ch)
            peak = std::max(peak, d.processSample(ch, audio.getSample(ch, i)));
    return 20.0 * std::log10(peak);
}

struct SineCase
{
    const char* name;
    double cyclesPerSample;
    double amplitude;
    double phaseDegrees;
};
} // namespace

// EBU Tech 3341 cases 15 to 19: sines whose peaks fall between samples, with 10 ms fades so that
// the start and end add no overshoot of their own.
TEST(TruePeakDetector, Ebu3341SinesReadTheirTruePeak)
{
    const double fs = 48000.0;
    const SineCase cases[] = {
        {"case 15", 0.25, 0.5, 0.0},   {"case 16", 0.25, 0.5, 45.0},  {"case 17", 1.0 / 6.0, 0.5, 60.0},
        {"case 18", 0.125, 0.5, 67.5}, {"case 19", 0.25, 1.41, 45.0},
    };
    for (const auto& c : cases)
    {
        const int length = static_cast<int>(fs);
        const int fade = static_cast<int>(0.01 * fs);
        juce::AudioBuffer<float> b(2, length);
        for (int n = 0; n < length; ++n)
        {
            const double edge =
                std::min({1.0, n / static_cast<double>(fade), (length - 1 - n) / static_cast<double>(fade)});
            const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * edge);
            const auto x = static_cast<float>(w * c.amplitude *
                                              std::sin(2.0 * std::numbers::pi * c.cyclesPerSample * n +
                                                       c.phaseDegrees * std::numbers::pi / 180.0));
            b.setSample(0, n, x);
            b.setSample(1, n, x);
        }
        const double expected = 20.0 * std::log10(c.amplitude);
        const double measured = truePeakDb(b);
        EXPECT_LE(measured, expected + 0.2) << c.name;
        EXPECT_GE(measured, expected - 0.4) << c.name;
        // The sample peak alone would miss it by up to 3 dB: the detector must do better than that.
        EXPECT_GT(measured, 20.0 * std::log10(b.getMagnitude(0, length)) - 0.01) << c.name;
    }
}

TEST(TruePeakDetector, ImpulseConstantAndChannels)
{
    TruePeakDetector d;
    d.prepare();

    // An impulse comes out 12 calls late: exactly 1 on the 13th call, the interpolation ramp before.
    std::vector<float> out;
    for (int i = 0; i < 30; ++i)
        out.push_back(d.processSample(0, i == 0 ? 1.0f : 0.0f));
    for (int i = 0; i < 11; ++i)
        EXPECT_LT(out[static_cast<std::size_t>(i)], 0.25f) << i;
    EXPECT_NEAR(out[11], 0.9f, 0.05f);
    EXPECT_EQ(out[12], 1.0f);
    EXPECT_LT(out[13], 1.0f);

    // A constant reads as itself once the history is full; the other channel stays at 0 meanwhile.
    d.reset();
    float other = 0.0f;
    for (int i = 0; i < 40; ++i)
    {
        const float r = d.processSample(1, -0.3f);
        other = std::max(other, d.processSample(0, 0.0f));
        if (i >= 23)
        {
            EXPECT_NEAR(r, 0.3f, 1e-6f);
        }
    }
    EXPECT_EQ(other, 0.0f);

    // A non-finite sample reads as silence and leaves nothing behind.
    d.reset();
    float worst = 0.0f;
    for (int i = 0; i < 40; ++i)
        worst = std::max(worst, d.processSample(0, i == 3 ? std::numeric_limits<float>::quiet_NaN() : 0.0f));
    EXPECT_EQ(worst, 0.0f);
}

// An independent true-peak meter on music: the two interpolators differ, the readings barely.
TEST(TruePeakDetector, MusicAgreesWithTheReferenceMeter)
{
    const auto tracks = testing_music::someTracks(3, 60.0);
    if (tracks.empty())
        GTEST_SKIP() << "no decodable music (hyperrogue-music and the Vorbis decoder)";
    for (const auto& t : tracks)
    {
        ebur128_state* ref =
            ebur128_init(2, static_cast<unsigned long>(t.sampleRate), EBUR128_MODE_TRUE_PEAK);
        std::vector<float> interleaved(2 * static_cast<std::size_t>(t.audio.getNumSamples()));
        for (int i = 0; i < t.audio.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(ch)] =
                    t.audio.getSample(ch, i);
        ebur128_add_frames_float(ref, interleaved.data(), static_cast<std::size_t>(t.audio.getNumSamples()));
        double left = 0.0, right = 0.0;
        ebur128_true_peak(ref, 0, &left);
        ebur128_true_peak(ref, 1, &right);
        ebur128_destroy(&ref);
        EXPECT_NEAR(truePeakDb(t.audio), 20.0 * std::log10(std::max(left, right)), 0.1) << t.name;
    }
}

// Fed block by block, in sizes that cross the internal stretches, mixed with single samples and a
// non-finite value, the detector reads per block what it reads sample by sample.
TEST(TruePeakDetector, BlocksReadWhatSamplesRead)
{
    std::vector<float> x(5000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.9 * std::sin(0.37 * static_cast<double>(i)) *
                                  std::sin(0.0011 * static_cast<double>(i)));
    x[2100] = std::numeric_limits<float>::quiet_NaN();
    TruePeakDetector bySample, byBlock;
    bySample.prepare();
    byBlock.prepare();
    const int sizes[] = {1, 300, 5, 23, 24, 700, 257, 2};
    for (std::size_t start = 0, k = 0; start < x.size(); ++k)
    {
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(sizes[k % 8]), x.size() - start);
        float expected = 0.0f;
        for (std::size_t i = start; i < start + length; ++i)
            expected = std::max(expected, bySample.processSample(1, x[i]));
        // Every other single-sample block goes the sample way, so both ways share one history.
        const float got = length == 1 && k % 16 == 0
                              ? byBlock.processSample(1, x[start])
                              : byBlock.processBlock(1, x.data() + start, static_cast<int>(length));
        ASSERT_NEAR(got, expected, 1e-6f) << start;
        start += length;
    }
}
