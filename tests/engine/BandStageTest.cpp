// The band stage through the processor: dynamic and spectral bands, the sidechain, the order of the
// zone passes and solo with its region filters.
#include "ProcessorFixture.h"
#include "engine/filters/BiquadDesign.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace testing_engine;

namespace
{
constexpr double fs = 48000.0;

// The steady gain, in dB, of a 1 kHz sine through the processor's left channel, from the last
// half second of `seconds`; `sidechainAmplitude` feeds channels 3 and 4 with the same sine.
double sineGainDb(VorelundAudioProcessor& p, float amplitude, double seconds, float sidechainAmplitude = 0.0f)
{
    const int n = (int)(seconds * fs);
    juce::AudioBuffer<float> audio(sidechainAmplitude > 0.0f ? 4 : 2, n);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        fillSine(audio, c, 1000.0, fs, c < 2 ? amplitude : sidechainAmplitude);
    const juce::AudioBuffer<float> input(audio);
    render(p, audio, 512);
    for (int c = 2; c < audio.getNumChannels(); ++c)
        EXPECT_EQ(audio.getMagnitude(c, 0, n), 0.0f) << "sidechain channel " << c << " reaches the output";
    const int from = n - (int)(0.5 * fs);
    return toDb(std::abs(sineComponent(audio.getReadPointer(0), from, n, 1000.0, fs)) /
                std::abs(sineComponent(input.getReadPointer(0), from, n, 1000.0, fs)));
}

// The fastest attack and slowest release, so that the detector holds the sine's peak level.
void dynamicBell(VorelundAudioProcessor& p, int band, float thresholdDb, float ratio)
{
    setBand(p, band, "_freq", 1000.0f);
    setBand(p, band, "_dynon", 1.0f);
    setBand(p, band, "_thresh", thresholdDb);
    setBand(p, band, "_ratio", ratio);
    setBand(p, band, "_attack", 0.1f);
    setBand(p, band, "_release", 2000.0f);
}

// |H| of the solo region: a Butterworth low-pass at the upper edge and a high-pass at the lower
// edge, from the bilinear transform written out here.
double regionGain(double f, double centre, double q, double rate)
{
    const double k = 1.0 / (2.0 * std::max(q, 0.5));
    const double s = std::sqrt(1.0 + k * k);
    const double upper = std::clamp(centre * (s + k), 20.0, 0.49 * rate);
    const double lower = std::clamp(centre * (s - k), 20.0, 0.49 * rate);
    const double c = 1.0 / std::tan(juce::MathConstants<double>::pi * upper / rate);
    const double t = std::tan(juce::MathConstants<double>::pi * lower / rate);
    const double a0l = 1.0 + 1.414 * c + c * c, a0h = 1.0 + 1.414 * t + t * t;
    const vrl::dsp::BiquadCoefficients lowPass{1.0 / a0l, 2.0 / a0l, 1.0 / a0l, 2.0 * (1.0 - c * c) / a0l,
                                               (1.0 - 1.414 * c + c * c) / a0l};
    const vrl::dsp::BiquadCoefficients highPass{1.0 / a0h, -2.0 / a0h, 1.0 / a0h, 2.0 * (t * t - 1.0) / a0h,
                                                (1.0 - 1.414 * t + t * t) / a0h};
    return vrl::dsp::magnitude(lowPass, f, rate) * vrl::dsp::magnitude(highPass, f, rate);
}
} // namespace

TEST(BandStage, DynamicBandSettlesWhereItsGainComputerSays)
{
    // A 1 kHz sine 10 dB above a -20 dB threshold; the band's own static gain adds to it.
    struct Case
    {
        const char* name;
        float ratio;
        bool boost;
        float makeupDb;
        double expectedDb;
    };
    for (const auto& c : {Case{"ratio 2 cuts 5 dB", 2.0f, false, 0.0f, -5.0},
                          Case{"ratio 4 cuts 7.5 dB", 4.0f, false, 0.0f, -7.5},
                          Case{"a boosting band rises 5 dB", 2.0f, true, 0.0f, 5.0},
                          Case{"make-up adds to the cut", 2.0f, false, 3.0f, -2.0}})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 1);
        dynamicBell(p, 0, -20.0f, c.ratio);
        setBand(p, 0, "_dynboost", c.boost ? 1.0f : 0.0f);
        setBand(p, 0, "_dynmakeup", c.makeupDb);
        p.prepareToPlay(fs, 512);
        EXPECT_NEAR(sineGainDb(p, std::pow(10.0f, -10.0f / 20.0f), 2.0), c.expectedDb, 0.15) << c.name;
        EXPECT_NEAR(p.dynamicBands[0].currentGainDb.load(), c.expectedDb - c.makeupDb, 0.15) << c.name;
    }
}

