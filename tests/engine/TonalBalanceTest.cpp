/*
 * Checks the third-octave analyser and the fit that turns its band levels into equaliser gains.
 * Blocks of audio go into the analyser, which gathers energy per band and hands out levels
 * relative to their mean from 400 Hz to 3150 Hz. The fit takes such levels, measures how far each
 * active band lies outside its corridor and solves for bounded gains. The helpers compute filter
 * responses and the least-squares solution separately, so the expected values do not come from the
 * code under test.
 */
#include "AllocationCounter.h"
#include "engine/metering/TonalBalanceAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

std::vector<float> sineSamples(double frequency, double amplitude, double rate, int samples)
{
    std::vector<float> x(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(twoPi * frequency * i / rate));
    return x;
}

// |H|^2 of the constant-peak cookbook band-pass, evaluated here on its own.
double bandPassPower(double centre, double frequency, double rate)
{
    // A third octave reaches a sixth of an octave to either side of the centre: 1 / (1.1225 -
    // 0.8909) gives a Q of about 4.32.
    const double q = 1.0 / (std::pow(2.0, 1.0 / 6.0) - std::pow(2.0, -1.0 / 6.0));
    const double w0 = twoPi * centre / rate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z1 = std::polar(1.0, -twoPi * frequency / rate);
    // At the centre frequency numerator and denominator are equal, so the peak gain is 1 for every
    // band.
    const auto h =
        alpha * (1.0 - z1 * z1) / ((1.0 + alpha) - 2.0 * std::cos(w0) * z1 + (1.0 - alpha) * z1 * z1);
    // std::norm is the squared magnitude, so this is a power and can be summed over frequencies.
    return std::norm(h);
}

// dB response of a cookbook bell or shelf at +1 dB, evaluated here on its own.
double responsePerDb(const TonalFitBand& b, double frequency)
{
    constexpr double rate = 48000.0;
    // The cookbook's amplitude is 10^(dB / 40), here for +1 dB. The result then serves as the
    // effect in dB of one dB of band gain, which is what the linear fit works with.
    const double a = std::pow(10.0, 1.0 / 40.0);
    const double w0 = twoPi * b.frequency / rate;
    const double cw = std::cos(w0);
    // Applies the same lower limit to Q as the fit does, so a band with a Q of 0.05 is computed
    // with 0.1.
    const double alpha = std::sin(w0) / (2.0 * std::max(b.q, 0.1f));
    const double s = 2.0 * std::sqrt(a) * alpha;
    double b0, b1, b2, a0, a1, a2;
    // Type 0 is a bell and type 1 a high shelf. Any other value is a low shelf, which one of the
    // fit tests uses with type 7.
    if (b.type == 0)
    {
        b0 = 1 + alpha * a, b1 = -2 * cw, b2 = 1 - alpha * a;
        a0 = 1 + alpha / a, a1 = -2 * cw, a2 = 1 - alpha / a;
    }
    else if (b.type == 1)
    {
        b0 = a * ((a + 1) + (a - 1) * cw + s), b1 = -2 * a * ((a - 1) + (a + 1) * cw),
        b2 = a * ((a + 1) + (a - 1) * cw - s);
        a0 = (a + 1) - (a - 1) * cw + s, a1 = 2 * ((a - 1) - (a + 1) * cw), a2 = (a + 1) - (a - 1) * cw - s;
    }
    else
    {
        b0 = a * ((a + 1) - (a - 1) * cw + s), b1 = 2 * a * ((a - 1) - (a + 1) * cw),
        b2 = a * ((a + 1) - (a - 1) * cw - s);
        a0 = (a + 1) + (a - 1) * cw + s, a1 = -2 * ((a - 1) + (a + 1) * cw), a2 = (a + 1) + (a - 1) * cw - s;
    }
    const std::complex<double> z1 = std::polar(1.0, -twoPi * frequency / rate);
    const auto h = (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
    return 10.0 * std::log10(std::norm(h));
}

std::array<bool, tonalBandCount> allActive()
{
    std::array<bool, tonalBandCount> a;
    a.fill(true);
    return a;
}

// Levels that put every band `deviation[j]` dB outside its corridor (positive asks for a boost).
std::array<float, tonalBandCount> levelsForDeviation(const std::array<double, tonalBandCount>& deviation)
{
    // Inverts the corridor: for a deviation of +2 and a tolerance t the level is set 2 + t below
    // the target, and for -2 the same distance above it. A deviation of 0 puts the level on the
    // target itself.
    std::array<float, tonalBandCount> levels{};
    for (size_t j = 0; j < tonalBandCount; ++j)
    {
        const double d = deviation[j];
        const double x = d > 0 ? d + tonalToleranceDb[j] : (d < 0 ? d - tonalToleranceDb[j] : 0.0);
        levels[j] = static_cast<float>(tonalTargetDb[j] - x);
    }
    return levels;
}

// Removes the mean over the bands from 400 Hz to 3150 Hz, as the fit centres its deviations.
std::array<double, tonalBandCount> centred(std::array<double, tonalBandCount> d)
{
    double mean = 0.0;
    // Bands 6 to 15 are ten bands, hence the division by 10. A uniform deviation of 4 dB has the
    // mean 4 and becomes 0 everywhere.
    for (size_t j = 6; j <= 15; ++j)
        mean += d[j] / 10.0;
    for (auto& v : d)
        v -= mean;
    return d;
}
} // namespace

