/*
 * Plays test signals through MasterHarmonics and holds the output against closed-form harmonic
 * levels, a sample-by-sample rebuild of the formula, or a second run with related settings. A
 * Params value goes through apply into a freshly prepared module, run feeds that module in blocks,
 * and measure reads the harmonics off the left output. The rebuild helpers never call process:
 * they prepare a module, then step its own shelves and filters by hand, so the coefficients are
 * the real ones. A fresh module per run keeps filter state from leaking between cases.
 */
#include "AllocationCounter.h"
#include "HarmonicMeasurement.h"
#include "engine/master/MasterHarmonics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

using namespace harmonics_test;
using Filter = MasterHarmonics::Filter;
using Route = MasterHarmonics::Route;

namespace
{
// One second is 48000 samples here, so a tone at a whole number of hertz completes whole cycles in
// the window that amplitudeAt reads.
constexpr double fs = 48000.0;

// The defaults have both amounts at zero, so a case names only what it changes. Designated
// initialisers must follow the declaration order, so moving a field here breaks the cases that
// name it. The balance of 0.5 is the setting at which both paths keep their full weight.
struct Params
{
    float warmth = 0.0f, edge = 0.0f, warmthThd = 1.0f, edgeThd = 1.0f, balance = 0.5f;
    int warmthFilter = Filter::full, edgeFilter = Filter::full;
    int warmthRoute = Route::stereo, edgeRoute = Route::stereo;
    bool hardClip = false, enabled = true;
    float mix = 1.0f;
    bool delta = false;
};

// The arguments go by position, five floats in a row and then four ints, so a swapped pair would
// still compile and quietly test the wrong path.
void apply(MasterHarmonics& h, const Params& p)
{
    h.setParameters(p.warmth, p.edge, p.warmthThd, p.edgeThd, p.balance, p.warmthFilter, p.edgeFilter,
                    p.warmthRoute, p.edgeRoute, p.hardClip, p.enabled);
    h.setMix(p.mix);
    h.setDelta(p.delta);
}

// Prepares first and applies the settings after, then processes with state that starts fresh. With
// one channel only the left is processed; the right comes back as it went in.
Stereo runHarmonics(const Params& p, const Stereo& in, int channels = 2)
{
    MasterHarmonics h;
    h.prepare(fs, channels);
    apply(h, p);
    return run(
        [&](juce::dsp::AudioBlock<float>& block)
        {
            // The subset refers to the same samples as the block, so what process writes lands in
            // the buffer that run copies out.
            auto b = block.getSubsetChannelBlock(0, (size_t)channels);
            h.process(b);
        },
        in);
}

// Of the default 1.5 s, or 72000 samples, amplitudeAt reads the last 48000, which leaves the first
// half second for the filters to settle. Lengths under one second suit sample comparisons only,
// since the measuring window would start before the signal.
Stereo tone(double frequency, double amplitude, double seconds = 1.5)
{
    const auto x = sine(frequency, amplitude, fs, static_cast<int>(seconds * fs));
    return {x, x};
}

// Linear amplitudes, not decibels, of the fundamental and the second and third harmonics.
struct Harmonics
{
    double h1, h2, h3;
};

// Reads the left channel alone, which is enough because tone puts the same signal on both. A
// harmonic is meaningful only below fs / 2: for a 10 kHz tone the second, at 20 kHz, still counts,
// but the third would lie at 30 kHz and must not be used.
Harmonics measure(const Params& p, double frequency, double amplitude, int channels = 2)
{
    const Stereo out = runHarmonics(p, tone(frequency, amplitude), channels);
    return {amplitudeAt(out.left, frequency, fs), amplitudeAt(out.left, 2 * frequency, fs),
            amplitudeAt(out.left, 3 * frequency, fs)};
}

// Corner frequencies of one band. A high-pass of 0 means there is none, as bandLimitResponse
// leaves that part out at 1 Hz and below.
struct Band
{
    double lowPassHz, highPassHz;
};

// The band choices as the parameter documents them, "Full" to "High".
constexpr Band bandOf[] = {{22000, 0}, {675, 0}, {4400, 150}, {4500, 440}, {5600, 610}};

// The filter indexes bandOf directly, so it must be 0 to 4; a caller testing another value has to
// map it to a band first.
std::complex<double> sourceResponse(int filter, double frequency)
{
    return bandLimitResponse(bandOf[filter].lowPassHz, bandOf[filter].highPassHz, frequency, fs);
}

// Mono, both paths at full weight: the shelf plus the plain polynomials of the band-limited source.
std::vector<float> unboundedFormula(const Params& p, const std::vector<float>& in)
{
    // Serves only as a holder of coefficients and filter state. Each filter is stepped exactly
    // once per sample, because a second call would advance its state.
    MasterHarmonics h;
    h.prepare(fs, 1);
    apply(h, p);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double x = in[i];
        const double w = h.shelves[0].state.process(x, h.shelves[0].coefficients);
        const double ow = h.bandFilters[0].process(x);
        const double square = ow * ow;
        // Subtracting the smoothed square takes out the offset that squaring creates: a full-scale
        // sine squared is 0.5 - 0.5 cos 2x, and once the mean has settled near 0.5 mostly the
        // second harmonic is left.
        const double warm = w + (square - h.squareSmooth[0].process(square)) * 0.3 * p.warmth;
        const double e = h.shelves[2].state.process(x, h.shelves[2].coefficients);
        const double oe = h.bandFilters[2].process(x);
        // For a sine of amplitude 1 the 0.75 cancels the cube's fundamental, leaving -sin 3x / 4.
        // At other levels some fundamental remains: at 0.5 it is 0.75 x (0.125 - 0.5) = -0.28.
        const double edge = e + (oe * oe * oe - 0.75 * oe) * 0.3 * p.edge;
        // Adds up what each path changes, so the dry signal counts once. The result is compared
        // for exact equality, so the grouping and the double precision up to the final cast
        // matter.
        out[i] = static_cast<float>(x + ((warm - x) + (edge - x)));
    }
    return out;
}

