// What the bands sound like through the whole processor, measured with an impulse and compared with
// the cookbook design of what shapeBand says the band plays.
#include "ProcessorFixture.h"
#include "engine/bands/BandStyles.h"
#include "engine/filters/BiquadDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace testing_engine;
using vrl::dsp::BandType;

namespace
{
// Used as an aggregate, so the field order is the order of the values in the braces. The last two
// fields have defaults, which lets a list leave them out; a band that sets only its style still
// has to spell out the make-up gain before it.
struct BandSpec
{
    int type;
    float frequencyHz, gainDb, q;
    float makeupDb = 0.0f;
    // A choice above 0 is written as 1 plus the EqStyle value, as in 1 + EqStyle::british, because
    // 0 is already taken.
    int styleChoice = 0; // "_eqstyle": 0 follows the global style
};

// One of each shape, spread over the spectrum; the bell sits at 30 Hz, where float coefficients
// would be off by whole decibels at the high rates.
const std::vector<BandSpec> everyShape{
    {BandType::bell, 30.0f, 6.0f, 1.0f},           {BandType::lowShelf, 150.0f, 5.0f, 0.707f},
    {BandType::notch, 1000.0f, 12.0f, 1.0f},       {BandType::autoQ, 3000.0f, -9.0f, 0.707f},
    {BandType::highShelf, 8000.0f, -4.0f, 0.707f}, {BandType::full, 1000.0f, 0.0f, 0.707f, 2.0f},
};

// Flattening comes first so that the values written afterwards are the ones that stand. An empty
// list skips the loop and writes only the global style, which is how bandResponseDb gets its flat
// reference.
void applyBands(VorelundAudioProcessor& p, const std::vector<BandSpec>& bands, int globalStyle)
{
    flattenBands(p, (int)bands.size());
    setParameter(p, "global_eq_style", (float)globalStyle);
    for (int b = 0; b < (int)bands.size(); ++b)
    {
        const auto& s = bands[(size_t)b];
        setBand(p, b, "_type", (float)s.type);
        setBand(p, b, "_freq", s.frequencyHz);
        setBand(p, b, "_gain", s.gainDb);
        setBand(p, b, "_q", s.q);
        // A full-range band takes its level from here: the one in everyShape has 0 dB of gain and
        // 2 dB of make-up.
        setBand(p, b, "_dynmakeup", s.makeupDb);
        setBand(p, b, "_eqstyle", (float)s.styleChoice);
    }
}

// The design the bands should play, from the parameters as the processor stores them.
double designDb(const VorelundAudioProcessor& p, int count, double f, double rate)
{
    // Reading the parameters back, rather than taking the BandSpec values, means that any rounding
    // in the parameter store reaches the expected curve as well as the measured one.
    const int globalStyle = (int)p.apvts.getRawParameterValue("global_eq_style")->load();
    double db = 0.0;
    for (int b = 0; b < count; ++b)
    {
        auto value = [&](const char* suffix)
        { return p.apvts.getRawParameterValue(bandId(b, suffix))->load(); };
        vrl::dsp::BandShapeInput in;
        in.frequencyHz = value("_freq");
        in.gainDb = value("_gain");
        in.makeupDb = value("_dynmakeup");
        in.q = value("_q");
        in.type = (int)value("_type");
        // The band's own choice and the global style are resolved to one style before shaping,
        // since shapeBand takes a single style.
        in.style = vrl::dsp::bandStyle((int)value("_eqstyle"), globalStyle);
        const auto shape = vrl::dsp::shapeBand(in);
        // The frequency, Q and gain come from the shape, not from the raw parameters, because a
        // style may move them. The offset is added to the gain here so that the filter is designed
        // for the sum.
        const auto c = vrl::dsp::designBiquad((vrl::dsp::BiquadShape)shape.filterType, shape.frequencyHz,
                                              shape.q, shape.gainDb + shape.gainOffsetDb, rate);
        // Bands in series multiply their magnitudes, so their decibels add: +6 dB and -4 dB at one
        // frequency give +2 dB.
        db += vrl::dsp::magnitudeDb(c, f, rate);
    }
    return db;
}

// Measured response in dB at each frequency, with the processor's flat response (the oversampler's
// own ripple) divided out.
std::vector<double> bandResponseDb(const std::vector<BandSpec>& bands, int globalStyle, double fs, int stage,
                                   int mode, const std::vector<double>& frequencies)
{
    // A new processor for each run keeps filter history and settings of one measurement out of the
    // other. The two runs differ only in their bands, so the division below leaves the bands
    // alone.
    auto measure = [&](bool flat)
    {
        VorelundAudioProcessor p;
        applyBands(p, flat ? std::vector<BandSpec>{} : bands, globalStyle);
        if (flat)
            setParameter(p, "active_bands", 1.0f);
        // The oversampling stage and the mode are set before prepareToPlay, so that the processor
        // is prepared with them already in place.
        setParameter(p, "oversampling_mode", (float)stage);
        setParameter(p, "processing_mode", (float)mode);
        p.prepareToPlay(fs, 2048);
        return testing_dsp::measureImpulse(through(p), fs, frequencies, 0.5f, 2048).response;
    };
    const auto withBands = measure(false);
    // At stage 0 there is no oversampler ripple to remove, so the reference is exactly 1 and the
    // second run is saved.
    const auto flat = stage > 0 ? measure(true) : std::vector<std::complex<double>>(frequencies.size(), 1.0);
    std::vector<double> db;
    for (size_t k = 0; k < frequencies.size(); ++k)
        db.push_back(testing_dsp::toDb(withBands[k] / flat[k]));
    return db;
}
} // namespace

