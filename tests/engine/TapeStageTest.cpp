/*
 * Runs whole stereo signals through the tape stage and checks what comes out: the audio, the delta
 * block and the meter values it publishes. Two helpers named runTape carry the signals. One drives
 * a stage the caller owns, so state lives on between calls, and the other makes a fresh stage for
 * a single run. Linear properties such as latency, roll-off and head bump are read from a quiet
 * impulse response evaluated at single frequencies, while saturation and level matching are read
 * from steady tones. Exact comparisons are used where the stage has to be bit-for-bit repeatable.
 */
#include "engine/master/TapeStage.h"
#include "AllocationCounter.h"
#include "HarmonicMeasurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>

using namespace harmonics_test;
using Speed = TapeStage::Speed;

namespace
{
constexpr double fs = 48000.0;

// Result of a run, sample for sample as long as the input: the processed audio and what the stage
// wrote to its delta block.
struct TapeRun
{
    Stereo out, delta;
};

// Feeds the input through the stage in blocks and collects the results. The stage is neither
// prepared nor reset here, so a second call continues from the state the first one left, which the
// on/off and meter tests build on. The left channel's length counts for both channels.
TapeRun runTape(TapeStage& tape, const TapeStage::Settings& s, const Stereo& in, int blockSize = 512)
{
    tape.setParameters(s);
    // The copies only give the result vectors their size; the loop overwrites every sample.
    TapeRun r{in, in};
    const int length = static_cast<int>(in.left.size());
    juce::AudioBuffer<float> buffer(2, blockSize), delta(2, blockSize);
    for (int n0 = 0; n0 < length; n0 += blockSize)
    {
        // The last block may be short: 24000 samples in blocks of 127 make 188 full blocks and one
        // of 124.
        const int n = std::min(blockSize, length - n0);
        buffer.copyFrom(0, 0, in.left.data() + n0, n);
        buffer.copyFrom(1, 0, in.right.data() + n0, n);
        // Zeroed for every block, so that delta values from the block before cannot pass for a
        // result of this one.
        delta.clear();
        // The sub-blocks hide the end of the buffers in a short last block, where samples of the
        // previous block still stand.
        tape.process(juce::dsp::AudioBlock<float>(buffer).getSubBlock(0, (size_t)n),
                     juce::dsp::AudioBlock<float>(delta).getSubBlock(0, (size_t)n));
        for (int c = 0; c < 2; ++c)
        {
            std::copy_n(buffer.getReadPointer(c), n, (c == 0 ? r.out.left : r.out.right).data() + n0);
            std::copy_n(delta.getReadPointer(c), n, (c == 0 ? r.delta.left : r.delta.right).data() + n0);
        }
    }
    return r;
}

// Starts from a newly prepared stage, so runs made through this overload cannot influence each
// other.
TapeRun runTape(const TapeStage::Settings& s, const Stereo& in, double rate = fs)
{
    auto tape = std::make_unique<TapeStage>();
    tape->prepare(rate);
    return runTape(*tape, s, in);
}

Stereo tone(double frequency, double amplitude, double rate = fs, double seconds = 1.5)
{
    const auto x = sine(frequency, amplitude, rate, static_cast<int>(seconds * rate));
    return {x, x};
}

// The linear path of the stage on its own: drive 0 dB, no automatic gain and a quiet impulse, so
// the saturator's error (cubic in the level) is far below the float floor.
TapeStage::Settings linear(float depthPercent, int speed)
{
    // The mix stays at its default, which the latency test relies on being fully wet.
    return {
        .enabled = true, .driveDb = 0.0f, .depthPercent = depthPercent, .speed = speed, .autoGain = false};
}

// Cubing 1e-3 gives 1e-9, a millionth of the impulse itself.
constexpr float impulseAmplitude = 1.0e-3f;

// The impulse sits at sample 0, so an index into the result is a delay in samples. Dividing by the
// amplitude brings the response back to unit scale. The length decides how much of a slow
// low-frequency tail is caught.
std::vector<float> impulseResponse(const TapeStage::Settings& s, double rate, double seconds)
{
    Stereo in{std::vector<float>(static_cast<size_t>(seconds * rate), 0.0f), {}};
    in.left[0] = impulseAmplitude;
    in.right = in.left;
    std::vector<float> h = runTape(s, in, rate).out.left;
    for (auto& v : h)
        v /= impulseAmplitude;
    return h;
}

// Sums the Fourier transform directly at one frequency, which therefore need not fall on an FFT
// bin. A pure delay of D samples shows up as a phase of -w * D.
std::complex<double> responseAt(const std::vector<float>& h, double frequency, double rate)
{
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    std::complex<double> sum{0.0, 0.0};
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

// RMS from sample `from` to the end, which lets a test skip the settling time. `from` must be
// below the size, as the number of samples left is the divisor.
double rms(const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}
} // namespace

TEST(TapeStage, OffPassesTheAudioUntouched)
{
    auto tape = std::make_unique<TapeStage>();
    tape->prepare(fs);
    Stereo in = tone(440, 0.5, fs, 0.2);
    // The channels differ, so swapping or mixing them would show up as a failure.
    in.right = sine(3000, 0.2, fs, static_cast<int>(in.left.size()));
    const TapeStage::Settings off{.enabled = false, .driveDb = 12.0f};
    // Off from the start, and off again after running: the state resets and the audio is left alone.
    for (int pass = 0; pass < 2; ++pass)
    {
        // In the second pass this run follows a driven one on the same stage, so leftover filter
        // or delay contents would break the exact equality.
        const TapeRun r = runTape(*tape, off, in);
        EXPECT_EQ(r.out.left, in.left);
        EXPECT_EQ(r.out.right, in.right);
        EXPECT_EQ(r.delta.left, std::vector<float>(in.left.size(), 0.0f));
        // In the second pass this also shows that the meter has dropped the level of the driven
        // run.
        EXPECT_EQ(tape->vuDb.load(), -100.0f);
        EXPECT_EQ(tape->getLatencySamples(), 0);
        runTape(*tape, {.enabled = true, .driveDb = 12.0f}, in);
        // The reported latency follows the enabled setting: 0 samples while off, the full delay
        // once a run has switched it on.
        EXPECT_EQ(tape->getLatencySamples(), TapeStage::latencySamples);
    }
}

TEST(TapeStage, ReportedLatencyEqualsMeasured)
{
    // The checks below use the literal 24, so the constant is pinned first.
    ASSERT_EQ(TapeStage::latencySamples, 24);
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        // Fully dry: the input comes out exactly latencySamples later.
        const int length = static_cast<int>(0.1 * rate);
        Stereo in{sine(997, 0.8, rate, length), sine(211, 0.5, rate, length)};
        // The drive is set although the mix is 0: none of the driven signal may reach the output,
        // or the exact comparison below fails.
        const TapeRun dry = runTape({.enabled = true, .driveDb = 9.0f, .mixPercent = 0.0f}, in, rate);
        for (int i = 0; i < length; ++i)
        {
            const float expected = i < 24 ? 0.0f : in.left[(size_t)(i - 24)];
            ASSERT_EQ(dry.out.left[(size_t)i], expected) << "sample " << i;
        }
        // Fully wet: the impulse comes out latencySamples later, and the phase delay in the middle
        // of the band says the same to a fraction of a sample (the 12 Hz high-pass leads by a few
        // hundredths at a twelfth of the rate).
        const auto h = impulseResponse(linear(0.0f, Speed::ips15), rate, 1.0);
        // The largest sample is searched by magnitude, so a negative peak would count too.
        const auto peak = std::max_element(h.begin(), h.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(peak - h.begin(), 24);
        // A twelfth of the rate turns the phase by 30 degrees per sample, so 24 samples are
        // exactly two full turns and the bare phase could not tell them from no delay. Turning the
        // response back by the nominal delay first leaves a small angle that cannot wrap. A lead
        // makes that angle positive and the delay shorter; the tolerance of 0.05 samples is 1.5
        // degrees.
        const double f = rate / 12.0, w = 2.0 * std::numbers::pi * f / rate;
        const auto aligned = responseAt(h, f, rate) * std::polar(1.0, w * 24.0);
        EXPECT_NEAR(24.0 - std::arg(aligned) / w, 24.0, 0.05);
        EXPECT_NEAR(std::abs(aligned), 1.0, 1.0e-3);
    }
}

TEST(TapeStage, DeltaIsTheOutputMinusTheAlignedInput)
{
    const int length = static_cast<int>(0.5 * fs);
    Stereo in{sine(150, 0.9, fs, length), sine(2300, 0.4, fs, length)};
    // The cases cover a partial mix, strong shaping with negative drive, a fully dry path and the
    // stage switched off.
    const TapeStage::Settings cases[] = {
        {.enabled = true, .driveDb = 12.0f, .mixPercent = 70.0f},
        {.enabled = true, .driveDb = -6.0f, .depthPercent = 180.0f, .speed = Speed::ips30, .autoGain = false},
        {.enabled = true, .driveDb = 12.0f, .mixPercent = 0.0f},
        {.enabled = false},
    };
    for (const auto& s : cases)
    {
        const TapeRun r = runTape(s, in);
        // The delta refers to the input as delayed by the stage, so the offset disappears when it
        // is off.
        const int latency = s.enabled ? 24 : 0;
        double largest = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const auto& x = c == 0 ? in.left : in.right;
            const auto& out = c == 0 ? r.out.left : r.out.right;
            const auto& delta = c == 0 ? r.delta.left : r.delta.right;
            for (int i = 0; i < length; ++i)
            {
                const float aligned = i < latency ? 0.0f : x[(size_t)(i - latency)];
                // Exact equality holds only if the stage forms its delta by the same float
                // subtraction from the delayed input.
                ASSERT_EQ(delta[(size_t)i], out[(size_t)i] - aligned) << "channel " << c << ", sample " << i;
                largest = std::max(largest, std::fabs(static_cast<double>(delta[(size_t)i])));
            }
        }
        // An all-zero delta with an untouched output would also pass the loop above, so the wet
        // cases must show a real difference and the dry and off cases none at all.
        if (s.enabled && s.mixPercent > 0.0f)
            EXPECT_GT(largest, 1.0e-2);
        else
            EXPECT_EQ(largest, 0.0);
    }
}