TEST(TonalBalance, BandsActiveBelowFortyFivePercentOfTheRate)
{
    struct Case
    {
        double rate;
        int activeBands;
    };
    // At 22050 Hz the limit is 9922 Hz, so the 8 kHz band with index 19 is the last active one,
    // which makes 20. At 16000 Hz it is 7200 Hz and 19 bands remain. A rate of 0 leaves none.
    for (const auto c : {Case{22050.0, 20}, Case{44100.0, 23}, Case{16000.0, 19}, Case{0.0, 0}})
    {
        TonalBalanceAnalyzer t;
        t.prepare(c.rate);
        EXPECT_EQ(std::count(t.bandActive.begin(), t.bandActive.end(), true), c.activeBands) << c.rate;
        // Active bands are always the lowest ones.
        for (int j = 0; j < tonalBandCount; ++j)
            EXPECT_EQ(t.bandActive[static_cast<size_t>(j)], j < c.activeBands);
    }
}

TEST(TonalBalance, SineAtABandCentreSpreadsAsTheBandPassesPredict)
{
    constexpr double rate = 48000.0;
    // Bands 0 and 22 are the ends of the range, where neighbours exist on one side only.
    for (const int band : {0, 10, 17, 22})
    {
        const double f = thirdOctaveCentres[static_cast<size_t>(band)];
        SCOPED_TRACE(f);
        TonalBalanceAnalyzer t;
        t.prepare(rate);
        const auto x = sineSamples(f, 0.5, rate, 2 * 48000);
        for (size_t start = 0; start < x.size(); start += 480)
            t.process(x.data() + start, x.data() + start, 480);
        // All 200 blocks of 480 samples were loud enough to be counted.
        EXPECT_DOUBLE_EQ(t.elapsedSeconds(), 2.0);

        float levels[tonalBandCount];
        ASSERT_TRUE(t.getBandLevels(levels));

        std::array<double, tonalBandCount> expected{};
        double total = 0.0;
        for (size_t j = 0; j < tonalBandCount; ++j)
            total += bandPassPower(thirdOctaveCentres[j], f, rate);
        double mean = 0.0;
        for (size_t j = 0; j < tonalBandCount; ++j)
        {
            // The total is a common offset in dB and drops out once the mean is subtracted, so the
            // comparison is about the shape across the bands and not the loudness of the tone.
            expected[j] = 10.0 * std::log10(bandPassPower(thirdOctaveCentres[j], f, rate) / total);
            mean += j >= 6 && j <= 15 ? expected[j] / 10.0 : 0.0;
        }
        EXPECT_EQ(std::max_element(levels, levels + tonalBandCount) - levels, band);
        // The bands within an octave of the tone carry enough of it to be read exactly; the
        // onset of the tone adds a little to the far ones.
        for (int j = std::max(0, band - 3); j <= std::min(tonalBandCount - 1, band + 3); ++j)
            EXPECT_NEAR(levels[j], expected[static_cast<size_t>(j)] - mean, 0.1) << j;
    }
}

