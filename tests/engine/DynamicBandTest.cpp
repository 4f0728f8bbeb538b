/*
 * Drives DynamicBand with known signals and compares what comes out with gains worked out
 * independently in double. expectedGain restates the models' curves, dynamicFullBand supplies
 * settings in which the dynamic gain is the whole response, and runBlock and through feed the
 * audio. Many checks read the gain twice: from the audio and from the published currentGainDb. The
 * later tests turn to timing, storage, the side chain, bad input and allocation. Settings glide
 * while audio runs, so a test of the final response must let them arrive before it measures.
 */
#include "engine/bands/DynamicBand.h"
#include "AllocationCounter.h"
#include "ResponseMeasurement.h"
#include "engine/filters/BiquadDesign.h"
#include "engine/input/InputFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace testing_dsp;
using Model = DynamicBand::Model;

namespace
{
// The band type whose gain reaches DC too, so a constant input shows the gain directly, with no
// filter shape in between.
constexpr int fullBand = 4;

// The gain computers written out again from their definitions: level x dB above the threshold in,
// signed gain in dB out.
double expectedGain(int model, double ratio, double rangeDb, double x)
{
    double g = 0.0;
    if (model == Model::fet)
    {
        // The knee is w dB wide and narrows as the ratio rises. Ratio 2 gives w = 10, so the curve
        // starts 5 dB below the threshold and x = -3 yields 2 * 2 * 0.5 / 20 = 0.1 dB. Ratio 11
        // gives w = 1. The quadratic meets both neighbours: it is 0 at -h and (1 - 1/ratio) * h at
        // h.
        const double w = std::max(12.0 - ratio, 1.0), h = w / 2.0;
        g = x < -h  ? 0.0
            : x < h ? (x + h) * (x + h) * (1.0 - 1.0 / ratio) / (2.0 * w)
                    : (1.0 - 1.0 / ratio) * x;
    }
    else if (model == Model::opto)
    {
        // The effective ratio climbs with level, from at most 2 at the threshold to the full
        // setting 20 dB above it, and stays there. Ratio 4 at x = 10 gives r = 3 and a gain of
        // 6.67 dB.
        const double r0 = std::min(ratio, 2.0);
        // Below the threshold the sum can fall under 1 (ratio 11 at x = -10 gives -2.5). The floor
        // keeps the division below well defined, though the gain there is 0 anyway.
        const double r = std::max(r0 + (ratio - r0) * std::min(x, 20.0) / 20.0, 1.001);
        g = x <= 0.0 ? 0.0 : (1.0 - 1.0 / r) * x;
    }
    else if (model == Model::variMu)
    {
        // xp keeps the ratio at its starting value below the threshold, while the knee below still
        // uses the signed x. k fades the extra term in between ratio 1 and 1.5.
        const double xp = std::max(x, 0.0), k = std::clamp(2.0 * (ratio - 1.0), 0.0, 1.0),
                     r0 = std::min(ratio, 1.5);
        // The ratio approaches its setting exponentially, then gains 0.02 * k per dB beyond 15 dB:
        // x = 25 with k = 1 adds 0.2.
        const double r =
            r0 + (ratio - r0) * (1.0 - std::exp(-xp / 15.0)) + 0.02 * k * std::max(xp - 15.0, 0.0);
        // With ratio 2 at x = -3, r is 1.5 and s is 1/3, so the knee gives 3 * 3 / 3 / 24 = 0.125
        // dB. At x = 6 the quadratic equals 6 * s, which joins the straight part.
        const double s = 1.0 - 1.0 / std::max(r, 1.001);
        g = x < -6.0 ? 0.0 : x < 6.0 ? (x + 6.0) * (x + 6.0) * s / 24.0 : s * x;
    }
    else
    {
        // The hard knee shared by the standard and vca models.
        g = x <= 0.0 ? 0.0 : (1.0 - 1.0 / ratio) * x;
    }
    // The range limits the size of the gain and its sign picks the direction. At ratio 2 and x =
    // 10 the curve gives 5 dB: a range of -3 turns that into -3, a range of +6 into +5.
    g = std::min(std::fabs(rangeDb), g);
    return rangeDb < 0.0 ? -g : g;
}

DynamicBand::Settings dynamicFullBand(int model, float ratio, float thresholdDb, float rangeDb)
{
    // A static gain of 0 dB leaves the dynamic gain alone in the output. Fields not set here keep
    // their defaults, and tests override single ones afterwards.
    DynamicBand::Settings s;
    s.type = fullBand;
    s.gainDb = 0.0f;
    s.dynamicOn = true;
    s.model = model;
    s.ratio = ratio;
    s.thresholdDb = thresholdDb;
    s.rangeDb = rangeDb;
    s.attackMs = 1.0f;
    s.releaseMs = 50.0f;
    return s;
}

void runBlock(DynamicBand& band, juce::AudioBuffer<float>& buffer, int samples)
{
    // The block refers to the buffer's own memory, so the output replaces the input. samples must
    // not exceed the buffer's length.
    juce::dsp::AudioBlock<float> block(buffer.getArrayOfWritePointers(), (size_t)buffer.getNumChannels(),
                                       (size_t)samples);
    band.process(juce::dsp::ProcessContextReplacing<float>(block));
}

// Steady level in, gain out: the settled output level relative to a DC input.
double settledDcGainDb(DynamicBand& band, float amplitude, double seconds, double fs)
{
    juce::AudioBuffer<float> buffer(2, 480);
    double gainDb = 0.0;
    for (long n = 0; n < static_cast<long>(seconds * fs); n += 480)
    {
        // Refilled for each block because processing is in place; otherwise the gain would be
        // applied again to its own output.
        for (int ch = 0; ch < 2; ++ch)
            std::fill_n(buffer.getWritePointer(ch), 480, amplitude);
        runBlock(band, buffer, 480);
        // Overwritten block after block, so the returned value is that of the very last sample.
        // One second at 48 kHz is 100 blocks.
        gainDb = toDb(buffer.getSample(0, 479) / amplitude);
    }
    return gainDb;
}

// New settings glide in from the next control update; run silence until they are there.
void settle(DynamicBand& band)
{
    // Twelve blocks of 4096 are 49152 samples, about a second at 48 kHz.
    juce::AudioBuffer<float> silence(2, 4096);
    silence.clear();
    for (int i = 0; i < 12; ++i)
        runBlock(band, silence, 4096);
    // Comes after the glide: the settings reached must survive it, while the published gain
    // returns to 0.
    band.reset();
}

ProcessBlock through(DynamicBand& band)
{
    // Holds the band by reference, so the band must outlive the returned function.
    return [&band](juce::dsp::AudioBlock<float>& block)
    { band.process(juce::dsp::ProcessContextReplacing<float>(block)); };
}
} // namespace

