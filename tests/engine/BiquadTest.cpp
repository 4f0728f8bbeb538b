/*
 * Checks the biquad design and the smoothed filter built on it against a long double reference,
 * first as coefficients and then as played audio. A table of shapes drives both comparisons over a
 * range of sample rates, with the probe frequencies picked per shape. The remaining tests cover
 * what a transfer function cannot show: control timing, glides, crossfades, bad input and damaged
 * state. Those mostly run two filters side by side, or one filter against its own input, and
 * compare samples. Order matters in them: targets set before prepare are where the filter starts,
 * while targets set afterwards are glided to.
 */
#include "ResponseMeasurement.h"
#include "engine/filters/BiquadDesign.h"
#include "engine/filters/SmoothedBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace testing_dsp;
using vrl::dsp::BiquadShape;

namespace
{
// The cookbook transfer functions, evaluated independently in long double from the closed form.
std::complex<long double> cookbookResponse(int type, long double f0, long double q, long double gainDb,
                                           long double fs, long double f)
{
    using C = std::complex<long double>;
    const long double pi = std::numbers::pi_v<long double>;
    // The reference applies the limits expected of the design, so a corner above the range is
    // compared with the limited one: at 48 kHz, 30000 Hz becomes 0.499 * 48000 = 23952 Hz. The
    // shapes in the table lie within both ranges and pass through unchanged.
    f0 = std::clamp(f0, 20.0L, 0.499L * fs);
    q = std::clamp(q, 0.05L, 20.0L);
    // The square root of the linear gain, hence 40 and not 20. A bell has al * a over al / a at
    // its centre, which gives a * a: 6 dB makes a about 1.41 and the centre gain about 2.
    const long double a = std::pow(10.0L, gainDb / 40.0L);
    const long double w0 = 2 * pi * f0 / fs;
    const long double c = std::cos(w0), al = std::sin(w0) / (2 * q), s = 2 * std::sqrt(a) * al;
    // With these starting values an unknown type has the response 1, matching the filter's
    // pass-through for such types.
    long double b[3] = {1, 0, 0}, d[3] = {1, 0, 0};
    // Takes the coefficients without dividing by a0; the quotient at the end cancels any common
    // factor.
    auto set = [&](long double b0, long double b1, long double b2, long double a0, long double a1,
                   long double a2) { b[0] = b0, b[1] = b1, b[2] = b2, d[0] = a0, d[1] = a1, d[2] = a2; };
    switch (type)
    {
    // Both types use the peaking formula, so type 3 has a finite depth set by its gain: -18 dB
    // gives -18 dB at the centre, not a null.
    case 0:
    case 3:
        set(1 + al * a, -2 * c, 1 - al * a, 1 + al / a, -2 * c, 1 - al / a);
        break;
    // The high shelf; type 2 is its mirror image, with the sign of the cosine terms swapped so
    // that the gain applies below the corner instead of above.
    case 1:
        set(a * ((a + 1) + (a - 1) * c + s), -2 * a * ((a - 1) + (a + 1) * c),
            a * ((a + 1) + (a - 1) * c - s), (a + 1) - (a - 1) * c + s, 2 * ((a - 1) - (a + 1) * c),
            (a + 1) - (a - 1) * c - s);
        break;
    case 2:
        set(a * ((a + 1) - (a - 1) * c + s), 2 * a * ((a - 1) - (a + 1) * c), a * ((a + 1) - (a - 1) * c - s),
            (a + 1) + (a - 1) * c + s, -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - s);
        break;
    // A plain gain with no dependence on frequency; a is squared to get the full gain back, so -6
    // dB gives about 0.501.
    case 4:
        set(a * a, 0, 0, 1, 0, 0);
        break;
    case 5:
        set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
        break;
    case 6:
        set((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
        break;
    case 7:
        set(al, 0, -al, 1 + al, -2 * c, 1 - al);
        break;
    default:
        break;
    }
    // One sample of delay at frequency f, a point on the unit circle; its square is the two-sample
    // delay.
    const C z1 = std::polar(1.0L, -2 * pi * f / fs), z2 = z1 * z1;
    return (b[0] + b[1] * z1 + b[2] * z2) / (d[0] + d[1] * z1 + d[2] * z2);
}

double cookbookDb(int type, double f0, double q, double gainDb, double fs, double f, int sections = 1)
{
    // Identical sections in series multiply their magnitudes, so their decibels add and one
    // evaluation is enough for the whole cascade.
    return sections * 20.0 *
           static_cast<double>(std::log10(std::abs(cookbookResponse(type, f0, q, gainDb, fs, f))));
}

// One row of filter settings. The type stays a plain int because it goes to the reference and to
// the filter as a number, and is cast to the enum just for the design call.
struct Shape
{
    int type;
    float frequency, q, gainDb;
};

// Low corners, high Q, cuts and boosts: the cases single precision gets wrong at high rates.
const Shape shapes[] = {
    {0, 30.0f, 0.707f, 6.0f},  {0, 20.0f, 2.0f, -12.0f},    {1, 8000.0f, 0.707f, -9.0f},
    {2, 20.0f, 0.707f, 12.0f}, {3, 1000.0f, 20.0f, -18.0f}, {4, 1000.0f, 1.0f, -6.0f},
    {5, 100.0f, 0.707f, 0.0f}, {6, 20.0f, 0.707f, 0.0f},    {7, 1000.0f, 4.0f, 0.0f},
};

// Picks frequencies around the corner, an octave either side, plus 20 Hz and 10 kHz as fixed
// points. A 20 Hz shape loses its 10 Hz probe and keeps 20 Hz twice, which does no harm.
std::vector<double> probesFor(const Shape& s, double fs)
{
    std::vector<double> probes{20.0, s.frequency * 0.5, s.frequency, s.frequency * 2.0, 10000.0};
    // Above 0.45 fs the response bends steeply towards Nyquist. For the present table that limit
    // removes nothing: the highest probe is 16 kHz, and 0.45 * 44100 is 19845 Hz.
    probes.erase(
        std::remove_if(probes.begin(), probes.end(), [&](double f) { return f < 20.0 || f > 0.45 * fs; }),
        probes.end());
    return probes;
}

// Returns a filter already at its settings. The targets have to be in place before prepare,
// otherwise the first samples would belong to a glide and not to the shape under test.
SmoothedBiquad preparedFilter(const Shape& s, double fs, int sections = 1)
{
    SmoothedBiquad filter;
    filter.type = s.type;
    filter.targetFrequency = s.frequency;
    filter.targetQ = s.q;
    filter.targetGainDb = s.gainDb;
    filter.numSections = sections;
    // Sample rate, largest block and channel count; callers of this helper play blocks of up to
    // 4096 samples.
    filter.prepare({fs, 4096, 2});
    return filter;
}

// Wraps the filter for the measuring code. The capture is by reference, so the filter must outlive
// the returned callable, and its state carries on from one call to the next.
ProcessBlock through(SmoothedBiquad& filter)
{
    return [&filter](juce::dsp::AudioBlock<float>& block)
    { filter.process(juce::dsp::ProcessContextReplacing<float>(block)); };
}
} // namespace

// Compares coefficients alone, with no audio involved. The rates go up to 192000 * 8 = 1.536 MHz,
// where a 20 Hz corner has 1 - cos(w0) of about 3.3e-9, less than single precision can resolve
// next to 1.
TEST(BiquadDesign, MagnitudeMatchesCookbookAtEveryRate)
{
    for (double hostRate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
        for (int factor : {1, 2, 4, 8})
        {
            const double fs = hostRate * factor;
            for (const auto& s : shapes)
                for (double f : probesFor(s, fs))
                {
                    const auto c = vrl::dsp::designBiquad(static_cast<BiquadShape>(s.type), s.frequency, s.q,
                                                          s.gainDb, fs);
                    EXPECT_NEAR(vrl::dsp::magnitudeDb(c, f, fs),
                                cookbookDb(s.type, s.frequency, s.q, s.gainDb, fs, f), 1.0e-4)
                        << "type " << s.type << " at " << s.frequency << " Hz, fs " << fs << ", probe " << f;
                }
        }
}

// Uses points whose value follows from the definition of the shape, so an error shared by the
// design and the reference formulas would still show up here.
TEST(BiquadDesign, ShapesMeetTheirDefiningPoints)
{
    const double fs = 48000.0 * 8;
    const auto at = [&](BiquadShape shape, double f0, double q, double gain, double f)
    { return vrl::dsp::magnitudeDb(vrl::dsp::designBiquad(shape, f0, q, gain, fs), f, fs); };
    EXPECT_NEAR(at(BiquadShape::bell, 30, 0.707, 6, 30), 6.0, 1e-6);
    EXPECT_NEAR(at(BiquadShape::notch, 1000, 20, -18, 1000), -18.0, 1e-6);
    // 20 Hz is only a fifth of the corner, so the shelf has not quite reached its plateau; hence
    // the wider tolerance.
    EXPECT_NEAR(at(BiquadShape::lowShelf, 100, 0.707, 12, 20), 12.0, 0.1);
    // A shelf has half its decibels at the corner: 6 of 12 here, and -4.5 of -9 for the high shelf
    // below.
    EXPECT_NEAR(at(BiquadShape::lowShelf, 100, 0.707, 12, 100), 6.0, 1e-6);
    EXPECT_NEAR(at(BiquadShape::highShelf, 1000, 0.707, -9, 1000), -4.5, 1e-6);
    // At the corner the magnitude of a low or high pass equals Q: 0.7071 gives -3.01 dB, and a Q
    // of 2 gives +6.02 dB.
    EXPECT_NEAR(at(BiquadShape::lowPass, 100, 0.7071, 0, 100), 20 * std::log10(0.7071), 1e-6);
    EXPECT_NEAR(at(BiquadShape::highPass, 20, 2, 0, 20), 20 * std::log10(2.0), 1e-6);
    // This band pass is normalised to 0 dB at its centre whatever the Q.
    EXPECT_NEAR(at(BiquadShape::bandPass, 1000, 4, 0, 1000), 0.0, 1e-6);
    EXPECT_NEAR(at(BiquadShape::fullBand, 1000, 1, 6, 5000), 6.0, 1e-9);
    // 30 kHz lies above Nyquist at 48 kHz, so it must give the same filter as the upper limit,
    // 0.499 * 48000 = 23952 Hz.
    const auto above = vrl::dsp::designBiquad(BiquadShape::bell, 30000, 1, 6, 48000);
    const auto limit = vrl::dsp::designBiquad(BiquadShape::bell, 23952, 1, 6, 48000);
    EXPECT_NEAR(vrl::dsp::magnitudeDb(above, 20000, 48000), vrl::dsp::magnitudeDb(limit, 20000, 48000), 1e-6);

    // Silence at -100 dB for the full band; a bell that deep stays a finite filter.
    EXPECT_EQ(vrl::dsp::designBiquad(BiquadShape::fullBand, 1000, 1, -100, fs).b0, 0.0);
    const auto deep = vrl::dsp::designBiquad(BiquadShape::bell, 1000, 1, -150, fs);
    EXPECT_TRUE(std::isfinite(deep.b0) && std::isfinite(deep.a1) && std::isfinite(deep.a2));
    // Clamping does not stop a NaN, since comparisons with it are false and std::clamp hands it
    // back. The design must return the default coefficients instead.
    const auto junk = vrl::dsp::designBiquad(BiquadShape::bell, std::nan(""), 1, 6, fs);
    EXPECT_EQ(junk, vrl::dsp::BiquadCoefficients{});
}

// Repeats the comparison on played audio, which also covers the filter's own arithmetic on float
// samples; the tolerance is therefore 0.05 dB and not 1e-4.
TEST(SmoothedBiquad, MeasuredResponseMatchesTheDesignAtEveryRate)
{
    for (double hostRate : {44100.0, 48000.0, 96000.0, 192000.0})
        for (int factor : {1, 2, 4, 8})
        {
            const double fs = hostRate * factor;
            for (const auto& s : shapes)
            {
                // A new filter for each shape, so that no ringing from the previous measurement
                // leaks into this one.
                auto filter = preparedFilter(s, fs);
                const auto probes = probesFor(s, fs);
                const auto measured = measureImpulse(through(filter), fs, probes);
                // Exact equality: both channels must get the same coefficients and the same
                // arithmetic.
                EXPECT_EQ(measured.channelMismatch, 0.0);
                for (size_t i = 0; i < probes.size(); ++i)
                    EXPECT_NEAR(toDb(measured.response[i]),
                                cookbookDb(s.type, s.frequency, s.q, s.gainDb, fs, probes[i]), 0.05)
                        << "type " << s.type << " at " << s.frequency << " Hz, fs " << fs << ", probe "
                        << probes[i];
            }
        }
}

TEST(SmoothedBiquad, CascadedSectionsMultiplyTheResponse)
{
    const double fs = 96000.0;
    const Shape lowPass{5, 1000.0f, 0.707f, 0.0f};
    for (int sections : {1, 2, 3, 4, 7})
    {
        auto filter = preparedFilter(lowPass, fs, sections);
        const auto measured = measureImpulse(through(filter), fs, {2000.0, 4000.0});
        // The filter plays at most four sections, so a request for 7 must sound like 4.
        const int expected = std::min(sections, 4);
        // An octave above the corner a section takes off about 12 dB, so one section too many or
        // too few misses the 0.01 dB tolerance by far.
        EXPECT_NEAR(toDb(measured.response[0]), cookbookDb(5, 1000, 0.707, 0, fs, 2000, expected), 0.01)
            << sections;
        EXPECT_NEAR(toDb(measured.response[1]), cookbookDb(5, 1000, 0.707, 0, fs, 4000, expected), 0.01)
            << sections;
    }
}

TEST(SmoothedBiquad, FreshFilterAndUnknownTypePassAudioUnchanged)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    // Type 0 is a bell, flat at the default gain of 0 dB; 9 and -1 lie outside the known types 0
    // to 7.
    for (int type : {0, 9, -1})
    {
        SmoothedBiquad filter;
        filter.type = type;
        filter.prepare({48000.0, 512, 2});
        juce::AudioBuffer<float> buffer(2, 512), original(2, 512);
        for (int block = 0; block < 4; ++block)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample(ch, i, noise(rng));
            // Processing happens in place, so the input has to be saved first.
            original.makeCopyOf(buffer);
            juce::dsp::AudioBlock<float> audio(buffer);
            filter.process(juce::dsp::ProcessContextReplacing<float>(audio));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    ASSERT_NEAR(buffer.getSample(ch, i), original.getSample(ch, i), 1e-6f) << type;
        }
    }
}

// Watches the smoothed gain move while silence plays. Run lengths of 10, 5 and 1 add up to 16,
// which shows that the sample count carries over block borders and does not restart with each
// call.
TEST(SmoothedBiquad, ControlUpdatesFallOnEvery16thSampleAcrossBlocks)
{
    SmoothedBiquad filter;
    filter.prepare({48000.0, 64, 2});
    // Set after prepare, so the gain starts at 0 dB and has somewhere to glide to.
    filter.targetGainDb = 12.0f;
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    const auto run = [&](int n)
    {
        // A view of the first n samples of the buffer, so n must not exceed 64.
        juce::dsp::AudioBlock<float> block(buffer.getArrayOfWritePointers(), 2, (size_t)n);
        filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    };
    run(10);
    EXPECT_EQ(filter.gainDb, 0.0f);
    run(5);
    EXPECT_EQ(filter.gainDb, 0.0f);
    run(1); // the 16th sample since prepare
    EXPECT_GT(filter.gainDb, 0.0f);
    const float afterFirst = filter.gainDb;
    // Samples 17 to 31: the gain must hold still until the 32nd.
    run(15);
    EXPECT_EQ(filter.gainDb, afterFirst);
    run(1);
    EXPECT_GT(filter.gainDb, afterFirst);
}

TEST(SmoothedBiquad, FrequencyGlidesEvenlyInLogAndSettlesOnTheTarget)
{
    const double fs = 48000.0;
    SmoothedBiquad filter;
    filter.type = 0;
    filter.targetFrequency = 100.0f;
    filter.targetGainDb = 9.0f;
    filter.targetQ = 1.0f;
    // Blocks of 16 samples match the control interval, so one call to process makes one control
    // update.
    filter.prepare({fs, 16, 2});
    // Changed only after prepare has settled the filter at 100 Hz, so the glide covers two
    // decades.
    filter.targetFrequency = 10000.0f;

    juce::AudioBuffer<float> buffer(2, 16);
    buffer.clear();
    juce::dsp::AudioBlock<float> block(buffer);
    const auto runSeconds = [&](double seconds)
    {
        // Half way is 0.0104 s, or 31.19 updates, rounded to 31. An exponential glide is then
        // about 1% short of 1 kHz, which the 0.02 tolerance in log allows for.
        for (long updates = std::lround(seconds * fs / 16.0); updates > 0; --updates)
            filter.process(juce::dsp::ProcessContextReplacing<float>(block));
    };
    // Half way in log after ln 2 time constants: the geometric midpoint, 1 kHz.
    runSeconds(0.015 * std::log(2.0));
    EXPECT_NEAR(std::log(filter.frequency / 1000.0f), 0.0f, 0.02f);

    // About 33 time constants. The exact comparison that follows needs the glide to land on the
    // target and not merely come close.
    runSeconds(0.5);
    EXPECT_EQ(filter.frequency, 10000.0f);
    // Clears the ringing before the measurement. The response is then expected at 10 kHz, so reset
    // must not return to the frequency given before prepare.
    filter.reset();
    const auto measured = measureImpulse(through(filter), fs, {10000.0, 5000.0});
    EXPECT_NEAR(toDb(measured.response[0]), 9.0, 0.01);
    EXPECT_NEAR(toDb(measured.response[1]), cookbookDb(0, 10000, 1, 9, fs, 5000), 0.01);
}

namespace
{
// The largest fourth difference of the output: a steady sine keeps it at A (2 sin(w/2))^4, a click
// throws it far above.
double largestFourthDifference(const std::vector<float>& y)
{
    double largest = 0.0;
    // Needs five samples in a row, so a shorter signal gives 0. The samples are widened to double
    // first, because the result is tiny beside the terms it is made of.
    for (size_t i = 4; i < y.size(); ++i)
        largest = std::max(largest, std::fabs(static_cast<double>(y[i]) - 4.0 * y[i - 1] + 6.0 * y[i - 2] -
                                              4.0 * y[i - 3] + y[i - 4]));
    return largest;
}

// Plays one second (750 blocks of 64) of a 1 kHz sine through a +12 dB bell and moves the bell
// from 300 Hz to 3 kHz at block 150, which is 0.2 s in. With snap the move happens at once,
// without it as a glide. Returns the left channel.
std::vector<float> sweepThroughBell(bool snap)
{
    const double fs = 48000.0, w = 2.0 * std::numbers::pi * 1000.0 / fs;
    SmoothedBiquad filter;
    filter.type = 0;
    filter.targetFrequency = 300.0f;
    filter.targetGainDb = 12.0f;
    filter.targetQ = 2.0f;
    filter.prepare({fs, 64, 2});
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, 64);
    for (int blockIndex = 0; blockIndex < 750; ++blockIndex)
    {
        if (blockIndex == 150)
        {
            filter.targetFrequency = 3000.0f;
            if (snap)
                filter.snapToTargets();
        }
        for (int i = 0; i < 64; ++i)
        {
            // The phase runs on from the absolute sample index; restarting it in each block would
            // put clicks into the input itself.
            const float x = 0.25f * static_cast<float>(std::sin(w * (blockIndex * 64 + i)));
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        juce::dsp::AudioBlock<float> block(buffer);
        filter.process(juce::dsp::ProcessContextReplacing<float>(block));
        for (int i = 0; i < 64; ++i)
            out.push_back(buffer.getSample(0, i));
    }
    return out;
}
} // namespace

TEST(SmoothedBiquad, SweepingTheFrequencyDoesNotClick)
{
    const auto glided = sweepThroughBell(false);
    const auto snapped = sweepThroughBell(true);
    const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
    // The sweep passes through the boost at 1 kHz, so allow the largest steady level of the run, plus
    // the fourth difference of a jump 60 dB below the peak (a step d gives up to 6 d).
    double peak = 0.0;
    for (float v : glided)
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
    // At 1 kHz, w is 0.131 and the sine's share about 2.9e-4 of the peak, so the jump allowance of
    // 0.006 of the peak makes up most of the bound.
    const double bound = peak * std::pow(2.0 * std::sin(w / 2.0), 4.0) + 6.0 * 1.0e-3 * peak;
    EXPECT_LT(largestFourthDifference(glided), bound);
    EXPECT_GT(largestFourthDifference(snapped), bound); // the measure does see a jump
}

// Runs two identical filters, one fed NaN and infinities and the other zeros at the same places.
// Exact equality over 40 blocks shows both that bad samples count as silence and that nothing of
// them stays in the state.
TEST(SmoothedBiquad, NonFiniteInputIsSilenceAndLeavesNoTrace)
{
    const double fs = 96000.0;
    const Shape s{0, 200.0f, 4.0f, 12.0f};
    auto filter = preparedFilter(s, fs, 2);
    auto clean = preparedFilter(s, fs, 2);
    juce::AudioBuffer<float> dirty(2, 256), reference(2, 256);
    for (int blockIndex = 0; blockIndex < 40; ++blockIndex)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float x = 0.5f * std::sin(0.01f * (blockIndex * 256 + i));
                // Three samples inside block 3, one for each poison value; the 36 blocks after it
                // would reveal a lasting effect.
                const bool bad = blockIndex == 3 && i >= 100 && i < 103;
                const float poison[] = {std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity()};
                dirty.setSample(ch, i, bad ? poison[i - 100] : x);
                reference.setSample(ch, i, bad ? 0.0f : x);
            }
        juce::dsp::AudioBlock<float> a(dirty), b(reference);
        filter.process(juce::dsp::ProcessContextReplacing<float>(a));
        clean.process(juce::dsp::ProcessContextReplacing<float>(b));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(dirty.getSample(ch, i), reference.getSample(ch, i)) << blockIndex << " " << i;
    }

    // A non-finite target is ignored rather than carried into the glide.
    filter.targetGainDb = std::numeric_limits<float>::quiet_NaN();
    juce::dsp::AudioBlock<float> a(dirty);
    // A block of 256 samples spans 16 control updates, so the NaN target is certain to be looked
    // at.
    filter.process(juce::dsp::ProcessContextReplacing<float>(a));
    EXPECT_TRUE(std::isfinite(filter.gainDb));
    EXPECT_TRUE(std::isfinite(filter.b0) && std::isfinite(filter.a1));
}