TEST(TapeStage, SaturationMakesOddHarmonicsGrowingWithDrive)
{
    constexpr double f = 200.0, a = 0.25;
    // Starting at 0 makes the first drive pass with any third harmonic; each later one has to beat
    // the drive before it.
    double previous = 0.0;
    for (float driveDb : {-6.0f, 0.0f, 6.0f, 12.0f})
    {
        const TapeRun r = runTape({.enabled = true, .driveDb = driveDb, .autoGain = false}, tone(f, a));
        const double h1 = amplitudeAt(r.out.left, f, fs);
        const double h2 = amplitudeAt(r.out.left, 2 * f, fs);
        const double h3 = amplitudeAt(r.out.left, 3 * f, fs);
        SCOPED_TRACE(testing::Message() << "drive " << driveDb << " dB");
        // The ratio to the fundamental does not change with a plain output gain, so it measures
        // the curve and not the loudness.
        EXPECT_GT(h3 / h1, previous);
        EXPECT_LT(db(h2 / h1), db(h3 / h1) - 40.0); // a symmetric curve: nothing even
        previous = h3 / h1;
    }
    // After the loop this is the ratio at 12 dB of drive, which has to exceed 1 %.
    EXPECT_GT(db(previous), -40.0);

    // Only the band below 3 kHz is saturated: a high tone at the same level stays far cleaner.
    const TapeRun high = runTape({.enabled = true, .driveDb = 12.0f, .autoGain = false}, tone(5000, a));
    // The third harmonic of 5 kHz is 15 kHz, still below half the rate, so a weak reading is not
    // due to it falling outside the band.
    const double highThd = amplitudeAt(high.out.left, 15000, fs) / amplitudeAt(high.out.left, 5000, fs);
    EXPECT_LT(db(highThd), db(previous) - 30.0);
}

