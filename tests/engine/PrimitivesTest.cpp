#include "engine/primitives/DelayLine.h"
#include "engine/primitives/FastTanh.h"
#include "engine/primitives/HistoryRing.h"
#include "engine/primitives/MovingAverage.h"
#include "engine/primitives/OnePole.h"
#include "engine/primitives/PolyphaseInterpolator.h"
#include "engine/primitives/SlidingMinimum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace vrl::dsp;

namespace
{
std::vector<float> randomSignal(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}
} // namespace

TEST(Primitives, DelayLineDelaysByWholeSamples)
{
    DelayLine<float> d;
    d.prepare(300);
    for (int delay : {0, 1, 117, 300})
    {
        d.setDelay(delay);
        d.reset();
        std::vector<float> out;
        for (int i = 0; i < 400; ++i)
            out.push_back(d.process(i == 5 ? 1.0f : 0.0f));
        const auto at = std::find(out.begin(), out.end(), 1.0f) - out.begin();
        EXPECT_EQ(at, 5 + delay) << "delay " << delay;
        EXPECT_EQ(std::count(out.begin(), out.end(), 1.0f), 1);
    }
    d.reset();
    for (int i = 0; i < 50; ++i)
        d.process(i == 10 ? 1.0f : 0.0f);
    EXPECT_EQ(d.read(39), 1.0f);
    EXPECT_EQ(d.read(38) + d.read(40), 0.0f);
    d.setDelay(1000);
    EXPECT_EQ(d.getDelay(), 300);
}

// Against the obvious scan over a random stream, with windows from 1 to the prepared maximum and a
// reset value that must stay in the window for exactly window - 1 pushes.
TEST(Primitives, SlidingExtremaMatchABruteForceScan)
{
    const auto x = randomSignal(5000, 3);
    for (int window : {1, 2, 7, 48, 118})
    {
        SlidingMinimum<float> lo;
        SlidingMaximum<float> hi;
        lo.prepare(window);
        hi.prepare(window);
        lo.reset(0.5f);
        hi.reset(-0.5f);
        std::vector<float> history(static_cast<size_t>(window), 0.5f);
        std::vector<float> historyHi(static_cast<size_t>(window), -0.5f);
        for (size_t i = 0; i < x.size(); ++i)
        {
            // Quantised so that ties are common.
            const float v = std::round(x[i] * 4.0f) / 4.0f;
            history.push_back(v);
            historyHi.push_back(v);
            const float expectLo = *std::min_element(history.end() - window, history.end());
            const float expectHi = *std::max_element(historyHi.end() - window, historyHi.end());
            ASSERT_EQ(lo.push(v), expectLo) << "window " << window << " at " << i;
            ASSERT_EQ(hi.push(v), expectHi) << "window " << window << " at " << i;
        }
    }

    // A smaller window than prepared, and a monotonic falling stream (the deque's worst case).
    SlidingMinimum<float> m;
    m.prepare(64);
    m.setWindow(10);
    m.reset(2.0f);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m.push(1.0f), 1.0f);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(m.push(static_cast<float>(-i)), static_cast<float>(-i));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(m.push(100.0f), i < 9 ? -199.0f : 100.0f);
}

TEST(Primitives, MovingAverageStaysExactOverALongRun)
{
    const auto x = randomSignal(2'000'000, 5);
    MovingAverage<float> avg;
    avg.prepare(48);
    avg.reset(1.0f);
    EXPECT_FLOAT_EQ(avg.push(0.0f), 47.0f / 48.0f);
    avg.reset(0.0f);
    for (float v : x)
        avg.push(v);
    double exact = 0.0;
    for (size_t i = x.size() - 48; i < x.size(); ++i)
        exact += x[i];
    EXPECT_NEAR(avg.mean(), exact / 48.0, 1e-6);
}