// A new type or number of sections crossfades from the old design to the new one, which starts from
// silence at the change: once the crossfade is over the filter plays exactly what a filter prepared
// with the new design plays from that moment, and only then counts as settled.
TEST(SmoothedBiquad, NewDesignCrossfadesInAndThenPlaysFromItsOwnStart)
{
    const double fs = 48000.0;
    // 10 ms, or 480 samples at this rate.
    const int fade = (int)std::lround(fs * 0.01);
    struct Change
    {
        Shape from, to;
        int sectionsFrom, sectionsTo;
    };
    // The third row keeps the shape and changes only the number of sections, which must start a
    // crossfade just as a new type does.
    const Change changes[] = {
        {{1, 20.0f, 10.0f, 18.0f}, {2, 20.0f, 10.0f, 18.0f}, 1, 1},
        {{0, 300.0f, 2.0f, 9.0f}, {3, 300.0f, 20.0f, -18.0f}, 1, 1},
        {{6, 80.0f, 0.707f, 0.0f}, {6, 80.0f, 0.707f, 0.0f}, 1, 3},
        {{5, 5000.0f, 0.707f, 0.0f}, {4, 1000.0f, 1.0f, -6.0f}, 4, 1},
    };
    for (const auto& c : changes)
    {
        auto filter = preparedFilter(c.from, fs, c.sectionsFrom);
        auto fresh = preparedFilter(c.to, fs, c.sectionsTo);
        const int n = 4096, at = 1024;
        juce::AudioBuffer<float> x(2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                x.setSample(ch, i, 0.5f * std::sin(0.003f * i * (1 + ch)) + 0.3f * std::sin(0.2f * i));
        juce::AudioBuffer<float> y(x), reference(x);

        // The old design plays 1024 samples first, so that it is ringing when the change comes.
        juce::dsp::AudioBlock<float> before(y.getArrayOfWritePointers(), 2, at);
        filter.process(juce::dsp::ProcessContextReplacing<float>(before));
        filter.type = c.to.type;
        filter.numSections = c.sectionsTo;
        filter.targetFrequency = fresh.targetFrequency;
        filter.targetQ = fresh.targetQ;
        filter.targetGainDb = fresh.targetGainDb;
        // The current values are written along with the targets so that no glide runs. Only the
        // crossfade is left, and isSettled can be tied to its length alone.
        filter.frequency = fresh.frequency;
        filter.q = fresh.q;
        filter.gainDb = fresh.gainDb;
        for (int start = at; start < n; start += 100)
        {
            juce::dsp::AudioBlock<float> block(y.getArrayOfWritePointers(), 2, (size_t)start,
                                               (size_t)std::min(100, n - start));
            filter.process(juce::dsp::ProcessContextReplacing<float>(block));
            // Blocks of 100 do not divide the fade, so it ends inside one. It is over at sample
            // 1024 + 480 = 1504, and the block from 1424 to 1524 is the first after which the
            // filter must report settled.
            EXPECT_EQ(filter.isSettled(), start + 100 >= at + fade) << start;
        }
        // The reference filter hears nothing before the change, so it starts from silence at the
        // moment the new design does.
        juce::dsp::AudioBlock<float> after(reference.getArrayOfWritePointers(), 2, at, n - at);
        fresh.process(juce::dsp::ProcessContextReplacing<float>(after));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = at + fade; i < n; ++i)
                ASSERT_NEAR(y.getSample(ch, i), reference.getSample(ch, i), 1.0e-6f) << ch << " " << i;
    }
}

