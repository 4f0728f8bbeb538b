#include "engine/metering/SpectrumAnalyzer.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double rate = 48000.0;
constexpr int frame = SpectrumAnalyzer::fastSize;
constexpr int averageFrame = SpectrumAnalyzer::averageSize;

enum class Feed
{
    both,
    leftOnly,
    mono
};

// A sine that continues across calls, fed as one block.
struct SineSource
{
    double frequency = 1000.0;
    double amplitude = 1.0;
    Feed feed = Feed::both;
    long position = 0;

    juce::AudioBuffer<float> next(int samples)
    {
        juce::AudioBuffer<float> b(feed == Feed::mono ? 1 : 2, samples);
        for (int i = 0; i < samples; ++i)
        {
            const auto x =
                static_cast<float>(amplitude * std::sin(twoPi * frequency * (position + i) / rate));
            b.setSample(0, i, x);
            if (feed != Feed::mono)
                b.setSample(1, i, feed == Feed::both ? x : 0.0f);
        }
        position += samples;
        return b;
    }
};

juce::AudioBuffer<float> silence(int samples)
{
    juce::AudioBuffer<float> b(2, samples);
    b.clear();
    return b;
}

std::vector<float> fast(const SpectrumAnalyzer& a)
{
    std::vector<float> s;
    a.copyFastSpectrum(s);
    return s;
}

std::vector<float> average(const SpectrumAnalyzer& a)
{
    std::vector<float> s;
    a.copyAverageSpectrum(s);
    return s;
}

int peakBin(const std::vector<float>& s)
{
    return static_cast<int>(std::max_element(s.begin(), s.end()) - s.begin());
}

// The analyser is large: keep it off the test's stack.
std::unique_ptr<SpectrumAnalyzer> preparedAnalyzer()
{
    auto a = std::make_unique<SpectrumAnalyzer>();
    a->prepare(rate);
    return a;
}
} // namespace

TEST(SpectrumAnalyzer, SinePeakBinAndLevel)
{
    struct Case
    {
        double frequency;
        double amplitude;
        Feed feed;
        double expectedDb;
        double toleranceDb;
    };
    const double binHz = rate / frame;
    const Case cases[] = {
        {100 * binHz, 1.0, Feed::both, 0.0, 0.02},       // full scale on both channels
        {100 * binHz, 1.0, Feed::leftOnly, -3.01, 0.02}, // one channel: combined as a root mean square
        {100 * binHz, 1.0, Feed::mono, 0.0, 0.02},       // a mono block feeds both sides
        {853 * binHz, 0.1, Feed::both, -20.0, 0.02},     // -20 dBFS
        {1500 * binHz, 0.001, Feed::both, -60.0, 0.02},  // -60 dBFS
        {400.5 * binHz, 1.0, Feed::both, -0.83, 0.15},   // half a bin off: the window's scalloping
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.frequency);
        auto analyzer = preparedAnalyzer();
        analyzer->fallFactor = 0.0f;
        SineSource sine{c.frequency, c.amplitude, c.feed};
        for (int i = 0; i < 3; ++i)
            analyzer->pushSamples(sine.next(frame));

        const auto s = fast(*analyzer);
        ASSERT_EQ(s.size(), static_cast<size_t>(SpectrumAnalyzer::fastBins));
        EXPECT_LE(std::fabs(peakBin(s) - c.frequency / binHz), 0.5);
        EXPECT_NEAR(s[static_cast<size_t>(peakBin(s))], c.expectedDb, c.toleranceDb);
        // Far from the tone only the window's side lobes remain, more than 90 dB down (or the floor).
        for (const int offset : {-40, 40})
            EXPECT_LE(s[static_cast<size_t>(peakBin(s) + offset)], std::max(c.expectedDb - 90.0, -120.0));
    }
}

TEST(SpectrumAnalyzer, RisesAtOnceAndFallsByTheFallFactor)
{
    for (const float fall : {0.7f, 0.85f, 0.95f})
    {
        SCOPED_TRACE(fall);
        auto analyzer = preparedAnalyzer();
        analyzer->fallFactor = fall;
        SineSource sine{200 * rate / frame, 0.5};
        analyzer->pushSamples(sine.next(frame));
        const double toneDb = 20.0 * std::log10(0.5);
        EXPECT_NEAR(fast(*analyzer)[200], toneDb, 0.02); // no smoothing on the way up

        double expected = toneDb;
        for (int f = 0; f < 6; ++f)
        {
            analyzer->pushSamples(silence(frame));
            expected = fall * expected + (1.0 - fall) * -120.0;
            EXPECT_NEAR(fast(*analyzer)[200], expected, 0.01);
        }

        for (int f = 0; f < 400; ++f)
            analyzer->pushSamples(silence(frame));
        const auto s = fast(*analyzer);
        EXPECT_NEAR(*std::max_element(s.begin(), s.end()), -120.0, 0.01);
    }
}