// What a path's shelf alone makes of a mono signal.
std::vector<float> shelfAlone(const Params& p, const std::vector<float>& in, int shelf)
{
    // Index 0 is the warmth shelf and index 2 the edge shelf of the first channel, the same pair
    // that unboundedFormula uses.
    MasterHarmonics h;
    h.prepare(fs, 1);
    apply(h, p);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(h.shelves[shelf].state.process(in[i], h.shelves[shelf].coefficients));
    return out;
}
} // namespace

// Compares for equality, not closeness, so even a round trip through mid and side or a dry/wet sum
// that rounds the last bit would fail.
TEST(MasterHarmonics, NothingToDoLeavesTheBlockBitExact)
{
    struct Case
    {
        const char* name;
        Params p;
    };
    // An unknown route makes its path do nothing, unlike an unknown filter, which falls back to
    // the full band.
    const Case cases[] = {
        {"no amounts", {}},
        {"both THD 0", {.warmth = 1, .edge = 1, .warmthThd = 0, .edgeThd = 0}},
        {"switched off", {.warmth = 1, .edge = 1, .enabled = false}},
        {"mix 0", {.warmth = 1, .edge = 1, .mix = 0}},
        {"routes out of range", {.warmth = 1, .edge = 1, .warmthRoute = 7, .edgeRoute = -1}},
    };
    Stereo in = tone(1000, 0.7, 0.2);
    // A different tone on the right makes swapped or blended channels show up.
    in.right = sine(330, 0.4, fs, static_cast<int>(in.left.size()));
    for (const auto& c : cases)
    {
        const Stereo out = runHarmonics(c.p, in);
        EXPECT_EQ(out.left, in.left) << c.name;
        EXPECT_EQ(out.right, in.right) << c.name;
    }
}

