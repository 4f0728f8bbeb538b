#include "engine/master/MasterLimiter.h"
#include "AllocationCounter.h"
#include "MusicFiles.h"
#include "engine/metering/LimiterHistory.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
// Runs the whole buffer through the limiter in blocks; returns the largest meter reading.
float runLimiter(MasterLimiter& limiter, juce::AudioBuffer<float>& audio, int blockSize = 512)
{
    float largestMeter = 0.0f;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                      std::min(blockSize, audio.getNumSamples() - start));
        limiter.process(view);
        largestMeter = std::max(largestMeter, limiter.grMeterDb.load());
    }
    return largestMeter;
}

void setUp(MasterLimiter& l, double fs, bool on, float ceilingDb, float thresholdDb)
{
    l.prepare(fs, 2);
    l.setParameters(on, ceilingDb, thresholdDb);
}

// Programme-like noise: a slowly wandering level over noise whose spectrum falls like music's
// (flat in the bass, 6 dB per octave above about 2.5 kHz), with a kick drum, so that every band and
// the clipper have work.
juce::AudioBuffer<float> drumsAndNoise(double fs, double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    const int n = static_cast<int>(seconds * fs);
    juce::AudioBuffer<float> b(2, n);
    const auto highCorner = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 2500.0 / fs));
    const auto lowCorner = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 200.0 / fs));
    float bass[2] = {0.0f, 0.0f}, body[2] = {0.0f, 0.0f};
    for (int i = 0; i < n; ++i)
    {
        const double t = i / fs;
        const double level = 0.12 * (1.0 + 0.5 * std::sin(2.0 * std::numbers::pi * 0.3 * t));
        const double beat = std::fmod(t, 0.5);
        const double kick =
            beat < 0.15 ? 0.7 * std::exp(-beat * 30.0) * std::sin(2.0 * std::numbers::pi * 55.0 * beat) : 0.0;
        for (int ch = 0; ch < 2; ++ch)
        {
            bass[ch] += lowCorner * (g(rng) - bass[ch]);
            body[ch] += highCorner * (g(rng) - body[ch]);
            b.setSample(ch, i, static_cast<float>(level * (2.0 * body[ch] + 6.0 * bass[ch]) + kick));
        }
    }
    return b;
}

