// The whole chain at the extremes a host may set: stacked gains into the harmonics, and a band that
// changes its place while hot audio plays. What comes out stays near what the held settings give.
#include "PinkNoise.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// Pink noise on both channels (different on each) at the given peak level.
juce::AudioBuffer<float> pinkAtPeak(int length, double peakDb)
{
    juce::AudioBuffer<float> audio(2, length);
    for (int c = 0; c < 2; ++c)
    {
        auto x = testing_signals::pinkNoise((size_t)length, 1.0f, 31u + (unsigned)c, 20.0 / fs);
        float peak = 0.0f;
        for (float v : x)
            peak = std::max(peak, std::fabs(v));
        const float gain = (float)std::pow(10.0, peakDb / 20.0) / peak;
        for (int i = 0; i < length; ++i)
            audio.setSample(c, i, x[(size_t)i] * gain);
    }
    return audio;
}

float peakOf(const juce::AudioBuffer<float>& audio, int from, int to)
{
    float peak = 0.0f;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            peak = std::max(peak, std::fabs(audio.getSample(c, i)));
    return peak;
}

// Plays the audio through the processor in blocks, making the edit before the block that starts at
// editAt.
void playWithEdit(VorelundAudioProcessor& p, juce::AudioBuffer<float>& audio, int editAt,
                  const std::function<void()>& edit)
{
    const int length = audio.getNumSamples();
    for (int start = 0; start < length; start += blockSize)
    {
        if (start == editAt)
            edit();
        juce::AudioBuffer<float> view(audio.getArrayOfWritePointers(), 2, start,
                                      std::min(blockSize, length - start));
        processBuffer(p, view);
    }
}

// How far the quietest 2 ms of the 50 ms after the edit lie under the 100 ms before it, in dB.
// Pink noise has no 2 ms stretch 20 dB below its peak; a band gone silent does.
double quietestDropDb(const juce::AudioBuffer<float>& audio, int editAt)
{
    const int window = (int)(0.002 * fs);
    const double beforeDb = toDb(peakOf(audio, editAt - (int)(0.1 * fs), editAt));
    double quietestDb = 0.0;
    for (int from = editAt; from < editAt + (int)(0.05 * fs); from += window)
        quietestDb = std::min(quietestDb, toDb(peakOf(audio, from, from + window)));
    return beforeDb - quietestDb;
}
} // namespace

TEST(HotChain, HarmonicsOnAHotSignalStayNearTheLinearPath)
{
    // Input Gain +24 into both harmonics stages at +10 dBFS: the linear path is at about 34 dBFS.
    const int length = (int)(1.5 * fs);
    const auto render = [&](bool harmonicsOn)
    {
        VorelundAudioProcessor p;
        setParameter(p, "input_gain", 24.0f);
        setParameter(p, "ih_on", harmonicsOn ? 1.0f : 0.0f);
        setParameter(p, "ih3_drive", 1.0f);
        setParameter(p, "mharm_on", harmonicsOn ? 1.0f : 0.0f);
        setParameter(p, "mharm_edge", 1.0f);
        p.prepareToPlay(fs, blockSize);
        auto audio = pinkAtPeak(length, 10.0);
        testing_engine::render(p, audio, blockSize);
        return audio;
    };
    const auto linear = render(false), coloured = render(true);
    const int settled = (int)(0.2 * fs);
    const double linearDb = toDb(peakOf(linear, settled, length));
    const double colouredDb = toDb(peakOf(coloured, settled, length));
    EXPECT_GT(linearDb, 30.0);
    EXPECT_LE(colouredDb, linearDb + 12.0);
}

TEST(HotChain, ABandThatChangesPlaceStartsFromItsNewPlace)
{
    // Harmonics after the pre-EQ zone on a hot signal, and a band with 20 ms of look-ahead that is
    // moved across them, or they across it: what it holds from its old place must not go through the
    // harmonics again, and the jump back in time its delay makes there must not click.
    struct Move
    {
        const char* name;
        float routingBefore, routingAfter, orderBefore, orderAfter; // zone; pre-chain order
    };
    const Move moves[] = {
        {"post to pre", 2.0f, 0.0f, 2.0f, 2.0f},
        {"pre to post", 0.0f, 2.0f, 2.0f, 2.0f},
        {"pre to main", 0.0f, 1.0f, 2.0f, 2.0f},
        {"harmonics from behind the pre zone to its front", 0.0f, 0.0f, 2.0f, 1.0f},
        {"harmonics from the front to behind the pre zone", 0.0f, 0.0f, 0.0f, 2.0f},
    };
    const int length = (int)(2.0 * fs);
    const int moveAt = 96 * blockSize; // about 1 s in, at a block boundary
    const int window = (int)(0.3 * fs);
    for (const bool tone : {false, true})
        for (const auto& move : moves)
        {
            VorelundAudioProcessor p;
            setParameter(p, "pre_chain_order", move.orderBefore); // 2: Filters > Pre-EQ > Harmonics
            setParameter(p, "input_gain", 24.0f);
            setParameter(p, "ih_on", 1.0f);
            setParameter(p, "ih2_drive", 1.0f);
            setBand(p, 1, "_dynon", 1.0f);
            setBand(p, 1, "_lookahead", 20.0f);
            setBand(p, 1, "_routing", move.routingBefore);
            p.prepareToPlay(fs, blockSize);
            // Noise, or a tone in the High Edge bell, which the old place's audio would pass twice.
            auto audio = pinkAtPeak(length, 10.0);
            if (tone)
                for (int c = 0; c < 2; ++c)
                    fillSine(audio, c, 3500.0, fs, std::pow(10.0f, 0.5f));
            playWithEdit(p, audio, moveAt,
                         [&]
                         {
                             setBand(p, 1, "_routing", move.routingAfter);
                             setParameter(p, "pre_chain_order", move.orderAfter);
                         });
            const double beforeDb = toDb(peakOf(audio, moveAt - window, moveAt));
            const double afterDb = toDb(peakOf(audio, length - window, length));
            const double moveDb = toDb(peakOf(audio, moveAt, moveAt + (int)(0.1 * fs)));
            EXPECT_LE(moveDb, std::max(beforeDb, afterDb) + 6.0)
                << move.name << (tone ? ", tone" : ", noise");
            // The band is silent only while its look-ahead still holds the old place's audio.
            const int back = moveAt + (int)(0.03 * fs);
            EXPECT_GT(toDb(peakOf(audio, back, back + (int)(0.02 * fs))), std::min(beforeDb, afterDb) - 6.0)
                << move.name << (tone ? ", tone" : ", noise");
        }
}