// At amount 1 and amplitude 0.5 the expected second harmonic is about 0.3 x 0.25 / 2 = 0.0375, or
// -28.5 dB, and the third about 0.3 x 0.125 / 4 = 0.0094, or -40.6 dB, before the small loss in
// the source filter.
TEST(MasterHarmonics, WarmthMakesEvenAndEdgeOddHarmonicsGrowingWithTheAmount)
{
    struct Case
    {
        bool warmthPath;
        float amount;
        int channels;
    };
    const Case cases[] = {{true, 0.2f, 2},  {true, 0.5f, 2},  {true, 1.0f, 2},  {true, 1.0f, 1},
                          {false, 0.2f, 2}, {false, 0.5f, 2}, {false, 1.0f, 2}, {false, 1.0f, 1}};
    constexpr double f = 1000.0, a = 0.5;
    double previousThd[2] = {0.0, 0.0};
    for (const auto& c : cases)
    {
        Params p;
        (c.warmthPath ? p.warmth : p.edge) = c.amount;
        const Harmonics h = measure(p, f, a, c.channels);
        const auto source = sourceResponse(Filter::full, f);
        SCOPED_TRACE(testing::Message() << (c.warmthPath ? "warmth " : "edge ") << c.amount << " on "
                                        << c.channels << " channel(s)");
        if (c.warmthPath)
        {
            EXPECT_NEAR(db(h.h2), db(expectedSecond(c.amount, a, f, source, fs)), 0.05);
            EXPECT_LT(db(h.h3 / h.h1), -120.0); // nothing odd
        }
        else
        {
            EXPECT_NEAR(db(h.h3), db(expectedThird(c.amount, a, source)), 0.05);
            EXPECT_LT(db(h.h2 / h.h1), -120.0); // nothing even
        }
        const double thd = (c.warmthPath ? h.h2 : h.h3) / h.h1;
        // The stereo rows must list rising amounts for each path, as every one is compared with
        // the row before. The mono row repeats amount 1.0, so it could not be strictly greater and
        // is left out.
        if (c.channels == 2)
        {
            EXPECT_GT(thd, previousThd[c.warmthPath ? 0 : 1]);
            previousThd[c.warmthPath ? 0 : 1] = thd;
        }
    }
}

TEST(MasterHarmonics, BalanceThdAndMixWeightEachPath)
{
    struct Case
    {
        float balance, warmthThd, edgeThd, mix;
        double warmthScale, edgeScale;
    };
    // The scales follow from the weights: balance gives warmth min(1, 2 (1 - b)) and edge min(1, 2
    // b), and THD and mix multiply that. At balance 0.75, warmth THD 0.5 and mix 0.4, warmth gets
    // 0.5 x 0.5 x 0.4 = 0.1 and edge 1 x 1 x 0.4 = 0.4.
    const Case cases[] = {
        {0.5f, 1.0f, 1.0f, 1.0f, 1.0, 1.0},    {1.0f, 1.0f, 1.0f, 1.0f, 0.0, 1.0},
        {0.0f, 1.0f, 1.0f, 1.0f, 1.0, 0.0},    {0.75f, 1.0f, 1.0f, 1.0f, 0.5, 1.0},
        {0.25f, 1.0f, 1.0f, 1.0f, 1.0, 0.5},   {0.5f, 0.5f, 0.25f, 1.0f, 0.5, 0.25},
        {0.5f, 1.0f, 1.0f, 0.5f, 0.5, 0.5},    {0.75f, 0.5f, 1.0f, 0.4f, 0.1, 0.4},
        {0.5f, 1.0f, 1.0f, 0.9995f, 1.0, 1.0}, // 0.999 and above counts as fully wet
    };
    constexpr double f = 1000.0, a = 0.5;
    // Dividing by this run cancels the filter losses, so the ratios show the weights alone. Mix
    // scales the harmonics directly because the dry tone contains none.
    const Harmonics full = measure({.warmth = 1, .edge = 1}, f, a);
    for (const auto& c : cases)
    {
        const Harmonics h = measure({.warmth = 1,
                                     .edge = 1,
                                     .warmthThd = c.warmthThd,
                                     .edgeThd = c.edgeThd,
                                     .balance = c.balance,
                                     .mix = c.mix},
                                    f, a);
        SCOPED_TRACE(testing::Message() << "balance " << c.balance << ", THD " << c.warmthThd << "/"
                                        << c.edgeThd << ", mix " << c.mix);
        // A muted path is judged against the fundamental instead of by ratio. The 1.0e-4 tolerance
        // is fine enough to tell a mix of 0.9995 taken literally, which would miss 1.0 by five
        // times as much.
        if (c.warmthScale == 0.0)
            EXPECT_LT(db(h.h2 / h.h1), -120.0);
        else
            EXPECT_NEAR(h.h2 / full.h2, c.warmthScale, 1.0e-4);
        if (c.edgeScale == 0.0)
            EXPECT_LT(db(h.h3 / h.h1), -120.0);
        else
            EXPECT_NEAR(h.h3 / full.h3, c.edgeScale, 1.0e-4);
    }
}

