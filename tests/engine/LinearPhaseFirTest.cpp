/*
 * Checks a 512-tap FIR filter against slow, independent models: filter sections in long double, a
 * plain cosine sum for the taps, and a direct convolution in double. The tests prepare a filter,
 * design it through designFor with the phase given to prepare(), and then run audio through it.
 * render cuts the audio into chosen block sizes and fires redesigns at exact samples, while
 * directConvolution predicts the same output, including the fade from one design to the next.
 * Further tests cover reset, non-finite input, allocations and the reuse of band responses between
 * designs.
 */
#include "engine/filters/LinearPhaseFir.h"
#include "AllocationCounter.h"
#include "ResponseMeasurement.h"
#include "engine/filters/BiquadSection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

using namespace testing_dsp;
using Band = LinearPhaseFir::Band;
using Phase = LinearPhaseFir::Phase;

namespace
{
constexpr double fs = 48000.0;

// Takes the type first, although the record stores it last. The band is enabled; tests that need a
// disabled one set the flag themselves.
Band band(int type, float frequency, float gainDb, float q)
{
    return {true, frequency, gainDb, q, type};
}

// The phase has to match the one given to prepare(), as it does in every call here.
void designFor(LinearPhaseFir& fir, Phase phase, const std::vector<Band>& bands)
{
    if (phase == Phase::linear)
        fir.setBands(bands);
    else
        fir.setBandsMinimumPhase(bands);
}

// The cookbook sections written out unnormalised, then divided by a0 (long double, independent of
// the shared design). A notch is the bell with numerator and denominator exchanged at |gain|.
std::array<double, 5> referenceSection(const Band& b, double sampleRate)
{
    using R = long double;
    // Keeps the frequency between 20 Hz and just under half the sample rate: 5 Hz becomes 20 Hz,
    // and 30 kHz at 48 kHz becomes 23952 Hz.
    const R f = b.frequency < 20.0f ? 20.0L : std::min<R>(b.frequency, 0.499L * sampleRate);
    const R gainDb = b.type == 3 ? std::fabs(b.gainDb) : b.gainDb;
    // At -100 dB and below the gain is exactly zero instead of 0.00001, so type 4 can give true
    // silence.
    const R g = gainDb > -100 ? std::pow(10.0L, gainDb * 0.05L) : 0.0L;
    // The bell has a in its numerator and 1/a in its denominator, so its centre gain is a squared.
    // For 6 dB, g is 1.995 and a is 1.413.
    const R a = std::sqrt(g);
    const R w0 = 2 * std::numbers::pi_v<R> * f / sampleRate;
    const R c = std::cos(w0), alpha = std::sin(w0) / (2 * std::clamp<R>(b.q, 0.05L, 20.0L));
    // Used by the two shelves alone.
    const R d = 2 * std::sqrt(a) * alpha;
    R b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (b.type)
    {
    case 0:
        b0 = 1 + alpha * a, b1 = -2 * c, b2 = 1 - alpha * a, a0 = 1 + alpha / a, a1 = -2 * c,
        a2 = 1 - alpha / a;
        break;
    case 1:
        b0 = a * ((a + 1) + (a - 1) * c + d), b1 = -2 * a * ((a - 1) + (a + 1) * c);
        b2 = a * ((a + 1) + (a - 1) * c - d), a0 = (a + 1) - (a - 1) * c + d;
        a1 = 2 * ((a - 1) - (a + 1) * c), a2 = (a + 1) - (a - 1) * c - d;
        break;
    case 2:
        b0 = a * ((a + 1) - (a - 1) * c + d), b1 = 2 * a * ((a - 1) - (a + 1) * c);
        b2 = a * ((a + 1) - (a - 1) * c - d), a0 = (a + 1) + (a - 1) * c + d;
        a1 = -2 * ((a - 1) + (a + 1) * c), a2 = (a + 1) + (a - 1) * c - d;
        break;
    case 3:
        b0 = 1 + alpha / a, b1 = -2 * c, b2 = 1 - alpha / a, a0 = 1 + alpha * a, a1 = -2 * c,
        a2 = 1 - alpha * a;
        break;
    case 4:
        // Leaves the other coefficients at their starting values, so the gain is flat and
        // frequency and Q have no effect.
        b0 = g;
        break;
    case 5:
        // Unity gain at 0 Hz: numerator and denominator both sum to 2 - 2c there. Type 6 mirrors
        // this at half the sample rate, where both alternating sums are 2 + 2c. Neither type reads
        // the gain.
        b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    case 6:
        b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
        break;
    // The starting values b0 = a0 = 1 make an unknown type pass the signal unchanged.
    default:
        break;
    }
    // The order b0, b1, b2, a1, a2 is the one the section test lists its own values in. Dividing
    // by a0 comes last, so the whole sum stays in long double until the conversion.
    return {(double)(b0 / a0), (double)(b1 / a0), (double)(b2 / a0), (double)(a1 / a0), (double)(a2 / a0)};
}

// The share of a fading-in design k samples into its fade: a raised cosine over `length` samples.
double fadeShare(long k, int length)
{
    if (k >= length)
        return 1.0;
    // Dividing by length + 1 keeps both ends out of the fade, so no sample of it is wasted on a
    // share of exactly 0 or 1. With length 3 the shares are 0.146, 0.5 and 0.854, and k = 3
    // returns 1 above.
    return 0.5 - 0.5 * std::cos(std::numbers::pi * (double)(k + 1) / (length + 1));
}

// Taps that start to fade in at sample `from`, over the ones before them.
struct Played
{
    long from;
    std::vector<float> taps;
};

// y[n] = sum of taps[t] x[n - t] in double: the plain form the fast convolution must reproduce.
// Each entry after the first fades in over the one before from its sample on.
std::vector<float> directConvolution(const std::vector<float>& x, const std::vector<Played>& played,
                                     int fadeLength = 1)
{
    // Input before sample 0 counts as silence, and non-finite samples count as zero, which is what
    // the filter is expected to do with them.
    auto convolve = [&x](const std::vector<float>& h, long n)
    {
        double sum = 0.0;
        for (long t = 0; t < (long)h.size() && t <= n; ++t)
            sum += (double)h[(size_t)t] * (double)vrl::dsp::finiteOrZero(x[(size_t)(n - t)]);
        return sum;
    };
    std::vector<float> y(x.size());
    size_t now = 0;
    for (long n = 0; n < (long)x.size(); ++n)
    {
        // Moves on to the newest entry that has started, so the entries must be sorted by their
        // start sample.
        while (now + 1 < played.size() && played[now + 1].from <= n)
            ++now;
        const double in = convolve(played[now].taps, n);
        // The first entry plays in full from sample 0, as there is nothing before it to fade from.
        const double share = now == 0 ? 1.0 : fadeShare(n - played[now].from, fadeLength);
        // Both tap sets run over the same input history, so the old design does not die away
        // during the fade. Just one earlier entry is mixed in, so entries must start at least a
        // fade length apart.
        y[(size_t)n] =
            (float)(share >= 1.0 ? in : share * in + (1.0 - share) * convolve(played[now - 1].taps, n));
    }
    return y;
}

std::vector<float> noise(size_t length, unsigned seed, float level)
{
    // The same seed gives the same signal on each run. The level is the standard deviation, not
    // the peak, so single samples can exceed it.
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, level);
    std::vector<float> v(length);
    for (auto& s : v)
        s = dist(rng);
    return v;
}

