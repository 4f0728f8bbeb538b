// Edits in the two FIR modes made as a host automates them: between blocks, while audio plays.
#include "MusicFiles.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;
constexpr int naturalPhase = 1, linearPhase = 2;
constexpr int moveAt = 24000; // the first block at or after this sample carries the edit

// A 4th-order Butterworth high-pass at 1 kHz (two cookbook sections, Q 0.5412 and 1.3066) in double.
std::vector<double> highPass1k(const std::vector<float>& x)
{
    std::vector<double> y(x.begin(), x.end());
    for (const double q : {0.54119610, 1.30656296})
    {
        const double w = 2.0 * std::numbers::pi * 1000.0 / fs, c = std::cos(w),
                     alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha, b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
        const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y)
        {
            const double out = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = v, y2 = y1, y1 = out, v = out;
        }
    }
    return y;
}

// The bell's gain in each block; the edit starts in block `first`.
using GainAt = std::function<float(int block, int first)>;

struct Move
{
    const char* name;
    GainAt gain;
    int changes; // blocks from the first whose gain differs from the block before
};

const std::array<Move, 3> moves = {{
    {"jumps 0 to +12 dB", [](int k, int first) { return k < first ? 0.0f : 12.0f; }, 1},
    {"jumps +12 to 0 dB", [](int k, int first) { return k < first ? 12.0f : 0.0f; }, 1},
    {"is dragged 0 to +12 dB and back, 1 dB a block",
     [](int k, int first) { return (float)std::max(0, 12 - std::abs(k - first - 11)); }, 24},
}};

struct Rendered
{
    std::vector<float> left;
    int move = 0;       // the sample where the edit lands
    int lastChange = 0; // the sample where the last change lands
    bool latencyHeld = true;
    std::vector<float> taps; // those that play at the end
};

// One 100 Hz bell (Q 1) in the mode, the input in blocks of `blockSize`, the gain set before each
// block through the parameter as a host does.
Rendered play(int mode, int blockSize, const juce::AudioBuffer<float>& input, const GainAt& gain)
{
    VorelundAudioProcessor p;
    flattenBands(p, 1);
    setBand(p, 0, "_freq", 100.0f);
    setBand(p, 0, "_q", 1.0f);
    setParameter(p, "processing_mode", (float)mode);
    p.prepareToPlay(fs, blockSize);

    Rendered r;
    const int first = (moveAt + blockSize - 1) / blockSize, length = input.getNumSamples();
    r.move = first * blockSize;
    juce::AudioBuffer<float> audio(input);
    int latency = -1;
    float previous = gain(0, first);
    for (int k = 0; k * blockSize < length; ++k)
    {
        const float g = gain(k, first);
        setBand(p, 0, "_gain", g);
        if (g != previous)
            r.lastChange = k * blockSize;
        previous = g;
        const int n = std::min(blockSize, length - k * blockSize);
        juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), 2, k * blockSize, n);
        processBuffer(p, view);
        if (latency >= 0 && p.getLatencySamples() != latency)
            r.latencyHeld = false;
        latency = p.getLatencySamples();
    }
    r.left.assign(audio.getReadPointer(0), audio.getReadPointer(0) + length);
    r.taps =
        mode == linearPhase ? p.playingFirSet().linear.getTaps() : p.playingFirSet().runs[0].fir.getTaps();
    return r;
}

juce::AudioBuffer<float> sine(int length)
{
    juce::AudioBuffer<float> x(2, length);
    for (int c = 0; c < 2; ++c)
        fillSine(x, c, 100.0, fs, 0.5f); // -6 dBFS
    return x;
}

double peakOf(const std::vector<double>& x, int from, int to)
{
    double peak = 0.0;
    for (int i = std::max(0, from); i < std::min(to, (int)x.size()); ++i)
        peak = std::max(peak, std::fabs(x[(size_t)i]));
    return peak;
}

double peakOf(const std::vector<float>& x, int from, int to)
{
    return peakOf(std::vector<double>(x.begin(), x.end()), from, to);
}

// The sine's amplitude over one period ending at `end`.
double periodLevel(const std::vector<float>& y, int end)
{
    const int period = (int)(fs / 100.0);
    return std::abs(sineComponent(y.data(), end - period, end, 100.0, fs));
}

std::string caseName(int mode, int blockSize, const char* move)
{
    return std::string(mode == linearPhase ? "Linear" : "Natural") + " Phase, blocks of " +
           std::to_string(blockSize) + ", the bell " + move;
}
} // namespace

