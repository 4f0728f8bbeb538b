#include "engine/master/MasterLimiter.h"
#include "AllocationCounter.h"
#include "MusicFiles.h"
#include "engine/metering/LimiterHistory.h"
#include "engine/metering/TruePeakDetector.h"
#include "engine/primitives/DelayLine.h"
#include "engine/primitives/FastTanh.h"
#include "engine/primitives/OnePole.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// The limiter frame by frame, as its design reads, with every stage computed while off: the
// module runs stage by stage over stretches and skips its work while off, and must give this audio.
class ReferenceLimiter
{
public:
    ReferenceLimiter(double rate, float ceilingDb, float thresholdDb) : fs(rate)
    {
        f = std::pow(10.0f, ceilingDb / 20.0f);
        drive = std::pow(10.0f, (ceilingDb - thresholdDb) / 20.0f);
        soft = 1.77827941f * f;
        for (auto* p : {&fullPeak, &lowPeak, &finalPeak})
            p->prepare();
        const auto release = [rate](double ms) { return (float)vrl::dsp::onePoleCoefficient(ms, rate); };
        envelopes[0].release = release(15.0);
        envelopes[1].release = release(3.0);
        envelopes[2].release = release(1.5);
        finalEnvelope.release = release(30.0);
        for (auto& e : envelopes)
            e.prepare(118, 48, 2);
        finalEnvelope.prepare(55, 32, 1);
        const auto low =
            vrl::dsp::designBiquad(vrl::dsp::BiquadShape::lowPass, 150.0, std::sqrt(0.5), 0.0, rate);
        const auto high =
            vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, 4000.0, std::sqrt(0.5), 0.0, rate);
        for (int ch = 0; ch < 2; ++ch)
        {
            splits[ch] = {low, high};
            for (auto& d : bandDelays[ch])
                d.prepare(117);
            sumDelay[ch].prepare(24);
            finalDelay[ch].prepare(54);
            interpolator[ch].reset();
            errors[ch].reset();
        }
        phases = vrl::dsp::PolyphaseTable::design();
        decimation = vrl::dsp::DecimationTable::design();
    }

    // One frame in place; the output is written only when `on`.
    void frame(float* x, int channels, bool on)
    {
        float low[2], mid[2], high[2], full = 0.0f, lowMax = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float in = vrl::dsp::finiteOrZero(x[ch]) * drive;
            low[ch] = (float)splits[ch].low.process(in);
            const float rest = in - low[ch];
            high[ch] = (float)splits[ch].high.process(rest);
            mid[ch] = rest - high[ch];
            full = std::max(full, fullPeak.processSample(ch, mid[ch] + low[ch] + high[ch]));
            lowMax = std::max(lowMax, lowPeak.processSample(ch, low[ch]));
        }
        const float t = full > soft ? soft / full : 1.0f;
        const float gains[3] = {envelopes[0].process(std::min(lowMax > f ? f / lowMax : 1.0f, t)),
                                envelopes[1].process(t), envelopes[2].process(t)};
        float clipped[2], peak = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float u = bandDelays[ch][0].process(low[ch]) * gains[0];
            const float v = bandDelays[ch][1].process(mid[ch]) * gains[1] +
                            bandDelays[ch][2].process(high[ch]) * gains[2];
            float fast[4];
            interpolator[ch].process(phases, u + v, fast);
            float filtered = 0.0f;
            for (int j = 0; j < 4; ++j)
            {
                const float r = std::fabs(fast[j]);
                const float shaped =
                    r <= 0.6f * f ? r : 0.6f * f + 0.4f * f * vrl::dsp::fastTanh((r - 0.6f * f) / (0.4f * f));
                errors[ch].push(std::copysign(shaped, fast[j]) - fast[j]);
                if (j == 0)
                    filtered = errors[ch].evaluate(decimation);
            }
            clipped[ch] = sumDelay[ch].process(u + v) + filtered;
            peak = std::max(peak, finalPeak.processSample(ch, clipped[ch]));
        }
        const float gain = finalEnvelope.process(peak > f ? f / peak : 1.0f);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float out = finalDelay[ch].process(clipped[ch]) * gain;
            if (on)
                x[ch] = std::clamp(out, -f, f);
        }
    }

private:
    struct Envelope
    {
        vrl::dsp::SlidingMinimum<float> hold;
        std::vector<float> a, b;
        double sumA = 0.0, sumB = 0.0;
        std::size_t pos = 0;
        int averages = 2;
        float state = 1.0f, release = 1.0f;

        void prepare(int holdLength, int averageLength, int count)
        {
            hold.prepare(holdLength);
            hold.reset(1.0f);
            a.assign((std::size_t)averageLength, 1.0f);
            b = a;
            sumA = sumB = averageLength;
            averages = count;
        }
        float process(float target)
        {
            state = std::min(state + (1.0f - state) * release, target);
            if (state > 0.9999999f)
                state = 1.0f;
            const float h = hold.push(state);
            const auto n = (double)a.size();
            sumA += h - a[pos];
            a[pos] = h;
            float mean = (float)(sumA / n);
            if (averages == 2)
            {
                sumB += mean - b[pos];
                b[pos] = mean;
                mean = (float)(sumB / n);
            }
            pos = (pos + 1) % a.size();
            return std::min(mean, 1.0f);
        }
    };
    struct Split
    {
        struct Fourth
        {
            vrl::dsp::BiquadCoefficients c;
            vrl::dsp::BiquadState s1, s2;
            double process(double x) { return s2.process(s1.process(x, c), c); }
        } low, high;
        Split() = default;
        Split(const vrl::dsp::BiquadCoefficients& l, const vrl::dsp::BiquadCoefficients& h) : low{l}, high{h}
        {
        }
    };

    double fs;
    float f = 1.0f, drive = 1.0f, soft = 1.0f;
    Split splits[2];
    TruePeakDetector fullPeak, lowPeak, finalPeak;
    Envelope envelopes[3], finalEnvelope;
    vrl::dsp::DelayLine<float> bandDelays[2][3], sumDelay[2], finalDelay[2];
    vrl::dsp::PolyphaseInterpolator interpolator[2];
    vrl::dsp::FirDecimator errors[2];
    vrl::dsp::PolyphaseTable phases;
    vrl::dsp::DecimationTable decimation;
};