// A run of one value pushed at once leaves the same state as the pushes one by one, whatever the
// window held before and however long the run: the next pushes read the same extremes and means.
TEST(Primitives, RepeatedPushesEqualSinglePushes)
{
    struct Case
    {
        const char* name;
        float before; // what the window was filled with, then a few other values
        float repeated;
        int count;
    };
    const Case cases[] = {
        {"shorter than the window, onto the same value", 1.0f, 1.0f, 5},
        {"longer than the window, onto the same value", 1.0f, 1.0f, 40},
        {"shorter than the window, onto others", 0.25f, 1.0f, 7},
        {"longer than the window, onto others", 0.25f, 1.0f, 33},
        {"a smaller value onto larger ones", 1.0f, 0.5f, 12},
    };
    constexpr int window = 16;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SlidingMinimum<float> minimumA, minimumB;
        MovingAverage<float> averageA, averageB;
        for (auto* m : {&minimumA, &minimumB})
        {
            m->prepare(window);
            m->reset(c.before);
        }
        for (auto* a : {&averageA, &averageB})
        {
            a->prepare(window);
            a->reset(c.before);
        }
        if (c.before != c.repeated)
            for (const float x : {0.75f, 0.125f, 0.5f})
            {
                minimumA.push(x);
                minimumB.push(x);
                averageA.push(x);
                averageB.push(x);
            }
        for (int i = 0; i < c.count; ++i)
        {
            minimumA.push(c.repeated);
            averageA.push(c.repeated);
        }
        minimumB.pushRepeated(c.repeated, c.count);
        averageB.pushRepeated(c.repeated, c.count);
        EXPECT_EQ(minimumA.current(), minimumB.current());
        EXPECT_EQ(averageA.mean(), averageB.mean());
        for (int i = 0; i < 2 * window; ++i)
        {
            const float x = 0.1f * (float)(i % 7);
            ASSERT_EQ(minimumA.push(x), minimumB.push(x)) << i;
            ASSERT_EQ(averageA.push(x), averageB.push(x)) << i;
        }
    }
}

TEST(Primitives, OnePoleCoversOneMinusOneOverEOfAStepInItsTime)
{
    OnePole<double> p;
    p.setTime(10.0, 48000.0);
    double y = 0.0;
    for (int i = 0; i < 480; ++i)
        y = p.process(1.0);
    EXPECT_NEAR(y, 1.0 - std::exp(-1.0), 1e-3);

    AttackRelease<double> f;
    f.setTimes(1.0, 100.0, 48000.0);
    for (int i = 0; i < 48; ++i)
        f.process(1.0);
    EXPECT_NEAR(f.state, 1.0 - std::exp(-1.0), 1e-3);
    for (int i = 0; i < 4800; ++i)
        f.process(0.0);
    EXPECT_NEAR(f.state, (1.0 - std::exp(-1.0)) * std::exp(-1.0), 1e-3);
    EXPECT_EQ(onePoleCoefficient(0.0, 48000.0), 1.0);
}

TEST(Primitives, FastTanhFollowsTheLibrary)
{
    float worst = 0.0f;
    for (float x = -30.0f; x <= 30.0f; x += 0.0007f)
        worst = std::max(worst, std::abs(fastTanh(x) - std::tanh(x)));
    EXPECT_LT(worst, 1e-6f);
    EXPECT_EQ(fastTanh(0.0f), 0.0f);
    EXPECT_EQ(fastTanh(100.0f), 1.0f);
    EXPECT_EQ(fastTanh(-100.0f), -1.0f);
    for (float y : {-20.5f, -1.0f, 0.0f, 0.3f, 7.75f, 100.0f})
        EXPECT_NEAR(fastExp2(y) / std::exp2(y), 1.0f, 2e-6f) << y;
    // Non-finite arguments as the library treats them (a NaN converted to an integer would be
    // undefined, which the sanitiser build reports).
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(fastExp2(nan)));
    EXPECT_TRUE(std::isnan(fastTanh(nan)));
    EXPECT_EQ(fastTanh(infinity), 1.0f);
    EXPECT_EQ(fastTanh(-infinity), -1.0f);
}