TEST(HotChain, EditsAroundABandThatDoNotMoveItKeepItPlaying)
{
    // Band 1 holds 20 ms of look-ahead behind bands 0 and 2 in the post zone. Bands that come, go or
    // leave around it do not change what its look-ahead has heard, so the programme plays on through
    // it; only a change of order between it and a band that stays beside it is a move.
    struct Edit
    {
        const char* name;
        int activeBefore, activeAfter, band;
        const char* suffix;
        float before, after;
    };
    const Edit edits[] = {
        {"the band ahead of it removed", 3, 2, 2, "_zoneorder", 0.0f, 0.0f},
        {"a band added ahead of it", 2, 3, 2, "_zoneorder", 0.0f, 0.0f},
        {"a band ahead of it leaves for the pre zone", 3, 3, 0, "_routing", 2.0f, 0.0f},
        {"a band ahead of it disabled", 3, 3, 0, "_enabled", 1.0f, 0.0f},
        {"a band ahead of it ties with it", 3, 3, 0, "_zoneorder", 0.0f, 5.0f},
    };
    const int length = (int)(1.0 * fs);
    const int editAt = 48 * blockSize;
    for (const auto& edit : edits)
    {
        VorelundAudioProcessor p;
        flattenBands(p, edit.activeBefore);
        for (int b = 0; b < 3; ++b)
            setBand(p, b, "_routing", 2.0f);
        setBand(p, 1, "_zoneorder", 5.0f);
        setBand(p, 1, "_dynon", 1.0f);
        setBand(p, 1, "_lookahead", 20.0f);
        setBand(p, edit.band, edit.suffix, edit.before);
        p.prepareToPlay(fs, blockSize);
        auto audio = pinkAtPeak(length, -10.0);
        playWithEdit(p, audio, editAt,
                     [&]
                     {
                         setParameter(p, "active_bands", (float)edit.activeAfter);
                         setBand(p, edit.band, edit.suffix, edit.after);
                     });
        EXPECT_LT(quietestDropDb(audio, editAt), 20.0) << edit.name;
    }
}

TEST(HotChain, AMoveAcrossNothingOrInTheFirModesKeepsPlaying)
{
    // Band 1, with 20 ms of look-ahead, moves from the post zone to the pre zone. With no enabled
    // stage between the two places its look-ahead already holds what the new place hears; in the
    // phase-linear modes the chains cross over instead. Either way nothing goes silent.
    struct Case
    {
        const char* name;
        float mode;
        bool bandBetween;
    };
    const Case cases[] = {
        {"Zero Latency, nothing between", 0.0f, false},
        {"Natural Phase, a band between", 1.0f, true},
        {"Linear Phase, a band between", 2.0f, true},
    };
    const int length = (int)(1.0 * fs);
    const int editAt = 48 * blockSize;
    for (const auto& c : cases)
    {
        VorelundAudioProcessor p;
        flattenBands(p, 2);
        setParameter(p, "processing_mode", c.mode);
        for (int b = 0; b < 2; ++b)
            setBand(p, b, "_routing", 2.0f);
        setBand(p, 0, "_enabled", c.bandBetween ? 1.0f : 0.0f);
        setBand(p, 1, "_zoneorder", 5.0f);
        setBand(p, 1, "_dynon", 1.0f);
        setBand(p, 1, "_lookahead", 20.0f);
        p.prepareToPlay(fs, blockSize);
        auto audio = pinkAtPeak(length, -10.0);
        playWithEdit(p, audio, editAt, [&] { setBand(p, 1, "_routing", 0.0f); });
        EXPECT_LT(quietestDropDb(audio, editAt), 20.0) << c.name;
    }
}
