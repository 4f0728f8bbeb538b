/*
 * Feeds noise, tones and impulses through a SpectralBalancer and checks the cuts it reports
 * against the change measured in the audio. Most tests build a Stereo signal at the oversampled
 * rate, prepare the balancer, run a copy through in blocks and compare the level of a tone before
 * and after by correlation. Measurements start late in the signal, once the cuts have had time to
 * build up. Noise comes from fixed seeds, so runs of one test hear the same input and differ only
 * in their settings. Other tests cover resets, broken samples, rate changes, speed and memory use.
 */
#include "engine/bands/SpectralBalancer.h"
#include "PinkNoise.h"
#include "engine/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using testing_signals::pinkNoise;

namespace
{
using Settings = SpectralBalancer::Settings;

// Centre of analysis band 34, the band nearest 1 kHz.
constexpr double toneHz = 1015.9;

// Both channels must have the same length: run() and the checks take the count from the left one
// and index the right one with it.
struct Stereo
{
    std::vector<float> left, right;
};

// The seed fixes the sequence, so the two channels need different seeds to be independent.
std::vector<float> whiteNoise(size_t n, float rms, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> distribution(0.0f, rms);
    std::vector<float> x(n);
    for (auto& v : x)
        v = distribution(generator);
    return x;
}

void addSine(std::vector<float>& x, double hz, double amplitude, double fs)
{
    for (size_t i = 0; i < x.size(); ++i)
        x[i] += static_cast<float>(amplitude *
                                   std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / fs));
}

// Noise bed on both channels (independent) with a sine of the given amplitude in both.
Stereo noiseWithTone(double seconds, double fs, float noiseRms, double hz, double amplitude)
{
    const auto n = static_cast<size_t>(seconds * fs);
    Stereo s{whiteNoise(n, noiseRms, 1), whiteNoise(n, noiseRms, 2)};
    if (amplitude > 0.0)
    {
        addSine(s.left, hz, amplitude, fs);
        addSine(s.right, hz, amplitude, fs);
    }
    return s;
}

// Amplitude of one frequency in x[start, start + length), by correlation.
double toneAmplitude(const std::vector<float>& x, size_t start, size_t length, double hz, double fs)
{
    // Correlating with sine and cosine makes the result independent of phase. A tone of amplitude
    // 0.1 over N samples gives a length of 0.1 x N / 2, which the factor 2 / N turns back into
    // 0.1. Noise near the frequency adds a little, less so the longer the stretch.
    double s = 0.0, c = 0.0;
    for (size_t i = start; i < start + length; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / fs;
        s += x[i] * std::sin(phase);
        c += x[i] * std::cos(phase);
    }
    return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(length);
}

// Filters the caller's samples in place. A null right pointer makes it a mono block.
void processBlock(SpectralBalancer& balancer, float* left, float* right, size_t n)
{
    float* channels[] = {left, right};
    juce::dsp::AudioBlock<float> block(channels, right != nullptr ? 2 : 1, n);
    balancer.process(juce::dsp::ProcessContextReplacing<float>(block));
}

// Runs the signal through in blocks; after each block the callback may look at the balancer.
template <typename AfterBlock>
void run(SpectralBalancer& balancer, Stereo& s, size_t blockSize, AfterBlock afterBlock)
{
    for (size_t i = 0; i < s.left.size(); i += blockSize)
    {
        // The last block is shorter when the length is no multiple of the block size.
        const size_t n = std::min(blockSize, s.left.size() - i);
        processBlock(balancer, s.left.data() + i, s.right.data() + i, n);
        afterBlock();
    }
}

void run(SpectralBalancer& balancer, Stereo& s, size_t blockSize = 512)
{
    run(balancer, s, blockSize, [] {});
}

Settings spectral(float depthDb, float selectivityDb)
{
    Settings s;
    s.enabled = true;
    s.depthDb = depthDb;
    s.selectivityDb = selectivityDb;
    return s;
}

// The analysis is prepared at the base rate and the filters at the oversampled one. The audio
// passed in afterwards must run at fs * factor, which is why tests scale their block sizes by the
// factor as well.
void prepare(SpectralBalancer& balancer, double fs, int factor, const Settings& settings)
{
    balancer.prepare(fs, 2);
    balancer.prepareFilters(fs * factor, factor);
    balancer.setParameters(settings);
}