TEST(BandStage, KeyedBandListensToTheSidechainOfAFourChannelBuffer)
{
    for (const bool keyed : {false, true})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 1);
        dynamicBell(p, 0, -20.0f, 2.0f);
        setBand(p, 0, "_sidechain", keyed ? 1.0f : 0.0f);
        p.prepareToPlay(fs, 512);
        // The programme stays 10 dB under the threshold; the key rises 14 dB above it.
        const double db = sineGainDb(p, std::pow(10.0f, -30.0f / 20.0f), 2.0, std::pow(10.0f, -6.0f / 20.0f));
        EXPECT_NEAR(db, keyed ? -7.0 : 0.0, 0.15) << (keyed ? "keyed" : "unkeyed");
    }
}

TEST(BandStage, SpectralBandTakesAResonanceDownByNoMoreThanItsDepth)
{
    struct Case
    {
        const char* name;
        int msMode;
        bool dynamicToo; // a dynamic gain that would cut 18 dB if it were not replaced
    };
    for (const auto& c : {Case{"stereo", 0, false}, Case{"mid", 1, false}, Case{"with dynamics on", 0, true}})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 1);
        setBand(p, 0, "_freq", 1000.0f);
        setBand(p, 0, "_spectral", 1.0f);
        setBand(p, 0, "_specdepth", 3.0f);
        setBand(p, 0, "_msmode", (float)c.msMode);
        if (c.dynamicToo)
            dynamicBell(p, 0, -60.0f, 10.0f);
        p.prepareToPlay(fs, 512);

        const int n = (int)(4.0 * fs);
        juce::AudioBuffer<float> audio(2, n);
        fillNoise(audio, 17, 0.01f);
        for (int i = 0; i < n; ++i)
        {
            const float tone =
                0.3f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fs);
            audio.getWritePointer(0)[i] += tone;
            audio.getWritePointer(1)[i] = audio.getReadPointer(0)[i];
        }
        const juce::AudioBuffer<float> input(audio);
        render(p, audio, 512);
        const int from = n - (int)fs;
        const double db = toDb(std::abs(sineComponent(audio.getReadPointer(0), from, n, 1000.0, fs)) /
                               std::abs(sineComponent(input.getReadPointer(0), from, n, 1000.0, fs)));
        EXPECT_LT(db, -1.0) << c.name;
        EXPECT_GT(db, -3.05) << c.name;
    }
}

TEST(BandStage, ZonesRunInOrderAndBandsByZoneOrderWithin)
{
    // A dynamic full-band band hears whatever ran before it: +10 dB ahead of it doubles its cut.
    struct Case
    {
        const char* name;
        int routing[3];
        float order[3];
        double expectedDb;
    };
    for (const auto& c : {Case{"zone orders 3, 1, 2 run bands 1, 2, 0", {1, 1, 1}, {3, 1, 2}, -5.0},
                          Case{"equal zone orders run in index order", {1, 1, 1}, {0, 0, 0}, -10.0},
                          Case{"the post zone runs after the main zone", {2, 1, 1}, {0, 5, 9}, -5.0},
                          Case{"the pre zone runs before the main zone", {0, 1, 1}, {9, 0, 1}, -10.0}})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 3);
        for (int b = 0; b < 3; ++b)
        {
            setBand(p, b, "_type", 4.0f);
            setBand(p, b, "_routing", (float)c.routing[b]);
            setBand(p, b, "_zoneorder", c.order[b]);
        }
        setBand(p, 0, "_dynmakeup", 10.0f);
        dynamicBell(p, 1, -20.0f, 2.0f);
        setBand(p, 2, "_dynmakeup", -10.0f);
        p.prepareToPlay(fs, 512);
        EXPECT_NEAR(sineGainDb(p, std::pow(10.0f, -10.0f / 20.0f), 2.0), c.expectedDb, 0.2) << c.name;
    }
}