// Measured and designed curves must agree within 0.05 dB. The design is evaluated at the
// oversampled rate, as that is where the filters run: stage 2 at 48 kHz means 48000 * 4 = 192000
// Hz.
TEST(BandResponse, ZeroLatencyMatchesTheDesignAtEveryRateAndFactor)
{
    for (const double fs : {44100.0, 48000.0, 96000.0, 192000.0})
        for (const int stage : {0, 1, 2, 3})
        {
            // The limit matters only at the lowest rate: 0.45 * 44100 = 19845 Hz, while 48 kHz
            // already gives 21600 Hz and is held to 20000 Hz. The points therefore stay below
            // Nyquist.
            const auto frequencies = logFrequencies(std::min(20000.0, 0.45 * fs), 40);
            const auto measured =
                bandResponseDb(everyShape, vrl::dsp::EqStyle::clean, fs, stage, 0, frequencies);
            // This processor never plays audio and is not prepared; it only holds the parameters
            // that designDb reads. The 6 passed below has to match the size of everyShape, or
            // bands would be left out of the sum.
            VorelundAudioProcessor reference;
            applyBands(reference, everyShape, vrl::dsp::EqStyle::clean);
            for (size_t k = 0; k < frequencies.size(); ++k)
                EXPECT_NEAR(measured[k], designDb(reference, 6, frequencies[k], fs * (1 << stage)), 0.05)
                    << frequencies[k] << " Hz at " << fs << " Hz, stage " << stage;
        }
}

// The last band names its own style, so it must keep that style while the loop changes the global
// one under the other four.
TEST(BandResponse, EveryStylePlaysWhatTheStyleRuleSays)
{
    // Bells and shelves that cut and boost, where the styles reshape them (Q, corners, depths).
    const std::vector<BandSpec> bands{
        {BandType::lowShelf, 100.0f, -8.0f, 0.707f},
        {BandType::bell, 400.0f, 7.0f, 1.5f},
        {BandType::bell, 7000.0f, -5.0f, 2.0f},
        {BandType::highShelf, 9000.0f, -10.0f, 0.707f},
        {BandType::autoQ, 2000.0f, 4.0f, 1.0f, 0.0f, 1 + vrl::dsp::EqStyle::british},
    };
    // Stepping through the styles with ++ relies on their values being consecutive from clean to
    // autoQ.
    for (int style = vrl::dsp::EqStyle::clean; style <= vrl::dsp::EqStyle::autoQ; ++style)
        for (const int stage : {0, 2})
        {
            constexpr double fs = 48000.0;
            const auto frequencies = logFrequencies(20000.0, 40);
            const auto measured = bandResponseDb(bands, style, fs, stage, 0, frequencies);
            VorelundAudioProcessor reference;
            // The reference needs the same global style as the measured processor, because
            // designDb reads it back from there.
            applyBands(reference, bands, style);
            for (size_t k = 0; k < frequencies.size(); ++k)
                EXPECT_NEAR(measured[k], designDb(reference, 5, frequencies[k], fs * (1 << stage)), 0.05)
                    << frequencies[k] << " Hz, style " << style << ", stage " << stage;
        }
}