TEST(TapeStage, AutoGainMatchesTheOutputLevelToTheInput)
{
    constexpr double f = 1000.0, a = 0.3;
    const Stereo in = tone(f, a, fs, 6.0);
    // Measuring starts at sample 240000 of 288000, which gives the automatic gain five seconds to
    // settle.
    const size_t lastSecond = in.left.size() - static_cast<size_t>(fs);
    const double inputRms = rms(in.left, lastSecond);
    for (float driveDb : {-12.0f, 0.0f, 12.0f})
    {
        SCOPED_TRACE(testing::Message() << "drive " << driveDb << " dB");
        const TapeRun matched = runTape({.enabled = true, .driveDb = driveDb, .autoGain = true}, in);
        EXPECT_NEAR(db(rms(matched.out.left, lastSecond) / inputRms), 0.0, 0.5);
        const TapeRun open = runTape({.enabled = true, .driveDb = driveDb, .autoGain = false}, in);
        // Without the automatic gain a drive of 12 dB either way must miss the input level by more
        // than 6 dB, which proves that the match above is the gain's work. At 0 dB there is
        // nothing to show.
        if (driveDb != 0.0f)
        {
            EXPECT_GT(std::fabs(db(rms(open.out.left, lastSecond) / inputRms)), 6.0);
        }
    }
}