TEST(BandStage, SoloPlaysTheBandsRegion)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        int stage;
        float frequencyHz, q;
    };
    for (const auto& c :
         {Case{"1 kHz, Q 1: 618 to 1618 Hz", 48000.0, 0, 1000.0f, 1.0f},
          Case{"Q 0.2 is raised to 0.5: 414 to 2414 Hz", 48000.0, 0, 1000.0f, 0.2f},
          Case{"15 kHz at 44.1 kHz: the upper edge stops at 21609 Hz", 44100.0, 0, 15000.0f, 0.5f},
          Case{"4x: the edges at the processing rate", 48000.0, 2, 3000.0f, 2.0f}})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 2);
        setBand(p, 1, "_freq", c.frequencyHz);
        setBand(p, 1, "_q", c.q);
        setBand(p, 1, "_solo", 1.0f);
        setParameter(p, "oversampling_mode", (float)c.stage);
        p.prepareToPlay(c.sampleRate, 1024);
        const auto frequencies = logFrequencies(std::min(20000.0, 0.45 * c.sampleRate), 30);
        const auto measured =
            testing_dsp::measureImpulse(through(p), c.sampleRate, frequencies, 0.5f, 1024).response;
        const double rate = c.sampleRate * (1 << c.stage);
        for (size_t k = 0; k < frequencies.size(); ++k)
            EXPECT_NEAR(testing_dsp::toDb(measured[k]),
                        toDb(regionGain(frequencies[k], c.frequencyHz, c.q, rate)), 0.05)
                << frequencies[k] << " Hz: " << c.name;
    }
}

TEST(BandStage, SoloedSideBandPlaysTheSideOnBothOutputs)
{
    VorelundAudioProcessor p;
    flattenBands(p, 1);
    setBand(p, 0, "_freq", 1000.0f);
    setBand(p, 0, "_q", 1.0f);
    setBand(p, 0, "_msmode", 2.0f);
    setBand(p, 0, "_solo", 1.0f);
    p.prepareToPlay(fs, 512);
    const int n = (int)fs;
    juce::AudioBuffer<float> audio(2, n);
    audio.clear();
    fillSine(audio, 0, 1000.0, fs, 0.4f); // side = 0.2 sine
    render(p, audio, 512);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(audio.getSample(0, i), audio.getSample(1, i)) << i;
    const double amplitude = std::abs(sineComponent(audio.getReadPointer(1), n / 2, n, 1000.0, fs));
    EXPECT_NEAR(toDb(amplitude / 0.2), toDb(regionGain(1000.0, 1000.0, 1.0, fs)), 0.05);
}

TEST(BandStage, SoloOfADisabledBandSilencesOnlyTheZeroLatencyMode)
{
    for (const int mode : {0, 1, 2})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 2);
        setBand(p, 1, "_enabled", 0.0f);
        setBand(p, 1, "_solo", 1.0f);
        setParameter(p, "processing_mode", (float)mode);
        p.prepareToPlay(fs, 512);
        juce::AudioBuffer<float> audio(2, 4096);
        fillNoise(audio, 4, 0.5f);
        const juce::AudioBuffer<float> input(audio);
        render(p, audio, 512);
        const int latency = p.getLatencySamples();
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = latency; i < 4096; ++i)
                worst = std::max(worst, std::fabs(audio.getSample(c, i) - input.getSample(c, i - latency)));
        if (mode == 0)
        {
            EXPECT_EQ(audio.getMagnitude(0, 4096), 0.0f);
        }
        else
        {
            EXPECT_LT(worst, 1.0e-3f) << "mode " << mode;
        }
    }
}

TEST(BandStage, PhaseLinearModesKeepMovingAndMidSideBandsInTheirProcessors)
{
    // A dynamic band and a static "Mid" band must act in the FIR modes too, and only where they
    // should: the mid band leaves the side signal alone.
    for (const int mode : {1, 2})
    {
        VorelundAudioProcessor p;
        flattenBands(p, 2);
        dynamicBell(p, 0, -20.0f, 2.0f);
        setBand(p, 1, "_freq", 1000.0f);
        setBand(p, 1, "_gain", -6.0f);
        setBand(p, 1, "_msmode", 1.0f);
        setParameter(p, "processing_mode", (float)mode);
        p.prepareToPlay(fs, 512);

        const int n = (int)(2.0 * fs);
        juce::AudioBuffer<float> audio(2, n);
        fillSine(audio, 0, 1000.0, fs, std::pow(10.0f, -10.0f / 20.0f)); // mid = side = half of it
        audio.clear(1, 0, n);
        const juce::AudioBuffer<float> input(audio);
        render(p, audio, 512);
        const int from = n - (int)(0.5 * fs);
        const auto in = sineComponent(input.getReadPointer(0), from - p.getLatencySamples(),
                                      n - p.getLatencySamples(), 1000.0, fs);
        const auto left = sineComponent(audio.getReadPointer(0), from, n, 1000.0, fs);
        const auto right = sineComponent(audio.getReadPointer(1), from, n, 1000.0, fs);
        // The dynamic band hears -10 dB and cuts 5 dB; then mid at -6 dB: L = (m + s), R = (m - s).
        const double dynamic = std::pow(10.0, -5.0 / 20.0), mid = std::pow(10.0, -6.0 / 20.0);
        EXPECT_NEAR(std::abs(left) / std::abs(in), dynamic * (mid + 1.0) / 2.0, 0.02) << "mode " << mode;
        EXPECT_NEAR(std::abs(right) / std::abs(in), dynamic * (1.0 - mid) / 2.0, 0.02) << "mode " << mode;
    }
}

