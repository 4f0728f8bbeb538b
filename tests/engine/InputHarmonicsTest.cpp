/*
 * Tests the engine's harmonic stage by measuring a tone's gain and harmonics, and by comparing
 * whole signals. The common path takes settings from oneZone() and a signal from tone() or sine()
 * to runStage(), which prepares a new stage, sets its parameters and then processes, so no state
 * passes between runs. Tests that need the stage's memory or its allocations drive an object
 * themselves. Two helpers rebuild parts of the result from the stage's own filters, giving a
 * formula to compare with sample by sample.
 */
#include "engine/input/InputHarmonics.h"
#include "AllocationCounter.h"
#include "HarmonicMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

using namespace harmonics_test;
using Zone = InputHarmonics::Zone;
using Route = InputHarmonics::Route;

namespace
{
constexpr double hostRate = 48000.0;

// Settings with a single zone at work. The others keep their default drive, which adds nothing:
// NothingToDoLeavesTheBlockBitExact runs an enabled stage with just those defaults.
InputHarmonics::Settings oneZone(int zone, float drive, int route = Route::stereo, float mix = 1.0f)
{
    InputHarmonics::Settings s;
    s.enabled = true;
    s.drive[zone] = drive;
    s.route[zone] = route;
    s.mix[zone] = mix;
    return s;
}

Stereo runStage(const InputHarmonics::Settings& s, const Stereo& in, double rate = hostRate, int channels = 2)
{
    InputHarmonics h;
    h.prepare(rate);
    h.setParameters(s);
    return run(
        [&](juce::dsp::AudioBlock<float>& block)
        {
            // With channels = 1 the stage gets a mono block and never sees the right channel, so
            // mono tests look at the left output only.
            auto b = block.getSubsetChannelBlock(0, (size_t)channels);
            h.process(b);
        },
        in);
}

Stereo tone(double frequency, double amplitude, double rate = hostRate, double seconds = 1.5)
{
    // Both channels carry the same samples, so the signal is all mid and its side part is zero.
    const auto x = sine(frequency, amplitude, rate, static_cast<int>(seconds * rate));
    return {x, x};
}

// Separates the two laws: warmth zones square their source and make the second harmonic, edge
// zones cube it and make the third.
bool isWarmth(int zone)
{
    return zone == Zone::lowWarmth || zone == Zone::midWarmth;
}

// Each zone's source band as the stage documents it, at the default frequencies 250, 800, 3500 and
// 8000 Hz: below 250 Hz; 400 to 1600 Hz; 1750 to 7000 Hz; above 8000 Hz. Each corner is a first-order
// section whose response is the analogue one at the pre-warped frequency tan(pi f / fs).
struct Band
{
    double lowPassHz, highPassHz; // 0: none
};
// Indexed by zone number, so the order matters. The two middle bands reach an octave to each side
// of the zone's frequency: 800 gives 400 and 1600, 3500 gives 1750 and 7000.
constexpr Band defaultBands[] = {{250, 0}, {1600, 400}, {7000, 1750}, {0, 8000}};

std::complex<double> bandResponse(const Band& band, double frequency, double rate)
{
    const auto warped = [rate](double f) { return std::tan(std::numbers::pi * f / rate); };
    const auto lowPass = [&](double corner)
    { return 1.0 / std::complex<double>(1.0, warped(frequency) / warped(corner)); };
    // The low-pass corner counts twice, two equal sections in series, so the band is 6 dB down at
    // that corner, not 3.
    std::complex<double> h = 1.0;
    if (band.lowPassHz > 0)
        h *= lowPass(band.lowPassHz) * lowPass(band.lowPassHz);
    // The high-pass is what the doubled low-pass leaves over, not two high-pass sections in
    // series. At its corner it is 1 + 0.5j, slightly above unity, and far below it falls by only 6
    // dB per octave.
    if (band.highPassHz > 0)
        h *= 1.0 - lowPass(band.highPassHz) * lowPass(band.highPassHz);
    return h;
}
// Mono, every zone at full drive and mix: each zone's drive filter plus the plain polynomial of its
// band-limited source.
std::vector<float> unboundedFormula(const InputHarmonics::Settings& s, const std::vector<float>& in)
{
    // This object never runs process(). It is prepared and set only to supply designed filters
    // with empty states, which the loop then steps by hand.
    InputHarmonics h;
    h.prepare(hostRate);
    h.setParameters(s);
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double x = in[i];
        double d = 0.0;
        for (int z = 0; z < InputHarmonics::numZones; ++z)
        {
            // Filter states are laid out two to a zone; the mono signal uses the first of each
            // pair.
            const int k = 2 * z;
            // The drive filter and the band limiter both take the raw x. They work in parallel, so
            // the harmonics do not depend on the drive filter's boost.
            const double y = h.driveFilter[k].state.process(x, h.driveFilter[k].coefficients);
            const double o = h.bandLimit[k].process(x);
            const double amount = 0.3 * s.drive[z];
            const double square = o * o;
            // Squaring a sine of amplitude a gives a constant a^2 / 2 plus the second harmonic;
            // subtracting the smoothed square takes the constant out. In the cube, 0.75 o cancels
            // the fundamental at a = 1 and leaves only the third harmonic, with amplitude 1/4.
            const double term = isWarmth(z) ? (square - h.smoother[k].process(square)) * amount
                                            : (o * o * o - 0.75 * o) * amount;
            // The factor 1.0 stands where the mix goes. The result is compared bit for bit, so the
            // sum must keep this form and stay in double until the end: regrouping it could round
            // differently.
            d += 1.0 * ((y + term) - x);
        }
        out[i] = static_cast<float>(x + d);
    }
    return out;
}