// A state that is not finite, or beyond any level a setting gives, is cleared when the next block
// starts: that block already plays what a filter from silence plays.
TEST(SmoothedBiquad, RunawayStateIsClearedWithinABlock)
{
    const double fs = 48000.0;
    const Shape s{1, 20.0f, 10.0f, 18.0f};
    // The last two values are finite but far beyond any level the settings can reach, so a check
    // for finite numbers alone would let them through.
    const double poison[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -1.0e30, 2.0e25};
    for (const double bad : poison)
        for (const int section : {0, 2})
            for (const bool first : {true, false})
            {
                auto filter = preparedFilter(s, fs, 3);
                juce::AudioBuffer<float> warm(2, 512);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 512; ++i)
                        warm.setSample(ch, i, 0.5f * std::sin(0.01f * i));
                juce::dsp::AudioBlock<float> w(warm);
                filter.process(juce::dsp::ProcessContextReplacing<float>(w));

                // Only the second channel is damaged; the first serves as the control.
                auto& state = filter.states[1][(size_t)section];
                (first ? state.s1 : state.s2) = bad;
                // Copied with its settings and then reset, so the two filters differ in nothing
                // but their state.
                auto fresh = filter;
                fresh.reset();
                juce::AudioBuffer<float> y(warm), reference(warm);
                juce::dsp::AudioBlock<float> a(y), b(reference);
                filter.process(juce::dsp::ProcessContextReplacing<float>(a));
                fresh.process(juce::dsp::ProcessContextReplacing<float>(b));
                for (int i = 0; i < 512; ++i)
                    ASSERT_EQ(y.getSample(1, i), reference.getSample(1, i))
                        << bad << " " << section << " " << i;
                // The healthy channel plays on untouched.
                EXPECT_NE(y.getSample(0, 10), reference.getSample(0, 10));
            }
}