TEST(DynamicBand, EveryModelSettlesOnItsStaticCurve)
{
    const double fs = 48000.0;
    const float thresholdDb = -30.0f;
    // The levels straddle the curves' breakpoints: -5.5 lies inside the variMu knee (6 dB) but
    // outside the widest fet knee used here (5 dB), and 25 passes both the 15 dB and the 20 dB
    // bends. The two ranges cover cutting and boosting.
    for (int model : {Model::standard, Model::fet, Model::opto, Model::vca, Model::variMu})
        for (float ratio : {2.0f, 4.0f, 11.0f})
            for (float rangeDb : {-18.0f, 6.0f})
                for (float x : {-10.0f, -5.5f, -3.0f, 0.0f, 3.0f, 6.0f, 10.0f, 25.0f})
                {
                    // A new band per case, so no envelope carries over from the level before.
                    DynamicBand band;
                    band.prepare({fs, 480, 2});
                    band.setParameters(dynamicFullBand(model, ratio, thresholdDb, rangeDb));
                    const float amplitude = std::pow(10.0f, (thresholdDb + x) / 20.0f);
                    const double measured = settledDcGainDb(band, amplitude, 1.0, fs);
                    const double expected = expectedGain(model, ratio, rangeDb, x);
                    EXPECT_NEAR(measured, expected, 0.01)
                        << "model " << model << " ratio " << ratio << " range " << rangeDb << " x " << x;
                    EXPECT_NEAR(band.currentGainDb.load(), expected, 0.01) << "model " << model << " x " << x;
                }
}

