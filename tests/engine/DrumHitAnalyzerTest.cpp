#include "engine/gate/DrumHitAnalyzer.h"
#include "SyntheticDrums.h"
#include "engine/gate/DrumGate.h"
#include "engine/gate/DrumLearner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace testing_drums;
using vrl::dsp::DrumLearner;

namespace
{
std::vector<float> decayingSine(double fs, double hz, int n, double decaySeconds = 0.1,
                                float amplitude = 0.8f)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        x[(std::size_t)i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / fs) *
                                                           std::exp(-(i / fs) / decaySeconds));
    return x;
}

std::vector<float> head(const std::vector<float>& x, std::size_t n)
{
    return {x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(n, x.size()))};
}

std::vector<float> scaled(std::vector<float> x, float g)
{
    for (float& v : x)
        v *= g;
    return x;
}

// Delayed by d samples (zeros in front), length kept.
std::vector<float> delayed(const std::vector<float>& x, int d)
{
    std::vector<float> y(x.size(), 0.0f);
    std::copy(x.begin(), x.end() - d, y.begin() + d);
    return y;
}
} // namespace

// The transform path (48 kHz and captures up to 16384 samples; 96 kHz with 32768) and the Goertzel
// path (other rates) both find the fundamental of a decaying sine within 1 Hz, and of a synthetic
// tom (gliding pitch, overtone, stick click) within a few Hz.
TEST(DrumHitAnalyzer, FindsTheFundamentalOnBothPaths)
{
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0})
    {
        const int n = static_cast<int>(std::lround(0.25 * fs)); // the gate's capture length
        for (double hz : {55.0, 100.0, 147.3, 220.0, 290.0})
        {
            SCOPED_TRACE(testing::Message() << fs << " Hz, note " << hz);
            const auto x = decayingSine(fs, hz, n);
            EXPECT_NEAR(DrumHitAnalyzer::findNote(x, x, fs), hz, 1.0);
            const auto t = head(tom(fs, hz, 0.9f), static_cast<std::size_t>(n));
            EXPECT_NEAR(DrumHitAnalyzer::findNote(t, t, fs), hz, 3.0 + 0.02 * hz);
        }
    }
    // The channels are summed: a note in one channel only is found as well.
    const auto x = decayingSine(48000.0, 100.0, 12000);
    const std::vector<float> silent(12000, 0.0f);
    EXPECT_NEAR(DrumHitAnalyzer::findNote(x, silent, 48000.0), 100.0, 1.0);
}

TEST(DrumHitAnalyzer, NoteStaysWithinItsRange)
{
    for (double fs : {44100.0, 48000.0})
    {
        const auto high = decayingSine(fs, 600.0, 12000);
        const auto low = decayingSine(fs, 30.0, 12000, 0.5);
        const std::vector<float> silent(12000, 0.0f), one(1, 0.5f);
        for (const auto* x : {&high, &low, &silent, &one})
        {
            const float note = DrumHitAnalyzer::findNote(*x, *x, fs);
            EXPECT_GE(note, 50.0f);
            EXPECT_LE(note, 300.0f);
        }
    }
}

// Two hits of the same drum (one a little later and quieter) are alike; a tom is not like a
// snare, a hi-hat, a kick or a tom a third higher.
TEST(DrumHitAnalyzer, SimilarityIsHighForTheSameDrumAndLowForOthers)
{
    for (double fs : {44100.0, 48000.0})
    {
        SCOPED_TRACE(fs);
        const std::size_t n = static_cast<std::size_t>(std::lround(fs * 4096.0 / 48000.0));
        const auto a = head(tom(fs, 100.0, 0.8f, 1u), n);
        const auto again =
            head(delayed(scaled(tom(fs, 100.0, 0.8f, 1u), 0.7f), static_cast<int>(fs * 0.001)), n);
        const auto otherClick = head(tom(fs, 100.0, 0.8f, 9u), n);
        EXPECT_GT(DrumHitAnalyzer::crossCorrelation(again, a, fs), 0.95f);
        EXPECT_GT(DrumHitAnalyzer::crossCorrelation(otherClick, a, fs), 0.95f);
        EXPECT_NEAR(DrumHitAnalyzer::crossCorrelation(a, a, fs), 1.0f, 1.0e-5f);

        for (const auto& other : {head(snare(fs, 0.8f), n), head(hiHat(fs, 0.8f), n), head(kick(fs, 0.8f), n),
                                  head(tom(fs, 126.0, 0.8f), n)})
            EXPECT_LT(DrumHitAnalyzer::crossCorrelation(other, a, fs), 0.6f);
    }
}