TEST(MasterHarmonics, APathAtZeroWeightKeepsItsFiltersRunning)
{
    // Weighted down to nothing and back: from then on the output is that of a module that ran at
    // the new weight all along, sample for sample.
    struct Case
    {
        const char* name;
        Params before, after;
    };
    // Bands with a high-pass corner give the source filters more memory, so a filter that stood
    // still while muted would leave a clear difference after the switch.
    const Params both{.warmth = 1, .edge = 1, .warmthFilter = Filter::mid, .edgeFilter = Filter::hiMid};
    const auto with = [&](auto change)
    {
        Params p = both;
        change(p);
        return p;
    };
    const Case cases[] = {
        {"balance mutes warmth", with([](Params& p) { p.balance = 1.0f; }), both},
        {"balance mutes edge", with([](Params& p) { p.balance = 0.0f; }), both},
        {"warmth THD 0", with([](Params& p) { p.warmthThd = 0.0f; }), both},
    };
    const int half = 24 * 512; // a whole number of the blocks that run() feeds
    const Stereo in{sine(180, 0.6, fs, 2 * half), sine(2500, 0.4, fs, 2 * half)};
    for (const auto& c : cases)
    {
        Stereo switched, steady;
        // Both runs apply settings before every block; they differ only in which settings the
        // first half gets.
        for (Stereo* out : {&switched, &steady})
        {
            MasterHarmonics h;
            h.prepare(fs, 2);
            int done = 0;
            *out = run(
                [&](juce::dsp::AudioBlock<float>& block)
                {
                    // The count still excludes the current block, so the first block with the new
                    // settings is the one starting at sample 12288, just where the compared tail
                    // begins. A half that fell inside a block would switch too late.
                    apply(h, out == &switched && done < half ? c.before : c.after);
                    h.process(block);
                    done += static_cast<int>(block.getNumSamples());
                },
                in);
        }
        SCOPED_TRACE(c.name);
        const auto tail = [half](const std::vector<float>& x)
        { return std::vector<float>(x.begin() + half, x.end()); };
        EXPECT_EQ(tail(switched.left), tail(steady.left));
        EXPECT_EQ(tail(switched.right), tail(steady.right));
    }
}

// At amplitude 0.001 the even term is about 0.3 x 1.0e-6 / 2 = 1.5e-7, some 76 dB below the tone,
// so the fundamental's gain is the shelf's gain.
TEST(MasterHarmonics, WarmthShelfLiftsTheLowEnd)
{
    struct Case
    {
        float warmth;
        double frequency, minDb, maxDb;
    };
    // A quiet tone, so the even term (quadratic in the level) stays far below the shelf's change.
    const Case cases[] = {{1.0f, 50.0, 8.5, 10.0}, {1.0f, 1000.0, -0.3, 0.3}, {0.0f, 50.0, 0.0, 0.0}};
    for (const auto& c : cases)
    {
        const double a = 0.001;
        const Harmonics h = measure({.warmth = c.warmth}, c.frequency, a);
        const double gainDb = db(h.h1 / a);
        EXPECT_GE(gainDb, c.minDb - 1.0e-3) << c.frequency << " Hz";
        EXPECT_LE(gainDb, c.maxDb + 1.0e-3) << c.frequency << " Hz";
    }
}

