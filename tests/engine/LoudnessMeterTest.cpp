#include "engine/metering/LoudnessMeter.h"
#include "AllocationCounter.h"
#include "MusicFiles.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace
{
// A stereo 1 kHz sine made of level steps, continuous in phase: the EBU Tech 3341 test signals.
struct Segment
{
    double levelDbfs;
    double seconds;
};

juce::AudioBuffer<float> steppedSine(const std::vector<Segment>& segments, double sampleRate, int repeats = 1)
{
    long total = 0;
    for (int r = 0; r < repeats; ++r)
        for (const auto& s : segments)
            total += std::lround(s.seconds * sampleRate);
    juce::AudioBuffer<float> b(2, static_cast<int>(total));
    long n = 0;
    for (int r = 0; r < repeats; ++r)
        for (const auto& s : segments)
        {
            const double a = std::pow(10.0, s.levelDbfs / 20.0);
            for (long end = n + std::lround(s.seconds * sampleRate); n < end; ++n)
            {
                const auto x =
                    static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 1000.0 * n / sampleRate));
                b.setSample(0, static_cast<int>(n), x);
                b.setSample(1, static_cast<int>(n), x);
            }
        }
    return b;
}

using Reference = std::unique_ptr<ebur128_state, void (*)(ebur128_state*)>;

Reference makeReference(double sampleRate, int mode)
{
    return {ebur128_init(2, static_cast<unsigned long>(sampleRate), mode),
            [](ebur128_state* s) { ebur128_destroy(&s); }};
}

// The same audio into the meter and the reference, 100 ms at a time (fed to the meter in 512-sample
// pieces); the momentary and short-term values are compared at every 100 ms boundary, where both
// meters see the same window.
struct Comparison
{
    double worstMomentary = 0.0, worstShortTerm = 0.0;
    float integrated = 0.0f;
    double referenceIntegrated = 0.0;
    std::vector<float> momentary, shortTerm; // the meter's values at each boundary
};

Comparison compareWithReference(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    LoudnessMeter meter;
    meter.prepare(sampleRate, 2);
    auto ref = makeReference(sampleRate, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
    Comparison c;
    const int block = static_cast<int>(std::lround(0.1 * sampleRate));
    std::vector<float> interleaved(2 * static_cast<std::size_t>(block));
    int blocks = 0;
    for (int start = 0; start + block <= audio.getNumSamples(); start += block)
    {
        for (int piece = start; piece < start + block; piece += 512)
        {
            const int length = std::min(512, start + block - piece);
            const juce::AudioBuffer<float> view(const_cast<float* const*>(audio.getArrayOfReadPointers()), 2,
                                                piece, length);
            meter.process(view);
        }
        for (int i = 0; i < block; ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(ch)] =
                    audio.getSample(ch, start + i);
        ebur128_add_frames_float(ref.get(), interleaved.data(), static_cast<std::size_t>(block));
        ++blocks;
        c.momentary.push_back(meter.momentaryLufs.load());
        c.shortTerm.push_back(meter.shortTermLufs.load());
        double m = 0.0, s = 0.0;
        ebur128_loudness_momentary(ref.get(), &m);
        ebur128_loudness_shortterm(ref.get(), &s);
        // Only where the reference is above the absolute gate: below it both are "-inf" in effect.
        if (blocks >= 4 && m > -70.0)
            c.worstMomentary = std::max(c.worstMomentary, std::abs(meter.momentaryLufs.load() - m));
        if (blocks >= 30 && s > -70.0)
            c.worstShortTerm = std::max(c.worstShortTerm, std::abs(meter.shortTermLufs.load() - s));
    }
    c.integrated = meter.integratedLufs.load();
    ebur128_loudness_global(ref.get(), &c.referenceIntegrated);
    return c;
}

// Both meters implement the same standard, so they agree far closer than the 0.1 LU the standard's
// test cases allow; a calibration slip of a few hundredths shows up here.
constexpr double referenceTolerance = 0.01;

// What the standard's test case asks of the meter.
enum class Reading
{
    integrated,
    shortTermThroughout, // every short-term value once the window is full
    momentaryThroughout,
};

struct Ebu3341Case
{
    const char* name;
    std::vector<Segment> segments;
    int repeats;
    Reading reading;
    double expectedLufs;
};
} // namespace

