// A change of the chain's layout in the FIR modes (a band turning dynamic, static or spectral, the input
// harmonics joining the chain, the pre-chain order) lands between two host blocks, as automation
// does, and must neither click nor dip: the chain before and the chain after cross over, and what
// joins has already heard its audio.
#include "MusicFiles.h"
#include "ProcessorFixture.h"

#include <functional>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;
constexpr int changeAt = 24000; // the first sample of the block after the edit
constexpr int total = 48000;
constexpr int settled = 8192; // from here after the edit the fade is long over

using Setting = std::function<void(VorelundAudioProcessor&)>;

struct Edit
{
    const char* what;
    Setting before, change;
};

void bellAt100HzPlus6(VorelundAudioProcessor& p)
{
    flattenBands(p, 1);
    setBand(p, 0, "_freq", 100.0f);
    setBand(p, 0, "_gain", 6.0f);
    setBand(p, 0, "_thresh", 0.0f); // above the signal: dynamic or not, the band plays the same
}

void threeBandsAround1kHz(VorelundAudioProcessor& p)
{
    flattenBands(p, 3);
    const float freq[3] = {300.0f, 1000.0f, 3000.0f}, gain[3] = {3.0f, 4.0f, -3.0f};
    for (int b = 0; b < 3; ++b)
    {
        setBand(p, b, "_freq", freq[b]);
        setBand(p, b, "_gain", gain[b]);
        setBand(p, b, "_thresh", 0.0f);
    }
}

// A pre-zone band ahead of the harmonics and a main-zone band after them.
void harmonicsBetweenZones(VorelundAudioProcessor& p)
{
    bellAt100HzPlus6(p);
    setParameter(p, "active_bands", 2.0f);
    setBand(p, 0, "_routing", 0.0f);
    setBand(p, 1, "_freq", 2000.0f);
    setBand(p, 1, "_gain", -4.0f);
    setParameter(p, "pre_chain_order", 2.0f);
    setParameter(p, "ih0_drive", 0.3f);
}

// A spectral band at 100 Hz, which the sine stands out in, ahead of a static bell at 2 kHz.
void spectralBandAheadOfAStaticOne(VorelundAudioProcessor& p)
{
    bellAt100HzPlus6(p);
    setBand(p, 0, "_spectral", 1.0f);
    setParameter(p, "active_bands", 2.0f);
    setBand(p, 1, "_freq", 2000.0f);
    setBand(p, 1, "_gain", -4.0f);
    setBand(p, 1, "_thresh", 0.0f);
}

const std::vector<Edit>& edits()
{
    static const std::vector<Edit> list{
        {"a 100 Hz band turns dynamic", bellAt100HzPlus6, [](auto& p) { setBand(p, 0, "_dynon", 1.0f); }},
        {"the band turns static again",
         [](auto& p)
         {
             bellAt100HzPlus6(p);
             setBand(p, 0, "_dynon", 1.0f);
         },
         [](auto& p) { setBand(p, 0, "_dynon", 0.0f); }},
        {"a 1 kHz band beside two others turns dynamic", threeBandsAround1kHz,
         [](auto& p) { setBand(p, 1, "_dynon", 1.0f); }},
        {"a dynamic band moves past a static one",
         [](auto& p)
         {
             threeBandsAround1kHz(p);
             setBand(p, 1, "_dynon", 1.0f);
         },
         [](auto& p) { setBand(p, 1, "_zoneorder", 5.0f); }},
        {"a static band ahead of a dynamic one is removed",
         [](auto& p)
         {
             threeBandsAround1kHz(p);
             setBand(p, 2, "_dynon", 1.0f);
         },
         [](auto& p) { p.removeBand(0); }},
        {"the input harmonics switch on between the zones", harmonicsBetweenZones,
         [](auto& p) { setParameter(p, "ih_on", 1.0f); }},
        {"a 100 Hz band turns spectral", bellAt100HzPlus6, [](auto& p) { setBand(p, 0, "_spectral", 1.0f); }},
        {"a band after a spectral one turns dynamic", spectralBandAheadOfAStaticOne,
         [](auto& p) { setBand(p, 1, "_dynon", 1.0f); }},
        {"the harmonics move from the input to after the pre-EQ zone",
         [](auto& p)
         {
             harmonicsBetweenZones(p);
             setParameter(p, "ih_on", 1.0f);
             setParameter(p, "pre_chain_order", 0.0f);
         },
         [](auto& p) { setParameter(p, "pre_chain_order", 2.0f); }},
    };
    return list;
}

// Renders `input` in blocks; the edit, when given, lands between the blocks at changeAt.
juce::AudioBuffer<float> play(const juce::AudioBuffer<float>& input, int mode, int blockSize,
                              const Setting& before, const Setting& change, bool editMidway)
{
    VorelundAudioProcessor p;
    before(p);
    setParameter(p, "processing_mode", (float)mode);
    if (!editMidway)
        change(p);
    p.prepareToPlay(fs, blockSize);
    juce::AudioBuffer<float> audio(input);
    juce::AudioBuffer<float> first(audio.getArrayOfWritePointers(), 2, 0, changeAt);
    juce::AudioBuffer<float> second(audio.getArrayOfWritePointers(), 2, changeAt, total - changeAt);
    render(p, first, blockSize);
    if (editMidway)
        change(p);
    render(p, second, blockSize);
    return audio;
}