// Looks at fromBand up to but not including toBand. The search starts at 0, so the result is never
// negative.
float largestCut(const SpectralBalancer& balancer, int fromBand = 0, int toBand = SpectralBalancer::numBands)
{
    float largest = 0.0f;
    for (int k = fromBand; k < toBand; ++k)
        largest = std::max(largest, balancer.getAppliedCutDb(k));
    return largest;
}

// The cookbook peaking response in dB, written out here so the filter tables are checked against
// arithmetic of the test's own.
double bellResponseDb(double centreHz, double q, double gainDb, double hz, double fs)
{
    // The gain is split between numerator and denominator, hence 40 and not 20: at the centre the
    // response is a / (1 / a) = a * a, which is gainDb again.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2.0 * std::numbers::pi * centreHz / fs;
    const double alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / fs);
    const auto h = (1.0 + alpha * a - 2.0 * std::cos(w0) * z1 + (1.0 - alpha * a) * z1 * z1) /
                   (1.0 + alpha / a - 2.0 * std::cos(w0) * z1 + (1.0 - alpha / a) * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
}
} // namespace

TEST(SpectralBalancer, ResonanceIsCutByAMeasurableAmountButNeverMoreThanTheDepth)
{
    struct Case
    {
        int factor;
        double toneAmplitude; // over white noise of rms 0.05: 0.1 stands about 25 dB above its band
        float depthDb;
        float selectivityDb;
        bool cut;
    };
    // A tone of 0.02 is 14 dB below one of 0.1, so it still stands about 11 dB out and exceeds a
    // selectivity of 6. The two cases without a cut fail for different reasons: 30 dB is more than
    // the tone stands out, and a depth of 0 allows nothing.
    const Case cases[] = {
        {1, 0.1, 1.5, 6.0f, true},  {1, 0.1, 6.0, 6.0f, true}, {1, 0.3, 6.0, 6.0f, true},
        {1, 0.02, 6.0, 6.0f, true}, {4, 0.1, 6.0, 6.0f, true}, {1, 0.1, 6.0, 30.0f, false},
        {1, 0.3, 0.0, 6.0f, false},
    };
    const double fs = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << " tone " << c.toneAmplitude << " depth "
                                        << c.depthDb << " selectivity " << c.selectivityDb);
        const double rate = fs * c.factor;
        SpectralBalancer balancer;
        prepare(balancer, fs, c.factor, spectral(c.depthDb, c.selectivityDb));
        // At factor 4 the same noise rms spreads over four times the bandwidth, so the tone stands
        // about 6 dB further out than at factor 1.
        const Stereo input = noiseWithTone(3.0, rate, 0.05f, toneHz, c.toneAmplitude);
        Stereo output = input;
        float deepest = 0.0f;
        // The maximum is taken after every block, so a cut that overshot the depth on its way in
        // would be caught even if it had settled by the end.
        run(balancer, output, 512 * static_cast<size_t>(c.factor),
            [&] { deepest = std::max(deepest, largestCut(balancer)); });

        const auto start = static_cast<size_t>(1.5 * rate);
        const auto length = output.left.size() - start;
        for (const auto* channel : {&input.left, &input.right})
        {
            const auto& out = channel == &input.left ? output.left : output.right;
            const double attenuationDb =
                20.0 * std::log10(toneAmplitude(*channel, start, length, toneHz, rate) /
                                  toneAmplitude(out, start, length, toneHz, rate));
            if (c.cut)
            {
                // For the depths used here the bound is 0.5 dB; half the depth would count only
                // below 1 dB. The upper bound leaves 0.05 dB for the measurement.
                EXPECT_GT(attenuationDb, std::min(0.5, 0.5 * c.depthDb));
                EXPECT_LE(attenuationDb, c.depthDb + 0.05);
            }
            else
            {
                EXPECT_NEAR(attenuationDb, 0.0, 0.01);
            }
        }
        EXPECT_LE(deepest, c.depthDb + 1.0e-4f);
        // Only the bands around the tone are touched.
        EXPECT_EQ(largestCut(balancer, 0, 31), 0.0f);
        // Together with the line above, this leaves bands 31 to 37, three either side of the
        // tone's band 34, free to cut.
        EXPECT_EQ(largestCut(balancer, 38), 0.0f);
        EXPECT_EQ(balancer.getGrabbedPeakCount() > 0, c.cut);
    }
}

