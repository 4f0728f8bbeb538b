// The automatic gain match on its own, fed blocks of known level, and through the processor.
#include "engine/AutoGainMatch.h"
#include "MusicFiles.h"
#include "PinkNoise.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 480; // 10 ms

struct Matcher
{
    std::atomic<float> lockedDb{0.0f};
    std::atomic<bool> lockedValid{false};
    AutoGainMatch match{lockedDb, lockedValid};

    // One block whose input RMS is inRms and whose equaliser output is `gainDb` louder; returns the
    // output level after the match, dB relative to the input.
    double run(float inRms, double gainDb, std::uint32_t hash = 1, bool on = true)
    {
        juce::AudioBuffer<float> block(2, blockSize);
        const float out = inRms * (float)std::pow(10.0, gainDb / 20.0);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(block.getWritePointer(c), out, blockSize);
        match.process(block, inRms, on, hash, fs);
        return toDb(block.getSample(0, blockSize - 1) / inRms);
    }
};
} // namespace

TEST(AutoGainMatch, LocksTheCorrectionAfterHalfASecondWithinItsLimits)
{
    struct Case
    {
        double eqGainDb, lockedDb;
    };
    for (const auto& c : {Case{6.0, -6.0}, Case{-4.0, 4.0}, Case{30.0, -24.0}, Case{-20.0, 12.0}})
    {
        Matcher m;
        for (int k = 0; k < 49; ++k)
            m.run(0.1f, c.eqGainDb);
        EXPECT_FALSE(m.match.isLocked()) << c.eqGainDb;
        m.run(0.1f, c.eqGainDb);
        EXPECT_TRUE(m.match.isLocked()) << c.eqGainDb;
        EXPECT_TRUE(m.lockedValid.load());
        EXPECT_NEAR(m.lockedDb.load(), c.lockedDb, 0.01) << c.eqGainDb;
        double level = 0.0;
        for (int k = 0; k < 60; ++k)
            level = m.run(0.1f, c.eqGainDb);
        EXPECT_NEAR(level, c.eqGainDb + c.lockedDb, 0.01) << c.eqGainDb;
    }
}

TEST(AutoGainMatch, SwitchedOffGlidesBackAQuarterOfTheWayPerBlock)
{
    Matcher m;
    m.match.restore(-6.0f, 1);
    EXPECT_NEAR(m.run(0.1f, 0.0), -6.0, 1.0e-4); // restored values apply at once, without a ramp
    m.run(0.1f, 0.0, 1, false);
    EXPECT_NEAR(m.match.getCurrentDb(), -4.5f, 1.0e-5f);
    m.run(0.1f, 0.0, 1, false);
    EXPECT_NEAR(m.match.getCurrentDb(), -3.375f, 1.0e-5f);
    EXPECT_FALSE(m.lockedValid.load());
    EXPECT_NEAR(m.lockedDb.load(), -6.0f, 1.0e-6f); // the last locked value stays for the state
}

TEST(AutoGainMatch, RestoredValueHoldsUntilTheBandsChange)
{
    Matcher m;
    m.match.restore(-3.0f, 7);
    for (int k = 0; k < 100; ++k)
        m.run(0.1f, 6.0, 7);
    EXPECT_NEAR(m.match.getCurrentDb(), -3.0f, 1.0e-6f);
    for (int k = 0; k < 100; ++k)
        m.run(0.1f, 6.0, 8);
    EXPECT_NEAR(m.match.getCurrentDb(), -6.0f, 0.01f);
}

TEST(AutoGainMatch, SilenceIsNotMeasuredAndTheLockWaitsForSignal)
{
    Matcher m;
    for (int k = 0; k < 100; ++k)
        m.run(0.0005f, 6.0); // -66 dB: too quiet to compare
    EXPECT_FALSE(m.match.isLocked());
    EXPECT_EQ(m.match.getTargetDb(), 0.0f);
    m.run(0.1f, 6.0);
    EXPECT_TRUE(m.match.isLocked());
    EXPECT_NEAR(m.lockedDb.load(), -6.0f, 0.01f);
}