// One edit three ways: made mid-stream, set from the start, and never made.
struct ThreeWays
{
    juce::AudioBuffer<float> out, reference, unedited;
};

ThreeWays playThreeWays(const juce::AudioBuffer<float>& input, int mode, int blockSize, const Edit& edit)
{
    return {play(input, mode, blockSize, edit.before, edit.change, true),
            play(input, mode, blockSize, edit.before, edit.change, false),
            play(
                input, mode, blockSize, edit.before, [](auto&) {}, false)};
}

// A fourth-order Butterworth high-pass at 1 kHz: what a change adds above the signal.
std::vector<float> highPassed(const float* x, int n)
{
    std::vector<float> y(x, x + n);
    for (int section = 0; section < 2; ++section)
    {
        const double q = section == 0 ? 0.5411961 : 1.3065630;
        const auto c = vrl::dsp::designBiquad(vrl::dsp::BiquadShape::highPass, 1000.0, q, 0.0, fs);
        vrl::dsp::BiquadState state;
        for (auto& v : y)
            v = (float)state.process((double)v, c);
    }
    return y;
}

float peakOf(const float* x, int from, int to)
{
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

// The 100 Hz level over one period at a time.
double level100(const float* x, int from)
{
    return std::abs(sineComponent(x, from, from + 480, 100.0, fs));
}

juce::AudioBuffer<float> sine100()
{
    juce::AudioBuffer<float> in(2, total);
    for (int c = 0; c < 2; ++c)
        fillSine(in, c, 100.0, fs, 0.5f);
    return in;
}
} // namespace

TEST(LayoutChange, SineNeitherClicksNorDipsAndEndsAsIfSetSoFromTheStart)
{
    const auto in = sine100();
    for (const int mode : {1, 2})
        for (const int blockSize : {64, 512, 1500})
            for (const auto& edit : edits())
            {
                SCOPED_TRACE(testing::Message()
                             << edit.what << ", mode " << mode << ", blocks of " << blockSize);
                // The edit lands at the first block boundary at or after changeAt.
                const auto [out, reference, unedited] = playThreeWays(in, mode, blockSize, edit);
                const float* y = out.getReadPointer(0);
                const float peak = peakOf(y, 0, total);

                // Splatter: the largest sample above 1 kHz around the move, under the output's peak.
                const auto hp = highPassed(y, total);
                EXPECT_LT(toDb(peakOf(hp.data(), changeAt - 4096, changeAt + settled) / peak), -60.0);

                // The 100 Hz level, period by period, never more than 1 dB under the lower of the two.
                const double lower = std::min(level100(unedited.getReadPointer(0), changeAt),
                                              level100(reference.getReadPointer(0), changeAt + settled));
                double lowest = 1.0e9;
                for (int i = changeAt - 960; i < changeAt + settled; i += 120)
                    lowest = std::min(lowest, level100(y, i));
                EXPECT_GT(toDb(lowest / lower), -1.0);

                // After the fade: the instance that had the layout from the start.
                EXPECT_LT(toDb(largestDifference(out, reference, 2, changeAt + settled) / peak), -100.0);
            }
}

TEST(LayoutChange, MusicCrossesBetweenTheTwoLayoutsAndEndsOnTheNewOne)
{
    auto tracks = testing_music::someTracks(1, 1.2);
    if (tracks.empty() || tracks[0].audio.getNumSamples() < total)
        GTEST_SKIP() << "no music to play";
    juce::AudioBuffer<float> in(2, total);
    for (int c = 0; c < 2; ++c)
        in.copyFrom(c, 0, tracks[0].audio.getReadPointer(c, tracks[0].audio.getNumSamples() - total), total,
                    0.25f);

    for (const int mode : {1, 2})
        for (const int blockSize : {64, 512, 1500})
            for (const auto& edit : {edits()[0], edits()[2], edits()[5], edits()[7]})
            {
                SCOPED_TRACE(testing::Message()
                             << edit.what << ", mode " << mode << ", blocks of " << blockSize);
                const auto [out, reference, unedited] = playThreeWays(in, mode, blockSize, edit);
                const float peak = peakOf(out.getReadPointer(0), 0, total);

                // Through the move the output stays within what separates the two layouts.
                const float apart = largestDifference(unedited, reference, 2, changeAt);
                for (int c = 0; c < 2; ++c)
                    for (int i = changeAt; i < changeAt + settled; ++i)
                    {
                        const float a = unedited.getSample(c, i), b = reference.getSample(c, i);
                        const float v = out.getSample(c, i);
                        ASSERT_LE(v, std::max(a, b) + 0.1f * apart + 1.0e-6f) << "sample " << i;
                        ASSERT_GE(v, std::min(a, b) - 0.1f * apart - 1.0e-6f) << "sample " << i;
                    }
                EXPECT_LT(toDb(largestDifference(out, reference, 2, changeAt + settled) / peak), -100.0);
            }
}