TEST(DynamicBand, KneePointsOfTheModels)
{
    // The numbers the curves are known by, at a -30 dB threshold.
    const struct
    {
        // Literal results, which do not depend on expectedGain and so also catch an error made in
        // both the band and that function. The last two fet rows sit just outside the 1 dB wide
        // knee and exactly on its upper edge.
        int model;
        float ratio, rangeDb, x;
        double gainDb;
    } cases[] = {
        {Model::standard, 2.0f, -6.0f, 10.0f, -5.0},
        {Model::standard, 2.0f, -3.0f, 10.0f, -3.0},
        {Model::standard, 2.0f, 6.0f, 10.0f, 5.0},
        {Model::fet, 2.0f, -6.0f, -3.0f, -0.1},
        {Model::variMu, 2.0f, -6.0f, -3.0f, -0.125},
        {Model::opto, 2.0f, -6.0f, -3.0f, 0.0},
        {Model::vca, 2.0f, -6.0f, -3.0f, 0.0},
        {Model::fet, 11.0f, -18.0f, -0.6f, 0.0},
        {Model::fet, 11.0f, -18.0f, 0.5f, -0.5 * 10.0 / 11.0},
    };
    for (const auto& c : cases)
    {
        DynamicBand band;
        band.prepare({48000.0, 480, 2});
        band.setParameters(dynamicFullBand(c.model, c.ratio, -30.0f, c.rangeDb));
        EXPECT_NEAR(settledDcGainDb(band, std::pow(10.0f, (-30.0f + c.x) / 20.0f), 1.0, 48000.0), c.gainDb,
                    0.005)
            << "model " << c.model << " x " << c.x;
    }
}

TEST(DynamicBand, SineAboveThresholdCutsTheBellByTheCurve)
{
    const double fs = 48000.0;
    for (float rangeDb : {-6.0f, -3.0f})
    {
        DynamicBand band;
        band.prepare({fs, 512, 2});
        DynamicBand::Settings s;
        // The measured sine lies on the bell's centre, where the full gain applies. Type and
        // static gain stay at their defaults.
        s.frequency = 1000.0f;
        s.q = 1.0f;
        s.dynamicOn = true;
        s.thresholdDb = -20.0f;
        s.ratio = 2.0f;
        s.rangeDb = rangeDb;
        s.attackMs = 0.1f; // fast attack, slow release: the detector holds the sine's peak
        s.releaseMs = 1000.0f;
        band.setParameters(s);
        // Peak 10 dB over the threshold: a 5 dB cut, or the range when that is smaller.
        const double measured =
            measureSineGainDb(through(band), fs, 1000.0, std::pow(10.0f, -0.5f), 1.5, 0.2);
        const double expected = std::max(-5.0, static_cast<double>(rangeDb));
        EXPECT_NEAR(measured, expected, 0.2) << rangeDb;
        EXPECT_NEAR(band.currentGainDb.load(), expected, 0.2) << rangeDb;

        // A new set-up starts the detector from silence, and the published gain with it.
        band.prepare({fs, 512, 2});
        EXPECT_EQ(band.currentGainDb.load(), 0.0f) << rangeDb;
    }
}