TEST(SpectralBalancer, CutFollowsTheExcessOverTheSelectivity)
{
    // Below the depth the solve asks for exactly the excess, overlap of the neighbours included,
    // so raising the selectivity by 2 dB lifts the cut tone by 2 dB (less the table's 2 %), also
    // for a tone between two band centres that both take part.
    const double fs = 48000.0;
    // Bands lie a sixth of an octave apart, so a twelfth above band 34 is halfway to band 35.
    for (double hz : {toneHz, toneHz * std::exp2(1.0 / 12.0)})
    {
        SCOPED_TRACE(hz);
        auto attenuation = [&](float selectivityDb)
        {
            SpectralBalancer balancer;
            // A depth of 20 dB keeps the limit out of the way: a tone some 25 dB above its band
            // exceeds a selectivity of 6 by about 19.
            prepare(balancer, fs, 1, spectral(20.0f, selectivityDb));
            const Stereo input = noiseWithTone(3.0, fs, 0.05f, hz, 0.1);
            Stereo output = input;
            run(balancer, output);
            const auto start = static_cast<size_t>(1.5 * fs);
            const auto length = input.left.size() - start;
            return 20.0 * std::log10(toneAmplitude(input.left, start, length, hz, fs) /
                                     toneAmplitude(output.left, start, length, hz, fs));
        };
        const double at6 = attenuation(6.0f), at8 = attenuation(8.0f), at10 = attenuation(10.0f);
        // The cut must still be at work at the highest selectivity. Had it reached zero there, the
        // last difference would come out too small.
        EXPECT_GT(at10, 1.0);
        // Differences are compared because the excess itself depends on the noise, which is the
        // same in all three runs. The expected step is 2 / 1.02 = 1.96 dB.
        EXPECT_NEAR(at6 - at8, 2.0 / 1.02, 0.15);
        EXPECT_NEAR(at8 - at10, 2.0 / 1.02, 0.15);
    }
}

TEST(SpectralBalancer, DensityConfinesCutsAroundTheCentre)
{
    const double fs = 48000.0;
    const double farToneHz = 2560.0; // band 42, 1.33 octaves above the centre
    for (float density : {0.0f, 1.0f})
    {
        SCOPED_TRACE(density);
        Settings settings = spectral(6.0f, 6.0f);
        settings.frequency = 1000.0f;
        settings.density = density;
        SpectralBalancer balancer;
        prepare(balancer, fs, 1, settings);
        Stereo input = noiseWithTone(3.0, fs, 0.05f, toneHz, 0.1);
        // The far tone goes into the left channel only, the one that cutAt() measures.
        addSine(input.left, farToneHz, 0.1, fs);
        Stereo output = input;
        run(balancer, output);
        const auto start = static_cast<size_t>(1.5 * fs);
        const auto length = input.left.size() - start;
        auto cutAt = [&](double hz)
        {
            return 20.0 * std::log10(toneAmplitude(input.left, start, length, hz, fs) /
                                     toneAmplitude(output.left, start, length, hz, fs));
        };
        EXPECT_GT(cutAt(toneHz), 1.0); // the band nearest the centre always takes part
        if (density > 0.5f)
        {
            EXPECT_LT(cutAt(farToneHz), 0.2); // only the tail of the cut at the centre
        }
        else
        {
            EXPECT_GT(cutAt(farToneHz), 1.0);
        }
    }
}