TEST(TapeStage, RollOffShelfIsHeldBelowHalfTheRate)
{
    for (double rate : {22050.0, 44100.0})
        for (int speed : {Speed::ips15, Speed::ips30})
            for (float depth : {100.0f, 200.0f})
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz, speed " << speed << ", depth " << depth);
                const auto h = impulseResponse(linear(depth, speed), rate, 2.0);
                double peak = 0.0, tail = 0.0;
                for (size_t n = 0; n < h.size(); ++n)
                {
                    ASSERT_TRUE(std::isfinite(h[n])) << "sample " << n;
                    // The two halves of the response share one loop: the first second feeds the
                    // peak, the second one the tail.
                    double& part = n < h.size() / 2 ? peak : tail;
                    part = std::max(part, std::fabs(static_cast<double>(h[n])));
                }
                EXPECT_LT(tail, 1.0e-6 * peak); // stable: the response dies away
                // Near the top the roll-off cuts, by no more than its full depth (-4 dB at 15 ips and
                // depth 100, twice that at depth 200, half at 30 ips), and never lifts.
                const double d = depth / 100.0 * (speed == Speed::ips30 ? 0.5 : 1.0);
                // At 22050 Hz this reads the response at 9922.5 Hz, at 44100 Hz at 19845 Hz.
                const double topDb = db(std::abs(responseAt(h, 0.45 * rate, rate)));
                // Depth 200 at 15 ips gives d = 2 and a window from -8.23 to -0.4 dB; depth 100 at
                // 30 ips gives d = 0.5 and -2.21 to -0.1 dB.
                EXPECT_LT(topDb, -0.2 * d);
                EXPECT_GT(topDb, -4.015 * d - 0.2);
            }
}