// What a zone's drive filter alone makes of a mono signal.
std::vector<float> driveFilterAlone(const InputHarmonics::Settings& s, int zone, const std::vector<float>& in)
{
    InputHarmonics h;
    h.prepare(hostRate);
    h.setParameters(s);
    // Only this filter is stepped, so the result holds the zone's linear part without harmonics.
    auto& filter = h.driveFilter[2 * zone];
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<float>(filter.state.process(in[i], filter.coefficients));
    return out;
}
} // namespace

TEST(InputHarmonics, NothingToDoLeavesTheBlockBitExact)
{
    InputHarmonics::Settings off = oneZone(Zone::midWarmth, 1.0f);
    off.enabled = false;
    // Enabled, but with each zone at its default drive.
    InputHarmonics::Settings noDrive;
    noDrive.enabled = true;
    InputHarmonics::Settings noMix = oneZone(Zone::highEdge, 1.0f, Route::stereo, 0.0f);
    // Route 5 matches none of the routes, so the zone must have no effect instead of falling back
    // to one of them.
    InputHarmonics::Settings badRoute = oneZone(Zone::presenceEdge, 1.0f, 5);
    Stereo in = tone(700, 0.8, hostRate, 0.2);
    // Different channels make a swap or a mono sum visible. Even a mid/side round trip could fail
    // the exact comparison through rounding.
    in.right = sine(5000, 0.3, hostRate, static_cast<int>(in.left.size()));
    for (const auto* s : {&off, &noDrive, &noMix, &badRoute})
    {
        const Stereo out = runStage(*s, in);
        EXPECT_EQ(out.left, in.left);
        EXPECT_EQ(out.right, in.right);
    }
}