// The largest difference between the two buffers from sample `from` on.
float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = from; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return worst;
}
} // namespace

// Driven programme in blocks of awkward sizes gives the frame-by-frame limiter's audio to -100 dB,
// whatever the stretch boundaries; switched on after being off, short or long, it limits and reports
// its latency from the block it comes on in, with the audio of a limiter that computed all along.
TEST(MasterLimiter, GivesTheAudioOfTheFrameByFrameDesign)
{
    const double fs = 48000.0;
    struct Case
    {
        const char* name;
        int offFrom, onAgainAt; // the limiter is off over [offFrom, onAgainAt)
        int quietFrom;          // the programme drops by 20 dB here, and the gains recover
        float thresholdDb;
    };
    const Case cases[] = {
        {"on throughout", 0, 0, 100000, -10.0f},
        {"on, then off for a fraction of its release", 24000, 24900, 29000, -10.0f},
        {"on, then off for a few of its releases", 24000, 31000, 29000, -10.0f},
        {"off from the start for longer than it remembers", 0, 60000, 52800, -14.0f},
        {"on, then off for longer than it remembers", 20000, 90000, 84000, -6.0f},
    };
    const auto source = drumsAndNoise(fs, 3.0, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto input = source;
        input.applyGain(2.0f);
        input.applyGain(0, c.quietFrom, input.getNumSamples() - c.quietFrom, 0.1f);
        input.applyGain(1, c.quietFrom, input.getNumSamples() - c.quietFrom, 0.1f);
        const auto isOn = [&](int i) { return i < c.offFrom || i >= c.onAgainAt; };

        // Per sample: whether the module limited the block it fell in, as its latency reports it.
        auto audio = input;
        std::vector<bool> limited((size_t)audio.getNumSamples());
        MasterLimiter limiter;
        limiter.prepare(fs, 2);
        const int sizes[] = {1, 7, 130, 333, 2048, 64};
        for (int start = 0, k = 0; start < audio.getNumSamples(); ++k)
        {
            int length = std::min(sizes[k % 6], audio.getNumSamples() - start);
            // Blocks end where the switch happens, as the owner switches between blocks.
            for (int edge : {c.offFrom, c.onAgainAt})
                if (edge > start && edge < start + length)
                    length = edge - start;
            limiter.setParameters(isOn(start), -1.0f, c.thresholdDb);
            const bool limiting = limiter.getLatencySamples() > 0;
            ASSERT_EQ(limiting, isOn(start)) << "block at " << start;
            std::fill_n(limited.begin() + start, length, limiting);
            juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), 2, start, length);
            limiter.process(view);
            start += length;
        }
        const int takeOver = c.onAgainAt;

        const auto frameByFrame = [&](int from)
        {
            auto out = input;
            ReferenceLimiter reference(fs, -1.0f, c.thresholdDb);
            for (int i = from; i < out.getNumSamples(); ++i)
            {
                float frame[2] = {out.getSample(0, i), out.getSample(1, i)};
                reference.frame(frame, 2, limited[(size_t)i]);
                out.setSample(0, i, frame[0]);
                out.setSample(1, i, frame[1]);
            }
            return out;
        };
        const auto expected = frameByFrame(0);
        EXPECT_LT(largestDifference(audio, expected), 1.0e-5f);
        // What came before the take-over matters: a limiter that knew nothing of it would differ.
        if (c.onAgainAt > 0)
        {
            EXPECT_GT(largestDifference(frameByFrame(takeOver), expected, takeOver), 1.0e-3f);
        }
    }
}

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

// A sample that the drive carries past a float's range is as bad as a non-finite one.
TEST(MasterLimiter, RealTimeSafeAndRobustToNonFiniteOrOverflowingInput)
{
    auto audio = drumsAndNoise(48000.0, 1.0, 4);
    audio.applyGain(3.0f);
    auto clean = audio;
    audio.setSample(0, 1000, std::numeric_limits<float>::quiet_NaN());
    audio.setSample(1, 2000, -std::numeric_limits<float>::infinity());
    audio.setSample(0, 3000, std::numeric_limits<float>::max());
    for (const auto& [ch, i] : {std::pair{0, 1000}, {1, 2000}, {0, 3000}})
        clean.setSample(ch, i, 0.0f);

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