TEST(TonalBalance, WhiteNoiseLevelsFollowTheBandwidths)
{
    // White noise at -20 dBFS gives each band the noise power of its band-pass, about 1 dB more per
    // band (each third octave is 2^(1/3) wider), less toward the top where the bands narrow.
    constexpr double rate = 48000.0;
    TonalBalanceAnalyzer t;
    t.prepare(rate);
    std::mt19937 rng(1);
    // A standard deviation of 0.1 is an RMS of -20 dBFS. The 4000 blocks make about 43 seconds,
    // long enough for the random band energies to settle within the tolerance below.
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> l(512), r(512);
    for (int block = 0; block < 4000; ++block)
    {
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = normal(rng);
        t.process(l.data(), r.data(), 512);
    }
    EXPECT_NEAR(t.elapsedSeconds(), 4000 * 512 / rate, 1.0e-9); // every block accepted

    float levels[tonalBandCount];
    ASSERT_TRUE(t.getBandLevels(levels));

    std::array<double, tonalBandCount> expected{};
    double total = 0.0, mean = 0.0;
    for (size_t j = 0; j < tonalBandCount; ++j)
    {
        // Integrates the band-pass power from 0 to half the rate by the midpoint rule, in steps of
        // 0.5 Hz.
        constexpr int steps = 48000;
        for (int k = 0; k < steps; ++k)
            expected[j] += bandPassPower(thirdOctaveCentres[j], (k + 0.5) * 0.5 * rate / steps, rate);
        total += expected[j];
    }
    for (size_t j = 0; j < tonalBandCount; ++j)
    {
        expected[j] = 10.0 * std::log10(expected[j] / total);
        mean += j >= 6 && j <= 15 ? expected[j] / 10.0 : 0.0;
    }
    for (int j = 0; j < tonalBandCount; ++j)
        EXPECT_NEAR(levels[j], expected[static_cast<size_t>(j)] - mean, 0.4) << j;
    // The expected step between neighbouring bands is 1.003 dB.
    EXPECT_NEAR(levels[11] - levels[10], 10.0 * std::log10(std::pow(2.0, 1.0 / 3.0)), 0.3);
}

TEST(TonalBalance, QuietBlocksAreNotCounted)
{
    TonalBalanceAnalyzer t;
    t.prepare(48000.0);
    float levels[tonalBandCount] = {};
    // Before any block is accepted there are no levels to give.
    EXPECT_FALSE(t.getBandLevels(levels));

    // A sine of amplitude a has the mean square a^2 / 2.
    const auto quiet = sineSamples(1000.0, std::sqrt(2.0) * std::pow(10.0, -55.0 / 20.0), 48000.0, 4800);
    t.process(quiet.data(), quiet.data(), 4800);
    // An ignored block must leave both the sample count and the band energies alone; counting its
    // time without its energy would skew later readings.
    EXPECT_EQ(t.sampleCount, 0);
    EXPECT_EQ(std::count(t.bandEnergy.begin(), t.bandEnergy.end(), 0.0), tonalBandCount);
    EXPECT_FALSE(t.getBandLevels(levels));

    const auto audible = sineSamples(1000.0, std::sqrt(2.0) * std::pow(10.0, -45.0 / 20.0), 48000.0, 4800);
    t.process(audible.data(), nullptr, 4800); // a null right channel reads as mono
    EXPECT_EQ(t.sampleCount, 4800);
    EXPECT_TRUE(t.getBandLevels(levels));

    // An empty block changes nothing, even with valid pointers.
    t.process(audible.data(), audible.data(), 0);
    EXPECT_EQ(t.sampleCount, 4800);

    t.reset();
    EXPECT_EQ(t.sampleCount, 0);
    EXPECT_DOUBLE_EQ(t.elapsedSeconds(), 0.0);
    EXPECT_FALSE(t.getBandLevels(levels));
}

TEST(TonalBalance, NonFiniteSamplesCountAsSilence)
{
    TonalBalanceAnalyzer t;
    t.prepare(48000.0);
    auto x = sineSamples(1000.0, 0.5, 48000.0, 4800);
    // A recursive filter that took in a NaN would keep it in its state, and all later levels would
    // be lost.
    x[100] = std::numeric_limits<float>::quiet_NaN();
    x[200] = std::numeric_limits<float>::infinity();
    t.process(x.data(), x.data(), 4800);
    float levels[tonalBandCount];
    ASSERT_TRUE(t.getBandLevels(levels));
    EXPECT_TRUE(std::all_of(levels, levels + tonalBandCount, [](float v) { return std::isfinite(v); }));
    // Silencing two of 4800 samples hardly disturbs the tone, so the 1 kHz band is still the
    // loudest.
    EXPECT_EQ(std::max_element(levels, levels + tonalBandCount) - levels, 10);
}

TEST(TonalBalance, ProcessAndFitAllocateNothing)
{
    TonalBalanceAnalyzer t;
    t.prepare(48000.0);
    const auto x = sineSamples(500.0, 0.5, 48000.0, 4096);
    float levels[tonalBandCount];
    const auto active = allActive();
    TonalFitBand bands[24];
    float gains[24];

    // Everything the calls need exists before the guard, so what it counts comes from the analysis
    // and the fit.
    vrl::test::AllocationGuard guard;
    t.process(x.data(), x.data(), 4096);
    ASSERT_TRUE(t.getBandLevels(levels));
    fitBandGainsToTonalTarget(levels, active.data(), bands, 24, gains);
    EXPECT_EQ(guard.allocations(), 0);
}