TEST(InputHarmonics, EachZoneMakesItsSchemesHarmonicsInsideItsBand)
{
    struct Case
    {
        int zone;
        double frequency;
        bool outside;
    };
    const Case cases[] = {
        {Zone::lowWarmth, 100, false},    {Zone::lowWarmth, 2000, true},  {Zone::midWarmth, 800, false},
        {Zone::midWarmth, 50, true},      {Zone::midWarmth, 12000, true}, {Zone::highEdge, 3000, false},
        {Zone::highEdge, 300, true},      {Zone::highEdge, 15000, true},  {Zone::presenceEdge, 12000, false},
        {Zone::presenceEdge, 2000, true},
    };
    // The 12 kHz tone has its third harmonic at 36 kHz, which fits below the 48 kHz Nyquist of
    // this rate but would fold back at the host rate.
    constexpr double a = 0.5, rate = 96000.0; // room for the third harmonic of the presence zone
    for (const auto& c : cases)
    {
        const Stereo out = runStage(oneZone(c.zone, 1.0f), tone(c.frequency, a, rate), rate);
        const double h1 = amplitudeAt(out.left, c.frequency, rate);
        const double h2 = amplitudeAt(out.left, 2 * c.frequency, rate);
        const double h3 = amplitudeAt(out.left, 3 * c.frequency, rate);
        // Taken at the tone's own frequency, because the band limits the source before the
        // polynomial; the harmonics themselves are not filtered by it.
        const auto source = bandResponse(defaultBands[c.zone], c.frequency, rate);
        SCOPED_TRACE(testing::Message() << "zone " << c.zone << " at " << c.frequency << " Hz");
        if (isWarmth(c.zone))
        {
            EXPECT_NEAR(db(h2), db(expectedSecond(1.0, a, c.frequency, source, rate)), 0.05);
            EXPECT_LT(db(h3 / h1), -120.0);
            // A source response of 1 gives the level without any band limit, so the ratio shows
            // what the band alone takes away.
            const double unfiltered = expectedSecond(1.0, a, c.frequency, 1.0, rate);
            if (c.outside)
                EXPECT_LT(db(h2 / unfiltered), -15.0);
            else
                EXPECT_GT(db(h2 / unfiltered), -4.0);
        }
        else
        {
            // The third harmonic follows the cube of the source, so band losses count three times
            // in dB. The presence zone at 2000 Hz loses only about 6.7 dB of source, but its
            // harmonic drops by about 20 dB, past the required 15.
            EXPECT_NEAR(db(h3), db(expectedThird(1.0, a, source)), 0.05);
            EXPECT_LT(db(h2 / h1), -120.0);
            const double unfiltered = expectedThird(1.0, a, 1.0);
            if (c.outside)
                EXPECT_LT(db(h3 / unfiltered), -15.0);
            else
                EXPECT_GT(db(h3 / unfiltered), -4.0);
        }
    }
}

TEST(InputHarmonics, WarmthZonesLiftTheirRegionByTheDrive)
{
    // A quiet tone, so only the linear part shows: zone 1's bell peaks at its frequency with the full
    // gain, zone 0's shelf is half way there at its corner; both laws are 10 x drive^0.35 dB.
    struct Case
    {
        int zone;
        float frequencyHz, drive;
        double shareOfGain;
    };
    const Case cases[] = {{Zone::midWarmth, 800, 0.1f, 1.0},
                          {Zone::midWarmth, 800, 1.0f, 1.0},
                          {Zone::midWarmth, 2500, 0.5f, 1.0},
                          {Zone::lowWarmth, 250, 0.5f, 0.5},
                          {Zone::lowWarmth, 120, 1.0f, 0.5}};
    double previous = 0.0;
    for (const auto& c : cases)
    {
        InputHarmonics::Settings s = oneZone(c.zone, c.drive);
        s.frequencyHz[c.zone] = c.frequencyHz;
        // At this level the squared term is at most about 3e-7, too small to disturb the gain
        // reading.
        const double a = 1.0e-3;
        const Stereo out = runStage(s, tone(c.frequencyHz, a));
        const double gainDb = db(amplitudeAt(out.left, c.frequencyHz, hostRate) / a);
        // Drive 0.1 gives 10 x 0.1^0.35 = 4.47 dB and drive 1 gives 10 dB. The shelf at its corner
        // shows half: 3.92 dB at drive 0.5.
        EXPECT_NEAR(gainDb, c.shareOfGain * 10.0 * std::pow(c.drive, 0.35), 0.02)
            << "zone " << c.zone << ", drive " << c.drive;
        // The 800 Hz cases must stay in rising order of drive in the table, since each is compared
        // with the one before.
        if (c.zone == Zone::midWarmth && c.frequencyHz == 800)
        {
            EXPECT_GT(gainDb, previous);
            previous = gainDb;
        }
    }
}