// The band acts on the tone before the harmonics are made, so what counts is where the tone lies,
// not where its harmonic falls.
TEST(MasterHarmonics, FiltersRestrictWhereHarmonicsAreMade)
{
    struct Case
    {
        bool warmthPath;
        int filter;
        double frequency;
        bool outside; // the tone lies outside the band: its harmonic all but vanishes
    };
    const Case cases[] = {
        {true, Filter::low, 200, false},
        {true, Filter::low, 3000, true},
        {true, Filter::mid, 1000, false},
        {true, Filter::mid, 10000, true},
        {true, Filter::high, 2000, false},
        {true, Filter::high, 50, true},
        {false, Filter::hiMid, 1500, false},
        {false, Filter::hiMid, 60, true},
        {false, Filter::low, 2000, true},
        {false, Filter::high, 120, true},
        {false, 9, 1000, false}, // out of range: "Full"
    };
    constexpr double a = 0.5;
    for (const auto& c : cases)
    {
        Params p;
        Params full;
        (c.warmthPath ? p.warmth : p.edge) = 1.0f;
        (c.warmthPath ? full.warmth : full.edge) = 1.0f;
        (c.warmthPath ? p.warmthFilter : p.edgeFilter) = c.filter;
        const Harmonics h = measure(p, c.frequency, a);
        const Harmonics reference = measure(full, c.frequency, a);
        const int power = c.warmthPath ? 2 : 3;
        // Filter 9 becomes band 0, which makes the expected ratio exactly 1, or 0 dB.
        const int band = c.filter >= 1 && c.filter <= 4 ? c.filter : 0;
        // The second harmonic follows the square of the source level and the third its cube: a
        // source at half level lowers them by 12 dB and 18 dB. The reference at the same frequency
        // cancels everything else.
        const double expected = std::pow(std::abs(sourceResponse(band, c.frequency)) /
                                             std::abs(sourceResponse(Filter::full, c.frequency)),
                                         power);
        const double measured = (c.warmthPath ? h.h2 / reference.h2 : h.h3 / reference.h3);
        SCOPED_TRACE(testing::Message() << (c.warmthPath ? "warmth" : "edge") << " filter " << c.filter
                                        << " at " << c.frequency << " Hz");
        EXPECT_NEAR(db(measured), db(expected), 0.05);
        if (c.outside)
            EXPECT_LT(db(measured), -20.0);
        else
            EXPECT_GT(db(measured), -3.0);
    }
}

TEST(MasterHarmonics, RoutesTouchOnlyTheirPart)
{
    struct Case
    {
        const char* name;
        Params p;
        bool pureSide;
        bool midTouched, sideTouched;
    };
    const Case cases[] = {
        {"warmth on mid", {.warmth = 1, .warmthRoute = Route::mid}, false, true, false},
        {"warmth on side", {.warmth = 1, .warmthRoute = Route::side}, false, false, true},
        {"edge on mid", {.edge = 1, .edgeRoute = Route::mid}, false, true, false},
        {"edge on side", {.edge = 1, .edgeRoute = Route::side}, false, false, true},
        {"both on mid",
         {.warmth = 1, .edge = 1, .warmthRoute = Route::mid, .edgeRoute = Route::mid},
         false,
         true,
         false},
        {"mid route, pure side input",
         {.warmth = 1, .edge = 1, .warmthRoute = Route::mid, .edgeRoute = Route::mid},
         true,
         false,
         false},
    };
    const int length = static_cast<int>(0.5 * fs);
    for (const auto& c : cases)
    {
        // Two unrelated tones give both mid and side some content, so a change in either part can
        // be seen.
        Stereo in{sine(1000, 0.5, fs, length), sine(1500, 0.3, fs, length)};
        if (c.pureSide)
            for (int i = 0; i < length; ++i)
                in.right[(size_t)i] = -in.left[(size_t)i];
        const Stereo out = runHarmonics(c.p, in);
        std::vector<float> midIn(length), sideIn(length), midOut(length), sideOut(length);
        for (int i = 0; i < length; ++i)
        {
            midIn[(size_t)i] = 0.5f * (in.left[(size_t)i] + in.right[(size_t)i]);
            sideIn[(size_t)i] = 0.5f * (in.left[(size_t)i] - in.right[(size_t)i]);
            midOut[(size_t)i] = 0.5f * (out.left[(size_t)i] + out.right[(size_t)i]);
            sideOut[(size_t)i] = 0.5f * (out.left[(size_t)i] - out.right[(size_t)i]);
        }
        SCOPED_TRACE(c.name);
        const double midChange = maxAbsDifference(midIn, midOut),
                     sideChange = maxAbsDifference(sideIn, sideOut);
        // The untouched part gets a tolerance of 2.0e-7 rather than equality, because going to mid
        // and side and back rounds in float.
        if (c.midTouched)
            EXPECT_GT(midChange, 1.0e-2);
        else
            EXPECT_LT(midChange, 2.0e-7);
        if (c.sideTouched)
            EXPECT_GT(sideChange, 1.0e-2);
        else
            EXPECT_LT(sideChange, 2.0e-7);
        // With right = -left the mid is exactly zero, so its harmonics are zero as well and the
        // samples must return unchanged.
        if (c.pureSide)
        {
            EXPECT_EQ(out.left, in.left);
            EXPECT_EQ(out.right, in.right);
        }
    }
}