// Two checks back each other up: the processor must match a separately built FIR almost to the
// sample, and that response must also follow the biquad design. The first alone would pass if both
// FIRs were wrong in the same way.
TEST(BandResponse, PhaseLinearModesPlayTheFirDesignOfTheSameBands)
{
    constexpr double fs = 48000.0;
    const std::vector<BandSpec> bands{
        {BandType::bell, 1000.0f, 6.0f, 1.0f},
        {BandType::highShelf, 6000.0f, -4.0f, 0.707f, 0.0f, 1 + vrl::dsp::EqStyle::american},
        {BandType::lowShelf, 300.0f, -6.0f, 0.707f, 0.0f, 1 + vrl::dsp::EqStyle::consoleG},
        {BandType::notch, 4000.0f, 12.0f, 0.1f},
        {BandType::full, 1000.0f, 0.0f, 0.707f, -2.0f},
    };
    for (const int mode : {1, 2})
    {
        VorelundAudioProcessor p;
        applyBands(p, bands, vrl::dsp::EqStyle::clean);
        setParameter(p, "processing_mode", (float)mode);
        p.prepareToPlay(fs, 1024);

        // The same list, built here from the style rule, through a FIR engine of its own.
        std::vector<LinearPhaseFir::Band> list;
        for (const auto& s : bands)
        {
            vrl::dsp::BandShapeInput in;
            in.frequencyHz = s.frequencyHz;
            in.gainDb = s.gainDb;
            in.makeupDb = s.makeupDb;
            in.q = s.q;
            in.type = s.type;
            in.style = vrl::dsp::bandStyle(s.styleChoice, vrl::dsp::EqStyle::clean);
            const auto shape = vrl::dsp::shapeBand(in);
            list.push_back({true, shape.frequencyHz, shape.gainDb, shape.q, shape.filterType});
        }
        LinearPhaseFir fir;
        // Mode 2 is linear phase and mode 1 minimum phase; the engine's phase and the call that
        // hands over the bands have to be chosen together.
        fir.prepare(fs, 2, mode == 2 ? LinearPhaseFir::Phase::linear : LinearPhaseFir::Phase::minimum);
        if (mode == 2)
            fir.setBands(list);
        else
            fir.setBandsMinimumPhase(list);

        juce::AudioBuffer<float> viaProcessor(2, 2048), viaFir(2, 2048);
        for (auto* b : {&viaProcessor, &viaFir})
        {
            // A new juce::AudioBuffer does not clear its samples, so without this the impulse
            // would sit among arbitrary values.
            b->clear();
            b->setSample(0, 0, 0.5f);
            b->setSample(1, 0, 0.5f);
        }
        // The processor gets the 2048 samples in two blocks of 1024, the size it was prepared for,
        // while the separate FIR takes them in one call, so history lost between blocks would show
        // as a difference.
        render(p, viaProcessor, 1024);
        fir.process(viaFir);
        EXPECT_LE(largestDifference(viaProcessor, viaFir, 2), 1.0e-6f) << "mode " << mode;
        // The linear-phase delay is half of the 512 taps; minimum phase reports none.
        EXPECT_EQ(p.getLatencySamples(), mode == 2 ? 256 : 0);

        // Above the bass, where 512 taps resolve these bands, the FIR follows the analogue design.
        for (const double f : {700.0, 1000.0, 2000.0, 6000.0, 12000.0})
        {
            // sineComponent scales a sum over 2048 samples to a sine's amplitude, a factor of 2 /
            // 2048. Multiplying by 2048 / 2 undoes that, and dividing by 0.5 removes the impulse's
            // height, which leaves the plain frequency response. The delay in mode 2 changes only
            // its phase.
            const auto h = sineComponent(viaProcessor.getReadPointer(0), 0, 2048, f, fs) * 2048.0 / 2.0 / 0.5;
            EXPECT_NEAR(testing_dsp::toDb(h), designDb(p, 5, f, fs), 0.5) << f << " Hz, mode " << mode;
        }
    }
}

// The sign of the gain must not matter to a notch: +12 and -12 dB both have to give a 12 dB cut at
// the centre.
TEST(BandResponse, ANotchCutsByItsGainInEveryMode)
{
    constexpr double fs = 48000.0;
    for (const float gainDb : {12.0f, -12.0f})
        for (const int mode : {0, 1, 2})
        {
            VorelundAudioProcessor p;
            applyBands(p, {{BandType::notch, 1000.0f, gainDb, 0.1f}}, vrl::dsp::EqStyle::clean);
            setParameter(p, "processing_mode", (float)mode);
            p.prepareToPlay(fs, 512);
            const double db = testing_dsp::measureSineGainDb(through(p), fs, 1000.0, 0.25f, 0.5, 0.2);
            // 512 taps cannot reach the full depth of the narrowest notch, but they cut, never boost.
            if (mode == 0)
                EXPECT_NEAR(db, -12.0, 0.05) << "gain " << gainDb;
            else
                EXPECT_LT(db, -4.0) << "gain " << gainDb << ", mode " << mode;
        }
}