TEST(InputHarmonics, RoutesTouchOnlyTheirPart)
{
    const int length = static_cast<int>(0.5 * hostRate);
    // With a different tone on each side, mid and side both contain both tones, so no route is
    // left with silence to work on.
    const Stereo in{sine(600, 0.5, hostRate, length), sine(4100, 0.4, hostRate, length)};
    std::vector<float> midIn(length), sideIn(length);
    for (int i = 0; i < length; ++i)
    {
        midIn[(size_t)i] = 0.5f * (in.left[(size_t)i] + in.right[(size_t)i]);
        sideIn[(size_t)i] = 0.5f * (in.left[(size_t)i] - in.right[(size_t)i]);
    }
    for (int zone = 0; zone < InputHarmonics::numZones; ++zone)
        for (int route : {Route::mid, Route::side})
        {
            const Stereo out = runStage(oneZone(zone, 1.0f, route), in);
            std::vector<float> mid(length), side(length);
            for (int i = 0; i < length; ++i)
            {
                mid[(size_t)i] = 0.5f * (out.left[(size_t)i] + out.right[(size_t)i]);
                side[(size_t)i] = 0.5f * (out.left[(size_t)i] - out.right[(size_t)i]);
            }
            SCOPED_TRACE(testing::Message() << "zone " << zone << ", route " << route);
            // A mid route must leave the side alone, and the other way round.
            const auto& untouched = route == Route::mid ? side : mid;
            const auto& untouchedIn = route == Route::mid ? sideIn : midIn;
            const auto& touched = route == Route::mid ? mid : side;
            const auto& touchedIn = route == Route::mid ? midIn : sideIn;
            // Not exact, because left and right are rebuilt from mid and side in float. The second
            // check makes sure that the routed part did change, which an idle stage would fail.
            EXPECT_LT(maxAbsDifference(untouched, untouchedIn), 2.0e-7);
            EXPECT_GT(maxAbsDifference(touched, touchedIn), 1.0e-3);
        }
}

TEST(InputHarmonics, ZonesAddTheirChangesScaledByTheirMix)
{
    // The zones work side by side on the same input: the stage's change is the sum of each zone's
    // own change times its mix.
    const int length = static_cast<int>(0.4 * hostRate);
    Stereo in{sine(200, 0.6, hostRate, length), sine(3000, 0.5, hostRate, length)};
    for (int i = 0; i < length; ++i)
        in.left[(size_t)i] += 0.3f * in.right[(size_t)i];
    const float mixes[] = {0.5f, 0.25f, 1.0f, 0.8f};
    const int routes[] = {Route::stereo, Route::mid, Route::side, Route::stereo};
    InputHarmonics::Settings all;
    all.enabled = true;
    std::vector<double> expectedLeft(length), expectedRight(length);
    for (int z = 0; z < InputHarmonics::numZones; ++z)
    {
        all.drive[z] = 0.9f;
        all.mix[z] = mixes[z];
        all.route[z] = routes[z];
        // The zone runs alone at full mix, so its change can be scaled here: a change of 0.04 at
        // mix 0.25 must add 0.01 to the full stage. Zones working in series would break this sum.
        const Stereo alone = runStage(oneZone(z, 0.9f, routes[z]), in);
        for (int i = 0; i < length; ++i)
        {
            expectedLeft[(size_t)i] +=
                mixes[z] * (static_cast<double>(alone.left[(size_t)i]) - in.left[(size_t)i]);
            expectedRight[(size_t)i] +=
                mixes[z] * (static_cast<double>(alone.right[(size_t)i]) - in.right[(size_t)i]);
        }
    }
    const Stereo out = runStage(all, in);
    double worst = 0.0, largest = 0.0;
    for (int i = 0; i < length; ++i)
    {
        worst =
            std::max(worst, std::fabs(out.left[(size_t)i] - in.left[(size_t)i] - expectedLeft[(size_t)i]));
        worst =
            std::max(worst, std::fabs(out.right[(size_t)i] - in.right[(size_t)i] - expectedRight[(size_t)i]));
        largest = std::max(largest, std::fabs(expectedLeft[(size_t)i]));
    }
    EXPECT_LT(worst, 1.0e-6);
    // Shows that there was a change to compare; with two silent sides the first check would pass
    // for nothing.
    EXPECT_GT(largest, 0.05);
}