using Signals = std::vector<std::vector<float>>;

// Runs the channels through process() in blocks whose sizes repeat from `blocks`. A block ends at
// each redesign's sample, where it runs between two blocks.
using Redesigns = std::vector<std::pair<long, std::function<void()>>>;

// The channels arrive by value: the finished part of the copy is overwritten with output behind n,
// and the caller's input stays intact.
Signals render(LinearPhaseFir& fir, Signals channels, const std::vector<int>& blocks,
               const Redesigns& redesigns)
{
    const int numChannels = (int)channels.size();
    const long length = (long)channels[0].size();
    juce::AudioBuffer<float> buffer(numChannels, 4096);
    size_t next = 0, redesign = 0;
    for (long n = 0; n < length;)
    {
        // Blocks are cut so that n lands exactly on each redesign, which is why equality is
        // enough. The list must be in ascending order; several entries may share a sample and then
        // run in list order.
        while (redesign < redesigns.size() && redesigns[redesign].first == n)
            redesigns[redesign++].second();
        // A block that gets cut still uses up its entry in the pattern. With blocks of 100, 37,
        // 256, 1, 3 and a redesign at 1000, the block starting at 931 shrinks from 256 to 69
        // samples, and the next one has size 1.
        long size = std::min<long>(blocks[next++ % blocks.size()], length - n);
        if (redesign < redesigns.size())
            size = std::min(size, redesigns[redesign].first - n);
        // The last argument lets the buffer keep its memory when it shrinks, so its 4096 samples
        // serve every smaller block.
        buffer.setSize(numChannels, (int)size, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n(channels[(size_t)ch].begin() + n, size, buffer.getWritePointer(ch));
        fir.process(buffer);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n(buffer.getReadPointer(ch), size, channels[(size_t)ch].begin() + n);
        n += size;
    }
    return channels;
}

template <typename Redesign>
Signals render(LinearPhaseFir& fir, const Signals& channels, const std::vector<int>& blocks, long redesignAt,
               Redesign redesign)
{
    return render(fir, channels, blocks, {{redesignAt, redesign}});
}

Signals render(LinearPhaseFir& fir, const Signals& channels, const std::vector<int>& blocks)
{
    return render(fir, channels, blocks, Redesigns{});
}

// Error energy over reference energy, in dB.
double relativeErrorDb(const std::vector<float>& got, const std::vector<float>& expected)
{
    double error = 0.0, power = 0.0;
    for (size_t i = 0; i < got.size(); ++i)
    {
        const double d = (double)got[i] - (double)expected[i];
        error += d * d;
        power += (double)expected[i] * (double)expected[i];
    }
    // The floor keeps identical signals away from the logarithm of zero. The expected signal must
    // not be all zeros, as its power is the divisor. A result of -100 dB means an error amplitude
    // of about 1/100000 of the signal.
    return 10.0 * std::log10(std::max(error, 1e-300) / power);
}

ProcessBlock through(LinearPhaseFir& fir)
{
    // Captures the filter by reference, so the filter has to outlive the returned function and
    // keeps its history between calls.
    return [&fir](juce::dsp::AudioBlock<float>& block) { fir.process(block); };
}

// Several low, narrow bells and a broad shelf: a response that rings across all 512 taps.
const std::vector<Band> longResponse = {band(0, 25.0f, 9.0f, 12.0f), band(0, 41.0f, -7.0f, 15.0f),
                                        band(2, 120.0f, 4.0f, 0.7f), band(1, 7000.0f, -5.0f, 0.7f),
                                        band(3, 2500.0f, 10.0f, 8.0f)};
} // namespace