double referenceTruePeakDb(const juce::AudioBuffer<float>& audio, double fs)
{
    ebur128_state* ref = ebur128_init(2, static_cast<unsigned long>(fs), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(2 * static_cast<std::size_t>(audio.getNumSamples()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(ch)] =
                audio.getSample(ch, i);
    ebur128_add_frames_float(ref, interleaved.data(), static_cast<std::size_t>(audio.getNumSamples()));
    double left = 0.0, right = 0.0;
    ebur128_true_peak(ref, 0, &left);
    ebur128_true_peak(ref, 1, &right);
    ebur128_destroy(&ref);
    return 20.0 * std::log10(std::max(left, right));
}
} // namespace

TEST(MasterLimiter, OffLeavesTheAudioUntouched)
{
    auto audio = drumsAndNoise(48000.0, 2.0, 1);
    audio.applyGain(4.0f);
    const juce::AudioBuffer<float> original(audio);
    MasterLimiter limiter;
    setUp(limiter, 48000.0, false, -1.0f, -12.0f);
    EXPECT_EQ(runLimiter(limiter, audio), 0.0f);
    EXPECT_EQ(limiter.getLatencySamples(), 0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ(audio.getSample(ch, i), original.getSample(ch, i));
}

// Below the clipper's knee every gain is exactly 1, so the output is the input moved by the
// latency the limiter declares; the delay is found by correlation, not assumed.
TEST(MasterLimiter, LatencyMeasuredEqualsDeclared)
{
    for (double fs : {44100.0, 96000.0})
    {
        auto audio = drumsAndNoise(fs, 1.0, 2);
        audio.applyGain(0.3f);
        const juce::AudioBuffer<float> input(audio);
        MasterLimiter limiter;
        setUp(limiter, fs, true, 0.0f, 0.0f);
        const float meter = runLimiter(limiter, audio, 333);

        int bestLag = -1;
        double best = -1.0;
        for (int lag = 0; lag < 400; ++lag)
        {
            double c = 0.0;
            for (int i = lag; i < input.getNumSamples(); ++i)
                c += static_cast<double>(audio.getSample(0, i)) * input.getSample(0, i - lag);
            if (c > best)
            {
                best = c;
                bestLag = lag;
            }
        }
        EXPECT_EQ(bestLag, limiter.getLatencySamples());
        EXPECT_EQ(bestLag, 195);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const float expected = i < 195 ? 0.0f : input.getSample(ch, i - 195);
                worst = std::max(worst, std::abs(audio.getSample(ch, i) - expected));
            }
        EXPECT_LT(worst, 1e-6f) << fs;
        EXPECT_LT(meter, 1e-6f);
    }
}

// Up to 14 dB of drive on programme noise and on music: no sample passes the ceiling, and the
// true peak by an independent meter stays within 0.3 dB of it.
TEST(MasterLimiter, DrivenAudioStaysAtTheCeiling)
{
    struct Programme
    {
        std::string name;
        double fs;
        juce::AudioBuffer<float> audio;
    };
    std::vector<Programme> programmes;
    programmes.push_back({"noise", 48000.0, drumsAndNoise(48000.0, 10.0, 3)});
    for (auto& t : testing_music::someTracks(2, 20.0))
        programmes.push_back({t.name, t.sampleRate, std::move(t.audio)});

    struct Setting
    {
        float ceilingDb, driveDb;
    };
    const Setting settings[] = {{-1.0f, 0.0f},  {-1.0f, 6.0f}, {-1.0f, 10.0f},
                                {-1.0f, 14.0f}, {0.0f, 14.0f}, {-3.0f, 14.0f}};
    for (const auto& p : programmes)
    {
        const float peak = p.audio.getMagnitude(0, p.audio.getNumSamples());
        for (const auto& s : settings)
        {
            SCOPED_TRACE(p.name + ", ceiling " + std::to_string(s.ceilingDb) + " dB, drive " +
                         std::to_string(s.driveDb) + " dB");
            // Normalised so that 0 dB of drive just reaches the ceiling.
            const float ceiling = std::pow(10.0f, s.ceilingDb / 20.0f);
            juce::AudioBuffer<float> audio(p.audio);
            audio.applyGain(ceiling / peak);
            MasterLimiter limiter;
            setUp(limiter, p.fs, true, s.ceilingDb, s.ceilingDb - s.driveDb);
            const float meter = runLimiter(limiter, audio);

            EXPECT_LE(audio.getMagnitude(0, audio.getNumSamples()), ceiling);
            const double truePeak = referenceTruePeakDb(audio, p.fs);
            EXPECT_LE(truePeak, s.ceilingDb + 0.3);
            if (s.driveDb >= 6.0f)
            {
                EXPECT_GE(truePeak, s.ceilingDb - 0.3); // it limits at the ceiling, not below it
                EXPECT_GT(meter, 0.5f * s.driveDb);
            }
        }
    }
}

// A bass line over the ceiling is taken down by the low band alone while the full band stays
// under the soft ceiling; a level between the clipper's knee and the ceiling is left to the clipper.
TEST(MasterLimiter, EachStageTakesItsShareOfTheReduction)
{
    const double fs = 48000.0;
    const auto tone = [fs](double hz, float amplitude, double seconds)
    {
        juce::AudioBuffer<float> b(2, static_cast<int>(seconds * fs));
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample(ch, i,
                            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / fs)));
        return b;
    };

    auto bass = tone(50.0, 0.9f, 1.0);
    MasterLimiter limiter;
    setUp(limiter, fs, true, 0.0f, -3.0f); // +3 dB: the bass peaks 2 dB over the ceiling
    runLimiter(limiter, bass);
    EXPECT_LT(limiter.lowEnvelope.state, 0.85f);
    EXPECT_EQ(limiter.midEnvelope.state, 1.0f);
    EXPECT_EQ(limiter.highEnvelope.state, 1.0f);
    EXPECT_LE(bass.getMagnitude(0, bass.getNumSamples()), 1.0f);

    auto loudish = tone(1000.0, 0.8f, 0.5);
    MasterLimiter clipperOnly;
    setUp(clipperOnly, fs, true, 0.0f, 0.0f);
    const float meter = runLimiter(clipperOnly, loudish);
    EXPECT_EQ(clipperOnly.lastBlockGain, 1.0f);
    EXPECT_LT(clipperOnly.lastBlockClipRatio, 0.99f);
    EXPECT_GT(meter, 0.1f);
}

