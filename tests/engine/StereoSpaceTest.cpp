#include "engine/master/StereoSpace.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace
{
struct SpaceSettings
{
    bool on = true;
    float widthPercent = 100.0f;
    float monoHz = 19.0f;
    float stereoizePercent = 0.0f;
    float sizeMs = 12.0f;
    float widthHz = 20000.0f;
};

struct Stereo
{
    std::vector<float> left, right;
};

// Runs the module as its owner does, block by block, and returns output and delta.
struct SpaceRun
{
    Stereo out, delta;
};

SpaceRun run(StereoSpace& space, const Stereo& in, const SpaceSettings& s, int blockSize = 512)
{
    SpaceRun r{in, {std::vector<float>(in.left.size()), std::vector<float>(in.left.size())}};
    const int total = static_cast<int>(in.left.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        space.setParameters(s.on, s.widthPercent, s.monoHz, s.stereoizePercent, s.sizeMs, s.widthHz);
        space.processBlock(r.out.left.data() + start, r.out.right.data() + start, n,
                           r.delta.left.data() + start, r.delta.right.data() + start);
    }
    return r;
}

Stereo noise(int n, unsigned seed, float amplitude = 0.3f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, amplitude);
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)),
             std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
    {
        s.left[(std::size_t)i] = g(rng);
        s.right[(std::size_t)i] = g(rng);
    }
    return s;
}

// A sine in the mid and/or the side: L = mid + side, R = mid - side.
Stereo sine(int n, double fs, double hz, float midAmplitude, float sideAmplitude)
{
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)),
             std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
    {
        const float v = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / fs));
        s.left[(std::size_t)i] = midAmplitude * v + sideAmplitude * v;
        s.right[(std::size_t)i] = midAmplitude * v - sideAmplitude * v;
    }
    return s;
}

// Amplitude of the hz component of (L + sign R) / 2 over [from, end), by a least-squares fit of a
// sine and a cosine (exact for a steady tone over any length).
double component(const Stereo& s, double fs, double hz, int from, int sign)
{
    double ss = 0.0, sc = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
    const int end = static_cast<int>(s.left.size());
    for (int i = from; i < end; ++i)
    {
        const double v = 0.5 * (s.left[(std::size_t)i] + sign * static_cast<double>(s.right[(std::size_t)i]));
        const double si = std::sin(2.0 * std::numbers::pi * hz * i / fs);
        const double co = std::cos(2.0 * std::numbers::pi * hz * i / fs);
        ss += si * si;
        sc += si * co;
        cc += co * co;
        xs += v * si;
        xc += v * co;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}

double rms(const std::vector<double>& v, int from)
{
    double e = 0.0;
    for (std::size_t i = static_cast<std::size_t>(from); i < v.size(); ++i)
        e += v[i] * v[i];
    return std::sqrt(e / static_cast<double>(v.size() - static_cast<std::size_t>(from)));
}

std::vector<double> mids(const Stereo& s)
{
    std::vector<double> m(s.left.size());
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5 * (static_cast<double>(s.left[i]) + s.right[i]);
    return m;
}

double db(double x)
{
    return 20.0 * std::log10(std::max(x, 1.0e-300));
}
} // namespace