TEST(LinearPhaseFirSection, MatchesTheCookbookSectionsAtTheirLimits)
{
    struct Case
    {
        Band band;
        double sampleRate;
    };
    const Case cases[] = {
        {band(0, 1000.0f, 6.0f, 1.0f), fs},         {band(0, 5.0f, -9.0f, 0.01f), fs}, // 20 Hz, Q 0.05
        {band(1, 30000.0f, 4.0f, 40.0f), fs},                                          // 0.499 fs, Q 20
        {band(2, 80.0f, -12.0f, 0.7f), 44100.0},    {band(3, 2000.0f, 12.0f, 4.0f), fs},
        {band(3, 2000.0f, -12.0f, 4.0f), fs}, // a notch cuts whichever sign its gain has
        {band(4, 0.0f, -6.0f, 1.0f), fs},     // the plain gain, not normalised
        {band(4, 0.0f, -100.0f, 1.0f), fs},   // silence
        {band(5, 12000.0f, 0.0f, 0.707f), 96000.0}, {band(6, 30.0f, 0.0f, 2.0f), 384000.0},
        {band(7, 1000.0f, 6.0f, 1.0f), fs}, // unknown type: unity
    };
    for (const auto& c : cases)
    {
        LinearPhaseFir fir;
        // The section formulas depend on the sample rate, which the filter learns here, so this
        // has to come before sectionCoefficients().
        fir.prepare(c.sampleRate, 2, Phase::linear);
        const auto got = fir.sectionCoefficients(c.band);
        const auto want = referenceSection(c.band, c.sampleRate);
        const double values[] = {got.b0, got.b1, got.b2, got.a1, got.a2};
        // The tolerance is relative for coefficients larger than 1 and absolute for smaller ones,
        // so a coefficient near zero is not held to an impossible precision.
        for (size_t i = 0; i < 5; ++i)
            EXPECT_NEAR(values[i], want[i], 1e-12 * std::max(1.0, std::fabs(want[i])))
                << "type " << c.band.type << " f " << c.band.frequency << " coefficient " << i;
    }

    // The written-out bell divides by zero at -100 dB; the shared design stops at a 100 dB cut.
    LinearPhaseFir fir;
    fir.prepare(fs, 2, Phase::linear);
    for (int type : {0, 1, 2, 3})
    {
        const auto c = fir.sectionCoefficients(band(type, 1000.0f, -150.0f, 1.0f));
        for (double v : {c.b0, c.b1, c.b2, c.a1, c.a2})
            EXPECT_TRUE(std::isfinite(v)) << "type " << type;
        // Leaves 1 dB of slack below the 100 dB limit.
        EXPECT_GE(vrl::dsp::magnitudeDb(c, 1000.0, fs), -101.0) << "type " << type;
    }
}