// The four phases of a band-limited sine must be the sine at 12, 11.75, 11.5 and 11.25 samples back.
TEST(Primitives, InterpolatorReconstructsTheSignalBetweenSamples)
{
    const auto table = PolyphaseTable::design();
    for (const auto& row : table.coefficients)
    {
        double sum = 0.0;
        for (float c : row)
            sum += c;
        EXPECT_NEAR(sum, 1.0, 1e-6);
    }
    struct Case
    {
        double cyclesPerSample;
        double tolerance;
    };
    for (const Case c : {Case{0.01, 3e-4}, Case{0.1, 1e-3}, Case{0.25, 3e-4}, Case{0.4, 3e-3}})
    {
        PolyphaseInterpolator interp;
        interp.reset();
        double worst = 0.0;
        for (int n = 0; n < 400; ++n)
        {
            const auto x = [&](double t)
            { return std::sin(2.0 * std::numbers::pi * c.cyclesPerSample * t + 0.3); };
            float out[4];
            interp.process(table, static_cast<float>(x(n)), out);
            if (n < 50)
                continue;
            for (int j = 0; j < 4; ++j)
                worst = std::max(worst, std::abs(out[j] - x(n - 12 + j / 4.0)));
        }
        EXPECT_LT(worst, c.tolerance) << c.cyclesPerSample << " cycles per sample";
    }
}

// Measured from the taps: flat in the band the slow rate keeps, and images above it suppressed.
TEST(Primitives, DecimationFilterPassesTheBandAndRejectsImages)
{
    const auto table = DecimationTable::design();
    const auto gainDb = [&](double cyclesPerFastSample)
    {
        std::complex<double> h{0.0, 0.0};
        for (int m = 0; m < DecimationTable::taps; ++m)
            h += static_cast<double>(table.coefficients[static_cast<size_t>(m)]) *
                 std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerFastSample * m);
        return 20.0 * std::log10(std::abs(h));
    };
    EXPECT_NEAR(gainDb(0.0), 0.0, 1e-5);
    for (double slowFraction : {0.05, 0.2, 0.35}) // of the slow sample rate
        EXPECT_NEAR(gainDb(slowFraction / 4.0), 0.0, 0.01) << slowFraction;
    for (double slowFraction : {0.6, 0.65, 1.0, 1.5, 2.0})
        EXPECT_LT(gainDb(slowFraction / 4.0), -80.0) << slowFraction;

    // The decimator evaluates exactly that filter, tap 0 on the newest value.
    FirDecimator d;
    d.reset();
    d.push(1.0f);
    for (int k = 0; k < DecimationTable::taps; ++k)
    {
        ASSERT_EQ(d.evaluate(table), table.coefficients[static_cast<size_t>(k)]);
        d.push(0.0f);
    }
    EXPECT_EQ(d.evaluate(table), 0.0f);
}

namespace
{
struct TestRecord
{
    float a, b, c;
    int sequence;
};
} // namespace

TEST(Primitives, HistoryRingReadsNewestFirstWhileTheWriterRuns)
{
    auto ring = std::make_unique<HistoryRing<TestRecord, 256>>();
    ring->clear();
    for (int i = 0; i < 300; ++i)
        ring->push({1.0f * i, 2.0f * i, 3.0f * i, i});
    const int next = ring->nextIndex();
    EXPECT_EQ(next, 300 % 256);
    EXPECT_EQ(ring->read(next, 0).sequence, 299);
    EXPECT_EQ(ring->read(next, 255).sequence, 44);
    EXPECT_EQ(ring->read(next, 0).c, 897.0f);

    // A reader behind a running writer sees the newest record move forward, and every record it
    // reads through an index it took holds a sequence at or after the one that index published.
    // The writer waits for the reader, so a busy machine cannot let it finish before the first read.
    std::atomic<bool> done{false}, readerStarted{false};
    std::thread writer(
        [&]
        {
            while (!readerStarted.load())
                std::this_thread::yield();
            for (int i = 300; i < 300 + 200'000; ++i)
                ring->push({1.0f * i, 2.0f * i, 3.0f * i, i});
            done = true;
        });
    int lastNewest = 299;
    long reads = 0;
    readerStarted = true;
    do
    {
        const int n = ring->nextIndex();
        const auto newest = ring->read(n, 0);
        EXPECT_GE(newest.sequence, lastNewest);
        lastNewest = std::max(lastNewest, newest.sequence);
        ++reads;
    } while (!done.load());
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(ring->read(ring->nextIndex(), 0).sequence, 300 + 200'000 - 1);
}