// The mid is never touched, whatever the settings, during fades and size glides too, and the delta
// is the output minus the input, sample for sample.
TEST(StereoSpace, MidIsUntouchedAndDeltaIsOutputMinusInputForEverySetting)
{
    const std::vector<SpaceSettings> table = {
        {true, 100.0f, 19.0f, 0.0f, 12.0f, 20000.0f},   {true, 0.0f, 150.0f, 100.0f, 5.0f, 20000.0f},
        {true, 200.0f, 300.0f, 50.0f, 30.0f, 1000.0f},  {true, 37.5f, 20.0f, 100.0f, 17.3f, 500.0f},
        {true, 200.0f, 19.0f, 100.0f, 30.0f, 19999.0f}, {false, 200.0f, 150.0f, 100.0f, 12.0f, 800.0f},
    };
    for (double fs : {44100.0, 96000.0})
    {
        StereoSpace space;
        space.prepare(fs);
        int row = 0;
        for (const auto& s : table)
        {
            SCOPED_TRACE(testing::Message() << "fs " << fs << " row " << row);
            const Stereo in = noise(static_cast<int>(0.25 * fs), 7u + static_cast<unsigned>(row++));
            const SpaceRun r = run(space, in, s, 333);
            const auto mIn = mids(in), mOut = mids(r.out);
            double worst = 0.0;
            for (std::size_t i = 0; i < mIn.size(); ++i)
            {
                worst = std::max(worst, std::fabs(mOut[i] - mIn[i]));
                ASSERT_EQ(r.delta.left[i], r.out.left[i] - in.left[i]) << i;
                ASSERT_EQ(r.delta.right[i], r.out.right[i] - in.right[i]) << i;
            }
            EXPECT_LT(db(worst / rms(mIn, 0)), -100.0);
        }
    }
}

// Width scales the whole side by the factor, or, below a frequency, adds (w - 1) times the side's
// first-order low-pass: both measured on the side signal against that arithmetic.
TEST(StereoSpace, WidthScalesTheSideAsDesigned)
{
    const double fs = 48000.0;
    struct Case
    {
        float widthPercent, widthHz;
        double hz;
    };
    const std::vector<Case> table = {
        {0.0f, 20000.0f, 1000.0},  {50.0f, 20000.0f, 300.0}, {150.0f, 20000.0f, 5000.0},
        {200.0f, 20000.0f, 60.0},  {200.0f, 1000.0f, 100.0}, {200.0f, 1000.0f, 1000.0},
        {200.0f, 1000.0f, 8000.0}, {0.0f, 2000.0f, 300.0},   {120.0f, 50.0f, 100.0},
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE(testing::Message() << c.widthPercent << "% up to " << c.widthHz << " Hz at " << c.hz);
        StereoSpace space;
        space.prepare(fs);
        const int n = static_cast<int>(0.5 * fs);
        const Stereo out =
            run(space, sine(n, fs, c.hz, 0.0f, 0.25f), {true, c.widthPercent, 19.0f, 0.0f, 12.0f, c.widthHz})
                .out;
        const double measured = component(out, fs, c.hz, n / 2, -1) / 0.25;

        const double w = c.widthPercent / 100.0;
        double expected = w;
        if (c.widthHz < 19999.0f)
        {
            const double corner = c.widthHz < 100.0f ? 100.0 : c.widthHz;
            const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * corner / fs);
            const auto z1 = std::polar(1.0, -2.0 * std::numbers::pi * c.hz / fs);
            expected = std::abs(1.0 + (w - 1.0) * a / (1.0 - (1.0 - a) * z1));
        }
        EXPECT_NEAR(measured, expected, 1.0e-3);
    }
}

// Mono below the frequency is a fourth-order Butterworth high-pass on the side only: measured with
// side tones against |H|^2 = (W^4 / (1 + W^4))^2, W the pre-warped frequency ratio.
TEST(StereoSpace, MonoBelowTheFrequencyHighPassesOnlyTheSide)
{
    for (double fs : {44100.0, 48000.0})
        for (float monoHz : {20.0f, 150.0f, 300.0f})
            for (double hz : {40.0, 150.0, 600.0})
            {
                SCOPED_TRACE(testing::Message() << fs << " Hz, mono " << monoHz << ", tone " << hz);
                StereoSpace space;
                space.prepare(fs);
                const int n = static_cast<int>(1.0 * fs);
                const Stereo in = sine(n, fs, hz, 0.2f, 0.2f);
                const Stereo out = run(space, in, {true, 100.0f, monoHz, 0.0f, 12.0f, 20000.0f}).out;
                const double ratio =
                    std::tan(std::numbers::pi * hz / fs) / std::tan(std::numbers::pi * monoHz / fs);
                const double expectedDb =
                    10.0 * std::log10(std::pow(std::pow(ratio, 4) / (1.0 + std::pow(ratio, 4)), 2));
                EXPECT_NEAR(db(component(out, fs, hz, n / 2, -1) / 0.2), expectedDb, 0.05);
                EXPECT_NEAR(db(component(out, fs, hz, n / 2, +1) / 0.2), 0.0, 1.0e-4);
            }
}