TEST(SpectralBalancer, FlatAndPinkNoiseAreLeftNearlyUnchanged)
{
    const double fs = 48000.0;
    const auto n = static_cast<size_t>(4.0 * fs);
    const Stereo beds[] = {{whiteNoise(n, 0.1f, 3), whiteNoise(n, 0.1f, 4)},
                           {pinkNoise(n, 0.1f, 5), pinkNoise(n, 0.1f, 6)}};
    for (const auto& bed : beds)
    {
        SpectralBalancer balancer;
        prepare(balancer, fs, 1, spectral(6.0f, 6.0f));
        Stereo output = bed;
        float deepest = 0.0f;
        run(balancer, output, 512, [&] { deepest = std::max(deepest, largestCut(balancer)); });

        double error = 0.0, power = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            error += std::pow(double(output.left[i]) - bed.left[i], 2) +
                     std::pow(double(output.right[i]) - bed.right[i], 2);
            power += std::pow(double(bed.left[i]), 2) + std::pow(double(bed.right[i]), 2);
        }
        EXPECT_LT(deepest, 0.5f);
        // The error must hold less than a ten-thousandth of the signal's power. The tiny addend
        // keeps the logarithm finite if the output equals the input exactly.
        EXPECT_LT(10.0 * std::log10(error / power + 1.0e-30), -40.0);
    }
}

TEST(SpectralBalancer, DisplayCurveAgreesWithTheMeasuredFilterBank)
{
    const double fs = 48000.0;
    for (int factor : {1, 4})
    {
        SCOPED_TRACE(factor);
        const double rate = fs * factor;
        SpectralBalancer balancer;
        // A release this long holds the cuts still while the bank is measured.
        Settings settings = spectral(6.0f, 3.0f);
        settings.releaseMs = 1.0e7f;
        prepare(balancer, fs, factor, settings);

        // Three tones far apart, near 180 Hz, 1 kHz and 6 kHz, give the three separate peaks
        // asserted below.
        Stereo input = noiseWithTone(2.0, rate, 0.05f, toneHz, 0.2);
        for (auto* channel : {&input.left, &input.right})
        {
            addSine(*channel, 180.0, 0.2, rate);
            addSine(*channel, 6000.0, 0.1, rate);
        }
        run(balancer, input, 512 * static_cast<size_t>(factor));
        // Silence asks for no cut, so the held cuts stay and the display catches up.
        Stereo silence{std::vector<float>(static_cast<size_t>(0.2 * rate)),
                       std::vector<float>(static_cast<size_t>(0.2 * rate))};
        run(balancer, silence, 512 * static_cast<size_t>(factor));
        ASSERT_GE(balancer.getGrabbedPeakCount(), 3);

        std::array<float, SpectralBalancer::displayPoints> curve{};
        balancer.copyDisplayCurve(curve.data());

        // An impulse far below the analysis floor measures the bank without moving it.
        const float impulse = 1.0e-6f;
        const auto length = static_cast<size_t>(rate / 2);
        Stereo probe{std::vector<float>(length), std::vector<float>(length)};
        probe.left[0] = probe.right[0] = impulse;
        run(balancer, probe, 512 * static_cast<size_t>(factor));

        float deepest = 0.0f;
        for (int i = 1; i < SpectralBalancer::displayPoints; ++i)
        {
            // The points are spaced evenly up to half the base rate, whatever the factor: at 48
            // kHz point 1 is 47 Hz and point 511 is 24 kHz. Point 0 would be 0 Hz and is checked
            // on its own after the loop.
            const double hz = fs * 0.5 * i / 511.0;
            std::complex<double> h = 0.0;
            const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
            std::complex<double> z = 1.0;
            // Sums the impulse response against a rotating phasor, which gives the bank's response
            // at this one frequency. z turns by one step per sample, sparing a sine and cosine
            // each time.
            for (size_t t = 0; t < length; ++t, z *= step)
                h += static_cast<double>(probe.left[t]) * z;
            const double measuredDb = 20.0 * std::log10(std::abs(h) / impulse);
            // The display scales each cut's response by 1.02 and adds a 0.001 floor, so it lies a few
            // per cent deeper than the bank.
            const double shown = curve[static_cast<size_t>(i)];
            EXPECT_NEAR(shown, measuredDb, 0.02 + 0.04 * std::abs(measuredDb)) << hz << " Hz";
            deepest = std::min(deepest, curve[static_cast<size_t>(i)]);
        }
        // Without a real dip, a flat curve and an idle bank would agree at 0 dB and the comparison
        // would prove nothing.
        EXPECT_LT(deepest, -1.0f);
        EXPECT_EQ(curve[0], 0.0f); // below 10 Hz
    }
}