// Splatter above 1 kHz at least 60 dB under the output's peak, and the sine's level never more than
// 1 dB under the lower of its levels before and after the edit.
TEST(FirEditFade, AutomatedBellGlidesWithoutSplatterOrDip)
{
    const auto input = sine(moveAt + 24 * 1500 + 24000);
    for (const int mode : {naturalPhase, linearPhase})
        for (const int blockSize : {64, 512, 1500})
            for (const auto& move : moves)
            {
                SCOPED_TRACE(caseName(mode, blockSize, move.name));
                const auto r = play(mode, blockSize, input, move.gain);
                const int from = r.move - 4800, to = (int)r.left.size();
                const double peak = peakOf(r.left, from, to);
                const double splatter = peakOf(highPass1k(r.left), from, to);
                EXPECT_LT(toDb(splatter / peak), -60.0);

                const double before = periodLevel(r.left, r.move), after = periodLevel(r.left, to);
                double lowest = before;
                for (int end = r.move; end <= to; end += 48)
                    lowest = std::min(lowest, periodLevel(r.left, end));
                EXPECT_GT(toDb(lowest / std::min(before, after)), -1.0);
                EXPECT_TRUE(r.latencyHeld);
            }
}

// Once the fades have played out (at most two after the last change: the one under way and the
// newest design that waited for it) the output and the taps are those of an instance that had the
// final setting from the start.
TEST(FirEditFade, AfterTheFadeThePlayIsThatOfTheFinalSettingFromTheStart)
{
    const auto input = sine(moveAt + 24 * 1500 + 24000);
    const int settled = 2 * (int)std::lround(LinearPhaseFir::fadeSeconds * fs) + LinearPhaseFir::numTaps;
    for (const int mode : {naturalPhase, linearPhase})
        for (const int blockSize : {64, 1500})
            for (const auto& move : moves)
            {
                SCOPED_TRACE(caseName(mode, blockSize, move.name));
                const auto edited = play(mode, blockSize, input, move.gain);
                const float final = move.gain(1 << 20, 0);
                const auto held = play(mode, blockSize, input, [final](int, int) { return final; });
                const int from = edited.lastChange + blockSize + settled, to = (int)edited.left.size();
                ASSERT_LT(from + 4800, to);
                double difference = 0.0;
                for (int i = from; i < to; ++i)
                    difference = std::max(difference,
                                          (double)std::fabs(edited.left[(size_t)i] - held.left[(size_t)i]));
                EXPECT_LT(toDb(difference / peakOf(held.left, from, to)), -100.0);
                EXPECT_EQ(edited.taps, held.taps);
            }
}

// With music the song's content above 1 kHz changes a little with the bell itself, so the edit is
// judged by what it adds to that change: the edited output less the output held at the setting
// before, through the high-pass, stays within 1 dB of the held outputs' own difference there. A bare
// switch adds a step as large as the bass the bell moves.
TEST(FirEditFade, AutomatedBellOnMusicAddsNothingAboveOneKilohertz)
{
    const auto tracks = testing_music::someTracks(2, 3.0);
    if (tracks.empty())
        GTEST_SKIP() << "no music to play";
    for (const auto& track : tracks)
        for (const int mode : {naturalPhase, linearPhase})
            for (const int blockSize : {64, 512, 1500})
                for (size_t m = 0; m < 2; ++m)
                {
                    const auto& move = moves[m];
                    SCOPED_TRACE(track.name + ", " + caseName(mode, blockSize, move.name));
                    const float before = move.gain(0, 1), after = move.gain(1, 1);
                    const auto edited = play(mode, blockSize, track.audio, move.gain);
                    const auto heldBefore =
                        play(mode, blockSize, track.audio, [before](int, int) { return before; });
                    const auto heldAfter =
                        play(mode, blockSize, track.audio, [after](int, int) { return after; });
                    std::vector<float> edit(edited.left.size()), change(edit.size());
                    for (size_t i = 0; i < edit.size(); ++i)
                    {
                        edit[i] = edited.left[i] - heldBefore.left[i];
                        change[i] = heldAfter.left[i] - heldBefore.left[i];
                    }
                    const int from = edited.move - 4800, to = edited.move + 9600;
                    const double ownChange = peakOf(highPass1k(change), from, to);
                    ASSERT_GT(ownChange, 1e-4);
                    EXPECT_LT(toDb(peakOf(highPass1k(edit), from, to) / ownChange), 1.0);
                }
}

TEST(FirEditFade, ATripThroughAnotherModeReplaysNothingFromBeforeIt)
{
    // A sine in Linear Phase, then silence while the mode goes elsewhere and comes back: what the
    // filter kept from before the trip must not play after it.
    for (const int other : {0, naturalPhase})
    {
        VorelundAudioProcessor p;
        setParameter(p, "processing_mode", (float)linearPhase);
        p.prepareToPlay(fs, 512);
        juce::AudioBuffer<float> audio(2, 512);
        for (int k = 0; k < 40; ++k)
        {
            audio.clear();
            if (k < 10)
                for (int c = 0; c < 2; ++c)
                    fillSine(audio, c, 100.0, fs, 0.5f);
            if (k == 10)
                setParameter(p, "processing_mode", (float)other);
            if (k == 12)
                setParameter(p, "processing_mode", (float)linearPhase);
            processBuffer(p, audio);
            if (k >= 12)
                EXPECT_LT(audio.getMagnitude(0, 512), 1.0e-6f) << "block " << k << ", through mode " << other;
        }
    }
}