TEST(LoudnessMeter, Ebu3341CasesAgreeWithTheStandardAndTheReferenceMeter)
{
    const std::vector<Ebu3341Case> cases = {
        {"case 1", {{-23.0, 20.0}}, 1, Reading::integrated, -23.0},
        {"case 2", {{-33.0, 20.0}}, 1, Reading::integrated, -33.0},
        {"case 3", {{-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}}, 1, Reading::integrated, -23.0},
        {"case 4",
         {{-72.0, 10.0}, {-36.0, 10.0}, {-23.0, 60.0}, {-36.0, 10.0}, {-72.0, 10.0}},
         1,
         Reading::integrated,
         -23.0},
        {"case 5", {{-26.0, 20.0}, {-20.0, 20.1}, {-26.0, 20.0}}, 1, Reading::integrated, -23.0},
        {"case 9", {{-20.0, 1.34}, {-30.0, 1.66}}, 5, Reading::shortTermThroughout, -23.0},
        {"case 12", {{-20.0, 0.18}, {-30.0, 0.22}}, 25, Reading::momentaryThroughout, -23.0},
    };
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (const auto& tc : cases)
        {
            SCOPED_TRACE(std::string(tc.name) + " at " + std::to_string(static_cast<int>(rate)) + " Hz");
            const auto audio = steppedSine(tc.segments, rate, tc.repeats);
            const auto c = compareWithReference(audio, rate);
            EXPECT_LT(c.worstMomentary, referenceTolerance);
            EXPECT_LT(c.worstShortTerm, referenceTolerance);
            EXPECT_NEAR(c.integrated, c.referenceIntegrated, referenceTolerance);
            switch (tc.reading)
            {
            case Reading::integrated:
                EXPECT_NEAR(c.integrated, tc.expectedLufs, 0.1);
                break;
            case Reading::shortTermThroughout:
                for (std::size_t i = 29; i < c.shortTerm.size(); ++i)
                    ASSERT_NEAR(c.shortTerm[i], tc.expectedLufs, 0.1) << "at block " << i;
                break;
            case Reading::momentaryThroughout:
                for (std::size_t i = 3; i < c.momentary.size(); ++i)
                    ASSERT_NEAR(c.momentary[i], tc.expectedLufs, 0.1) << "at block " << i;
                break;
            }
        }
}

TEST(LoudnessMeter, MusicAgreesWithTheReferenceMeter)
{
    const auto tracks = testing_music::someTracks(4, 120.0);
    if (tracks.empty())
        GTEST_SKIP() << "no decodable music (hyperrogue-music and the Vorbis decoder)";
    for (const auto& t : tracks)
    {
        SCOPED_TRACE(t.name);
        const auto c = compareWithReference(t.audio, t.sampleRate);
        EXPECT_LT(c.worstMomentary, referenceTolerance);
        EXPECT_LT(c.worstShortTerm, referenceTolerance);
        EXPECT_NEAR(c.integrated, c.referenceIntegrated, referenceTolerance);
        EXPECT_NEAR(measureIntegratedLoudness(t.audio, t.sampleRate), c.referenceIntegrated,
                    referenceTolerance);
    }
}

