// Settings that swap a filter's design (a band's type, the input filters' slope) automated between
// blocks while hot pink noise plays: the output stays near what the settings give when held.
#include "PinkNoise.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <vector>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;
constexpr int seconds = 2;

// Pink noise down to the lowest bin, scaled to a +10 dBFS peak: it fills a 20 Hz resonance.
const juce::AudioBuffer<float>& hotPinkNoise()
{
    static const juce::AudioBuffer<float> noise = []
    {
        const int n = (int)fs * seconds;
        juce::AudioBuffer<float> b(2, n);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto x = testing_signals::pinkNoise((size_t)n, 1.0f, 11u + (unsigned)ch);
            float peak = 0.0f;
            for (float v : x)
                peak = std::max(peak, std::fabs(v));
            for (int i = 0; i < n; ++i)
                b.setSample(ch, i, x[(size_t)i] * 3.1623f / peak);
        }
        return b;
    }();
    return noise;
}

using Setting = std::function<void(VorelundAudioProcessor&)>;
using Automation = std::function<void(VorelundAudioProcessor&, int block)>;

// The output peak in dBFS of the noise through a fresh processor, automated before each block.
double peakDb(const Setting& setting, int blockSize, const Automation& automation = {})
{
    VorelundAudioProcessor p;
    flattenBands(p, 1);
    setting(p);
    if (automation)
        automation(p, 0);
    p.prepareToPlay(fs, blockSize);
    auto audio = hotPinkNoise();
    float peak = 0.0f;
    for (int start = 0, block = 0; start < audio.getNumSamples(); start += blockSize, ++block)
    {
        if (automation)
            automation(p, block);
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), 2, start, n);
        processBuffer(p, view);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float v = view.getSample(ch, i);
                peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : 1.0e38f;
            }
    }
    return toDb(peak);
}

// Band 1 as a resonant 20 Hz band whose poles sit at radius 0.9998: a state barely decays in a block.
void resonantBand(VorelundAudioProcessor& p)
{
    setBand(p, 0, "_freq", 20.0f);
    setBand(p, 0, "_gain", 18.0f);
    setBand(p, 0, "_q", 10.0f);
}

Setting bandOfType(int type)
{
    return [type](VorelundAudioProcessor& p)
    {
        resonantBand(p);
        setBand(p, 0, "_type", (float)type);
    };
}

Setting highPassAt(int slope)
{
    return [slope](VorelundAudioProcessor& p)
    {
        setParameter(p, "hp_enabled", 1.0f);
        setParameter(p, "hp_freq", 20.0f);
        setParameter(p, "hp_slope", (float)slope);
    };
}

// The largest held level of the settings, at the block size the automation uses.
double heldDb(const std::vector<Setting>& settings, int blockSize)
{
    double held = -300.0;
    for (const auto& s : settings)
        held = std::max(held, peakDb(s, blockSize));
    return held;
}
} // namespace

TEST(DesignChange, FlippingABandsTypeStaysNearItsHeldLevels)
{
    // Every type, in an order drawn once, so that every pair of types follows one another.
    std::vector<int> everyType;
    std::mt19937 draw(3);
    for (int i = 0; i < 2000; ++i)
        everyType.push_back((int)(draw() % 6));
    struct Case
    {
        std::vector<int> types; // played in turn, one per block
        int blockSize;
    };
    const Case cases[] = {
        {{1, 2}, 512},    {{1, 2}, 1024},    {everyType, 64},
        {everyType, 512}, {everyType, 1024}, {everyType, 2048},
    };
    for (const auto& c : cases)
    {
        std::vector<Setting> held;
        for (int t : std::set<int>(c.types.begin(), c.types.end()))
            held.push_back(bandOfType(t));
        const double heldLevel = heldDb(held, c.blockSize);
        const auto flip = [&c](VorelundAudioProcessor& p, int block)
        { setBand(p, 0, "_type", (float)c.types[(size_t)block % c.types.size()]); };
        const double flipped = peakDb(resonantBand, c.blockSize, flip);
        EXPECT_LE(flipped, heldLevel + 6.0)
            << held.size() << " types, blocks of " << c.blockSize << ": held " << heldLevel << " dBFS";
    }
}

TEST(DesignChange, SteppingTheInputFilterSlopeStaysNearItsHeldLevels)
{
    // 18, 24, 6 dB per octave, one step a block.
    const int slopes[] = {2, 3, 0};
    const double heldLevel = heldDb({highPassAt(2), highPassAt(3), highPassAt(0)}, 512);
    const double stepped = peakDb(highPassAt(2), 512,
                                  [&slopes](VorelundAudioProcessor& p, int block)
                                  { setParameter(p, "hp_slope", (float)slopes[block % 3]); });
    EXPECT_LE(stepped, heldLevel + 6.0) << "held " << heldLevel << " dBFS";

    // One change from 6 to 12 dB half a second in.
    const double heldOnce = heldDb({highPassAt(0), highPassAt(1)}, 512);
    const double once = peakDb(highPassAt(0), 512,
                               [](VorelundAudioProcessor& p, int block)
                               { setParameter(p, "hp_slope", block < 47 ? 0.0f : 1.0f); });
    EXPECT_LE(once, heldOnce + 3.0) << "held " << heldOnce << " dBFS";
}