// Stereoize adds the mid, allpassed and high-passed above 150 Hz (or the mono corner), to the side
// at 0.7 times the amount; an allpass chain keeps the level, so a mid tone well above the corner
// gives a side at 0.7 x amount of it, and one well below almost none.
TEST(StereoSpace, StereoizeAddsAllpassedMidAboveItsCorner)
{
    const double fs = 48000.0;
    for (float amount : {50.0f, 100.0f})
        for (float sizeMs : {5.0f, 30.0f})
        {
            SCOPED_TRACE(testing::Message() << amount << "% at " << sizeMs << " ms");
            StereoSpace space;
            space.prepare(fs);
            const int n = static_cast<int>(1.5 * fs);
            const SpaceSettings s{true, 100.0f, 19.0f, amount, sizeMs, 20000.0f};
            const Stereo high = run(space, sine(n, fs, 3000.0, 0.3f, 0.0f), s).out;
            EXPECT_NEAR(component(high, fs, 3000.0, n / 2, -1) / 0.3, 0.7 * amount / 100.0, 0.01);
            space.prepare(fs);
            const Stereo low = run(space, sine(n, fs, 30.0, 0.3f, 0.0f), s).out;
            EXPECT_LT(db(component(low, fs, 30.0, n / 2, -1) / 0.3), -50.0);
        }
}

// Unity settings leave the audio as it was; on/off crossfades linearly over floor(0.02 fs) samples;
// once off and faded out, the audio is bit-exact and the delta silent.
TEST(StereoSpace, UnitySettingsAndCrossfade)
{
    const double fs = 44100.0;
    const int fade = static_cast<int>(std::floor(0.02 * fs));
    StereoSpace space;
    space.prepare(fs);
    const Stereo in = noise(fade * 4, 3u);

    const SpaceRun unity = run(space, in, {true, 100.0f, 19.0f, 0.0f, 12.0f, 20000.0f});
    for (std::size_t i = 0; i < in.left.size(); ++i)
    {
        ASSERT_NEAR(unity.out.left[i], in.left[i], 1.0e-7f);
        ASSERT_NEAR(unity.out.right[i], in.right[i], 1.0e-7f);
    }

    // Width 0, set while off, so that only the on/off mix moves: the side fades out along a
    // straight line, side out / side in = 1 - (k + 1) / fade.
    space.prepare(fs);
    run(space, in, {false, 0.0f, 19.0f, 0.0f, 12.0f, 20000.0f}, 100);
    const SpaceRun narrow = run(space, in, {true, 0.0f, 19.0f, 0.0f, 12.0f, 20000.0f}, 100);
    for (int k : {0, fade / 4, fade / 2, fade - 1, fade, fade + 10})
    {
        const double sideIn = 0.5 * (in.left[(std::size_t)k] - in.right[(std::size_t)k]);
        const double sideOut = 0.5 * (narrow.out.left[(std::size_t)k] - narrow.out.right[(std::size_t)k]);
        const double expected = std::max(0.0, 1.0 - (k + 1.0) / fade);
        EXPECT_NEAR(sideOut, expected * sideIn, 1.0e-6) << k;
    }

    // Switching off fades back; after the fade the audio and the delta are exact.
    const SpaceRun off = run(space, in, {false, 0.0f, 19.0f, 0.0f, 12.0f, 20000.0f}, 100);
    const std::size_t midFade = static_cast<std::size_t>(fade / 2);
    EXPECT_NE(off.out.left[midFade], in.left[midFade]);
    for (std::size_t i = static_cast<std::size_t>(fade + 100); i < in.left.size(); ++i)
    {
        ASSERT_EQ(off.out.left[i], in.left[i]);
        ASSERT_EQ(off.out.right[i], in.right[i]);
        ASSERT_EQ(off.delta.left[i], 0.0f);
    }
}