TEST(LinearPhaseFir, StartsAsADelayOrAPassThroughAndDisabledBandsKeepIt)
{
    LinearPhaseFir unprepared;
    // Before prepare() the filter must report itself as bypassed and leave the audio alone.
    EXPECT_TRUE(unprepared.isBypassed());
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.setSample(0, 3, 0.5f);
    unprepared.process(buffer);
    EXPECT_EQ(buffer.getSample(0, 3), 0.5f);

    // The gains are large on purpose: a design that overlooked the enabled flag would miss the
    // expected output by far.
    const std::vector<Band> disabled = {{false, 1000.0f, 12.0f, 1.0f, 0}, {false, 80.0f, -9.0f, 2.0f, 2}};
    for (Phase phase : {Phase::linear, Phase::minimum})
    {
        // Linear phase centres the response on tap 256 of 512, which costs that many samples of
        // delay. Minimum phase starts at tap 0.
        const int delay = phase == Phase::linear ? 256 : 0;
        for (bool designed : {false, true})
        {
            LinearPhaseFir fir;
            fir.prepare(fs, 2, phase);
            EXPECT_FALSE(fir.isBypassed());
            // The other pass skips the design, so it tests the taps that prepare() leaves behind
            // by itself.
            if (designed)
                designFor(fir, phase, disabled);

            const auto x = noise(3000, 11, 0.3f);
            const auto y = render(fir, {x, x}, {512});
            double worst = 0.0;
            for (size_t n = 0; n < x.size(); ++n)
            {
                // Until the delay has passed, the output must be silent.
                const double want = n >= (size_t)delay ? x[n - (size_t)delay] : 0.0;
                worst = std::max(worst, std::fabs(y[0][n] - want));
            }
            EXPECT_LT(worst, 1e-6) << "delay " << delay << (designed ? " designed" : " prepared");
        }
    }
    // With nothing to shape, the design is a unit tap and zeros, not merely close to them.
    LinearPhaseFir delay;
    delay.prepare(fs, 2, Phase::linear);
    delay.setBands(disabled);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(delay.getTaps()[(size_t)i], i == 256 ? 1.0f : 0.0f) << "tap " << i;

    // Only the prepared channels are convolved.
    LinearPhaseFir fir;
    fir.prepare(fs, 2, Phase::linear);
    // Channels 2 and 3 lie beyond the two prepared ones, so they must come back not only
    // unfiltered but also without the 256-sample delay.
    juce::AudioBuffer<float> four(4, 16);
    four.clear();
    four.setSample(2, 5, 0.25f);
    four.setSample(3, 7, -0.5f);
    fir.process(four);
    EXPECT_EQ(four.getSample(2, 5), 0.25f);
    EXPECT_EQ(four.getSample(3, 7), -0.5f);
}