TEST(LayoutChange, AProcessorAheadOfTheChangeKeepsItsSlowEnvelope)
{
    // A band keyed by a loud sidechain cuts a quiet signal, with slow times; then a band after it
    // turns dynamic. The keyed band hears the same in both chains, and its envelope remembers
    // longer than any warm-up of the new chain.
    auto setUp = [](VorelundAudioProcessor& p)
    {
        flattenBands(p, 2);
        setBand(p, 0, "_freq", 100.0f);
        setBand(p, 0, "_dynon", 1.0f);
        setBand(p, 0, "_sidechain", 1.0f);
        setBand(p, 0, "_thresh", -30.0f);
        setBand(p, 0, "_attack", 80.0f);
        setBand(p, 0, "_release", 400.0f);
        setBand(p, 1, "_freq", 2000.0f);
        setBand(p, 1, "_gain", 3.0f);
    };
    auto change = [](VorelundAudioProcessor& p) { setBand(p, 1, "_dynon", 1.0f); };
    juce::AudioBuffer<float> in(4, total);
    for (int c = 0; c < 4; ++c)
        fillSine(in, c, 100.0, fs, c < 2 ? 0.02f : 0.5f);

    for (const int mode : {1, 2})
    {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        std::array<juce::AudioBuffer<float>, 2> out;
        for (const bool midway : {true, false})
        {
            VorelundAudioProcessor p;
            setUp(p);
            setParameter(p, "processing_mode", (float)mode);
            if (!midway)
                change(p);
            p.prepareToPlay(fs, 512);
            auto& audio = out[midway ? 0 : 1];
            audio.makeCopyOf(in);
            juce::AudioBuffer<float> first(audio.getArrayOfWritePointers(), 4, 0, changeAt);
            juce::AudioBuffer<float> second(audio.getArrayOfWritePointers(), 4, changeAt, total - changeAt);
            render(p, first, 512);
            if (midway)
                change(p);
            render(p, second, 512);
        }
        const float peak = peakOf(out[1].getReadPointer(0), 0, total);
        EXPECT_LT(toDb(largestDifference(out[0], out[1], 2, changeAt + settled) / peak), -100.0);
    }
}

TEST(LayoutChange, AChangeWhileAFadeRunsWaitsForItAndTakesTheNextOne)
{
    // A band turns dynamic, and a second one while the first change still warms up or fades: the
    // output neither jumps back to the chain before the first change nor clicks, and ends on both.
    auto setUp = [](VorelundAudioProcessor& p)
    {
        bellAt100HzPlus6(p);
        setParameter(p, "active_bands", 2.0f);
        setBand(p, 1, "_freq", 2000.0f);
        setBand(p, 1, "_gain", -4.0f);
        setBand(p, 1, "_thresh", 0.0f);
    };
    auto first = [](VorelundAudioProcessor& p) { setBand(p, 0, "_dynon", 1.0f); };
    auto second = [](VorelundAudioProcessor& p) { setBand(p, 1, "_dynon", 1.0f); };
    const auto in = sine100();
    for (const int mode : {1, 2})
        for (const int blockSize : {64, 512, 1500})
            for (const int gap : {1, 1000, 2200}) // samples from the first edit to the second
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", blocks of " << blockSize << ", " << gap << " apart");
                auto run = [&](int editAt, int secondAt)
                {
                    VorelundAudioProcessor p;
                    setUp(p);
                    setParameter(p, "processing_mode", (float)mode);
                    if (editAt == 0)
                    {
                        first(p);
                        second(p);
                    }
                    p.prepareToPlay(fs, blockSize);
                    juce::AudioBuffer<float> audio(in);
                    for (int start = 0; start < total; start += blockSize)
                    {
                        if (editAt > 0 && start >= editAt && start - blockSize < editAt)
                            first(p);
                        if (editAt > 0 && start >= secondAt && start - blockSize < secondAt)
                            second(p);
                        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), 2, start,
                                                       std::min(blockSize, total - start));
                        processBuffer(p, block);
                    }
                    return audio;
                };
                const int secondAt = changeAt + std::max(gap, blockSize);
                const auto out = run(changeAt, secondAt);
                const auto reference = run(0, 0);
                const float* y = out.getReadPointer(0);
                const float peak = peakOf(y, 0, total);
                const auto hp = highPassed(y, total);
                EXPECT_LT(toDb(peakOf(hp.data(), changeAt - 4096, secondAt + settled) / peak), -60.0);
                const double lower = level100(reference.getReadPointer(0), changeAt);
                double lowest = 1.0e9;
                for (int i = changeAt - 960; i < secondAt + settled; i += 120)
                    lowest = std::min(lowest, level100(y, i));
                EXPECT_GT(toDb(lowest / lower), -1.0);
                EXPECT_LT(toDb(largestDifference(out, reference, 2, secondAt + settled) / peak), -100.0);
            }
}