TEST(InputHarmonics, SoundsTheSameAtEveryOversamplingFactor)
{
    // The stage prepared for 1, 2, 4 and 8 times the host rate: the tone's gain and its harmonic
    // stay where they are at the host rate (harmonics chosen below the host's Nyquist).
    struct Case
    {
        int zone;
        float frequencyHz, drive;
        double tone;
    };
    const Case cases[] = {{Zone::lowWarmth, 250, 1.0f, 150},
                          {Zone::midWarmth, 1200, 0.7f, 1000},
                          {Zone::highEdge, 3500, 1.0f, 3000},
                          {Zone::presenceEdge, 5000, 0.6f, 6000}};
    constexpr double a = 0.4;
    for (const auto& c : cases)
    {
        InputHarmonics::Settings s = oneZone(c.zone, c.drive);
        s.frequencyHz[c.zone] = c.frequencyHz;
        // Picks the harmonic the zone makes. The highest is 3 x 6000 = 18000 Hz, below the host's
        // 24000 Hz Nyquist.
        const int order = isWarmth(c.zone) ? 2 : 3;
        double hostGain = 0.0, hostHarmonic = 0.0;
        for (int factor : {1, 2, 4, 8})
        {
            const double rate = hostRate * factor;
            const Stereo out = runStage(s, tone(c.tone, a, rate), rate);
            const double gain = db(amplitudeAt(out.left, c.tone, rate) / a);
            const double harmonic = db(amplitudeAt(out.left, order * c.tone, rate));
            // Factor 1 must come first in the list, because it sets the values that the other
            // factors are compared with.
            if (factor == 1)
            {
                hostGain = gain;
                hostHarmonic = harmonic;
                continue;
            }
            SCOPED_TRACE(testing::Message() << "zone " << c.zone << ", factor " << factor);
            EXPECT_NEAR(gain, hostGain, 0.1);
            // The wider tolerance allows for small band differences between rates, which count
            // twice in dB for a squared source and three times for a cubed one.
            EXPECT_NEAR(harmonic, hostHarmonic, 0.5);
        }
    }
}

TEST(InputHarmonics, AZoneSwitchedBackOnStartsAfresh)
{
    // Off (or at no drive) for a while, then on again: the zone starts from silence, as a freshly
    // prepared stage would, not from the states it stopped with.
    const Stereo in = tone(600, 0.7, hostRate, 0.2);
    for (bool viaSwitch : {true, false})
    {
        InputHarmonics h;
        h.prepare(hostRate);
        const auto on = oneZone(Zone::midWarmth, 1.0f);
        auto off = on;
        if (viaSwitch)
            off.enabled = false;
        else
            off.drive[Zone::midWarmth] = 0.0f;
        // Calls setParameters() but not prepare(), so the states left by one run are still there
        // for the next. That makes the three runs below one continuous history.
        const auto runWith = [&](const InputHarmonics::Settings& s)
        {
            h.setParameters(s);
            return run([&](juce::dsp::AudioBlock<float>& block) { h.process(block); }, in);
        };
        runWith(on);
        runWith(off);
        // The comparison is exact over the whole run, so anything remembered from the first pass
        // would show in the opening samples.
        const Stereo again = runWith(on);
        const Stereo fresh = runStage(on, in);
        EXPECT_EQ(again.left, fresh.left) << (viaSwitch ? "switched" : "driven") << " back on";
    }
}

TEST(InputHarmonics, WithinFullScaleTheTermsAreThePlainPolynomials)
{
    // Mix and route stay at their defaults. The formula takes the mix as 1, so the exact match
    // relies on that default.
    InputHarmonics::Settings s;
    s.enabled = true;
    std::fill(std::begin(s.drive), std::end(s.drive), 1.0f);
    const int length = static_cast<int>(0.25 * hostRate);
    for (const auto& x : fullScaleSignals(hostRate, length))
    {
        const Stereo out = runStage(s, {x, x}, hostRate, 1);
        // Bit equality means that the bending which limits hot signals must not touch a source
        // within full scale at all.
        EXPECT_EQ(out.left, unboundedFormula(s, x));
    }
}