// The silent right channel must stay exactly zero, so any leak from the left shows at once.
TEST(MasterHarmonics, StereoRouteKeepsTheChannelsApart)
{
    const int length = static_cast<int>(0.3 * fs);
    const Stereo in{sine(1000, 0.8, fs, length), std::vector<float>(length, 0.0f)};
    const Stereo out = runHarmonics({.warmth = 1, .edge = 1}, in);
    EXPECT_EQ(out.right, in.right);
    EXPECT_GT(maxAbsDifference(out.left, in.left), 1.0e-2);
}

TEST(MasterHarmonics, HardClipBoundsEachHarmonicTerm)
{
    constexpr double f = 200.0, a = 2.0; // loud enough for terms far above 0.1
    // Warmth adds no linear part, so its term is what the loud run adds beyond the scaled-up quiet run.
    constexpr double quiet = 1.0e-4;
    for (bool clip : {false, true})
    {
        const Params p{.warmth = 1, .hardClip = clip};
        const Stereo loud = runHarmonics(p, tone(f, a, 0.5));
        // Scaled back up, this run stands in for the linear path. Its own even term is at most 0.3
        // x (2.0e-4)^2 = 1.2e-8, which grows to 1.2e-4 after the division and stays inside the
        // 1.0e-3 allowed below.
        const Stereo linear = runHarmonics(p, tone(f, a * quiet, 0.5));
        double largest = 0.0;
        for (size_t i = 0; i < loud.left.size(); ++i)
            largest = std::max(largest, std::fabs(loud.left[i] - linear.left[i] / quiet));
        if (clip)
            EXPECT_LE(largest, 0.1 + 1.0e-3);
        else
            EXPECT_GT(largest, 0.5);
    }
    // The edge term's third harmonic: 0.6 unclipped; a signal within +-0.1 has none above 0.4 / pi.
    const Harmonics open = measure({.edge = 1}, f, a);
    const Harmonics clipped = measure({.edge = 1, .hardClip = true}, f, a);
    EXPECT_NEAR(open.h3, expectedThird(1.0, a, sourceResponse(Filter::full, f)), 1.0e-3);
    // Among signals within +-0.1, a square wave at the harmonic's frequency has the most of it: 4
    // / pi x 0.1, about 0.127.
    EXPECT_LE(clipped.h3, 0.4 / std::numbers::pi + 1.0e-4);
    EXPECT_GT(clipped.h3, 1.0e-3); // still there, only bounded
}

// Exact equality also covers the overshooting edges of the square wave, so whatever bounds the
// source must leave values of nearly twice full scale untouched to the last bit.
TEST(MasterHarmonics, WithinFullScaleTheTermsAreThePlainPolynomials)
{
    const int length = static_cast<int>(0.25 * fs);
    for (int filter : {Filter::full, Filter::low, Filter::mid, Filter::high})
        for (const auto& x : fullScaleSignals(fs, length))
        {
            const Params p{.warmth = 1, .edge = 1, .warmthFilter = filter, .edgeFilter = filter};
            // One channel, because unboundedFormula steps only the first channel's filters.
            const Stereo out = runHarmonics(p, {x, x}, 1);
            EXPECT_EQ(out.left, unboundedFormula(p, x)) << "filter " << filter;
        }
}