TEST(LinearPhaseFir, LinearPhaseIsTheTruncatedCookbookMagnitudeCentredOnTap256)
{
    const std::vector<Band> bands = {band(0, 1000.0f, 6.0f, 1.0f)};
    LinearPhaseFir fir;
    fir.prepare(fs, 2, Phase::linear);
    fir.setBands(bands);
    const auto& taps = fir.getTaps();

    // Inverse transform of the section's magnitude by a plain cosine sum, rotated and truncated.
    const auto section = fir.sectionCoefficients(bands[0]);
    // Bins 0 to 1024 are the non-redundant half of a 2048-point transform, from 0 Hz up to half
    // the sample rate.
    std::vector<double> magnitude(1025);
    for (int k = 0; k <= 1024; ++k)
        magnitude[(size_t)k] = vrl::dsp::magnitude(section, k * fs / 2048.0, fs);
    double worst = 0.0, asymmetry = 0.0;
    for (int i = 0; i < 512; ++i)
    {
        // Moves time zero to tap 256: i = 256 gives n = 0, i = 0 gives 1792, which stands for
        // -256, and i = 511 gives 255.
        const int n = (i + 1792) % 2048;
        // The first and last bins occur once in the full transform; the others have a mirror image
        // and are counted twice below. A real, symmetric spectrum leaves only cosines.
        double h = magnitude[0] + magnitude[1024] * std::cos(std::numbers::pi * n);
        for (int k = 1; k < 1024; ++k)
            h += 2.0 * magnitude[(size_t)k] * std::cos(2.0 * std::numbers::pi * k * n / 2048.0);
        h /= 2048.0;
        worst = std::max(worst, std::fabs(h - taps[(size_t)i]));
        // Tap 0 is left out because its mirror image would be tap 512, which does not exist.
        if (i > 0 && i < 256)
            asymmetry =
                std::max(asymmetry, (double)std::fabs(taps[(size_t)(256 + i)] - taps[(size_t)(256 - i)]));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(asymmetry, 1e-5 * taps[256]);

    // Through the convolution: the boost and a pure 256-sample delay.
    const std::vector<double> freqs = {100.0, 500.0, 1000.0, 2000.0, 10000.0};
    const auto measured = measureImpulse(through(fir), fs, freqs);
    EXPECT_NEAR(toDb(measured.response[2]), 6.0, 0.02);
    for (size_t i = 0; i < freqs.size(); ++i)
    {
        EXPECT_NEAR(toDb(measured.response[i]), vrl::dsp::magnitudeDb(section, freqs[i], fs), 0.05)
            << freqs[i];
        // Turning the phase forward by 256 samples cancels the delay, so a purely linear phase
        // leaves almost nothing. At 1 kHz the delay is 5.33 periods, and since the rotation comes
        // before arg, the whole turns do not matter.
        const double residual =
            std::arg(measured.response[i] * std::polar(1.0, 2.0 * std::numbers::pi * freqs[i] / fs * 256.0));
        EXPECT_LT(std::fabs(residual), 2e-3) << freqs[i];
    }
}

TEST(LinearPhaseFir, NaturalPhaseIsTheSectionsOwnImpulseResponse)
{
    // A cascade of cookbook bells and shelves is minimum phase already, so the design must give back
    // its impulse response, with the energy at the start and the magnitude exact where the response
    // has died away within the 512 taps.
    const std::vector<std::vector<Band>> lists = {
        {band(0, 1000.0f, 6.0f, 1.0f)},
        {band(0, 1000.0f, 6.0f, 1.0f), band(2, 300.0f, -5.0f, 0.7f), band(1, 6000.0f, 4.0f, 0.7f)},
        {band(3, 3000.0f, 12.0f, 6.0f), band(0, 9000.0f, -3.0f, 0.5f)},
    };
    for (double rate : {44100.0, 96000.0})
        for (const auto& list : lists)
        {
            LinearPhaseFir fir;
            fir.prepare(rate, 2, Phase::minimum);
            fir.setBandsMinimumPhase(list);
            const auto& taps = fir.getTaps();

            // One fresh state per band: running a single 1 through all sections in turn yields the
            // exact impulse response of the cascade.
            std::vector<vrl::dsp::BiquadState> states(list.size());
            double worst = 0.0, peak = 0.0, early = 0.0, total = 0.0;
            for (int n = 0; n < 512; ++n)
            {
                double x = n == 0 ? 1.0 : 0.0;
                for (size_t s = 0; s < list.size(); ++s)
                    x = states[s].process(x, fir.sectionCoefficients(list[s]));
                worst = std::max(worst, std::fabs(x - taps[(size_t)n]));
                peak = std::max(peak, std::fabs(x));
                total += (double)taps[(size_t)n] * taps[(size_t)n];
                // The first 64 of 512 taps must hold 99 % of the energy. A response centred on tap
                // 256 would fail this.
                if (n < 64)
                    early += (double)taps[(size_t)n] * taps[(size_t)n];
            }
            EXPECT_LT(worst, 1e-4 * peak) << rate << " Hz, " << list.size() << " bands";
            EXPECT_GT(early / total, 0.99);

            const std::vector<double> freqs = {300.0, 1000.0, 3000.0, 6000.0};
            const auto measured = measureImpulse(through(fir), rate, freqs);
            for (size_t i = 0; i < freqs.size(); ++i)
            {
                double want = 0.0;
                // Sections in series multiply their magnitudes, so their decibel values add up.
                for (const auto& b : list)
                    want += vrl::dsp::magnitudeDb(fir.sectionCoefficients(b), freqs[i], rate);
                EXPECT_NEAR(toDb(measured.response[i]), want, 0.05) << rate << " Hz at " << freqs[i];
            }
        }
}

TEST(LinearPhaseFir, NotchCutsByTheSizeOfItsGainInBothModes)
{
    for (Phase phase : {Phase::linear, Phase::minimum})
        for (float gainDb : {12.0f, -12.0f})
        {
            LinearPhaseFir fir;
            fir.prepare(fs, 2, phase);
            const Band notch = band(3, 4000.0f, gainDb, 1.0f);
            designFor(fir, phase, {notch});
            const auto measured = measureImpulse(through(fir), fs, {4000.0, 400.0});
            EXPECT_NEAR(toDb(measured.response[0]), -12.0, 0.1) << "gain " << gainDb;
            // A bell at -12 dB is the reference for both signs: replacing a by 1/a swaps its
            // numerator and denominator, which gives the notch's coefficients. Checking at 400 Hz
            // covers the skirt as well as the centre.
            const double below =
                vrl::dsp::magnitudeDb(fir.sectionCoefficients(band(0, 4000.0f, -12.0f, 1.0f)), 400.0, fs);
            EXPECT_NEAR(toDb(measured.response[1]), below, 0.02) << "gain " << gainDb;
        }
}

TEST(LinearPhaseFir, FastConvolutionMatchesTheDirectFormAcrossARedesign)
{
    struct Case
    {
        Phase phase;
        int channels;
        std::vector<Band> first, second;
    };
    const std::vector<Case> cases = {
        {Phase::linear, 2, longResponse, {band(0, 1000.0f, 6.0f, 1.0f)}},
        {Phase::minimum, 2, longResponse, {band(0, 150.0f, -6.0f, 3.0f), band(6, 40.0f, 0.0f, 0.7f)}},
        {Phase::minimum, 3, {band(0, 2000.0f, 8.0f, 2.0f)}, longResponse},
        {Phase::linear, 1, {band(4, 0.0f, -3.0f, 1.0f)}, longResponse},
    };
    // The redesign, which fades in, falls in the middle of an internal partition and of a host block
    // pattern.
    constexpr long switchAt = 1000;
    // The pattern adds up to 397 samples, no multiple of 64, so the block ends keep shifting
    // against the 64-tap partitions.
    const std::vector<int> blocks = {100, 37, 256, 1, 3};

    for (const auto& c : cases)
    {
        LinearPhaseFir fir;
        fir.prepare(fs, c.channels, c.phase);
        designFor(fir, c.phase, c.first);
        // This has to be a copy, since the redesign during render replaces the taps.
        const auto firstTaps = fir.getTaps();

        // The quiet channel exposes crosstalk: its error is measured against its own low power, so
        // anything leaking in from a loud channel weighs 100 times more in amplitude.
        Signals input;
        for (int ch = 0; ch < c.channels; ++ch)
            input.push_back(
                noise(6000, 100u + (unsigned)ch, ch == 1 ? 0.003f : 0.3f)); // one channel at -40 dB
        const auto output = render(fir, input, blocks, switchAt, [&] { designFor(fir, c.phase, c.second); });
        const auto& secondTaps = fir.getTaps();
        // Without this check, a redesign that changed nothing could still agree with the
        // prediction.
        ASSERT_NE(secondTaps, firstTaps);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto want = directConvolution(input[(size_t)ch], {{0, firstTaps}, {switchAt, secondTaps}},
                                                fir.getFadeLength());
            EXPECT_LT(relativeErrorDb(output[(size_t)ch], want), -100.0)
                << "case with " << c.channels << " channels, channel " << ch;
        }
    }

    // Every one of the eight 64-tap partitions of the long response carries enough weight that
    // dropping or misplacing it would show above -100 dB.
    for (Phase phase : {Phase::linear, Phase::minimum})
    {
        LinearPhaseFir fir;
        fir.prepare(fs, 2, phase);
        designFor(fir, phase, longResponse);
        std::array<double, 8> energy{};
        for (int t = 0; t < 512; ++t)
            energy[(size_t)t / 64] += (double)fir.getTaps()[(size_t)t] * fir.getTaps()[(size_t)t];
        double total = 0.0;
        for (double e : energy)
            total += e;
        // A share of 1e-9 is -90 dB, which stays 10 dB above the error limit used for the
        // comparison.
        for (size_t p = 0; p < energy.size(); ++p)
            EXPECT_GT(energy[p], 1e-9 * total) << "partition " << p;
    }
}