TEST(AutoGainMatch, ThroughTheProcessorTheBandHashDecidesWhenToMeasureAgain)
{
    VorelundAudioProcessor p;
    flattenBands(p, 1);
    setBand(p, 0, "_type", 4.0f); // full band: a steady 6 dB louder
    setBand(p, 0, "_dynmakeup", 6.0f);
    setParameter(p, "auto_gain", 1.0f);
    p.prepareToPlay(fs, blockSize);

    juce::AudioBuffer<float> block(2, blockSize);
    auto runFor = [&](double seconds)
    {
        double level = 0.0;
        for (int k = 0; k < (int)(seconds * fs / blockSize); ++k)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.1f, blockSize);
            processBuffer(p, block);
            level = toDb(block.getSample(0, blockSize - 1) / 0.1f);
        }
        return level;
    };
    EXPECT_NEAR(runFor(1.0), 0.0, 0.01);
    EXPECT_NEAR(p.autoGainDb.load(), -6.0f, 0.01f);

    // What does not move the curve keeps the lock; what does measures again.
    struct Change
    {
        const char* id;
        float value;
        bool remeasures;
    };
    for (const auto& c : {Change{"hp_q", 1.5f, false}, Change{"output_gain", -3.0f, false},
                          Change{"hp_slope", 3.0f, true}, Change{"band0_dynmakeup", 9.0f, true},
                          Change{"band0_gain", 2.0f, true}, Change{"band0_msmode", 1.0f, true}})
    {
        const auto before = p.getBandHash();
        setParameter(p, c.id, c.value);
        runFor(0.05);
        EXPECT_EQ(p.getBandHash() != before, c.remeasures) << c.id;
    }
    setParameter(p, "output_gain", 0.0f);
    // Band 0 now plays +9 dB on the mid signal only. The new measurement holds only audio from after
    // the last change, so it lands on the change.
    EXPECT_NEAR(runFor(1.0), 0.0, 0.01);
    EXPECT_NEAR(p.autoGainDb.load(), -9.0f, 0.01f);
}

namespace
{
// Both channels of [from, to) as one RMS level, in dB.
double levelDb(const juce::AudioBuffer<float>& b, int from, int to)
{
    const double l = rmsOf(b.getReadPointer(0), from, to), r = rmsOf(b.getReadPointer(1), from, to);
    return toDb(std::sqrt(0.5 * (l * l + r * r)));
}

struct BellMove
{
    juce::AudioBuffer<float> matched, unmatched;
    int changeAt = 0; // the first sample of the block in which host automation moved the bell
};

// The same audio through a processor with the match on and one with it off: a 1 kHz bell of Q 0.5
// at fromDb, moved to toDb by host automation at changeSeconds, once the first lock stands.
BellMove moveBell(const juce::AudioBuffer<float>& audio, double sampleRate, int block, float fromDb,
                  float toDb, double changeSeconds)
{
    BellMove run{audio, audio, ((int)(changeSeconds * sampleRate) / block) * block};
    VorelundAudioProcessor matched, unmatched;
    for (auto* p : {&matched, &unmatched})
    {
        flattenBands(*p, 1);
        setBand(*p, 0, "_type", 0.0f);
        setBand(*p, 0, "_freq", 1000.0f);
        setBand(*p, 0, "_q", 0.5f);
        setBand(*p, 0, "_gain", fromDb);
        setParameter(*p, "auto_gain", p == &matched ? 1.0f : 0.0f);
        p->prepareToPlay(sampleRate, block);
    }
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const int n = std::min(block, audio.getNumSamples() - start);
        for (auto [p, out] : {std::pair{&matched, &run.matched}, std::pair{&unmatched, &run.unmatched}})
        {
            if (start == run.changeAt)
                setBand(*p, 0, "_gain", toDb);
            juce::AudioBuffer<float> view(out->getArrayOfWritePointers(), 2, start, n);
            processBuffer(*p, view);
        }
    }
    return run;
}

// The largest change of the match's own gain from one 1 ms window to the next: the two outputs
// differ by nothing else.
double largestStepDb(const BellMove& run, double sampleRate, int from, int to)
{
    const int window = (int)(0.001 * sampleRate);
    double worst = 0.0, previous = 0.0;
    for (int start = from; start + window <= to; start += window)
    {
        const double gainDb =
            levelDb(run.matched, start, start + window) - levelDb(run.unmatched, start, start + window);
        if (start > from)
            worst = std::max(worst, std::fabs(gainDb - previous));
        previous = gainDb;
    }
    return worst;
}

constexpr double changeSeconds = 1.5; // the first lock stands after 0.5 s
constexpr float largestStepDbPerMs = 0.1f;
} // namespace