TEST(BandResponse, PhaseLinearModesPlayBandsTheirLengthResolvesAsZeroLatencyDoes)
{
    // Bells at least 250 Hz wide up to 12 dB either way, shelves from 500 Hz and the widest notch
    // at 8 kHz: 512 taps at 48 kHz resolve all of them, so each plays its full depth at its frequency.
    constexpr double fs = 48000.0;
    // The bells' width is frequency over Q: 1000 / 4, 2000 / 8, 5000 / 20 and 300 / 1.2 all give
    // 250 Hz. The taps are 48000 / 512 = 93.75 Hz apart in resolution, so a narrower bell added
    // here could miss its depth.
    const BandSpec cases[] = {
        {BandType::bell, 1000.0f, 12.0f, 4.0f},       {BandType::bell, 1000.0f, -12.0f, 4.0f},
        {BandType::bell, 2000.0f, -12.0f, 8.0f},      {BandType::bell, 5000.0f, 12.0f, 20.0f},
        {BandType::bell, 5000.0f, -9.0f, 8.0f},       {BandType::bell, 300.0f, -12.0f, 1.2f},
        {BandType::bell, 1000.0f, 6.0f, 1.0f},        {BandType::lowShelf, 500.0f, 12.0f, 2.0f},
        {BandType::lowShelf, 500.0f, -12.0f, 0.707f}, {BandType::highShelf, 500.0f, 12.0f, 0.707f},
        {BandType::highShelf, 6000.0f, -12.0f, 1.0f}, {BandType::notch, 8000.0f, 12.0f, 0.1f},
    };
    for (const auto& band : cases)
    {
        // The sine sits at the band's own frequency, where a bell is at its peak and a FIR too
        // short for it would fall short the most.
        auto playedDb = [&](int mode)
        {
            VorelundAudioProcessor p;
            applyBands(p, {band}, vrl::dsp::EqStyle::clean);
            setParameter(p, "processing_mode", (float)mode);
            p.prepareToPlay(fs, 512);
            return testing_dsp::measureSineGainDb(through(p), fs, band.frequencyHz, 0.25f, 0.3, 0.1);
        };
        // Mode 0 serves as the reference instead of designDb, so both sides go through the same
        // measurement and it needs to run only once per band.
        const double zeroLatency = playedDb(0);
        for (const int mode : {1, 2})
            EXPECT_NEAR(playedDb(mode), zeroLatency, 0.5)
                << "type " << band.type << " at " << band.frequencyHz << " Hz, " << band.gainDb << " dB, Q "
                << band.q << ", mode " << mode;
    }
}

TEST(BandResponse, LinearPhaseWithEveryBandOffIsAPlainDelay)
{
    constexpr double fs = 48000.0;
    VorelundAudioProcessor p;
    // The bands carry real gains, so one that played in spite of being switched off would break
    // the comparison.
    applyBands(p, {{BandType::bell, 1000.0f, 9.0f, 1.0f}, {BandType::lowShelf, 90.0f, -6.0f, 0.7f}},
               vrl::dsp::EqStyle::clean);
    setBand(p, 0, "_enabled", 0.0f);
    setBand(p, 1, "_enabled", 0.0f);
    setParameter(p, "processing_mode", 2.0f);
    p.prepareToPlay(fs, 512);

    juce::AudioBuffer<float> audio(2, 4096);
    fillNoise(audio, 3, 0.25f);
    // Rendering overwrites the buffer in place, so the input has to be copied first.
    const juce::AudioBuffer<float> input(audio);
    render(p, audio, 512);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < audio.getNumSamples(); ++n)
        {
            // The output must be silent for the first 256 samples and then repeat the input:
            // output sample 300 is input sample 44. The guard also keeps the index from going
            // negative.
            const float want = n >= 256 ? input.getSample(c, n - 256) : 0.0f;
            worst = std::max(worst, std::fabs(audio.getSample(c, n) - want));
        }
    EXPECT_LT(worst, 1.0e-6f);
    EXPECT_EQ(p.getLatencySamples(), 256);
}