TEST(SpectralBalancer, FiltersAtOrAboveTheRateLimitNeverEngage)
{
    // At 22.05 kHz the top five band centres (11.5 kHz and up) lie above half the rate, yet band
    // 55 still collects energy from the bins just below it.
    const double fs = 22050.0;
    for (int factor : {1, 2})
    {
        SCOPED_TRACE(factor);
        const double rate = fs * factor;
        SpectralBalancer balancer;
        Settings settings = spectral(6.0f, 3.0f);
        settings.frequency = 10000.0f;
        prepare(balancer, fs, factor, settings);

        // 10.7 kHz lies between band 54 at 10.2 kHz and band 55 at 11.5 kHz, so its energy reaches
        // a band that has no usable filter at 22.05 kHz.
        Stereo signal = noiseWithTone(3.0, rate, 0.02f, 10700.0, 0.3);
        float highest = 0.0f;
        bool finite = true;
        std::array<float, SpectralBalancer::displayPoints> curve{};
        run(balancer, signal, 256 * static_cast<size_t>(factor),
            [&]
            {
                highest = std::max(highest, largestCut(balancer, 55));
                balancer.copyDisplayCurve(curve.data());
                for (float v : curve)
                    finite = finite && std::isfinite(v);
            });
        for (size_t i = 0; i < signal.left.size(); ++i)
            finite = finite && std::isfinite(signal.left[i]) && std::isfinite(signal.right[i]);
        EXPECT_TRUE(finite);
        if (factor == 1)
            EXPECT_EQ(highest, 0.0f);
        else
            EXPECT_GT(highest, 0.1f); // at 44.1 kHz the same band has a filter and uses it
        // Cuts just below the limit show that the tone was detected, so the zero at factor 1 comes
        // from the rate and not from a lack of excess.
        EXPECT_GT(largestCut(balancer, 50, 55), 0.1f);
    }
}

TEST(SpectralBalancer, ZeroDepthOrDisabledPassesTheInputUntouched)
{
    const double fs = 48000.0;
    // A selectivity of 0 makes nearly anything stand out, so here only the depth, and in the
    // second case only the switch, holds the cuts back.
    Settings zeroDepth = spectral(0.0f, 0.0f);
    Settings disabled = spectral(6.0f, 0.0f);
    disabled.enabled = false;
    for (const auto& settings : {zeroDepth, disabled})
    {
        SpectralBalancer balancer;
        prepare(balancer, fs, 1, settings);
        const Stereo input = noiseWithTone(1.0, fs, 0.05f, toneHz, 0.5);
        Stereo output = input;
        run(balancer, output, 300);
        // Equality is exact: an idle balancer may add neither delay nor rounding.
        EXPECT_EQ(output.left, input.left);
        EXPECT_EQ(output.right, input.right);
        EXPECT_EQ(balancer.getActiveFilterCount(), 0);
    }
}

TEST(SpectralBalancer, TargetModesFollowTheMusicNotItsLevel)
{
    const double fs = 48000.0;
    const auto n = static_cast<size_t>(3.0 * fs);
    // Each call uses a new balancer and the same seeds, so nothing carries over and results differ
    // only through settings and gain. Noise and tone scale together, which leaves the shape of the
    // spectrum alone.
    auto cutsFor = [&](const Settings& settings, float gain, Stereo* output)
    {
        SpectralBalancer balancer;
        prepare(balancer, fs, 1, settings);
        Stereo s{pinkNoise(n, 0.1f * gain, 7), pinkNoise(n, 0.1f * gain, 8)};
        addSine(s.left, toneHz, 0.05 * gain, fs);
        addSine(s.right, toneHz, 0.05 * gain, fs);
        run(balancer, s);
        if (output != nullptr)
            *output = s;
        std::vector<float> cuts;
        for (int k = 0; k < SpectralBalancer::numBands; ++k)
            cuts.push_back(balancer.getAppliedCutDb(k));
        return cuts;
    };

    // The target is slid onto the music by its median difference, so 12 dB less input asks for
    // the same cuts.
    Settings vocal = spectral(6.0f, 3.0f);
    vocal.target = static_cast<int>(SpectralBalancer::Target::vocal);
    const auto loud = cutsFor(vocal, 1.0f, nullptr);
    const auto quiet = cutsFor(vocal, 0.25f, nullptr);
    // Two runs without cuts would match as well, so some band must really be cut.
    EXPECT_GT(*std::max_element(loud.begin(), loud.end()), 0.5f);
    for (size_t k = 0; k < loud.size(); ++k)
        EXPECT_NEAR(loud[k], quiet[k], 0.02f) << "band " << k;

    // "Mix" with a genre curve follows that curve; without one it behaves as "Off".
    Settings off = vocal;
    off.target = static_cast<int>(SpectralBalancer::Target::off);
    Settings mix = vocal;
    mix.target = static_cast<int>(SpectralBalancer::Target::mix);
    Stereo offOutput, mixOutput;
    const auto offCuts = cutsFor(off, 1.0f, &offOutput);
    mix.mixCurveIndex = 4;
    EXPECT_NE(cutsFor(mix, 1.0f, nullptr), offCuts);
    // Index 0 stands for no genre curve. The audio is compared here, not the cuts, so even a tiny
    // difference in processing would show.
    mix.mixCurveIndex = 0;
    cutsFor(mix, 1.0f, &mixOutput);
    EXPECT_EQ(offOutput.left, mixOutput.left);
}