TEST(MasterLimiter, RealTimeSafeAndRobustToNonFiniteInput)
{
    auto audio = drumsAndNoise(48000.0, 1.0, 4);
    audio.applyGain(3.0f);
    auto clean = audio;
    audio.setSample(0, 1000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample(1, 2000, -std::numeric_limits<float>::infinity());
    clean.setSample(0, 1000, 0.0f);
    clean.setSample(1, 2000, 0.0f);

    MasterLimiter limiter;
    setUp(limiter, 48000.0, true, -1.0f, -10.0f);
    MasterLimiter reference;
    setUp(reference, 48000.0, true, -1.0f, -10.0f);
    {
        vrl::test::AllocationGuard guard;
        runLimiter(limiter, audio);
        EXPECT_EQ(guard.allocations(), 0);
    }
    runLimiter(reference, clean);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_EQ(audio.getSample(ch, i), clean.getSample(ch, i)) << ch << " " << i;

    // A mono buffer is limited on its one channel.
    juce::AudioBuffer<float> mono(1, 4800);
    for (int i = 0; i < mono.getNumSamples(); ++i)
        mono.setSample(0, i, 2.0f * static_cast<float>(std::sin(0.05 * i)));
    MasterLimiter monoLimiter;
    setUp(monoLimiter, 48000.0, true, -1.0f, -1.0f);
    runLimiter(monoLimiter, mono);
    EXPECT_LE(mono.getMagnitude(0, 0, mono.getNumSamples()), std::pow(10.0f, -0.05f));
    EXPECT_GT(mono.getMagnitude(0, 0, mono.getNumSamples()), 0.5f);
}

// Entries of one stretch each, whatever the block size; the newest holds the last stretch's
// extremes before and after the clipper and the largest reductions of the blocks it touched.
TEST(MasterLimiter, HistoryFoldsBlocksIntoStretches)
{
    LimiterHistoryWriter writer;
    writer.prepare(48000.0, 700);
    ASSERT_EQ(writer.getStretchSamples(), 240);
    auto ring = std::make_unique<LimiterHistory>();
    ring->clear();

    juce::AudioBuffer<float> block(2, 700);
    int written = 0;
    for (int b = 0; b < 12; ++b)
    {
        for (int i = 0; i < 700; ++i)
        {
            const float x = static_cast<float>(written + i) / 10000.0f;
            block.setSample(0, i, x);
            block.setSample(1, i, -x);
        }
        if (b % 2 == 0)
            writer.takePreClip(block);
        block.applyGain(0.5f);
        writer.write(*ring, block, static_cast<float>(b), b == 11 ? 2.5f : 0.0f);
        written += 700;
    }
    const int next = ring->nextIndex();
    EXPECT_EQ(next, written / 240);
    const auto newest = ring->read(next, 0);
    const int first = (written / 240 - 1) * 240, last = first + 239; // the newest full stretch
    EXPECT_FLOAT_EQ(newest.maxSample, 0.5f * last / 10000.0f);
    EXPECT_FLOAT_EQ(newest.minSample, -0.5f * last / 10000.0f);
    // Block 11 had no pre-clip block: the output stands in for it.
    EXPECT_FLOAT_EQ(newest.preClipMaxSample, 0.5f * last / 10000.0f);
    EXPECT_FLOAT_EQ(newest.limiterGrDb, 11.0f);
    EXPECT_FLOAT_EQ(newest.clipperGrDb, 2.5f);
    // A stretch inside block 10 (pre-clip known) shows the larger level before the clipper.
    const auto inTen = ring->read(next, 3);
    EXPECT_GT(inTen.preClipMaxSample, 1.9f * inTen.maxSample);
    EXPECT_FLOAT_EQ(inTen.limiterGrDb, 10.0f);
}