TEST(TonalBalanceFit, DeviationsInsideTheCorridorOrUniformAskForNothing)
{
    const TonalFitBand bands[] = {
        {2, 120.0f, 0.7f, -3, 3}, {0, 400.0f, 1.0f, -3, 3}, {0, 1500.0f, 1.0f, -3, 3}};
    const auto active = allActive();

    // Each level at the edge of its corridor, alternately above and below the target.
    std::array<float, tonalBandCount> inside{};
    for (size_t j = 0; j < tonalBandCount; ++j)
        inside[j] = tonalTargetDb[j] + (j % 2 == 0 ? 1.0f : -1.0f) * tonalToleranceDb[j];
    // Every band the same 4 dB beyond its corridor: centring removes it.
    std::array<double, tonalBandCount> uniform;
    uniform.fill(4.0);

    for (const auto& levels : {inside, levelsForDeviation(uniform)})
    {
        // The gains start at 9, so a fit that returned without writing them would fail.
        float gains[3] = {9, 9, 9};
        fitBandGainsToTonalTarget(levels.data(), active.data(), bands, 3, gains);
        for (const float g : gains)
            EXPECT_NEAR(g, 0.0f, 1.0e-4f);
    }
}

TEST(TonalBalanceFit, UnboundedGainsAreTheRidgeSolution)
{
    // Two bands, one deviation shape: the gains solve (R^T R + 0.3 I) g = R^T d in closed form.
    // The low end wants a lift, 2 to 2.5 kHz a cut, 8 to 16 kHz a lift.
    std::array<double, tonalBandCount> deviation{};
    deviation[0] = deviation[1] = deviation[2] = 2.0;
    deviation[13] = deviation[14] = -1.5;
    deviation[19] = deviation[20] = deviation[21] = deviation[22] = 2.5;
    const auto levels = levelsForDeviation(deviation);
    const auto d = centred(deviation);
    const auto active = allActive();

    // Bounds of 12 dB either way are wide enough not to be reached, which keeps the closed form
    // valid.
    const std::array<TonalFitBand, 2> pairs[] = {
        {TonalFitBand{2, 150.0f, 0.7f, -12, 12}, TonalFitBand{0, 2500.0f, 1.4f, -12, 12}},
        {TonalFitBand{0, 2200.0f, 2.0f, -12, 12}, TonalFitBand{1, 9000.0f, 0.7f, -12, 12}},
        {TonalFitBand{0, 300.0f, 0.05f, -12, 12},
         TonalFitBand{7, 120.0f, 0.5f, -12, 12}}, // Q below 0.1 acts as 0.1
    };
    for (const auto& bands : pairs)
    {
        // The sums build the normal equations from the two response columns. The 0.3 added on the
        // diagonal pulls the gains toward zero and keeps the determinant positive even if both
        // bands had the same shape.
        double rr[2][2] = {}, rd[2] = {};
        for (size_t j = 0; j < tonalBandCount; ++j)
        {
            const double r0 = responsePerDb(bands[0], thirdOctaveCentres[j]);
            const double r1 = responsePerDb(bands[1], thirdOctaveCentres[j]);
            rr[0][0] += r0 * r0, rr[0][1] += r0 * r1, rr[1][1] += r1 * r1;
            rd[0] += r0 * d[j], rd[1] += r1 * d[j];
        }
        rr[0][0] += 0.3, rr[1][1] += 0.3, rr[1][0] = rr[0][1];
        const double det = rr[0][0] * rr[1][1] - rr[0][1] * rr[1][0];
        // The 2 x 2 system is solved by Cramer's rule.
        const double g0 = (rr[1][1] * rd[0] - rr[0][1] * rd[1]) / det;
        const double g1 = (rr[0][0] * rd[1] - rr[1][0] * rd[0]) / det;

        float gains[2] = {};
        fitBandGainsToTonalTarget(levels.data(), active.data(), bands.data(), 2, gains);
        EXPECT_NEAR(gains[0], g0, 1.0e-3) << bands[0].frequency;
        EXPECT_NEAR(gains[1], g1, 1.0e-3) << bands[1].frequency;
        // Rules out agreement on gains that are all close to zero.
        EXPECT_GT(std::fabs(gains[0]) + std::fabs(gains[1]), 0.5f);
    }
}