TEST(LoudnessMeter, WindowsGatesAndEdges)
{
    const double fs = 48000.0;
    LoudnessMeter m;

    // Before 4 whole blocks nothing reads; before 30 the short-term value does not.
    m.prepare(fs, 2);
    const auto tone = steppedSine({{0.0, 3.5}}, fs);
    const juce::AudioBuffer<float> first(const_cast<float* const*>(tone.getArrayOfReadPointers()), 2, 0,
                                         4 * 4800 - 1);
    m.process(first);
    EXPECT_EQ(m.momentaryLufs.load(), -70.0f);
    EXPECT_EQ(m.integratedLufs.load(), -70.0f);
    const juce::AudioBuffer<float> rest(const_cast<float* const*>(tone.getArrayOfReadPointers()), 2,
                                        4 * 4800 - 1, 26 * 4800);
    m.process(rest);
    EXPECT_NEAR(m.momentaryLufs.load(), 0.0, 0.1); // a full-scale stereo sine is 0 LUFS
    EXPECT_NEAR(m.integratedLufs.load(), 0.0, 0.1);
    EXPECT_EQ(m.shortTermLufs.load(), -70.0f);
    const juce::AudioBuffer<float> last(const_cast<float* const*>(tone.getArrayOfReadPointers()), 2,
                                        30 * 4800 - 1, 1);
    m.process(last);
    EXPECT_NEAR(m.shortTermLufs.load(), 0.0, 0.1);

    // Silence afterwards: momentary falls to the floor and, once the windows have left the tone, the
    // integrated value stays where it is (silence is below the absolute gate).
    juce::AudioBuffer<float> silence(2, 4 * 4800);
    silence.clear();
    m.process(silence);
    const float settled = m.integratedLufs.load();
    EXPECT_NEAR(settled, 0.0, 0.3); // the three windows across the step count
    for (int i = 0; i < 20; ++i)
        m.process(silence);
    EXPECT_NEAR(m.momentaryLufs.load(), -120.691, 1e-3);
    EXPECT_EQ(m.integratedLufs.load(), settled);

    // A quiet passage more than 10 LU down does not pull the integrated value (relative gate; the
    // three windows across the step still count, ungated it would be about -26).
    const auto loudThenQuiet = steppedSine({{-20.0, 10.0}, {-40.0, 30.0}}, fs);
    EXPECT_NEAR(measureIntegratedLoudness(loudThenQuiet, fs), -20.0, 0.15);

    // One channel alone is 3 LU quieter; a lone mono buffer is measured as one channel.
    juce::AudioBuffer<float> left(tone);
    left.clear(1, 0, left.getNumSamples());
    EXPECT_NEAR(measureIntegratedLoudness(left, fs), -3.01, 0.1);

    // Shorter than 400 ms: nothing to gate.
    const auto shortTone = steppedSine({{0.0, 0.39}}, fs);
    EXPECT_EQ(measureIntegratedLoudness(shortTone, fs), -70.0f);

    // The chunking does not move the block boundaries: an odd length fed whole or in 512s agrees.
    const auto odd = steppedSine({{-10.0, 1.3}, {-30.0, 2.17}}, fs);
    LoudnessMeter whole;
    whole.prepare(fs, 2);
    whole.process(odd);
    EXPECT_FLOAT_EQ(measureIntegratedLoudness(odd, fs), whole.integratedLufs.load());

    LoudnessMeter defaults;
    defaults.prepare(0.0, 0);
    EXPECT_EQ(defaults.sampleRate, 48000.0);
    EXPECT_EQ(defaults.numChannels, 1);
    EXPECT_EQ(defaults.blockSize, 4800);

    // Non-finite samples count as silence and do not stay in the filters.
    auto spoiled = steppedSine({{-20.0, 4.0}}, fs);
    spoiled.setSample(0, 100, std::numeric_limits<float>::quiet_NaN());
    spoiled.setSample(1, 200, std::numeric_limits<float>::infinity());
    EXPECT_NEAR(measureIntegratedLoudness(spoiled, fs), -20.0, 0.1);
}

// The integrated value restarts at the feeding thread's next block after a request from any thread,
// and then measures only what came after it.
TEST(LoudnessMeter, RestartRequestClearsOnlyTheIntegratedHistory)
{
    const double fs = 48000.0;
    LoudnessMeter m;
    m.prepare(fs, 2);
    m.process(steppedSine({{-10.0, 10.0}}, fs));
    EXPECT_NEAR(m.integratedLufs.load(), -10.0, 0.1);

    std::thread([&] { m.requestIntegratedRestart(); }).join();
    EXPECT_NEAR(m.integratedLufs.load(), -10.0, 0.1); // nothing happens until the feed runs

    const auto quieter = steppedSine({{-16.0, 30.0}}, fs);
    const juce::AudioBuffer<float> oneSample(const_cast<float* const*>(quieter.getArrayOfReadPointers()), 2,
                                             0, 1);
    m.process(oneSample);
    EXPECT_EQ(m.integratedLufs.load(), -70.0f);
    EXPECT_NEAR(m.momentaryLufs.load(), -10.0, 0.1); // the windows keep running

    const juce::AudioBuffer<float> more(const_cast<float* const*>(quieter.getArrayOfReadPointers()), 2, 1,
                                        quieter.getNumSamples() - 1);
    m.process(more);
    // Without the restart this would be about -13.6 (10 s at -10 and 30 s at -16); the three windows
    // that still reach back across the step add a few hundredths.
    EXPECT_NEAR(m.integratedLufs.load(), -16.0, 0.1);
}