TEST(SpectrumAnalyzer, PublishesOneSpectrumPerFrameOfPushedSamples)
{
    auto analyzer = preparedAnalyzer();
    analyzer->fallFactor = 0.0f;
    SineSource sine{100 * rate / frame, 0.1};
    constexpr int block = 256;

    for (int b = 1; b <= 32; ++b)
    {
        if (b == 17)
            sine.amplitude = 1.0; // the second frame is louder
        analyzer->pushSamples(sine.next(block));
        const float level = fast(*analyzer)[100];
        if (b < 16)
            EXPECT_EQ(level, -120.0f) << b;
        else if (b < 32)
            EXPECT_NEAR(level, -20.0, 0.05) << b;
        else
            EXPECT_NEAR(level, 0.0, 0.05) << b;
    }
}

TEST(SpectrumAnalyzer, AnalysesEverySampleOfLongBlocks)
{
    // The same noise pushed as one long block and as short blocks builds the same average.
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    const int length = 6 * averageFrame + 1000;
    juce::AudioBuffer<float> noise(2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            noise.setSample(ch, i, normal(rng));

    auto whole = preparedAnalyzer();
    whole->setAveraging(true);
    whole->pushSamples(noise);

    auto pieces = preparedAnalyzer();
    pieces->setAveraging(true);
    for (int start = 0; start < length; start += 500)
    {
        const int n = std::min(500, length - start);
        const juce::AudioBuffer<float> view(noise.getArrayOfWritePointers(), 2, start, n);
        pieces->pushSamples(view);
    }

    EXPECT_EQ(whole->getAverageFrames(), 6);
    EXPECT_EQ(pieces->getAverageFrames(), 6);
    EXPECT_EQ(average(*whole), average(*pieces));
    EXPECT_EQ(fast(*whole), fast(*pieces));
}

TEST(SpectrumAnalyzer, AverageOfPinkNoiseMatchesItsPowerSpectrum)
{
    // Pink noise built in the frequency domain: 2^20 samples whose bin k has the power c / k and a
    // random phase. A frame of the average then expects, per bin i, the power c x ENBW / i, with the
    // window's equivalent noise bandwidth in bins: 3 dB less per octave, at a level set by c.
    constexpr int order = 20;
    constexpr int size = 1 << order;
    std::vector<float> spectrum(2 * size, 0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> phase(0.0, twoPi);
    for (int k = 1; k < size / 2; ++k)
    {
        const double magnitude = 1.0 / std::sqrt(static_cast<double>(k));
        const double p = phase(rng);
        spectrum[static_cast<size_t>(2 * k)] = static_cast<float>(magnitude * std::cos(p));
        spectrum[static_cast<size_t>(2 * k + 1)] = static_cast<float>(magnitude * std::sin(p));
    }
    juce::dsp::FFT(order).performRealOnlyInverseTransform(spectrum.data());
    float peak = 0.0f;
    for (int i = 0; i < size; ++i)
        peak = std::max(peak, std::fabs(spectrum[static_cast<size_t>(i)]));

    juce::AudioBuffer<float> pink(2, size);
    double meanSquare = 0.0;
    for (int i = 0; i < size; ++i)
    {
        const float x = 0.5f * spectrum[static_cast<size_t>(i)] / peak;
        meanSquare += static_cast<double>(x) * x / size;
        for (int ch = 0; ch < 2; ++ch)
            pink.setSample(ch, i, x);
    }
    // Components of amplitude a_k with a_k^2 = c / k hold the mean square sum(a_k^2) / 2.
    double harmonicSum = 0.0;
    for (int k = 1; k < size / 2; ++k)
        harmonicSum += 1.0 / k;
    const double c = 2.0 * meanSquare / harmonicSum;

    double windowSum = 0.0, windowSquares = 0.0;
    for (int n = 0; n < averageFrame; ++n)
    {
        const double x = twoPi * n / (averageFrame - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowSum += w;
        windowSquares += w * w;
    }
    const double enbw = averageFrame * windowSquares / (windowSum * windowSum);
    // Frequency-domain bin k of the noise lies in analysis bin k / 64.
    const double perAnalysisBin = c * (size / averageFrame) * enbw;

    auto analyzer = preparedAnalyzer();
    analyzer->setAveraging(true);
    analyzer->pushSamples(pink);
    EXPECT_EQ(analyzer->getAverageFrames(), size / averageFrame);

    const auto s = average(*analyzer);
    const double binHz = rate / averageFrame;
    for (double low = 100.0; low <= 6400.0; low *= 2.0)
    {
        SCOPED_TRACE(low);
        double measured = 0.0, expected = 0.0;
        for (int i = static_cast<int>(std::ceil(low / binHz)); i < 2.0 * low / binHz; ++i)
        {
            measured += std::pow(10.0, s[static_cast<size_t>(i)] / 10.0);
            expected += perAnalysisBin / (static_cast<double>(i) * (size / averageFrame));
        }
        EXPECT_NEAR(10.0 * std::log10(measured), 10.0 * std::log10(expected), 0.5);
    }
}

TEST(SpectrumAnalyzer, AverageReadsASineAtItsLevel)
{
    auto analyzer = preparedAnalyzer();
    analyzer->setAveraging(true);
    const int bin = 300;
    SineSource sine{bin * rate / averageFrame, 0.5};
    for (int f = 0; f < 4; ++f)
        analyzer->pushSamples(sine.next(averageFrame));
    const auto s = average(*analyzer);
    EXPECT_EQ(peakBin(s), bin);
    EXPECT_NEAR(s[bin], 20.0 * std::log10(0.5), 0.05);
}

TEST(SpectrumAnalyzer, AverageIgnoresQuietFramesAndClearsAfterTenSeconds)
{
    auto analyzer = preparedAnalyzer();
    analyzer->setAveraging(true);
    // A tone at -80 dBFS is below the frame gate: nothing accumulates.
    SineSource quiet{1000.0, 1.0e-4};
    for (int f = 0; f < 3; ++f)
        analyzer->pushSamples(quiet.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 0);
    auto s = average(*analyzer);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), -120.0f);

    SineSource loud{1000.0, 0.5};
    for (int f = 0; f < 3; ++f)
        analyzer->pushSamples(loud.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 3);

    // At 48 kHz, 29 frames are 9.9 s: the average survives them and the 30th clears it.
    const int limit = static_cast<int>(10.0 / (averageFrame / rate));
    ASSERT_EQ(limit, 29);
    for (int f = 0; f < limit; ++f)
        analyzer->pushSamples(quiet.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 3);
    s = average(*analyzer);
    EXPECT_GT(*std::max_element(s.begin(), s.end()), -10.0f);

    analyzer->pushSamples(quiet.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 0);
    s = average(*analyzer);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), -120.0f);
}