// A module switched on after a while off starts its fade-in with the first sample of the block it
// comes on in and makes, once the fade-in is over, exactly what one that was on all along makes,
// however long it was off, at the longest size; one that forgot everything would not.
TEST(StereoSpace, SwitchedOnItPlaysAsIfItHadRunAllAlong)
{
    const double fs = 48000.0;
    const Stereo in = noise(static_cast<int>(2.5 * fs), 11u);
    const std::size_t fade = static_cast<std::size_t>(0.02 * fs);
    struct Case
    {
        int cut;
        int blockSize = 512;
    };
    for (const Case c : {Case{3000}, Case{12000}, Case{12000, 64}, Case{100000}, Case{100000, 37}})
    {
        SCOPED_TRACE(testing::Message() << c.cut << " frames off, blocks of " << c.blockSize);
        const SpaceSettings on{true, 150.0f, 150.0f, 100.0f, 30.0f, 2000.0f};
        SpaceSettings off = on;
        off.on = false;
        StereoSpace always, warmed, fresh;
        for (auto* s : {&always, &warmed, &fresh})
            s->prepare(fs);
        const auto split = [&](int from, int to)
        {
            return Stereo{{in.left.begin() + from, in.left.begin() + to},
                          {in.right.begin() + from, in.right.begin() + to}};
        };
        const int total = static_cast<int>(in.left.size());
        const Stereo after = split(c.cut, total);
        run(always, split(0, c.cut), on, c.blockSize);
        run(warmed, split(0, c.cut), off, c.blockSize);
        const SpaceRun a = run(always, after, on, c.blockSize), b = run(warmed, after, on, c.blockSize),
                       f = run(fresh, after, on, c.blockSize);

        // The fade's first step is in the first sample.
        const double sideIn = 0.5 * (after.left[0] - after.right[0]);
        const double sideOut = 0.5 * (b.out.left[0] - b.out.right[0]);
        const double sideOn = 0.5 * (a.out.left[0] - a.out.right[0]);
        EXPECT_NEAR(sideOut - sideIn, (sideOn - sideIn) / static_cast<double>(fade), 1.0e-6);
        EXPECT_NE(sideOut, sideIn);

        float worst = 0.0f, worstFresh = 0.0f;
        for (std::size_t i = fade; i < a.out.left.size(); ++i)
        {
            worst = std::max(
                {worst, std::abs(a.out.left[i] - b.out.left[i]), std::abs(a.out.right[i] - b.out.right[i])});
            worstFresh = std::max(worstFresh, std::abs(a.out.left[i] - f.out.left[i]));
        }
        EXPECT_EQ(worst, 0.0f);
        EXPECT_GT(worstFresh, 1.0e-3f);
    }
}

TEST(StereoSpace, NonFiniteInputDoesNotStayInTheState)
{
    StereoSpace space;
    space.prepare(48000.0);
    Stereo in = noise(4800, 5u);
    in.left[100] = std::numeric_limits<float>::quiet_NaN();
    in.right[200] = std::numeric_limits<float>::infinity();
    const SpaceRun r = run(space, in, {true, 180.0f, 150.0f, 100.0f, 20.0f, 1000.0f});
    for (std::size_t i = 0; i < in.left.size(); ++i)
    {
        ASSERT_TRUE(std::isfinite(r.out.left[i])) << i;
        ASSERT_TRUE(std::isfinite(r.out.right[i])) << i;
    }
}

TEST(StereoSpace, ProcessingDoesNotAllocate)
{
    StereoSpace space;
    space.prepare(192000.0);
    Stereo in = noise(512, 9u);
    std::vector<float> dl(512), dr(512);
    vrl::test::AllocationGuard guard;
    for (int block = 0; block < 200; ++block)
    {
        const bool on = (block / 40) % 2 == 0;
        space.setParameters(on, 50.0f + block, 20.0f + block, static_cast<float>(block % 100),
                            5.0f + block % 25, block % 3 == 0 ? 20000.0f : 700.0f);
        space.processBlock(in.left.data(), in.right.data(), 512, dl.data(), dr.data());
    }
    EXPECT_EQ(guard.allocations(), 0);
}