// Legal settings stack far beyond +160 dBFS (every band boosting +18 dB at one frequency, after the
// input gain): a cascade at such a level plays on as it would in one block, never cleared at a block's
// start.
TEST(SmoothedBiquad, ALoudButLegalStateIsKept)
{
    const double fs = 48000.0;
    const int n = 4096;
    // The input as a tenth band of such a stack hears it (+180 dBFS), through four more boosts.
    juce::AudioBuffer<float> x(2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            x.setSample(ch, i, 1.0e9f * std::sin(0.0066f * i));
    const Shape lowShelf{2, 1000.0f, 0.707f, 18.0f};
    auto whole = preparedFilter(lowShelf, fs, 4);
    // Copied before any audio is played, so both filters start from the same state.
    auto blocks = whole;
    juce::AudioBuffer<float> once(x), inBlocks(x);
    juce::dsp::AudioBlock<float> all(once);
    whole.process(juce::dsp::ProcessContextReplacing<float>(all));
    for (int start = 0; start < n; start += 64)
    {
        juce::dsp::AudioBlock<float> block(inBlocks.getArrayOfWritePointers(), 2, (size_t)start, 64);
        blocks.process(juce::dsp::ProcessContextReplacing<float>(block));
    }
    // Exact equality: a state cleared at any of the 64 block starts would change the samples that
    // follow.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(inBlocks.getSample(0, i), once.getSample(0, i)) << i;
    // Confirms that the level was really reached, up to about 180 + 72 = 252 dBFS; without it the
    // comparison could pass on a signal too quiet to test the limit.
    EXPECT_GT(toDb(std::fabs(once.getSample(0, n - 1))), 200.0);
}