// Three designs asked for during one fade: the first two are never heard, the newest fades in when
// the fade under way ends. A reset in a fade leaves the newest taps playing at once.
TEST(LinearPhaseFir, OnlyTheNewestDesignAskedForDuringAFadeWaitsForItsEnd)
{
    const std::vector<Band> first = {band(0, 300.0f, 9.0f, 2.0f)}, second = longResponse,
                            unheard = {band(2, 80.0f, -8.0f, 0.7f)}, newest = {band(1, 4000.0f, 6.0f, 0.7f)};
    for (Phase phase : {Phase::linear, Phase::minimum})
    {
        LinearPhaseFir fir;
        fir.prepare(fs, 2, phase);
        const long fade = fir.getFadeLength(), start = 1000;
        // Uses a new filter each time, so the predicted taps owe nothing to the designs the tested
        // filter went through.
        auto taps = [&](const std::vector<Band>& list)
        {
            LinearPhaseFir fresh;
            fresh.prepare(fs, 1, phase);
            designFor(fresh, phase, list);
            return fresh.getTaps();
        };
        // Designed before any audio has run, so these taps are expected in full from sample 0,
        // with no fade from the prepared state.
        designFor(fir, phase, first);
        const Signals input = {noise(start + 4 * fade, 30, 0.3f), noise(start + 4 * fade, 31, 0.3f)};
        // With a fade of 300 samples, the second design starts at 1000 and the requests follow at
        // 1100, 1150 and 1200. Only the last one is heard: it starts at 1300 and is complete at
        // 1600, well before the input ends at 2200. One request asks for the very taps being faded
        // out, and it too must give way to the newest.
        const auto output = render(fir, input, {29, 100, 1},
                                   {{start, [&] { designFor(fir, phase, second); }},
                                    {start + fade / 3, [&] { designFor(fir, phase, unheard); }},
                                    {start + fade / 2, [&] { designFor(fir, phase, first); }},
                                    {start + 2 * fade / 3, [&] { designFor(fir, phase, newest); }}});
        EXPECT_FALSE(fir.isFading());
        const auto want = directConvolution(
            input[0], {{0, taps(first)}, {start, taps(second)}, {start + fade, taps(newest)}}, (int)fade);
        EXPECT_LT(relativeErrorDb(output[0], want), -100.0);

        designFor(fir, phase, first);
        // Stops halfway through the fade, so the next design has to wait and reset() meets both a
        // running fade and a waiting design.
        render(fir, {noise(fade / 2, 32, 0.3f), noise(fade / 2, 33, 0.3f)}, {64});
        designFor(fir, phase, second);
        ASSERT_TRUE(fir.isFading());
        fir.reset();
        EXPECT_FALSE(fir.isFading());
        EXPECT_EQ(fir.getTaps(), taps(second));
    }
}