TEST(DynamicBand, AttackAndReleaseFollowTheirTimeConstants)
{
    const double fs = 48000.0;
    DynamicBand band;
    band.prepare({fs, 512, 2});
    // A 60 dB range cannot limit the result: the input used below is 40 dB over the threshold,
    // which at ratio 2 asks for 20 dB.
    auto s = dynamicFullBand(Model::standard, 2.0f, -60.0f, -60.0f);
    s.attackMs = 10.0f;
    s.releaseMs = 100.0f;
    band.setParameters(s);

    // Blocks of one sample let the published gain be read after each sample, so times are exact to
    // the sample.
    juce::AudioBuffer<float> buffer(2, 1);
    const auto gainAfter = [&](float input)
    {
        buffer.setSample(0, 0, input);
        buffer.setSample(1, 0, input);
        runBlock(band, buffer, 1);
        return band.currentGainDb.load();
    };
    // Rising from silence to 40 dB over the threshold: the envelope is at half the level after ln 2
    // time constants, where the gain is half of (40 - 6.02) dB.
    const float amplitude = 0.1f;
    long halfway = -1;
    // Runs the full second even after the crossing is found, so that the envelope is settled
    // before the release starts. For that, gainAfter has to stay the left operand of &&; swapped,
    // the short circuit would stop feeding the band.
    for (long n = 0; n < static_cast<long>(fs); ++n)
        if (gainAfter(amplitude) <= -0.5f * (40.0f - 6.0206f) && halfway < 0)
            halfway = n;
    // 0.010 * 0.693 * 48000 is about 333 samples. A crossing that is not found leaves -1 and fails
    // here.
    EXPECT_NEAR(static_cast<double>(halfway), 0.010 * std::log(2.0) * fs, 2.0);

    // Falling to silence: the level drops 8.69 dB per time constant, so 20 dB take 2.30 of them.
    long fallen = -1;
    // The settled gain is -20 dB, and -10 dB is reached when the level has fallen from 40 to 20 dB
    // over the threshold. That takes about 11052 samples.
    for (long n = 0; n < static_cast<long>(fs) && fallen < 0; ++n)
        if (gainAfter(0.0f) >= -10.0f)
            fallen = n;
    EXPECT_NEAR(static_cast<double>(fallen), 0.100 * std::log(10.0) * fs, 10.0);
}