TEST(SpectrumAnalyzer, SwitchingAveragingOnStartsAnEmptyAverage)
{
    auto analyzer = preparedAnalyzer();
    SineSource loud{1000.0, 0.5};

    analyzer->pushSamples(loud.next(2 * averageFrame)); // off: nothing accumulates
    EXPECT_EQ(analyzer->getAverageFrames(), 0);

    analyzer->setAveraging(true);
    analyzer->pushSamples(loud.next(2 * averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 2);

    analyzer->setAveraging(true); // staying on keeps the average
    analyzer->pushSamples(loud.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 3);

    analyzer->setAveraging(false); // off freezes it
    analyzer->pushSamples(loud.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 3);
    auto s = average(*analyzer);
    EXPECT_GT(*std::max_element(s.begin(), s.end()), -10.0f);

    // Off and on again, as a restart from another thread: readers see it empty at once.
    analyzer->setAveraging(true);
    EXPECT_EQ(analyzer->getAverageFrames(), 0);
    s = average(*analyzer);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), -120.0f);
    analyzer->pushSamples(loud.next(averageFrame));
    EXPECT_EQ(analyzer->getAverageFrames(), 1);
}

TEST(SpectrumAnalyzer, NonFiniteSamplesDoNotPoisonTheSpectra)
{
    auto analyzer = preparedAnalyzer();
    analyzer->setAveraging(true);
    auto bad = silence(averageFrame);
    bad.setSample(0, 100, std::numeric_limits<float>::quiet_NaN());
    bad.setSample(1, 200, std::numeric_limits<float>::infinity());
    analyzer->pushSamples(bad);

    SineSource sine{1000.0, 0.5};
    for (int f = 0; f < 2; ++f)
        analyzer->pushSamples(sine.next(averageFrame));
    for (const auto& s : {fast(*analyzer), average(*analyzer)})
    {
        EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_GT(*std::max_element(s.begin(), s.end()), -10.0f);
    }
}

TEST(SpectrumAnalyzer, PushAllocatesNothing)
{
    auto analyzer = preparedAnalyzer();
    analyzer->setAveraging(true);
    SineSource sine{1000.0, 0.5};
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int b = 0; b < 160; ++b)
        blocks.push_back(sine.next(512)); // 81920 samples: 20 fast and 5 average frames

    vrl::test::AllocationGuard guard;
    for (const auto& b : blocks)
    {
        analyzer->setAveraging(true);
        analyzer->pushSamples(b);
    }
    EXPECT_EQ(guard.allocations(), 0);
    EXPECT_EQ(guard.deallocations(), 0);
    EXPECT_EQ(analyzer->getAverageFrames(), 5);
}