TEST(TapeStage, HeadBumpHalvesAtThirtyIps)
{
    // The bump is what the shaping adds over depth 0 (which leaves only the subsonic high-pass).
    const auto flat = impulseResponse(linear(0.0f, Speed::ips15), fs, 1.0);
    const auto slow = impulseResponse(linear(100.0f, Speed::ips15), fs, 1.0);
    const auto fast = impulseResponse(linear(100.0f, Speed::ips30), fs, 1.0);
    for (double f : {40.0, 60.0, 100.0})
    {
        // Subtracting decibels divides the responses, so the high-pass common to all three cancels
        // and only the bump is left.
        const double reference = db(std::abs(responseAt(flat, f, fs)));
        const double slowDb = db(std::abs(responseAt(slow, f, fs))) - reference;
        const double fastDb = db(std::abs(responseAt(fast, f, fs))) - reference;
        SCOPED_TRACE(testing::Message()
                     << f << " Hz: " << slowDb << " dB at 15 ips, " << fastDb << " dB at 30 ips");
        // Also keeps the divisor of the ratio below away from zero.
        EXPECT_GT(slowDb, 1.0);
        // The halving is in decibels: a bump of 3 dB at 15 ips has to come out between 1.35 and
        // 1.65 dB.
        EXPECT_NEAR(fastDb / slowDb, 0.5, 0.05);
    }
}

TEST(TapeStage, MetersShowTheLevelAndTheSaturation)
{
    auto tape = std::make_unique<TapeStage>();
    tape->prepare(fs);
    // A sine at -18 dBFS RMS reads 0 on the VU.
    runTape(*tape, {.enabled = true, .driveDb = 0.0f, .autoGain = false},
            tone(1000, std::sqrt(2.0) * std::pow(10.0, -18.0 / 20.0), fs, 1.0));
    // The tone has an amplitude of 0.178 and an RMS of 0.126, which is -18 dB.
    EXPECT_NEAR(tape->vuDb.load(), 0.0, 0.2);
    EXPECT_EQ(tape->autoGainDb.load(), 0.0f);
    // exchange(0) reads the held maximum and clears it in one step, as a reader of the meter does.
    // Each run below starts from a cleared hold.
    EXPECT_EQ(tape->saturationPeakDb.exchange(0.0f), 0.0f); // quiet: the range stays at 1

    // Loud and driven: the range follows twice the driven peak of the band below 3 kHz.
    runTape(*tape, {.enabled = true, .driveDb = 12.0f, .autoGain = true}, tone(100, 0.5, fs, 1.0));
    const float loudPeak = tape->saturationPeakDb.exchange(0.0f);
    // Twice 0.5 times 3.98 is a range of about 3.98, or 12 dB.
    EXPECT_NEAR(loudPeak, db(2.0 * 0.5 * std::pow(10.0, 12.0 / 20.0)), 1.5);
    // On this scale a sine of amplitude 0.5 reads about 9 by itself, so a value above 10 has to
    // include the drive.
    EXPECT_GT(tape->vuDb.load(), 10.0);
    EXPECT_NE(tape->autoGainDb.load(), 0.0f);

    // The meter holds the largest range since the reader last took it: the range's 60 ms decay is
    // still in the next read, and gone from the one after.
    runTape(*tape, {.enabled = true, .driveDb = 0.0f}, tone(100, 0.01, fs, 0.5));
    // The runs share one stage, and their order matters: this quiet run begins while the range is
    // still falling from the loud one. Half a second is many times the decay, so the next run
    // begins with the range at rest.
    const float decaying = tape->saturationPeakDb.exchange(0.0f);
    EXPECT_GT(decaying, 0.0f);
    EXPECT_LT(decaying, loudPeak);
    runTape(*tape, {.enabled = true, .driveDb = 0.0f}, tone(100, 0.01, fs, 0.5));
    EXPECT_EQ(tape->saturationPeakDb.load(), 0.0f);
}

TEST(TapeStage, NonFiniteInputIsTreatedAsSilence)
{
    const TapeStage::Settings s{.enabled = true, .driveDb = 6.0f, .mixPercent = 80.0f};
    Stereo clean = tone(300, 0.5, fs, 0.3);
    Stereo broken = clean;
    for (size_t i : {5u, 4000u, 9000u})
    {
        // The reference holds zeros exactly where the other signal is broken, which makes equal
        // outputs mean that bad samples were read as silence.
        clean.left[i] = clean.right[i] = 0.0f;
        broken.left[i] = std::numeric_limits<float>::quiet_NaN();
        broken.right[i] = -std::numeric_limits<float>::infinity();
    }
    const TapeRun a = runTape(s, clean), b = runTape(s, broken);
    // A NaN that got into the filter state would fail here as well, because NaN compares unequal
    // to everything.
    EXPECT_EQ(a.out.left, b.out.left);
    EXPECT_EQ(a.out.right, b.out.right);
    EXPECT_EQ(a.delta.left, b.delta.left);
}