TEST(SpectralBalancer, ResetRequestedFromAnotherThreadTakesEffectAtTheNextBlock)
{
    const double fs = 48000.0;
    SpectralBalancer balancer;
    prepare(balancer, fs, 1, spectral(6.0f, 3.0f));
    Stereo s = noiseWithTone(1.0, fs, 0.05f, toneHz, 0.3);
    run(balancer, s);
    ASSERT_GT(balancer.getGrabbedPeakCount(), 0);

    // The join orders the request before the next block, so the test has no race of its own.
    std::thread([&] { balancer.requestReset(); }).join();
    Stereo next = noiseWithTone(0.004, fs, 0.05f, toneHz, 0.3); // shorter than a hop
    Stereo output = next;
    run(balancer, output, next.left.size());
    // Unchanged output means that the reset came before this block was filtered. Cuts left over
    // from the first second would have altered it.
    EXPECT_EQ(output.left, next.left);
    EXPECT_EQ(balancer.getGrabbedPeakCount(), 0);
    std::array<float, SpectralBalancer::displayPoints> curve{};
    balancer.copyDisplayCurve(curve.data());
    // Cuts show as negative values, so a minimum of 0 means that no dip is left on display.
    EXPECT_EQ(*std::min_element(curve.begin(), curve.end()), 0.0f);
}

TEST(SpectralBalancer, NonFiniteInputDoesNotStayInTheState)
{
    const double fs = 48000.0;
    SpectralBalancer balancer;
    prepare(balancer, fs, 1, spectral(6.0f, 6.0f));
    Stereo s = noiseWithTone(3.0, fs, 0.05f, toneHz, 0.1);
    // Copied before the bad samples go in, so that the reference level stays finite.
    const Stereo input = s;
    s.left[20000] = std::numeric_limits<float>::quiet_NaN();
    s.right[20001] = std::numeric_limits<float>::infinity();
    run(balancer, s);

    // The bad samples arrive at about 0.42 s, which leaves the balancer roughly a second to
    // recover.
    const auto start = static_cast<size_t>(1.5 * fs);
    for (size_t i = start; i < s.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(s.left[i]) && std::isfinite(s.right[i])) << i;
    const double attenuationDb =
        20.0 * std::log10(toneAmplitude(input.left, start, s.left.size() - start, toneHz, fs) /
                          toneAmplitude(s.left, start, s.left.size() - start, toneHz, fs));
    // Finite output alone would also come from a balancer that had stopped working; it must be
    // cutting the tone again.
    EXPECT_GT(attenuationDb, 1.0);
}