namespace
{
// The steady level, in dBFS, of the left output at `measuredHz` for a sine of `inputHz` at
// `amplitude`, from the last half second of a two-second run.
double outputLevelDb(VorelundAudioProcessor& p, double inputHz, float amplitude, double measuredHz)
{
    const int n = (int)(2.0 * fs);
    juce::AudioBuffer<float> audio(2, n);
    for (int c = 0; c < 2; ++c)
        fillSine(audio, c, inputHz, fs, amplitude);
    render(p, audio, 512);
    const int from = n - (int)(0.5 * fs);
    return toDb(std::abs(sineComponent(audio.getReadPointer(0), from, n, measuredHz, fs)));
}

void staticBand(VorelundAudioProcessor& p, int band, int routing, int type, float frequencyHz, float gainDb)
{
    setBand(p, band, "_routing", (float)routing);
    setBand(p, band, "_type", (float)type);
    setBand(p, band, "_freq", frequencyHz);
    setBand(p, band, type == vrl::dsp::BandType::full ? "_dynmakeup" : "_gain", gainDb);
}
} // namespace

TEST(BandStage, NaturalPhaseKeepsTheZonesInTheirOrder)
{
    // A dynamic bell hears what the static bands before it did; those after it shape what it gave.
    using vrl::dsp::BandType;
    struct Case
    {
        const char* name;
        void (*setUp)(VorelundAudioProcessor&);
    };
    const Case cases[] = {
        {"a boost in the main zone, then a dynamic bell in the post zone",
         [](VorelundAudioProcessor& p)
         {
             staticBand(p, 0, 1, BandType::full, 1000.0f, 9.0f);
             dynamicBell(p, 1, -30.0f, 4.0f);
             setBand(p, 1, "_freq", 100.0f);
             setBand(p, 1, "_routing", 2.0f);
         }},
        {"static shelves before and after a dynamic bell, all in one zone by zone order",
         [](VorelundAudioProcessor& p)
         {
             staticBand(p, 0, 1, BandType::lowShelf, 200.0f, 8.0f);
             setBand(p, 0, "_zoneorder", 1.0f);
             dynamicBell(p, 1, -30.0f, 4.0f);
             setBand(p, 1, "_freq", 100.0f);
             setBand(p, 1, "_zoneorder", 2.0f);
             staticBand(p, 2, 1, BandType::lowShelf, 150.0f, -5.0f);
             setBand(p, 2, "_zoneorder", 3.0f);
         }},
        {"a cut in the pre-EQ zone, a mid bell, then a boost in the post zone",
         [](VorelundAudioProcessor& p)
         {
             staticBand(p, 0, 0, BandType::full, 1000.0f, -6.0f);
             dynamicBell(p, 1, -30.0f, 4.0f);
             setBand(p, 1, "_freq", 100.0f);
             setBand(p, 1, "_msmode", 1.0f);
             staticBand(p, 2, 2, BandType::full, 1000.0f, 4.0f);
         }},
    };
    for (const auto& c : cases)
    {
        auto levelDb = [&](int mode)
        {
            VorelundAudioProcessor p;
            flattenBands(p, 3);
            c.setUp(p);
            setParameter(p, "processing_mode", (float)mode);
            p.prepareToPlay(fs, 512);
            return outputLevelDb(p, 100.0, 0.1f, 100.0);
        };
        const double zeroLatency = levelDb(0);
        EXPECT_NEAR(levelDb(1), zeroLatency, 0.3) << c.name;
    }
}