TEST(DrumHitAnalyzer, SimilarityOfCapturesTooShortOrSilentIsZero)
{
    const double fs = 48000.0;
    const auto a = decayingSine(fs, 100.0, 4096);
    EXPECT_EQ(DrumHitAnalyzer::crossCorrelation(head(a, 256), head(a, 256), fs), 0.0f); // M = 128 = L
    EXPECT_EQ(DrumHitAnalyzer::crossCorrelation(head(a, 100), a, fs), 0.0f);
    EXPECT_EQ(DrumHitAnalyzer::crossCorrelation(std::vector<float>(4096, 0.0f), a, fs), 0.0f);
    EXPECT_GT(DrumHitAnalyzer::crossCorrelation(head(a, 300), head(a, 300), fs), 0.99f);
}

// A tone at the note comes through the band-pass whole; a tone two octaves away by the section's
// |H| = 1 / sqrt(1 + Q^2 (f/f0 - f0/f)^2); the louder channel counts. The tones fade in over 50 ms,
// so that no onset rings the filter, and the envelope's 0.3 ms rise leaves it a few per cent short
// of the crest.
TEST(DrumHitAnalyzer, BandPeakLevelFollowsTheBandPass)
{
    const double fs = 48000.0;
    const int n = 12000;
    const float note = 120.0f;
    for (double ratio : {1.0, 0.25, 4.0, 1.5})
    {
        const double hz = note * ratio;
        std::vector<float> x(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            const double fade = std::min(1.0, i / (0.05 * fs));
            x[(std::size_t)i] =
                static_cast<float>(0.5 * fade * std::sin(2.0 * std::numbers::pi * hz * i / fs));
        }
        const double expected = 0.5 / std::sqrt(1.0 + std::pow(ratio - 1.0 / ratio, 2.0));
        const float measured = DrumHitAnalyzer::bandPeakLevel(scaled(x, 0.1f), x, fs, note);
        EXPECT_LE(measured, expected * 1.001) << ratio;
        EXPECT_GE(measured, expected * 0.95) << ratio;
    }
    EXPECT_EQ(DrumHitAnalyzer::bandPeakLevel({}, {}, fs, 100.0f), 0.0f);
}