// Steady signals: 2048 samples repeated, so that any stretch of whole periods has the same spectrum
// and the level one second on holds what the match measured: pink noise, and moments of music held
// still (a period much shorter than the match's averaging, which then cannot favour part of it).
TEST(AutoGainMatch, AfterTheBandsMoveOnASteadySignalTheOutputReturnsToTheInputLevelWithoutAStep)
{
    constexpr int period = 2048;
    struct Steady
    {
        std::string name;
        double rate;
        std::vector<float> left, right; // one period
    };
    std::vector<Steady> signals;
    signals.push_back({"pink noise", 48000.0, testing_signals::pinkNoise(period, 0.1f, 11, 20.0 / 48000.0),
                       testing_signals::pinkNoise(period, 0.1f, 12, 20.0 / 48000.0)});
    for (const auto& t : testing_music::someTracks(2, 30.0))
    {
        const int from = (int)(20.0 * t.sampleRate);
        if (t.audio.getNumSamples() < from + period)
            continue;
        const auto* l = t.audio.getReadPointer(0, from);
        const auto* r = t.audio.getReadPointer(1, from);
        signals.push_back({t.name, t.sampleRate, {l, l + period}, {r, r + period}});
    }

    for (const auto& signal : signals)
    {
        const double rate = signal.rate;
        juce::AudioBuffer<float> audio(2, (int)(4.0 * rate));
        for (int start = 0; start < audio.getNumSamples(); start += period)
        {
            const int n = std::min(period, audio.getNumSamples() - start);
            audio.copyFrom(0, start, signal.left.data(), n);
            audio.copyFrom(1, start, signal.right.data(), n);
        }
        for (const float toDb : {6.0f, -6.0f, 12.0f})
            for (const int block : {64, 512})
            {
                SCOPED_TRACE(testing::Message()
                             << signal.name << ", bell to " << toDb << " dB, blocks of " << block);
                const auto run = moveBell(audio, rate, block, 0.0f, toDb, changeSeconds);
                // Whole periods from one second after the change.
                const int from = run.changeAt + (int)rate, to = from + 5 * period;
                const double eqDb = levelDb(run.unmatched, from, to) - levelDb(audio, from, to);
                const double leftDb = levelDb(run.matched, from, to) - levelDb(audio, from, to);
                const double stepDb = largestStepDb(run, rate, run.changeAt - (int)(0.1 * rate), to);
                EXPECT_GT(std::fabs(eqDb), 0.3); // the bell does move the level
                EXPECT_NEAR(leftDb, 0.0, 0.1);
                EXPECT_LT(stepDb, largestStepDbPerMs);
            }
    }
}

// Music changes its balance from one half second to the next, so a match measured over half a
// second cannot promise a later stretch to 0.1 dB. What it can promise: what it locks after a
// change owes nothing to the audio before it. The same bell moved to the same gain from two other
// settings must leave the same level one second on, and without a step.
TEST(AutoGainMatch, AfterTheBandsMoveOnMusicTheLockOwesNothingToTheAudioBeforeTheChange)
{
    const auto tracks = testing_music::someTracks(3, 30.0);
    if (tracks.empty())
        GTEST_SKIP() << "no decodable music (hyperrogue-music and the Vorbis decoder)";
    for (const auto& t : tracks)
    {
        // Past the opening, where the music plays at its usual level.
        const int offset = (int)(20.0 * t.sampleRate), length = (int)(4.0 * t.sampleRate);
        ASSERT_GE(t.audio.getNumSamples(), offset + length) << t.name;
        juce::AudioBuffer<float> music(2, length);
        for (int c = 0; c < 2; ++c)
            music.copyFrom(c, 0, t.audio, c, offset, length);

        for (const float toDb : {6.0f, -6.0f, 12.0f})
            for (const int block : {64, 512})
            {
                SCOPED_TRACE(testing::Message()
                             << t.name << ", bell to " << toDb << " dB, blocks of " << block);
                const double rate = t.sampleRate;
                const auto fromFlat = moveBell(music, rate, block, 0.0f, toDb, changeSeconds);
                const auto fromOpposite = moveBell(music, rate, block, -toDb, toDb, changeSeconds);
                const int from = fromFlat.changeAt + (int)rate, to = from + (int)(0.5 * rate);
                const double apartDb =
                    levelDb(fromFlat.matched, from, to) - levelDb(fromOpposite.matched, from, to);
                const double stepDb =
                    std::max(largestStepDb(fromFlat, rate, fromFlat.changeAt - (int)(0.1 * rate), to),
                             largestStepDb(fromOpposite, rate, fromFlat.changeAt - (int)(0.1 * rate), to));
                EXPECT_NEAR(apartDb, 0.0, 0.1);
                EXPECT_LT(stepDb, largestStepDbPerMs);
            }
    }
}