TEST(DynamicBand, LookAheadDelayIsWhatItReports)
{
    const struct
    {
        // The delay is a whole number of samples at the base rate, times the factor: 0.3 ms is
        // 14.4 base samples, so 14 * 8 = 112, and 0.005 ms rounds to none. It is capped at 20 ms,
        // which is why 25 ms gives 960.
        float lookaheadMs;
        int factor;
        int expected;
    } cases[] = {{5.0f, 1, 240}, {5.0f, 4, 960},   {25.0f, 1, 960},
                 {0.3f, 8, 112}, {20.0f, 8, 7680}, {0.005f, 8, 0}};
    for (const auto& c : cases)
    {
        const double fs = 48000.0 * c.factor;
        DynamicBand band;
        band.oversamplingFactor = c.factor;
        // Rate and block size are those after oversampling; the factor tells the band how much of
        // them is oversampling.
        band.prepare({fs, (juce::uint32)(512 * c.factor), 2});
        auto s = dynamicFullBand(Model::standard, 2.0f, 0.0f, -18.0f);
        s.lookaheadMs = c.lookaheadMs;
        band.setParameters(s);
        // Read before any audio is processed: the count has to be right once setParameters
        // returns.
        EXPECT_EQ(band.lookaheadSamples, c.expected) << c.lookaheadMs << " ms at x" << c.factor;

        // A quiet impulse, far below the threshold, comes out unchanged and late by the look-ahead.
        juce::AudioBuffer<float> buffer(2, 8192);
        // Long enough for the largest case, where the impulse lands at 3 + 7680. The block is also
        // longer than the one announced to prepare.
        buffer.clear();
        buffer.setSample(0, 3, 0.01f);
        buffer.setSample(1, 3, 0.01f);
        runBlock(band, buffer, 8192);
        const float* y = buffer.getReadPointer(0);
        const long at =
            std::max_element(y, y + 8192, [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - y;
        EXPECT_EQ(at - 3, c.expected) << c.lookaheadMs << " ms at x" << c.factor;
        EXPECT_NEAR(y[at], 0.01f, 1e-7f);
    }
}

// The look-ahead line is written only while the look-ahead plays, so when it starts again the line
// still holds audio from before the pause, however long ago and however loud that was.
TEST(DynamicBand, LookAheadThatStartsAgainReplaysNothingFromBeforeItsPause)
{
    const double fs = 48000.0;
    const int n = 2048;
    // Two ways to stop the look-ahead: setting its time to 0, or turning the dynamics off while
    // the time stays at 10 ms.
    const struct
    {
        const char* pause;
        bool dynamicOn;
        float lookaheadMs;
    } cases[] = {{"look-ahead 0 ms", true, 0.0f}, {"dynamics off", false, 10.0f}};
    for (const auto& c : cases)
    {
        DynamicBand band;
        band.prepare({fs, (juce::uint32)n, 2});
        auto playing = dynamicFullBand(Model::standard, 2.0f, 0.0f, 0.0f); // unity gain throughout
        playing.lookaheadMs = 10.0f;
        auto paused = playing;
        paused.dynamicOn = c.dynamicOn;
        paused.lookaheadMs = c.lookaheadMs;

        juce::AudioBuffer<float> buffer(2, n);
        const auto play = [&](const DynamicBand::Settings& s, float level)
        {
            band.setParameters(s);
            float peak = 0.0f;
            // Four blocks are 8192 samples, far more than the 480 of the look-ahead, so each phase
            // fully takes hold.
            for (int k = 0; k < 4; ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                    std::fill_n(buffer.getWritePointer(ch), n, level);
                runBlock(band, buffer, n);
                peak = std::max(peak, buffer.getMagnitude(0, n));
            }
            return peak;
        };
        play(playing, 1000.0f); // +60 dBFS fills the line
        play(paused, 0.001f);
        // Allows 10 % over the level being played; a single leftover sample from the first phase
        // would be a million times that level.
        EXPECT_LE(play(playing, 0.001f), 0.0011f) << c.pause;
    }
}

TEST(DynamicBand, FactorChangeReusesTheStorageOfTheFirstPrepare)
{
    DynamicBand band;
    band.prepare({44100.0, 512, 2});
    // The addresses are kept for comparison alone. They must survive a change from the first
    // set-up to factor 8, so the first prepare has to reserve for the largest factor.
    const float* line = band.delayLines[0].data();
    const auto* states = band.mainFilter.states.data();
    for (int factor : {8, 2, 4, 1, 8})
    {
        band.oversamplingFactor = factor;
        band.prepare({44100.0 * factor, (juce::uint32)(512 * factor), 2});
        EXPECT_EQ(band.delayLines[0].data(), line) << factor;
        EXPECT_EQ(band.mainFilter.states.data(), states) << factor;
        // The used length still follows the rate, 20 ms plus one sample: 883 at factor 1 and 7057
        // at factor 8.
        EXPECT_EQ(band.delayLines[0].size(), 1 + static_cast<size_t>(0.02 * 44100.0 * factor)) << factor;
    }
}

TEST(DynamicBand, LowAndHighPassTakeOneSectionPerSixDecibels)
{
    const double fs = 48000.0;
    const struct
    {
        // For these types the gain sets the steepness, by its size and not its sign: |gain| / 6,
        // rounded, from 1 to 4. Halves go to the even count, so 15 / 6 = 2.5 gives 2 and 21 / 6 =
        // 3.5 gives 4.
        float gainDb;
        int sections;
    } cases[] = {{0.0f, 1},   {-6.0f, 1},  {12.0f, 2},  {-15.0f, 2},
                 {-18.0f, 3}, {-21.0f, 4}, {-24.0f, 4}, {-40.0f, 4}};
    for (int type : {5, 6})
        for (const auto& c : cases)
        {
            DynamicBand band;
            band.prepare({fs, 4096, 2});
            DynamicBand::Settings s;
            s.type = type;
            s.frequency = 1000.0f;
            s.q = 0.707f;
            s.gainDb = c.gainDb;
            band.setParameters(s);
            settle(band);
            const double probe = type == 5 ? 2000.0 : 500.0;
            const auto measured = measureImpulse(through(band), fs, {probe});
            // Identical sections in series add up in dB, so one design times the count is the
            // whole response. The cast relies on the band's type numbers matching BiquadShape.
            const auto one =
                vrl::dsp::designBiquad(static_cast<vrl::dsp::BiquadShape>(type), 1000.0, 0.707, 0.0, fs);
            EXPECT_NEAR(toDb(measured.response[0]), c.sections * vrl::dsp::magnitudeDb(one, probe, fs), 0.01)
                << "type " << type << " gain " << c.gainDb;
        }
}

TEST(DynamicBand, StaticBandPlaysItsShapeOffsetAndCompanion)
{
    const double fs = 48000.0;
    DynamicBand band;
    band.prepare({fs, 4096, 2});
    DynamicBand::Settings s;
    s.frequency = 1000.0f;
    s.q = 1.0f;
    s.gainDb = 6.0f;
    s.companionOn = true;
    s.companionType = 2;
    s.companionFrequency = 100.0f;
    s.companionGainDb = -4.0f;
    s.companionQ = 0.707f;
    band.setParameters(s);
    band.setGainOffset(3.0f);
    settle(band);
    // The offset of 3 dB is already set, yet the published gain reads 0 until audio has run after
    // the reset.
    EXPECT_EQ(band.currentGainDb.load(), 0.0f);

    const std::vector<double> probes{30.0, 1000.0, 3000.0};
    const auto measured = measureImpulse(through(band), fs, probes);
    // 6 dB of static gain plus the 3 dB offset make a single 9 dB bell, not two bells in series.
    const auto bell = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::bell, 1000.0, 1.0, 9.0, fs);
    const auto shelf = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::lowShelf, 100.0, 0.707, -4.0, fs);
    for (size_t i = 0; i < probes.size(); ++i)
        EXPECT_NEAR(toDb(measured.response[i]),
                    vrl::dsp::magnitudeDb(bell, probes[i], fs) + vrl::dsp::magnitudeDb(shelf, probes[i], fs),
                    0.01)
            << probes[i];
    // Publishes the offset but not the static 6 dB.
    EXPECT_EQ(band.currentGainDb.load(), 3.0f);
}