TEST(SpectralBalancer, FactorChangeSwitchesToTheResponseAtThatRate)
{
    const double fs = 44100.0;
    SpectralBalancer balancer;
    prepare(balancer, fs, 1, spectral(6.0f, 6.0f));
    // The order goes up, down and back to the factor set first, so each step is a real change.
    for (int factor : {2, 8, 4, 1})
    {
        SCOPED_TRACE(factor);
        const double rate = fs * factor;
        balancer.prepareFilters(rate, factor);
        EXPECT_EQ(balancer.getOversamplingFactor(), factor);
        for (int band : {0, 20, 40, 59})
        {
            const double centre = balancer.getBandFrequency(band);
            for (double octaves : {-1.5, -0.25, 0.0, 0.3, 1.9})
            {
                const double hz = centre * std::exp2(octaves);
                // The bell is worked out at -0.05 dB and divided by that gain, giving 1 at the
                // centre and 1.021 with the display's scale and floor. Above 0.495 of the rate the
                // response is 0: at 44.1 kHz that is 21.8 kHz, and band 59 at +1.9 octaves asks
                // for about 68 kHz.
                const double expected =
                    hz >= 0.495 * rate ? 0.0
                                       : bellResponseDb(centre, 5.0, -0.05, hz, rate) / -0.05 * 1.02 + 0.001;
                EXPECT_NEAR(balancer.normalisedResponse(band, hz), expected, 1.0e-4) << band << " " << hz;
            }
        }
    }

    // The tables for every factor were built by prepare; switching 22 balancers is quick.
    std::vector<SpectralBalancer> balancers(22);
    for (auto& b : balancers)
        b.prepare(fs, 2);
    double fastest = 1.0e9;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (int factor : {2, 4, 8, 1})
            for (auto& b : balancers)
                b.prepareFilters(fs * factor, factor);
        // The fastest of five attempts counts, so that an interruption by the system does not fail
        // the test. One attempt makes 88 switches, which leaves about 11 microseconds for each.
        fastest = std::min(
            fastest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    EXPECT_LT(fastest, 1.0);
}

TEST(SpectralBalancer, ProcessingAllocatesNothing)
{
    // One rate of each size class, so every FFT order in use runs under the guard.
    for (double fs : {44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(fs);
        SpectralBalancer balancer;
        prepare(balancer, fs, 1, spectral(6.0f, 3.0f));
        // The length is 700000 samples at any of the rates, enough for the sequence of blocks
        // below.
        Stereo s = noiseWithTone(0.7e6 / fs, fs, 0.05f, toneHz, 0.3);
        Settings vocal = spectral(6.0f, 3.0f);
        vocal.target = static_cast<int>(SpectralBalancer::Target::vocal);
        Settings mix = vocal;
        mix.target = static_cast<int>(SpectralBalancer::Target::mix);
        mix.mixCurveIndex = 8;
        mix.sharpness = 2.0f;
        mix.density = 0.6f;
        mix.attackMs = 1.0f;
        Settings off = spectral(6.0f, 3.0f);
        off.enabled = false;

        // Counting starts here, after the signal, the settings and the balancer's own preparation
        // have taken their memory.
        const vrl::test::AllocationGuard guard;
        size_t position = 0;
        auto blocks = [&](size_t count, size_t size, bool mono)
        {
            // Stops before a block that would run past the end, so the last group may come out
            // shorter than asked.
            for (size_t i = 0; i < count && position + size <= s.left.size(); ++i, position += size)
                processBlock(balancer, s.left.data() + position, mono ? nullptr : s.right.data() + position,
                             size);
        };
        blocks(400, 480, false);
        balancer.setParameters(vocal);
        blocks(100, 37, true);
        // Switching the factor while audio runs is part of what must not allocate.
        balancer.prepareFilters(fs * 8, 8);
        balancer.setParameters(mix);
        blocks(100, 4096, false);
        balancer.requestReset();
        blocks(20, 1, false);
        balancer.setParameters(off);
        blocks(2, 512, false);
        balancer.prepareFilters(fs * 2, 2);
        balancer.setParameters(vocal);
        blocks(100, 1024, false);
        EXPECT_EQ(guard.allocations(), 0);
        EXPECT_EQ(guard.deallocations(), 0);
        // The groups before the last use 606344 samples and the last adds up to 91 blocks of 1024.
        // Reaching nine tenths shows that the sequence really ran and was not cut short by the
        // signal's end.
        EXPECT_GT(position, s.left.size() * 9 / 10);
        EXPECT_GT(balancer.getActiveFilterCount(), 0);
    }
}