TEST(MasterHarmonics, AHotSignalGetsBoundedHarmonicsNotItsCube)
{
    // The term is what the path adds beyond its shelf. The source bends towards 3 above full scale,
    // which bounds each term by its polynomial there.
    const double warmthBound = 0.3 * 9.0, edgeBound = 0.3 * (27.0 + 0.75 * 3.0);
    for (double a : {4.0, 300.0, 1.0e12})
        for (const bool warmthPath : {true, false})
        {
            const Params p = warmthPath ? Params{.warmth = 1} : Params{.edge = 1};
            const auto x = sine(200.0, a, fs, static_cast<int>(0.3 * fs));
            const Stereo out = runHarmonics(p, {x, x}, 1);
            // With the other path at amount 0, the output is this shelf plus the one term, so the
            // difference isolates the term. At amplitude 300 an unbounded cube would add millions,
            // against an edge bound of 8.775.
            const auto shelf = shelfAlone(p, x, warmthPath ? 0 : 2);
            double largest = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
                largest = std::max(largest, std::fabs(static_cast<double>(out.left[i]) - shelf[i]));
            // Beyond the bound only the float rounding of the loud output.
            EXPECT_LE(largest, (warmthPath ? warmthBound : edgeBound) + 1.0e-6 * a)
                << (warmthPath ? "warmth" : "edge") << " at amplitude " << a;
        }
}

TEST(MasterHarmonics, DeltaIsExactlyWhatTheStageChanges)
{
    const Params cases[] = {
        {.warmth = 0.8f, .edge = 0.6f},
        {.warmth = 1, .edge = 1, .balance = 0.3f, .warmthFilter = Filter::mid, .edgeRoute = Route::side},
        {.warmth = 0.5f, .edge = 1, .warmthRoute = Route::mid, .hardClip = true, .mix = 0.35f},
        {.warmth = 1, .enabled = false}, // nothing changes: the delta is silence
    };
    const int length = static_cast<int>(0.4 * fs);
    Stereo in{sine(440, 0.9, fs, length), sine(2500, 0.6, fs, length)};
    // Mixes some left into the right so mid and side are unequal and partly correlated; the peak
    // stays at or below 0.6 + 0.27 = 0.87.
    for (int i = 0; i < length; ++i)
        in.right[(size_t)i] += in.left[(size_t)i] * 0.3f;
    for (int channels : {2, 1})
        for (const auto& c : cases)
        {
            Params listen = c;
            listen.delta = true;
            // The two runs use separate modules with equal settings, so their filters go through
            // the same states and only the delta switch differs.
            const Stereo out = runHarmonics(c, in, channels);
            const Stereo delta = runHarmonics(listen, in, channels);
            EXPECT_LT(worstDeltaError(in, out, delta, channels), 2.0e-7) << channels << " channel(s)";
        }
}

// Equality over the whole signal also checks the time after each bad sample: a NaN that got into a
// recursive filter would stay in its state and spoil everything that follows.
TEST(MasterHarmonics, NonFiniteInputIsTreatedAsSilence)
{
    const Params p{.warmth = 1, .edge = 1, .warmthFilter = Filter::low, .edgeRoute = Route::mid};
    const auto [silenced, broken] = nonFiniteAt(tone(300, 0.5, 0.3), {100, 2000, 5000});
    const Stereo a = runHarmonics(p, silenced), b = runHarmonics(p, broken);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(MasterHarmonics, ProcessAndSettingsDoNotAllocate)
{
    MasterHarmonics h;
    // Prepared outside the guard at 384 kHz, higher than the rates used in the loop, so the later
    // prepare calls have to manage with what is already allocated.
    h.prepare(fs * 8, 2);
    juce::AudioBuffer<float> buffer(2, 4096);
    for (int i = 0; i < 4096; ++i)
    {
        buffer.setSample(0, i, std::sin(0.01f * i));
        buffer.setSample(1, i, std::cos(0.02f * i));
    }
    vrl::test::AllocationGuard guard;
    for (int filter = 0; filter < 5; ++filter)
    {
        // Five passes take the filters through 0 to 4 and 4 to 0 and each path through routes 0 to
        // 2, with hard clip on in the odd passes.
        h.setParameters(0.7f, 0.4f, 1.0f, 0.8f, 0.6f, filter, 4 - filter, filter % 3, 2 - filter % 3,
                        filter & 1, true);
        h.setMix(0.5f);
        h.setDelta(filter == 2);
        h.process(buffer);
        // Preparing again at the end makes the next pass run at a new rate: 384 kHz first, then
        // 48, 96, 144 and 192 kHz.
        h.prepare(fs * (1 + filter), 2);
    }
    EXPECT_EQ(guard.allocations(), 0);
}