TEST(BandStage, NaturalPhaseKeepsTheInputHarmonicsAfterThePreEqZone)
{
    // The pre-EQ shelf takes the fundamental down before the harmonics; the harmonic they make is
    // as weak as the fundamental they hear.
    auto secondHarmonicDb = [](int mode)
    {
        VorelundAudioProcessor p;
        flattenBands(p, 2);
        staticBand(p, 0, 0, vrl::dsp::BandType::lowShelf, 300.0f, -18.0f);
        staticBand(p, 1, 1, vrl::dsp::BandType::bell, 3000.0f, 3.0f);
        setParameter(p, "pre_chain_order", 2.0f);
        setParameter(p, "ih_on", 1.0f);
        for (const char* drive : {"ih0_drive", "ih1_drive", "ih2_drive", "ih3_drive"})
            setParameter(p, drive, 1.0f);
        setParameter(p, "processing_mode", (float)mode);
        p.prepareToPlay(fs, 512);
        return outputLevelDb(p, 100.0, 0.5f, 200.0);
    };
    const double zeroLatency = secondHarmonicDb(0);
    EXPECT_GT(zeroLatency, -100.0);
    EXPECT_NEAR(secondHarmonicDb(1), zeroLatency, 1.0);
}

TEST(BandStage, NaturalPhaseKeepsEveryRunWhenTheChainSplitsTheMost)
{
    // A static band in the pre-EQ zone, the harmonics, then static and dynamic bands taking turns:
    // twelve runs, as many as 22 bands allow. The last run carries the only boost; each run keeps
    // its history across blocks, so the output follows Zero Latency sample by sample.
    constexpr int numBands = VorelundAudioProcessor::numBands;
    auto output = [](int mode)
    {
        VorelundAudioProcessor p;
        flattenBands(p, numBands);
        setBand(p, 0, "_routing", 0.0f);
        for (int b = 1; b < numBands; ++b)
        {
            setBand(p, b, "_routing", 1.0f);
            setBand(p, b, "_zoneorder", (float)b);
            if (b % 2 == 0)
                dynamicBell(p, b, 0.0f, 2.0f); // a quiet sine leaves it at rest
        }
        staticBand(p, numBands - 1, 1, vrl::dsp::BandType::bell, 3000.0f, 6.0f);
        setParameter(p, "pre_chain_order", 2.0f);
        setParameter(p, "ih_on", 1.0f);
        setParameter(p, "processing_mode", (float)mode);
        p.prepareToPlay(fs, 512);
        juce::AudioBuffer<float> audio(2, (int)fs / 2);
        for (int c = 0; c < 2; ++c)
            fillSine(audio, c, 3000.0, fs, 0.05f);
        render(p, audio, 512);
        return audio;
    };
    const auto zeroLatency = output(0), natural = output(1);
    double error = 0.0, power = 0.0;
    for (int n = 4096; n < zeroLatency.getNumSamples(); ++n)
    {
        const double want = zeroLatency.getSample(0, n), d = natural.getSample(0, n) - want;
        error += d * d;
        power += want * want;
    }
    EXPECT_LT(toDb(std::sqrt(error / power)), -60.0);
}

TEST(BandStage, LookAheadThatStartsAgainPlaysNothingFromBeforeItsPause)
{
    // A dynamic band on the mid with look-ahead: its own line and the side's delay beside it both
    // hear +40 dBFS, then the look-ahead pauses under quiet audio in one of the ways a host's
    // automation can pause it, and plays again. Unity gain throughout, so the quiet audio is all
    // that may come out.
    const struct
    {
        const char* suffix;
        float pausedValue;
    } pauses[] = {{"_lookahead", 0.0f}, {"_dynon", 0.0f}, {"_msmode", 0.0f}, {"_enabled", 0.0f}};
    for (const auto& pause : pauses)
    {
        VorelundAudioProcessor p;
        flattenBands(p, 1);
        dynamicBell(p, 0, 0.0f, 2.0f);
        setBand(p, 0, "_dynrange", 0.0f);
        setBand(p, 0, "_msmode", 1.0f);
        setBand(p, 0, "_lookahead", 10.0f);
        p.prepareToPlay(fs, 512);
        const auto play = [&p](float amplitude)
        {
            juce::AudioBuffer<float> audio(2, (int)(0.2 * fs));
            audio.clear();
            fillSine(audio, 0, 1000.0, fs, amplitude); // left only: mid and side alike
            render(p, audio, 512);
            return audio.getMagnitude(0, audio.getNumSamples());
        };
        play(100.0f);
        setBand(p, 0, pause.suffix, pause.pausedValue);
        play(0.001f);
        setBand(p, 0, pause.suffix, pause.suffix == juce::String("_lookahead") ? 10.0f : 1.0f);
        EXPECT_LT(play(0.001f), 0.002f) << "paused by " << pause.suffix;
    }
}