TEST(LinearPhaseFir, OutputDoesNotDependOnTheHostBlockSize)
{
    for (Phase phase : {Phase::linear, Phase::minimum})
    {
        const Signals input = {noise(40000, 5, 0.3f), noise(40000, 6, 0.3f)};
        Signals reference;
        for (int size : {1, 7, 64, 512, 4096})
        {
            LinearPhaseFir fir;
            fir.prepare(fs, 2, phase);
            designFor(fir, phase, longResponse);
            // render cuts the block at sample 20000 for every size, so the redesign falls on the
            // same sample each time.
            const auto output = render(fir, input, {size}, 20000,
                                       [&] { designFor(fir, phase, {band(0, 3000.0f, -4.0f, 2.0f)}); });
            // The run with single samples is the reference, and the others must match it bit for
            // bit. That requires partitions and fades to follow the sample count and not the ends
            // of the host's blocks.
            if (reference.empty())
                reference = output;
            else
                EXPECT_TRUE(output == reference) << "blocks of " << size;
        }
    }
}

TEST(LinearPhaseFir, NonFiniteInputIsSilenceAndLeavesNoTrace)
{
    auto x = noise(4000, 21, 0.3f);
    // A NaN or infinity that got into the history would spoil each output sample whose 512-tap
    // window contains it, and a transform would spread it over a whole partition.
    x[700] = std::numeric_limits<float>::quiet_NaN();
    x[701] = std::numeric_limits<float>::infinity();
    x[1500] = -std::numeric_limits<float>::infinity();

    LinearPhaseFir fir;
    fir.prepare(fs, 2, Phase::linear);
    fir.setBands(longResponse);
    const auto y = render(fir, {x, x}, {128});
    for (float v : y[0])
        ASSERT_TRUE(std::isfinite(v));
    // The direct form replaces the same samples with zero, so the match shows that the rest of the
    // signal is filtered as usual.
    EXPECT_LT(relativeErrorDb(y[0], directConvolution(x, {{0, fir.getTaps()}})), -100.0);
}

