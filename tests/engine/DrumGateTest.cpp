#include "engine/gate/DrumGate.h"
#include "AllocationCounter.h"
#include "SyntheticDrums.h"
#include "engine/gate/DrumLearner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace testing_drums;
using vrl::dsp::DrumLearner;

namespace
{
double db(double x)
{
    return 20.0 * std::log10(std::max(x, 1.0e-30));
}

float fromDb(double d)
{
    return static_cast<float>(std::pow(10.0, d / 20.0));
}

// Runs the gate over a mono signal copied to both channels, in blocks, and returns the output.
std::vector<float> run(DrumGate& gate, const std::vector<float>& in, const DrumGate::Settings& s,
                       int blockSize = 256)
{
    std::vector<float> left = in, right = in;
    const int total = static_cast<int>(in.size());
    for (int start = 0; start < total; start += blockSize)
        gate.process(left.data() + start, right.data() + start, std::min(blockSize, total - start), s);
    return left;
}

// A constant (DC) level for each segment: the output over the input is then the gate's gain,
// sample for sample.
struct Segment
{
    double levelDb, seconds;
};

std::vector<float> levels(double fs, const std::vector<Segment>& segments)
{
    std::vector<float> x;
    for (const auto& seg : segments)
        x.insert(x.end(), static_cast<std::size_t>(std::lround(seg.seconds * fs)), fromDb(seg.levelDb));
    return x;
}

std::vector<double> gainsDb(const std::vector<float>& in, const std::vector<float>& out)
{
    std::vector<double> g(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        g[i] = db(static_cast<double>(out[i]) / in[i]);
    return g;
}

DrumGate::Settings gateOnly(float thresholdDb = -43.0f, float hysteresisDb = 3.0f)
{
    DrumGate::Settings s;
    s.gateOn = true;
    s.thresholdDb = thresholdDb;
    s.hysteresisDb = hysteresisDb;
    return s;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double e = 0.0;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

// Drum learning as the processor runs it: the gate captures while the hit loops, the learner
// analyses at every 50 ms tick until the loop comes round; the loudest hit's values go to the
// DeBleed settings as the state would carry them.
DrumGate::Settings learn(DrumGate& gate, const std::vector<float>& hit, double fs, DrumGate::Settings s = {})
{
    DrumLearner learner;
    learner.start();
    gate.discardCapture();
    s.learning = true;
    std::vector<float> loop(static_cast<std::size_t>(fs * 0.8), 0.0f);
    std::copy_n(hit.begin(), std::min(hit.size(), loop.size()), loop.begin());
    const int tick = static_cast<int>(0.05 * fs);
    DrumLearner::Step learned;
    for (int pass = 0; pass < 6; ++pass)
    {
        for (std::size_t start = 0; start < loop.size(); start += static_cast<std::size_t>(tick))
        {
            std::vector<float> l(loop.begin() + static_cast<std::ptrdiff_t>(start),
                                 loop.begin() +
                                     static_cast<std::ptrdiff_t>(std::min(loop.size(), start + tick)));
            std::vector<float> r = l;
            gate.process(l.data(), r.data(), static_cast<int>(l.size()), s);
            const auto step = learner.analyse(gate);
            if (step.outcome == DrumLearner::Outcome::loudest)
                learned = step;
            if (step.outcome == DrumLearner::Outcome::loopClosed)
            {
                s.learning = false;
                s.drumNoteHz = learned.noteHz;
                s.drumPeakDb = learned.peakDb;
                s.drumLearnGain = learned.hasBandLevel && learned.bandLevelDb > -100.0f
                                      ? fromDb(learned.bandLevelDb)
                                      : 0.0f;
                s.deBleedThresholdDb = learned.deBleedThresholdDb;
                s.deBleedWindowMs = 250.0f;
                return s;
            }
        }
    }
    ADD_FAILURE() << "learning did not finish";
    return s;
}

// Hits one after another, each in a slot of `slotSeconds`; returns each hit's output energy over
// its input energy in dB.
std::vector<double> passedDb(DrumGate& gate, const std::vector<std::vector<float>>& hits, double fs,
                             const DrumGate::Settings& s, double slotSeconds = 1.0)
{
    const std::size_t slot = static_cast<std::size_t>(slotSeconds * fs);
    run(gate, std::vector<float>(slot, 0.0f), s); // the gate settles closed first
    std::vector<float> in(slot * hits.size(), 0.0f);
    for (std::size_t k = 0; k < hits.size(); ++k)
        std::copy_n(hits[k].begin(), std::min(slot, hits[k].size()),
                    in.begin() + static_cast<std::ptrdiff_t>(k * slot));
    const auto out = run(gate, in, s, 128);
    std::vector<double> result;
    for (std::size_t k = 0; k < hits.size(); ++k)
        result.push_back(
            10.0 * std::log10(energy(out, k * slot, (k + 1) * slot) / energy(in, k * slot, (k + 1) * slot)));
    return result;
}
} // namespace

TEST(DrumGate, PreparationSizesFollowTheRate)
{
    DrumGate gate;
    gate.prepare(48000.0, 512);
    EXPECT_EQ(gate.windowLength(50.0f), 1056);
    EXPECT_EQ(gate.windowLength(120.0f), 496);
    EXPECT_EQ(gate.windowLength(300.0f), 256);
    EXPECT_EQ(gate.windowLength(20.0f), 1056); // at most the 50 Hz window
    EXPECT_EQ(gate.captureSamples, 12000);
    EXPECT_EQ(gate.captureLeft.size(), 12000u);
    EXPECT_EQ(gate.captureRight.size(), 12000u);
    EXPECT_FLOAT_EQ(gate.noteHz, 120.0f);
    EXPECT_EQ(gate.window, 496);

    gate.prepare(0.0, 0);
    EXPECT_EQ(gate.sampleRate, 44100.0);
    EXPECT_EQ(gate.captureSamples, 11025);
}

// The gate opens at the threshold and closes below threshold minus hysteresis (after the hold);
// while closed it expands by the ratio below the threshold, down to the range.
TEST(DrumGate, OpensAtThresholdAndClosesBelowTheHysteresis)
{
    const double fs = 48000.0;
    struct Case
    {
        float thresholdDb, hysteresisDb, ratio, rangeDb;
    };
    for (const Case& c : {Case{-43.0f, 3.0f, 20.0f, -60.0f}, Case{-20.0f, 10.0f, 4.0f, -80.0f},
                          Case{-60.0f, 0.5f, 20.0f, -40.0f}, Case{-6.0f, 0.0f, 8.0f, -30.0f}})
    {
        SCOPED_TRACE(testing::Message()
                     << "threshold " << c.thresholdDb << ", hysteresis " << c.hysteresisDb);
        DrumGate gate;
        gate.prepare(fs, 512);
        auto s = gateOnly(c.thresholdDb, c.hysteresisDb);
        s.ratio = c.ratio;
        s.rangeDb = c.rangeDb;
        const double t = c.thresholdDb, h = c.hysteresisDb;
        const auto in =
            levels(fs, {{t - 0.25, 3.0}, {t + 0.25, 0.5}, {t - h + 0.25, 1.0}, {t - h - 0.25, 3.0}});
        const auto g = gainsDb(in, run(gate, in, s));
        const auto at = [&](double seconds) { return g[static_cast<std::size_t>(seconds * fs) - 1]; };
        const auto closed = [&](double levelDb)
        { return std::max<double>(c.rangeDb, (levelDb - t) * (c.ratio - 1.0)); };
        EXPECT_NEAR(at(3.0), closed(t - 0.25), 0.01);
        EXPECT_NEAR(at(3.5), 0.0, 0.01);
        EXPECT_NEAR(at(4.5), 0.0, 0.01);
        EXPECT_NEAR(at(7.5), closed(t - h - 0.25), 0.01);
    }
}

// Steady gains below the threshold: max(range, (level - threshold) x (ratio - 1)), measured.
TEST(DrumGate, RatioAndRangeAreMeasured)
{
    const double fs = 44100.0;
    for (float ratio : {1.0f, 2.0f, 4.0f, 20.0f})
        for (float rangeDb : {-10.0f, -40.0f, -80.0f})
            for (double below : {6.0, 30.0})
            {
                SCOPED_TRACE(testing::Message()
                             << "ratio " << ratio << ", range " << rangeDb << ", " << below << " dB below");
                DrumGate gate;
                gate.prepare(fs, 512);
                auto s = gateOnly(-30.0f, 3.0f);
                s.ratio = ratio;
                s.rangeDb = rangeDb;
                const auto in = levels(fs, {{-30.0 - below, 3.0}});
                const auto g = gainsDb(in, run(gate, in, s));
                const double expected = std::max<double>(rangeDb, -below * (ratio - 1.0));
                EXPECT_NEAR(g.back(), expected, 0.01);
                EXPECT_NEAR(gate.grDb.load(), expected, 0.01);
                EXPECT_NEAR(gate.gain.load(), fromDb(expected), 1.0e-3 * fromDb(expected));
            }
}

// The gain rises as a one-pole with the attack time constant; after the level drops, the gate stays
// open for the detector window plus the hold, then falls with the release time constant.
TEST(DrumGate, AttackHoldAndReleaseTiming)
{
    const double fs = 48000.0;
    struct Case
    {
        float attackMs, holdMs, releaseMs;
    };
    for (const Case& c : {Case{1.0f, 50.0f, 150.0f}, Case{10.0f, 0.0f, 500.0f}, Case{0.1f, 200.0f, 20.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.attackMs << " / " << c.holdMs << " / " << c.releaseMs << " ms");
        DrumGate gate;
        gate.prepare(fs, 512);
        auto s = gateOnly(-43.0f, 3.0f);
        s.rangeDb = -40.0f;
        s.attackMs = c.attackMs;
        s.holdMs = c.holdMs;
        s.releaseMs = c.releaseMs;
        const double closedSeconds = std::max(1.0, 0.012 * c.releaseMs), openSeconds = 0.5;
        const auto in = levels(fs, {{-90.0, closedSeconds}, {-20.0, openSeconds}, {-90.0, 3.0}});
        const auto out = run(gate, in, s);
        const auto g = [&](std::size_t i) { return static_cast<double>(out[i]) / in[i]; };
        const std::size_t rise = static_cast<std::size_t>(closedSeconds * fs);
        ASSERT_NEAR(db(g(rise - 1)), -40.0, 0.01);
        const double attackTau = c.attackMs * 0.001 * fs;
        for (double taus : {0.5, 1.0, 3.0})
        {
            const auto k = static_cast<std::size_t>(taus * attackTau);
            EXPECT_NEAR(g(rise + k - 1),
                        1.0 - (1.0 - g(rise - 1)) * std::exp(-static_cast<double>(k) / attackTau), 1.0e-5)
                << taus;
        }

        const std::size_t drop = rise + static_cast<std::size_t>(openSeconds * fs);
        // The detector lets go `window` samples after the drop; the hold then runs out and the
        // first reduced sample follows.
        const std::size_t firstDown = drop + static_cast<std::size_t>(gate.window) +
                                      static_cast<std::size_t>(std::lround(c.holdMs * 0.001 * fs)) - 1;
        EXPECT_EQ(g(firstDown - 1), 1.0);
        EXPECT_LT(g(firstDown), 1.0);
        const double releaseTau = c.releaseMs * 0.001 * fs;
        for (double taus : {0.5, 1.0, 3.0})
        {
            const auto k = static_cast<std::size_t>(taus * releaseTau);
            EXPECT_NEAR(g(firstDown + k - 1), 0.01 + 0.99 * std::exp(-static_cast<double>(k) / releaseTau),
                        1.0e-4)
                << taus;
        }
    }
}

// A tone whose level wobbles 1 dB either side of the threshold opens the gate once and never
// closes it (the hysteresis is 3 dB); a low tone exactly at the threshold with no hysteresis and no
// hold does not flicker with its waveform, because the detector spans a whole period.
TEST(DrumGate, DoesNotChatterNearTheThreshold)
{
    const double fs = 48000.0;
    struct Case
    {
        double toneHz, wobbleDb, hysteresisDb, holdMs;
    };
    for (const Case& c : {Case{150.0, 1.0, 3.0, 50.0}, Case{150.0, 1.0, 3.0, 0.0}, Case{120.0, 0.0, 0.0, 0.0},
                          Case{300.0, 0.0, 0.0, 0.0}})
    {
        SCOPED_TRACE(testing::Message() << c.toneHz << " Hz, wobble " << c.wobbleDb << " dB");
        DrumGate gate;
        gate.prepare(fs, 512);
        auto s = gateOnly(-30.0f, static_cast<float>(c.hysteresisDb));
        s.holdMs = static_cast<float>(c.holdMs);
        s.drumNoteHz = 120.0f;
        const int n = static_cast<int>(3.0 * fs);
        std::vector<float> l(static_cast<std::size_t>(n)), r;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / fs;
            const double levelDb = -30.0 + 0.05 + c.wobbleDb * std::sin(2.0 * std::numbers::pi * 4.0 * t);
            l[(std::size_t)i] =
                fromDb(levelDb) * static_cast<float>(std::sin(2.0 * std::numbers::pi * c.toneHz * t));
        }
        r = l;
        int openings = 0, closings = 0;
        bool wasOpen = false;
        for (int i = 0; i < n; ++i)
        {
            gate.process(l.data() + i, r.data() + i, 1, s);
            if (gate.isOpen() != wasOpen)
                (gate.isOpen() ? openings : closings) += 1;
            wasOpen = gate.isOpen();
        }
        EXPECT_EQ(openings, 1);
        EXPECT_EQ(closings, 0);
    }
}

// No clicks: the gain moves by a bounded step per sample however the level jumps: at most the
// smoothing coefficient, 1 - exp(-1 / (time x fs)), of the faster of attack and release.
TEST(DrumGate, GainStepsPerSampleAreBounded)
{
    const double fs = 44100.0;
    for (float attackMs : {0.1f, 1.0f, 10.0f})
        for (float releaseMs : {10.0f, 150.0f})
        {
            SCOPED_TRACE(testing::Message() << attackMs << " / " << releaseMs << " ms");
            DrumGate gate;
            gate.prepare(fs, 512);
            auto s = gateOnly(-40.0f, 3.0f);
            s.rangeDb = -80.0f;
            s.attackMs = attackMs;
            s.releaseMs = releaseMs;
            s.holdMs = 0.0f;
            std::vector<Segment> bursts;
            for (int k = 0; k < 40; ++k)
                bursts.push_back({k % 2 == 0 ? -100.0 : -6.0, 0.011 + 0.007 * (k % 5)});
            const auto in = levels(fs, bursts);
            const auto out = run(gate, in, s);
            double biggest = 0.0, previous = out[0] / in[0];
            for (std::size_t i = 1; i < in.size(); ++i)
            {
                const double g = out[i] / in[i];
                biggest = std::max(biggest, std::fabs(g - previous));
                previous = g;
            }
            const double coefficient = 1.0 - std::exp(-1.0 / (std::min(attackMs, releaseMs) * 0.001 * fs));
            EXPECT_LE(biggest, coefficient);
            EXPECT_GT(biggest, 0.1 * coefficient); // it did open and close
        }
}

// Switched off, the gate passes audio bit for bit; switched off while closed it first glides open.
TEST(DrumGate, OffIsBitExactAndSwitchingOffGlides)
{
    const double fs = 48000.0;
    DrumGate gate;
    gate.prepare(fs, 512);
    const auto tone = tom(fs, 100.0, 0.5f);
    EXPECT_EQ(run(gate, tone, DrumGate::Settings{}), tone);

    const auto quiet = levels(fs, {{-70.0, 3.0}});
    run(gate, quiet, gateOnly());
    ASSERT_NEAR(db(gate.currentGain()), -40.0, 0.01);
    const auto g = gainsDb(quiet, run(gate, quiet, DrumGate::Settings{}));
    EXPECT_NEAR(g[0], db(0.01 + 0.99 * (1.0 - std::exp(-1.0 / 48.0))), 0.01); // one 1 ms attack step
    for (std::size_t i = 1; i < g.size(); ++i)
        ASSERT_GE(g[i], g[i - 1]) << i;
    EXPECT_EQ(g.back(), 0.0);
}

TEST(DrumGate, NonFiniteInputIsSilence)
{
    DrumGate gate;
    gate.prepare(48000.0, 64);
    auto x = tom(48000.0, 100.0, 0.5f);
    x[1000] = std::numeric_limits<float>::quiet_NaN();
    x[2000] = -std::numeric_limits<float>::infinity();
    DrumGate::Settings s = gateOnly(-30.0f);
    s.deBleedOn = true;
    const auto out = run(gate, x, s);
    EXPECT_EQ(out[1000], 0.0f);
    EXPECT_EQ(out[2000], 0.0f);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
}

// While learning, a hit is captured from the input ahead of the gate's gain (here held at -40 dB),
// with 5 ms before its onset; a ready capture is not overwritten, and once taken the next hit is
// captured. Without learning nothing is captured.
TEST(DrumGate, CapturesHitsAheadOfTheGate)
{
    const double fs = 48000.0;
    DrumGate gate;
    gate.prepare(fs, 512);
    auto s = gateOnly(-1.0f);
    const auto hit = tom(fs, 100.0, 0.5f);
    const std::size_t lead = static_cast<std::size_t>(0.1 * fs);
    std::vector<float> in(lead, 0.0f);
    in.insert(in.end(), hit.begin(), hit.end());

    run(gate, in, s);
    EXPECT_FALSE(gate.captureReady.load());

    s.learning = true;
    run(gate, in, s);
    ASSERT_TRUE(gate.captureReady.load());
    EXPECT_NEAR(gate.capturePeakDb.load(), db(0.5), 1.0e-3);
    // The onset (the first sample over -60 dBFS in the fast envelope) comes a little after the hit
    // starts; the capture starts 5 ms before it, so it holds the hit from its first sample.
    const std::vector<float> capture = gate.captureLeft;
    const auto first = static_cast<std::size_t>(
        std::find_if(capture.begin(), capture.end(), [](float v) { return v != 0.0f; }) - capture.begin());
    EXPECT_GE(first, static_cast<std::size_t>(0.004 * fs));
    EXPECT_LE(first, static_cast<std::size_t>(0.005 * fs));
    for (std::size_t i = first; i < capture.size(); ++i)
        ASSERT_EQ(capture[i], hit[i - first]) << i;

    // Ready: a second, different hit does not overwrite it.
    auto other = in;
    for (float& v : other)
        v *= 0.5f;
    run(gate, other, s);
    std::vector<float> l, r;
    float peakDb = 0.0f;
    ASSERT_TRUE(gate.takeCapture(l, r, peakDb));
    EXPECT_EQ(l, capture);
    EXPECT_EQ(r, capture);
    EXPECT_NEAR(peakDb, db(0.5), 1.0e-3);
    EXPECT_FALSE(gate.takeCapture(l, r, peakDb));

    run(gate, other, s);
    ASSERT_TRUE(gate.takeCapture(l, r, peakDb));
    EXPECT_NEAR(peakDb, db(0.25), 1.0e-3);
    gate.discardCapture();
    EXPECT_FALSE(gate.captureReady.load());
    EXPECT_EQ(gate.captureLeft.size(), 12000u); // never taken away from the audio thread
}

// One record per millisecond, the newest before nextIndex(); its levels are the inputs' peaks and
// its fifth value the gain in dB. The index wraps at 2048.
TEST(DrumGate, HistoryRecordsLevelsAndGainInDb)
{
    const double fs = 48000.0;
    DrumGate gate;
    gate.prepare(fs, 512);
    EXPECT_EQ(gate.history.nextIndex(), 0);
    auto s = gateOnly(-20.0f);
    s.rangeDb = -35.0f;
    const auto in = levels(fs, {{-50.0, 3.0}});
    std::vector<float> left = in, right = in;
    for (float& v : right)
        v *= 0.5f;
    for (std::size_t start = 0; start < in.size(); start += 480)
        gate.process(left.data() + start, right.data() + start, 480, s);
    EXPECT_EQ(gate.history.nextIndex(), 3000 % 2048);
    const auto newest = gate.history.read(gate.history.nextIndex(), 0);
    EXPECT_NEAR(newest.gainDb, -35.0f, 0.01f);
    EXPECT_EQ(newest.open, 0.0f);
    EXPECT_FLOAT_EQ(newest.levelLeft, fromDb(-50.0));
    EXPECT_FLOAT_EQ(newest.levelRight, 0.5f * fromDb(-50.0));
    EXPECT_NEAR(newest.detectorDb, -50.0f, 0.01f);

    run(gate, levels(fs, {{-10.0, 1.2}}), s);
    EXPECT_EQ(gate.history.nextIndex(), (3000 + 1200) % 2048);
    const auto opened = gate.history.read(gate.history.nextIndex(), 0);
    EXPECT_EQ(opened.open, 1.0f);
    EXPECT_NEAR(opened.gainDb, 0.0f, 0.01f);
}

// DeBleed, learned on a tom, with the gate switched off and with it on: the tom comes through and
// a snare, a hi-hat and a kick of the same peak are held down by 20 dB or more.
TEST(DrumGate, DeBleedPassesTheLearnedDrumOnly)
{
    for (double fs : {44100.0, 48000.0})
        for (bool gateOn : {false, true})
        {
            SCOPED_TRACE(testing::Message() << fs << " Hz, gate " << (gateOn ? "on" : "off"));
            DrumGate gate;
            gate.prepare(fs, 512);
            const float peak = 0.5f;
            auto s = learn(gate, tom(fs, 100.0, peak), fs);
            EXPECT_NEAR(s.drumNoteHz, 100.0f, 3.0f);
            EXPECT_NEAR(s.drumPeakDb, db(peak), 0.01);
            ASSERT_GT(s.drumLearnGain, 0.0f);
            s.deBleedOn = true;
            s.gateOn = gateOn;
            s.thresholdDb = -30.0f;

            const auto passed = passedDb(gate,
                                         {tom(fs, 100.0, peak, 7u), snare(fs, peak), hiHat(fs, peak),
                                          kick(fs, peak), tom(fs, 100.0, 0.7f * peak, 8u)},
                                         fs, s);
            EXPECT_GT(passed[0], -1.0) << "tom";
            EXPECT_LT(passed[1], -20.0) << "snare";
            EXPECT_LT(passed[2], -20.0) << "hi-hat";
            EXPECT_LT(passed[3], -20.0) << "kick";
            EXPECT_GT(passed[4], -1.0) << "softer tom";
        }
}

// Before anything is learned DeBleed is a gate on its own threshold: over it passes, under it is
// held at the range.
TEST(DrumGate, DeBleedBeforeLearningGoesByItsThreshold)
{
    const double fs = 48000.0;
    DrumGate gate;
    gate.prepare(fs, 512);
    DrumGate::Settings s;
    s.deBleedOn = true;
    s.deBleedThresholdDb = -20.0f;
    s.rangeDb = -40.0f;
    const auto in = levels(fs, {{-22.0, 3.0}, {-18.0, 1.0}});
    const auto g = gainsDb(in, run(gate, in, s));
    EXPECT_NEAR(g[static_cast<std::size_t>(3.0 * fs) - 1], -40.0, 0.01);
    EXPECT_NEAR(g.back(), 0.0, 0.01);

    // Snare and hi-hat over the threshold pass as well: nothing tells them from a drum yet.
    const auto passed = passedDb(gate, {snare(fs, 0.5f), hiHat(fs, 0.5f)}, fs, s);
    EXPECT_GT(passed[0], -1.0);
    EXPECT_GT(passed[1], -1.5);
}

// The same on real drum samples (Debian's hydrogen-data, GMRockKit, 44.1 kHz), all brought to the
// same peak. Learned on a rack tom, the tom passes and the floor tom, snare, hi-hats and cymbals
// are held down; learned on the floor tom, the rack toms and the kick are held down as well. (This
// kit's kick resonates near the rack tom's note, at about 129 Hz against 122 Hz, and is not told
// from it within the detection window; the other rack tom, 110 Hz, passes too.)
TEST(DrumGate, DeBleedOnRealDrums)
{
    const juce::File kit("/usr/share/hydrogen/data/drumkits/GMRockKit");
    if (!kit.isDirectory())
        GTEST_SKIP() << "the GMRockKit samples of Debian's hydrogen-data package are not installed";
    juce::WavAudioFormat wav;
    double fs = 44100.0;
    const auto load = [&](const juce::String& name)
    {
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(new juce::FileInputStream(kit.getChildFile(name + ".wav")), true));
        if (reader == nullptr)
            return std::vector<float>{};
        fs = reader->sampleRate;
        juce::AudioBuffer<float> b(static_cast<int>(reader->numChannels),
                                   static_cast<int>(reader->lengthInSamples));
        reader->read(&b, 0, b.getNumSamples(), 0, true, true);
        return normalised({b.getReadPointer(0), b.getReadPointer(0) + b.getNumSamples()}, 0.5f);
    };
    struct Case
    {
        juce::String learned;
        std::vector<juce::String> passing, held;
        double lossDb; // the learned drum loses its first detection window
    };
    const std::vector<Case> table = {
        {"Tom1-Hard",
         {"Tom1-Hard", "Tom1-Soft"},
         {"TomFloor-Hard", "Snare-Hard", "Snare-Soft", "HatClosed-Hard", "HatOpen-Hard", "Crash-Hard",
          "Ride-Hard"},
         2.5},
        {"TomFloor-Hard",
         {"TomFloor-Hard", "TomFloor-Soft"},
         {"Tom1-Hard", "Tom2-Hard", "Kick-Hard", "Kick-Soft", "Snare-Hard", "HatClosed-Hard", "HatOpen-Hard",
          "Crash-Hard", "Ride-Hard"},
         4.0},
    };
    for (const auto& c : table)
    {
        SCOPED_TRACE(c.learned);
        std::vector<std::vector<float>> hits;
        for (const auto* names : {&c.passing, &c.held})
            for (const auto& name : *names)
            {
                hits.push_back(load(name));
                ASSERT_FALSE(hits.back().empty()) << name;
            }
        DrumGate gate;
        gate.prepare(fs, 512);
        auto s = learn(gate, load(c.learned), fs);
        s.deBleedOn = true;
        const auto passed = passedDb(gate, hits, fs, s, 2.5);
        for (std::size_t k = 0; k < passed.size(); ++k)
        {
            if (k < c.passing.size())
                EXPECT_GT(passed[k], -c.lossDb) << c.passing[k];
            else
                EXPECT_LT(passed[k], -20.0) << c.held[k - c.passing.size()];
        }
    }
}

TEST(DrumGate, ProcessingDoesNotAllocate)
{
    const double fs = 48000.0;
    DrumGate gate;
    gate.prepare(fs, 512);
    auto hit = tom(fs, 100.0, 0.5f);
    hit.resize(512 * 200, 0.0f);
    auto other = snare(fs, 0.5f);
    other.resize(hit.size(), 0.0f);
    DrumGate::Settings s = gateOnly(-30.0f);
    s.learning = true;
    s.deBleedOn = true;
    s.drumLearnGain = 0.3f;
    std::vector<float> l = hit, r = other;
    vrl::test::AllocationGuard guard;
    for (int pass = 0; pass < 3; ++pass)
    {
        s.drumNoteHz = 90.0f + 40.0f * pass;
        s.gateOn = pass != 1;
        for (std::size_t start = 0; start < hit.size(); start += 512)
            gate.process(l.data() + start, r.data() + start, 512, s);
        gate.discardCapture();
    }
    gate.process(l.data(), r.data(), 2000, s); // longer than prepared: runs in pieces
    gate.process(l.data(), nullptr, 512, s);   // one channel
    EXPECT_EQ(guard.allocations(), 0);
}