TEST(DynamicBand, SidechainKeysTheDetector)
{
    const double fs = 48000.0, w = 2.0 * std::numbers::pi * 1000.0 / fs;
    // A negative keyLength means no key at all, 0 a key that is connected but empty.
    const auto cutWithKey = [&](int keyLength)
    {
        DynamicBand band;
        band.prepare({fs, 512, 2});
        DynamicBand::Settings s;
        s.frequency = 1000.0f;
        s.q = 1.0f;
        s.dynamicOn = true;
        s.thresholdDb = -20.0f;
        s.rangeDb = -6.0f;
        band.setParameters(s);
        juce::AudioBuffer<float> key(2, std::max(keyLength, 0));
        long blockStart = 0;
        // The band is handed a plain pointer, so the key has to live until the measurement is
        // over.
        band.sidechain = keyLength >= 0 ? &key : nullptr;
        const ProcessBlock process = [&](juce::dsp::AudioBlock<float>& block)
        {
            // A 0 dB sine in the block's own time line, however many samples the key holds.
            const double n = static_cast<double>(block.getNumSamples());
            // Spreads the key's samples over the block: with 256 for a block of 512, sample j
            // holds the sine at position 2 * j. With an empty key the body is not entered, so
            // nothing is divided by zero.
            for (int j = 0; j < key.getNumSamples(); ++j)
                for (int ch = 0; ch < 2; ++ch)
                    key.setSample(
                        ch, j, static_cast<float>(std::sin(w * (blockStart + j * n / key.getNumSamples()))));
            // Advanced after the key is filled, so the sine runs on without a phase jump between
            // blocks.
            blockStart += static_cast<long>(n);
            band.process(juce::dsp::ProcessContextReplacing<float>(block));
        };
        // The band itself hears a sine 20 dB below its threshold.
        return measureSineGainDb(process, fs, 1000.0, 0.01f, 1.0, 0.2);
    };
    EXPECT_NEAR(cutWithKey(-1), 0.0, 0.01);   // not keyed
    EXPECT_NEAR(cutWithKey(512), -6.0, 0.05); // a 0 dB key: 20 dB over, cut by the range
    EXPECT_NEAR(cutWithKey(256), -6.0, 0.05); // a key of half the block is read at half speed
    EXPECT_NEAR(cutWithKey(0), 0.0, 0.01);    // an empty key falls back to the band's own input
}