// The stage works through a block in stretches and carries filter histories across them, so the
// output must not depend on how the host cuts the audio, and switching off must forget it all.
TEST(TapeStage, OutputDoesNotDependOnTheBlockSizeOrWhatCameBeforeAnOff)
{
    const TapeStage::Settings s{
        .enabled = true, .driveDb = 12.0f, .mixPercent = 90.0f, .speed = Speed::ips30};
    Stereo in{sine(220, 0.3, fs, 24000), sine(3100, 0.2, fs, 24000)};
    // The peaks rise to 0.9 on the left and 0.8 on the right for 600 samples, so the range both
    // rises and decays within the signal, across many block borders.
    for (size_t i = 9000; i < 9600; ++i) // a burst that raises the saturation's range
        in.left[i] *= 3.0f, in.right[i] *= 4.0f;

    const TapeRun whole = runTape(s, in);
    // The sizes go from single samples to blocks of 4096, with 127, 128 and 129 stepping across a
    // power of two.
    for (int blockSize : {1, 3, 127, 128, 129, 1000, 4096})
    {
        SCOPED_TRACE(blockSize);
        auto tape = std::make_unique<TapeStage>();
        tape->prepare(fs);
        const TapeRun cut = runTape(*tape, s, in, blockSize);
        for (size_t i = 0; i < in.left.size(); ++i)
        {
            // Different cuts may differ by rounding, hence a tolerance here and exact equality in
            // the last comparison, where both runs use blocks of 512.
            ASSERT_NEAR(cut.out.left[i], whole.out.left[i], 1.0e-6f) << i;
            ASSERT_NEAR(cut.out.right[i], whole.out.right[i], 1.0e-6f) << i;
        }
    }

    auto tape = std::make_unique<TapeStage>();
    tape->prepare(fs);
    // Fills the state with other material first. There is no new prepare before the final run, so
    // the run with the stage off has to clear everything.
    runTape(*tape, s, {sine(50, 0.9, fs, 3000), sine(70, 0.9, fs, 3000)}, 1000);
    runTape(*tape, {.enabled = false}, in, 64);
    const TapeRun again = runTape(*tape, s, in);
    EXPECT_EQ(again.out.left, whole.out.left);
    EXPECT_EQ(again.out.right, whole.out.right);
}

TEST(TapeStage, SettingAndProcessingDoNotAllocate)
{
    auto tape = std::make_unique<TapeStage>();
    // Preparing, here at 384 kHz, and building the buffers come before the guard, so their
    // allocations are not counted.
    tape->prepare(fs * 8);
    juce::AudioBuffer<float> buffer(2, 4096), delta(2, 4096);
    for (int i = 0; i < 4096; ++i)
    {
        buffer.setSample(0, i, std::sin(0.01f * i));
        buffer.setSample(1, i, std::cos(0.03f * i));
    }
    vrl::test::AllocationGuard guard;
    for (int round = 0; round < 6; ++round)
    {
        // Round 3 switches the stage off and round 4 on again, so both transitions are covered
        // along with changes of drive, depth, speed and automatic gain.
        tape->setParameters({.enabled = round != 3,
                             .driveDb = 3.0f * round,
                             .mixPercent = 90.0f,
                             .depthPercent = 40.0f * round,
                             .speed = round % 2,
                             .autoGain = round % 3 != 0});
        tape->process(buffer, delta);
    }
    EXPECT_EQ(guard.allocations(), 0);
}