TEST(LinearPhaseFir, ResetSilencesTheHistoryAndKeepsTheTaps)
{
    LinearPhaseFir fir;
    fir.prepare(fs, 2, Phase::minimum);
    fir.setBandsMinimumPhase(longResponse);
    // Fills the history with noise, which would show up in the impulse response below if reset()
    // left any of it.
    render(fir, {noise(1000, 3, 0.5f), noise(1000, 4, 0.5f)}, {100});
    fir.reset();

    std::vector<float> impulse(1024, 0.0f);
    impulse[0] = 1.0f;
    const auto y = render(fir, {impulse, impulse}, {512});
    // Minimum phase has no delay, so output sample n is tap n. The impulse signal is twice as long
    // as the taps to show that silence follows them.
    for (size_t n = 0; n < impulse.size(); ++n)
        EXPECT_NEAR(y[1][n], n < 512 ? fir.getTaps()[n] : 0.0f, 1e-6) << n;
}

TEST(LinearPhaseFir, NeitherConvolutionNorRedesignAllocates)
{
    std::vector<Band> full;
    // Fills the filter to its band limit and cycles through types 0 to 6, with gains from -2 to 2
    // dB.
    for (int i = 0; i < LinearPhaseFir::maxBands; ++i)
        full.push_back(band(i % 7, 30.0f * (float)(i + 1) * (float)(i + 1), (float)(i % 5) - 2.0f, 1.5f));
    juce::AudioBuffer<float> buffer(2, 4096);
    const auto x = noise(4096, 9, 0.2f);
    for (int ch = 0; ch < 2; ++ch)
        std::copy(x.begin(), x.end(), buffer.getWritePointer(ch));

    const std::vector<Band> one = {band(0, 1000.0f, 3.0f, 1.0f)};
    for (Phase phase : {Phase::linear, Phase::minimum})
    {
        LinearPhaseFir fir;
        fir.prepare(fs, 2, phase);
        // Declared after prepare(), which may allocate; the band lists and audio are also built
        // beforehand, so the counts cover processing, designing and resetting.
        vrl::test::AllocationGuard guard;
        for (int size : {1, 7, 64, 512, 4096})
        {
            juce::dsp::AudioBlock<float> block(buffer);
            fir.process(block.getSubBlock(0, (size_t)size));
            // Two designs in a row, followed by a full block, also exercise a request that arrives
            // while another design is still pending or fading.
            designFor(fir, phase, full);
            designFor(fir, phase, one);
            fir.process(buffer);
        }
        // The design calls are also made directly, both of them in each mode, with the bands
        // already set.
        fir.design();
        fir.designMinimumPhase();
        fir.reset();
        EXPECT_EQ(guard.allocations(), 0);
        EXPECT_EQ(guard.deallocations(), 0);
    }
}

// Each band's response is kept between designs and worked out again only for a band that changed:
// whatever came before, a list designs the very taps a fresh filter designs from it, also once the
// filter is prepared again at another rate, where every kept response is stale.
TEST(LinearPhaseFir, KeptBandResponsesDesignWhatAFreshFilterDesigns)
{
    auto fresh = [](double rate, Phase phase, const std::vector<Band>& list)
    {
        LinearPhaseFir fir;
        fir.prepare(rate, 2, phase);
        designFor(fir, phase, list);
        return fir.getTaps();
    };
    auto moved = longResponse;
    moved[2].gainDb = -3.0f;   // one band changes
    moved.resize(3);           // and the list loses two records
    auto grown = longResponse; // which come back as they were
    grown[4].enabled = false;  // one of them switched off
    // Each step leaves different responses stale: one changed band and a shorter list, then the
    // old gain and length with a band switched off, then the full list again.
    const std::vector<std::vector<Band>> lists = {longResponse, moved, grown, longResponse};
    for (Phase phase : {Phase::linear, Phase::minimum})
    {
        LinearPhaseFir fir;
        fir.prepare(48000.0, 2, phase);
        for (const auto& list : lists)
        {
            designFor(fir, phase, list);
            // The comparison is exact: a kept response must be the same numbers as a newly
            // computed one, not just close to them.
            EXPECT_EQ(fir.getTaps(), fresh(48000.0, phase, list));
        }
        // The band list is the same as the last one designed at 48 kHz, so a filter that looked
        // for changed bands alone would reuse responses belonging to the old rate.
        fir.prepare(96000.0, 2, phase);
        designFor(fir, phase, longResponse);
        EXPECT_EQ(fir.getTaps(), fresh(96000.0, phase, longResponse)) << "after a new rate";
    }
}