// One learning pass as the processor runs it: a loop of two different hits, then the first again.
// The louder hit becomes the learned one, a quieter one changes nothing, and the repeat closes the
// loop without storing anything.
TEST(DrumLearner, LearnsTheLoudestHitAndStopsWhenTheLoopComesRound)
{
    const double fs = 48000.0;
    const std::size_t n = 12000;
    const auto first = head(tom(fs, 100.0, 0.5f, 1u), n);
    const auto louder = head(tom(fs, 104.0, 0.7f, 4u), n);
    const auto quieter = head(tom(fs, 140.0, 0.3f, 5u), n);

    DrumLearner learner;
    learner.start();
    auto step = learner.analyse(first, first, -6.02f, fs);
    EXPECT_EQ(step.outcome, DrumLearner::Outcome::loudest);
    EXPECT_NEAR(step.noteHz, 100.0f, 3.0f);
    EXPECT_FLOAT_EQ(step.deBleedThresholdDb, -14.02f);
    ASSERT_TRUE(step.hasBandLevel);
    EXPECT_NEAR(step.bandLevelDb,
                20.0f * std::log10(DrumHitAnalyzer::bandPeakLevel(first, first, fs, step.noteHz)), 1.0e-4f);

    EXPECT_EQ(learner.analyse(louder, louder, -3.1f, fs).outcome, DrumLearner::Outcome::loudest);
    EXPECT_EQ(learner.analyse(quieter, quieter, -2.7f, fs).outcome,
              DrumLearner::Outcome::analysed); // +0.4 dB only
    EXPECT_NEAR(learner.learnedPeakDb(), -3.1f, 1.0e-6f);
    EXPECT_NEAR(learner.learnedNoteHz(), 104.0f, 3.0f);
    EXPECT_EQ(learner.templates().size(), 3u);

    step = learner.analyse(first, first, 0.0f, fs);
    EXPECT_EQ(step.outcome, DrumLearner::Outcome::loopClosed);
    EXPECT_EQ(learner.templates().size(), 3u);
    EXPECT_NEAR(learner.learnedPeakDb(), -3.1f, 1.0e-6f);
    EXPECT_EQ(learner.hitCount(), 4);

    learner.start();
    EXPECT_EQ(learner.hitCount(), 0);
    EXPECT_TRUE(learner.templates().empty());
}

TEST(DrumLearner, ThresholdIsClampedAndTemplatesAreCapped)
{
    const double fs = 44100.0;
    DrumLearner learner;
    learner.start();
    const auto quiet = head(decayingSine(fs, 80.0, 11025), 11025);
    EXPECT_FLOAT_EQ(learner.analyse(quiet, quiet, -75.0f, fs).deBleedThresholdDb, -70.0f);
    learner.start();
    EXPECT_FLOAT_EQ(learner.analyse(quiet, quiet, 12.0f, fs).deBleedThresholdDb, 0.0f);

    // A silent capture has no level at its note: the level is not reported.
    learner.start();
    const std::vector<float> silent(11025, 0.0f);
    const auto step = learner.analyse(silent, silent, -10.0f, fs);
    EXPECT_EQ(step.outcome, DrumLearner::Outcome::loudest);
    EXPECT_FALSE(step.hasBandLevel);

    learner.start();
    for (int k = 0; k < 34; ++k)
    {
        const auto hit = head(decayingSine(fs, 52.0 + 6.0 * k, 11025, 0.02 + 0.01 * k), 11025);
        ASSERT_NE(learner.analyse(hit, hit, -20.0f, fs).outcome, DrumLearner::Outcome::loopClosed) << k;
    }
    EXPECT_EQ(learner.templates().size(), static_cast<std::size_t>(DrumLearner::maxTemplates));
}

// The hand-over: nothing to take before a hit; a capture taken from the gate is analysed once.
TEST(DrumLearner, TakesCapturesFromTheGate)
{
    const double fs = 48000.0;
    DrumGate gate;
    gate.prepare(fs, 512);
    DrumLearner learner;
    learner.start();
    EXPECT_EQ(learner.analyse(gate).outcome, DrumLearner::Outcome::nothing);

    DrumGate::Settings s;
    s.learning = true;
    auto hit = tom(fs, 100.0, 0.5f);
    hit.resize(512 * 94, 0.0f);
    auto right = hit;
    for (std::size_t start = 0; start < hit.size(); start += 512)
        gate.process(hit.data() + start, right.data() + start, 512, s);

    const auto step = learner.analyse(gate);
    EXPECT_EQ(step.outcome, DrumLearner::Outcome::loudest);
    EXPECT_NEAR(step.peakDb, 20.0f * std::log10(0.5f), 0.01f);
    EXPECT_NEAR(step.noteHz, 100.0f, 3.0f);
    EXPECT_EQ(learner.analyse(gate).outcome, DrumLearner::Outcome::nothing);
}