TEST(InputHarmonics, AHotSignalGetsBoundedHarmonicsNotItsCube)
{
    // The term is what a zone adds beyond its drive filter; the source bends towards 3 above full
    // scale, which bounds each term by its polynomial there.
    const double warmthBound = 0.3 * 9.0, edgeBound = 0.3 * (27.0 + 0.75 * 3.0);
    // At full drive the bounds are 0.3 x 3^2 = 2.7 for warmth and 0.3 x (3^3 + 2.25) = 8.775 for
    // edge. The smoothed square lies between 0 and 9 too, so subtracting it cannot exceed the
    // warmth bound.
    const double frequencies[] = {100.0, 800.0, 3500.0, 9000.0}; // inside each zone's band
    for (int zone = 0; zone < InputHarmonics::numZones; ++zone)
        for (double a : {4.0, 300.0, 1.0e12})
        {
            const auto s = oneZone(zone, 1.0f);
            const auto x = sine(frequencies[zone], a, hostRate, static_cast<int>(0.3 * hostRate));
            const Stereo out = runStage(s, {x, x}, hostRate, 1);
            // Same input and same settings, so subtracting this from the output leaves only the
            // harmonic term. At amplitude 1e12 neighbouring floats are 65536 apart, which is why
            // the allowance below grows with a.
            const auto linear = driveFilterAlone(s, zone, x);
            double largest = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
                largest = std::max(largest, std::fabs(static_cast<double>(out.left[i]) - linear[i]));
            // Beyond the bound only the float rounding of the loud output.
            EXPECT_LE(largest, (isWarmth(zone) ? warmthBound : edgeBound) + 1.0e-6 * a)
                << "zone " << zone << " at amplitude " << a;
        }
}

TEST(InputHarmonics, DeltaIsExactlyWhatTheStageChanges)
{
    const int length = static_cast<int>(0.3 * hostRate);
    Stereo in{sine(330, 0.7, hostRate, length), sine(5200, 0.4, hostRate, length)};
    InputHarmonics::Settings s;
    s.enabled = true;
    for (int z = 0; z < InputHarmonics::numZones; ++z)
    {
        // Drives rise from 0.3 to 0.9, mixes fall from 1.0 to 0.4 and the routes cycle through
        // their three values, so the delta has to account for all of these at once.
        s.drive[z] = 0.3f + 0.2f * z;
        s.mix[z] = 1.0f - 0.2f * z;
        s.route[z] = z % 3;
    }
    InputHarmonics::Settings off = s;
    off.enabled = false;
    // With the stage off nothing changes, so its delta must be silent, not a copy of the input.
    for (const auto* settings : {&s, &off})
        for (int channels : {2, 1})
        {
            InputHarmonics::Settings listen = *settings;
            listen.delta = true;
            const Stereo out = runStage(*settings, in, hostRate, channels);
            const Stereo delta = runStage(listen, in, hostRate, channels);
            EXPECT_LT(worstDeltaError(in, out, delta, channels), 2.0e-7)
                << channels << " channel(s), " << (settings == &s ? "on" : "off");
        }
}

TEST(InputHarmonics, NonFiniteInputIsTreatedAsSilence)
{
    InputHarmonics::Settings s;
    s.enabled = true;
    for (int z = 0; z < InputHarmonics::numZones; ++z)
        s.drive[z] = 1.0f;
    // One zone on the side route takes the mid/side path through the bad samples as well.
    s.route[1] = Route::side;
    const auto [silenced, broken] = nonFiniteAt(tone(900, 0.5, hostRate, 0.3), {10, 3000, 9000});
    const Stereo a = runStage(s, silenced), b = runStage(s, broken);
    // A NaN that reached the output would fail here, as it does not equal even itself. Later
    // samples must match too, so the filter states must not have kept anything.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(InputHarmonics, PreparingSettingAndProcessingDoNotAllocate)
{
    InputHarmonics h;
    juce::AudioBuffer<float> buffer(2, 4096);
    for (int i = 0; i < 4096; ++i)
    {
        buffer.setSample(0, i, std::sin(0.01f * i));
        buffer.setSample(1, i, std::cos(0.03f * i));
    }
    // The guard is created after the stage and the buffer, so their own set-up is not counted.
    vrl::test::AllocationGuard guard;
    for (int factor : {1, 2, 4, 8})
    {
        // The same object is prepared again at each rate, so moving to a higher factor must not
        // allocate either.
        h.prepare(hostRate * factor);
        InputHarmonics::Settings s;
        s.enabled = true;
        for (int z = 0; z < InputHarmonics::numZones; ++z)
        {
            // Drive runs through 0.125, 0.25, 0.5 and 1 as the factor grows, while the routes
            // shift by zone and delta is on at factor 4 only, so the passes take different paths.
            s.drive[z] = 0.25f * factor / 2;
            s.route[z] = (z + factor) % 3;
        }
        s.delta = factor == 4;
        h.setParameters(s);
        h.process(buffer);
    }
    EXPECT_EQ(guard.allocations(), 0);
}