// The fixed histogram against gating every block exactly, on energies spread over 80 LU and
// crowded around the relative gate.
TEST(LoudnessMeter, HistogramGatingMatchesExactGating)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20; ++trial)
    {
        std::uniform_real_distribution<double> level(-75.0, 5.0);
        std::normal_distribution<double> nearGate(-20.0 + trial, 0.5 + 0.2 * trial);
        vrl::dsp::GatedLoudnessHistogram h;
        std::vector<double> energies;
        for (int i = 0; i < 20000; ++i)
        {
            const double lufs = (i % 3 == 0) ? nearGate(rng) : level(rng);
            energies.push_back(std::pow(10.0, (lufs + 0.691) / 10.0));
            h.add(energies.back());
        }
        const double absoluteGate = std::pow(10.0, -6.9309);
        double sum = 0.0;
        int count = 0;
        for (double e : energies)
            if (e >= absoluteGate)
            {
                sum += e;
                ++count;
            }
        const double relative = 0.1 * sum / count;
        double gatedSum = 0.0;
        int gatedCount = 0;
        for (double e : energies)
            if (e >= absoluteGate && e > relative)
            {
                gatedSum += e;
                ++gatedCount;
            }
        double mean = 0.0;
        ASSERT_TRUE(h.gatedMeanEnergy(mean));
        EXPECT_NEAR(vrl::dsp::energyToLufs(mean), vrl::dsp::energyToLufs(gatedSum / gatedCount), 0.005)
            << "trial " << trial;
    }

    vrl::dsp::GatedLoudnessHistogram empty;
    double unused = 0.0;
    empty.add(std::pow(10.0, -7.5)); // below the absolute gate
    empty.add(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(empty.gatedMeanEnergy(unused));
}

// A day of 100 ms blocks (fed at a low rate so the test is quick) through the whole meter: no heap
// traffic, and the last hour costs what the first did.
TEST(LoudnessMeter, ADayOfMeteringNeitherAllocatesNorSlowsDown)
{
    const double fs = 4000.0;
    const int block = 400;
    constexpr int blocksPerHour = 36000;
    LoudnessMeter m;
    m.prepare(fs, 2);

    // Levels spread over 60 dB, so the gating history covers many bins.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<juce::AudioBuffer<float>> blocks;
    for (int k = 0; k < 61; ++k)
    {
        juce::AudioBuffer<float> b(2, block);
        const float gain = std::pow(10.0f, -static_cast<float>(k) / 20.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                b.setSample(ch, i, gain * noise(rng));
        blocks.push_back(std::move(b));
    }

    using clock = std::chrono::steady_clock;
    std::vector<double> hourSeconds;
    hourSeconds.reserve(24);
    vrl::test::AllocationGuard guard;
    for (int hour = 0; hour < 24; ++hour)
    {
        const auto start = clock::now();
        for (int i = 0; i < blocksPerHour; ++i)
            m.process(blocks[static_cast<std::size_t>((i * 7 + hour) % 61)]);
        hourSeconds.push_back(std::chrono::duration<double>(clock::now() - start).count());
    }
    EXPECT_EQ(guard.allocations(), 0);
    EXPECT_EQ(m.gatingBlocks.blocksAboveAbsoluteGate(), 24L * blocksPerHour - 3);
    EXPECT_GT(m.integratedLufs.load(), -40.0f);

    // The fastest of the first three hours against the fastest of the last three, so that a busy
    // machine does not decide the outcome.
    const double early = std::min({hourSeconds[0], hourSeconds[1], hourSeconds[2]});
    const double late = std::min({hourSeconds[21], hourSeconds[22], hourSeconds[23]});
    EXPECT_LT(late, 1.5 * early) << "first hours " << early << " s, last hours " << late << " s";
}