TEST(SpectrumAnalyzer, ReaderNeverSeesAMixOfTwoFrames)
{
    // Every published spectrum here is flat: fast frames are silence (-120 dB everywhere) or one
    // impulse (one level everywhere), and the average restarts each round on a single impulse
    // frame whose level alternates by 20 dB. A copy that mixed two frames would hold two levels.
    auto analyzer = preparedAnalyzer();
    analyzer->fallFactor = 0.0f;

    std::array<juce::AudioBuffer<float>, 2> rounds;
    for (size_t r = 0; r < rounds.size(); ++r)
    {
        rounds[r].setSize(2, averageFrame);
        rounds[r].clear();
        for (int ch = 0; ch < 2; ++ch) // the centre of the third fast frame
            rounds[r].setSample(ch, 2 * frame + frame / 2, r == 0 ? 1.0f : 0.1f);
    }

    std::atomic<bool> done{false};
    std::atomic<long> mixedFast{0}, mixedAverage{0}, floorCopies{0}, impulseCopies{0};
    // More readers than cores, so that readers are often preempted in the middle of a copy.
    auto read = [&]
    {
        std::vector<float> s, avg;
        while (!done.load())
        {
            analyzer->copyFastSpectrum(s);
            const auto [lo, hi] = std::minmax_element(s.begin(), s.end());
            if (*hi - *lo > 1.0f)
                ++mixedFast;
            else
                ++(*hi > -100.0f ? impulseCopies : floorCopies);

            // The mid signal is high-passed at 20 Hz: judge the average above 600 Hz.
            analyzer->copyAverageSpectrum(avg);
            const auto [alo, ahi] = std::minmax_element(avg.begin() + 200, avg.end());
            if (*ahi - *alo > 1.0f)
                ++mixedAverage;
        }
    };
    std::vector<std::thread> readers;
    for (unsigned i = 0; i < 2 * std::max(2u, std::thread::hardware_concurrency()); ++i)
        readers.emplace_back(read);

    for (int round = 0; round < 300; ++round)
    {
        analyzer->setAveraging(false);
        analyzer->setAveraging(true);
        analyzer->pushSamples(rounds[static_cast<size_t>(round % 2)]);
    }
    done = true;
    for (auto& r : readers)
        r.join();

    EXPECT_EQ(mixedFast.load(), 0);
    EXPECT_EQ(mixedAverage.load(), 0);
    EXPECT_GT(floorCopies.load(), 0);
    EXPECT_GT(impulseCopies.load(), 0);
}

// The average's mid high-pass rests while the average is off; switched on after a long rest or a
// short one, the average reads what it reads with the filter run all along, the 10 Hz tone that the
// filter takes down included (bins below -100 dB hold only rounding).
TEST(SpectrumAnalyzer, AverageSwitchedOnReadsAsIfItsFilterHadRunAllAlong)
{
    long position = 0;
    const auto next = [&position]
    {
        juce::AudioBuffer<float> b(2, 512);
        for (int i = 0; i < 512; ++i, ++position)
        {
            const double t = static_cast<double>(position) / rate;
            const double x = 0.3 * std::sin(twoPi * 10.0 * t) + 0.2 * std::sin(twoPi * 35.0 * t) +
                             0.1 * std::sin(twoPi * 1000.0 * t);
            b.setSample(0, i, static_cast<float>(x));
            b.setSample(1, i, static_cast<float>(0.8 * x));
        }
        return b;
    };
    auto allAlong = preparedAnalyzer(), longRest = preparedAnalyzer(), shortRest = preparedAnalyzer();
    allAlong->setAveraging(true);
    shortRest->setAveraging(true);
    const int switchAt = 300, blocks = switchAt + 4 * averageFrame / 512;
    for (int k = 0; k < blocks; ++k)
    {
        if (k == switchAt - 2)
            shortRest->setAveraging(false);
        if (k == switchAt)
        {
            allAlong->setAveraging(false); // a restart, as the other two start now
            for (auto* a : {allAlong.get(), longRest.get(), shortRest.get()})
                a->setAveraging(true);
        }
        const auto block = next();
        for (auto* a : {allAlong.get(), longRest.get(), shortRest.get()})
            a->pushSamples(block);
    }
    const auto reference = average(*allAlong);
    ASSERT_EQ(allAlong->getAverageFrames(), 4);
    const auto tenHz = static_cast<std::size_t>(std::lround(10.0 * averageFrame / rate));
    EXPECT_GT(reference[tenHz], -40.0f);
    for (const auto* a : {longRest.get(), shortRest.get()})
    {
        const auto s = average(*a);
        float worst = 0.0f;
        for (std::size_t i = 1; i < s.size(); ++i)
            if (std::max(s[i], reference[i]) > -100.0f)
                worst = std::max(worst, std::abs(s[i] - reference[i]));
        EXPECT_LT(worst, 1.0e-3f);
    }
}