TEST(DynamicBand, NonFiniteInputLeavesNoTrace)
{
    const double fs = 48000.0;
    // Both bands get the same settings and input, except that the clean one hears 0 where the
    // dirty one hears NaN or an infinity.
    DynamicBand dirtyBand, cleanBand;
    for (auto* band : {&dirtyBand, &cleanBand})
    {
        band->prepare({fs, 256, 2});
        DynamicBand::Settings s;
        s.frequency = 500.0f;
        s.gainDb = 4.0f;
        s.dynamicOn = true;
        s.thresholdDb = -30.0f;
        s.lookaheadMs = 2.0f;
        s.model = Model::opto;
        s.companionOn = true;
        band->setParameters(s);
    }
    juce::AudioBuffer<float> dirty(2, 256), clean(2, 256);
    for (int blockIndex = 0; blockIndex < 30; ++blockIndex)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
            {
                const float x = 0.5f * std::sin(0.07f * static_cast<float>(blockIndex * 256 + i));
                // Three samples in the third block, one of each kind, when filters, detector and
                // look-ahead already hold signal.
                const bool bad = blockIndex == 2 && i >= 10 && i < 13;
                const float poison[] = {std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity()};
                dirty.setSample(ch, i, bad ? poison[i - 10] : x);
                clean.setSample(ch, i, bad ? 0.0f : x);
            }
        runBlock(dirtyBand, dirty, 256);
        runBlock(cleanBand, clean, 256);
        // Compared exactly, so a bad sample must act just like a zero. NaN differs from
        // everything, itself included, so one that leaks through fails here.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(dirty.getSample(ch, i), clean.getSample(ch, i)) << blockIndex << " " << i;
        ASSERT_TRUE(std::isfinite(dirtyBand.currentGainDb.load()));
    }
    EXPECT_LT(dirtyBand.currentGainDb.load(), -0.5f); // the band was really working
}

TEST(DynamicBand, RealTimeCallsDoNotAllocate)
{
    DynamicBand band;
    band.prepare({44100.0, 512, 2});
    vrl::dsp::InputFilters inputFilters;
    inputFilters.prepare(44100.0, 2);
    juce::AudioBuffer<float> audio(2, 4096), key(2, 1024);
    // The key is shorter than the audio, hence the wrapped index.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4096; ++i)
            audio.setSample(ch, i, 0.5f * std::sin(0.05f * i)), key.setSample(ch, i % 1024, 0.7f);

    // Counting starts here, after the buffers and the first prepare, which may allocate. The later
    // prepare calls are inside it: changing the factor has to make do with the storage already
    // there.
    vrl::test::AllocationGuard guard;
    for (int factor : {8, 2})
    {
        band.oversamplingFactor = factor;
        band.prepare({44100.0 * factor, (juce::uint32)(512 * factor), 2});
        for (int model = 0; model <= 5; ++model)
        {
            auto s = dynamicFullBand(model, 4.0f, -30.0f, -12.0f);
            s.type = 0;
            s.lookaheadMs = 3.0f;
            s.companionOn = true;
            band.setParameters(s);
            // Repeated with unchanged settings to cover that path as well.
            band.setParameters(s);
            band.setGainOffset(2.0f + model);
            // Alternates between a keyed and an unkeyed detector from one model to the next.
            band.sidechain = model % 2 == 0 ? &key : nullptr;
            runBlock(band, audio, 4096);
            // Covers the switch to static playing, with a block of another length.
            s.dynamicOn = false;
            band.setParameters(s);
            runBlock(band, audio, 1000);
        }
    }
    for (int slope = 0; slope < 4; ++slope)
    {
        vrl::dsp::InputFilters::Settings s;
        // The last field is set for one slope per filter, so both of its values are exercised.
        s.highPass = {true, 100.0f + slope, slope, 0.8f, slope == 2};
        s.lowPass = {true, 9000.0f, slope, 0.8f, slope == 3};
        inputFilters.process(juce::dsp::AudioBlock<float>(audio), s);
    }
    EXPECT_EQ(guard.allocations(), 0);
}