TEST(TonalBalanceFit, BoundsClampTheWorstBandAndRefitTheRest)
{
    // The 1 kHz region sits 10 dB below its target: the bell alone would rise far past +3.
    std::array<double, tonalBandCount> deviation{};
    // Centring shifts these values: the mean over bands 6 to 15 is 30 / 10 = 3, so the raised
    // bands keep 7 dB, the untouched ones go to -3 and bands 0 and 1 to -2.
    deviation[9] = deviation[10] = deviation[11] = 10.0;
    deviation[0] = deviation[1] = 1.0;
    const auto levels = levelsForDeviation(deviation);
    const auto d = centred(deviation);
    const auto active = allActive();

    const TonalFitBand bell{0, 1000.0f, 1.0f, -3, 3};
    float one = 0.0f;
    fitBandGainsToTonalTarget(levels.data(), active.data(), &bell, 1, &one);
    // A clamped gain is the bound itself, hence the exact comparison.
    EXPECT_EQ(one, 3.0f);

    // With a low shelf beside it, the bell is clamped at +3 and the shelf refits the residual.
    const TonalFitBand bands[] = {{2, 120.0f, 0.7f, -6, 6}, bell};
    // With the bell fixed at 3 dB its effect is taken off the deviations and one unknown is left.
    // Its ridge solution is the shelf's product with that residual over its squared sum plus 0.3.
    // Clipping the gains of the joint solution without a refit would leave a different shelf gain.
    double rs = 0.0, rsResidual = 0.0;
    for (size_t j = 0; j < tonalBandCount; ++j)
    {
        const double r = responsePerDb(bands[0], thirdOctaveCentres[j]);
        rs += r * r;
        rsResidual += r * (d[j] - 3.0 * responsePerDb(bell, thirdOctaveCentres[j]));
    }
    float gains[2] = {};
    fitBandGainsToTonalTarget(levels.data(), active.data(), bands, 2, gains);
    EXPECT_EQ(gains[1], 3.0f);
    EXPECT_NEAR(gains[0], rsResidual / (rs + 0.3), 1.0e-3);
}

TEST(TonalBalanceFit, InactiveBandsAreLeftOut)
{
    std::array<double, tonalBandCount> deviation{};
    deviation[2] = 3.0;
    auto levels = levelsForDeviation(deviation);
    auto active = allActive();
    const TonalFitBand bands[] = {{1, 8000.0f, 0.7f, -6, 6}, {2, 200.0f, 0.7f, -6, 6}};
    float reference[2] = {};
    // The reference is taken with all bands active, before the levels are spoiled.
    fitBandGainsToTonalTarget(levels.data(), active.data(), bands, 2, reference);

    // The top bands above a low rate's limit carry nonsense and do not count.
    for (size_t j = 20; j < tonalBandCount; ++j)
    {
        active[j] = false;
        // A level of 100 dB would drive the high shelf hard if these bands still counted.
        levels[j] = 100.0f;
    }
    float gains[2] = {};
    fitBandGainsToTonalTarget(levels.data(), active.data(), bands, 2, gains);
    // The tolerance is wide because the reference was fitted to 23 bands and this run to 20, so
    // the two solutions are close but not equal.
    EXPECT_NEAR(gains[1], reference[1], 0.5f);
    EXPECT_LE(std::fabs(gains[0]), 6.0f);
    for (const float g : gains)
        EXPECT_TRUE(std::isfinite(g));
}

TEST(TonalBalanceFit, FitsAtMostThirtyTwoBands)
{
    const auto active = allActive();
    std::array<double, tonalBandCount> deviation{};
    deviation[4] = 6.0;
    const auto levels = levelsForDeviation(deviation);
    // All 40 bands are identical, so the deviation alone cannot decide how to share the gain among
    // them; the ridge term makes the solution unique.
    std::vector<TonalFitBand> bands(40, TonalFitBand{0, 250.0f, 2.0f, -1, 1});
    // 77 lies outside the bounds of the bands, so it marks entries the fit has not written.
    std::vector<float> gains(40, 77.0f);

    // With no bands to fit, the output stays untouched.
    fitBandGainsToTonalTarget(levels.data(), active.data(), bands.data(), 0, gains.data());
    EXPECT_EQ(std::count(gains.begin(), gains.end(), 77.0f), 40);

    fitBandGainsToTonalTarget(levels.data(), active.data(), bands.data(), 40, gains.data());
    for (int k = 0; k < 40; ++k)
    {
        // The first 32 gains lie within their bounds, and the entries from index 32 on still hold
        // the marker.
        if (k < 32)
            EXPECT_TRUE(gains[static_cast<size_t>(k)] >= -1.0f && gains[static_cast<size_t>(k)] <= 1.0f) << k;
        else
            EXPECT_EQ(gains[static_cast<size_t>(k)], 77.0f) << k;
    }
}
