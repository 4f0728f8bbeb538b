#include "StateFixtures.h"

#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <thread>
#include <vector>

using statefixtures::plain;
using statefixtures::plainDifferences;
using statefixtures::plainValues;
using statefixtures::setPlain;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int vocalChainProgram = 8;
constexpr int vocalChainPreset = 7;
constexpr float vocalChainTargetDb = -26.3f;
constexpr int vocalChainBands = 9;
const int matchedBands[] = {0, 1, 8};
const float matchedGainsAsVoiced[] = {-2.0f, -2.0f, 1.5f};

struct VocalChain
{
    VorelundAudioProcessor processor;
    VocalChain()
    {
        processor.prepareToPlay(rate, blockSize);
        processor.setCurrentProgram(vocalChainProgram);
    }
};

// The values while tone matching runs, with the matched bands' gains as the preset voices them:
// what a save holds and a cancel brings back, though the run has those gains flattened.
std::map<juce::String, float> withVoicedGains(std::map<juce::String, float> values)
{
    for (int k = 0; k < 3; ++k)
        values[bandGainId(matchedBands[k])] = matchedGainsAsVoiced[k];
    return values;
}

// Rounded to the 0.1 steps of threshold and gain parameters and limited to their range.
float onGrid(float value, float lowest, float highest)
{
    return std::clamp(std::round(value * 10.0f) / 10.0f, lowest, highest);
}

// A block whose samples alternate +a, -a: its RMS is exactly a in each channel that carries it.
juce::AudioBuffer<float> steadyBlock(float levelDb, float rightShare = 1.0f, int channels = 2)
{
    juce::AudioBuffer<float> block(channels, blockSize);
    // A level that is no number stands for a -20 dB block with one such sample in it.
    const bool damaged = !std::isfinite(levelDb);
    const float a = std::pow(10.0f, (damaged ? -20.0f : levelDb) / 20.0f);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample(ch, i, (i % 2 == 0 ? a : -a) * (ch == 1 ? rightShare : 1.0f));
    if (damaged)
        block.setSample(0, 7, levelDb);
    return block;
}

void feedSteady(VorelundAudioProcessor& processor, float levelDb, double seconds)
{
    const auto block = steadyBlock(levelDb);
    for (int n = 0; n < (int)(seconds * rate / blockSize); ++n)
        processor.feedCalibration(block);
}

// Stereo noise with the given power density over frequency (zero below 20 Hz), independent in the
// two channels, each at exactly the RMS of `levelDb`. Made by giving every frequency bin its
// magnitude and a random phase, then one inverse transform per channel.
template <typename Density> juce::AudioBuffer<float> shapedNoise(Density&& density, float levelDb, int seed)
{
    constexpr int order = 18;
    constexpr int size = 1 << order;
    juce::dsp::FFT fft(order);
    juce::Random random(seed);
    juce::AudioBuffer<float> noise(2, size);
    std::vector<juce::dsp::Complex<float>> spectrum((size_t)size), signal((size_t)size);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill(spectrum.begin(), spectrum.end(), juce::dsp::Complex<float>{});
        for (int bin = 1; bin < size / 2; ++bin)
        {
            const double hz = bin * rate / size;
            if (hz < 20.0)
                continue;
            const auto magnitude = (float)std::sqrt(density(hz));
            const auto phase = (float)(juce::MathConstants<double>::twoPi * random.nextDouble());
            spectrum[(size_t)bin] = std::polar(magnitude, phase);
            spectrum[(size_t)(size - bin)] = std::conj(spectrum[(size_t)bin]);
        }
        fft.perform(spectrum.data(), signal.data(), true);
        double sum = 0.0;
        for (const auto& s : signal)
            sum += (double)s.real() * s.real();
        const double gain = std::pow(10.0, levelDb / 20.0) / std::sqrt(sum / size);
        for (int i = 0; i < size; ++i)
            noise.setSample(ch, i, (float)(signal[(size_t)i].real() * gain));
    }
    return noise;
}

// Equal energy per octave: far more low end than the tonal target has.
double pink(double hz)
{
    return 1.0 / hz;
}

// Rising 6 dB per octave: hardly any low end.
double violet(double hz)
{
    return hz * hz;
}

// Pink above 500 Hz, falling 24 dB per octave below: a voice without body.
double thinVoice(double hz)
{
    return hz < 500.0 ? std::pow(hz / 500.0, 8.0) / hz : 1.0 / hz;
}

// Plays `seconds` of the (looped) signal block by block into a feed or the processing block.
template <typename Feed> void play(const juce::AudioBuffer<float>& signal, double seconds, Feed&& feed)
{
    juce::AudioBuffer<float> block(2, blockSize);
    const int blocks = (int)std::lround(seconds * rate / blockSize);
    for (int n = 0, position = 0; n < blocks; ++n)
    {
        for (int i = 0; i < blockSize; ++i, position = (position + 1) % signal.getNumSamples())
            for (int ch = 0; ch < 2; ++ch)
                block.setSample(ch, i, signal.getSample(ch, position));
        feed(block);
    }
}

// The parameter changes a host hears of, as it records automation.
struct HostSpy : juce::AudioProcessorListener
{
    VorelundAudioProcessor& processor;
    std::vector<juce::String> changed;
    explicit HostSpy(VorelundAudioProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostSpy() override { processor.removeListener(this); }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]))
            changed.push_back(ranged->paramID);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    bool heard(const juce::String& id) const
    {
        return std::find(changed.begin(), changed.end(), id) != changed.end();
    }
};

bool hasSnapshot(VorelundAudioProcessor& processor)
{
    const juce::ScopedLock lock(processor.wholeStateLock);
    return processor.calSavedState.isValid();
}

std::map<juce::String, float> valuesInBlob(const juce::MemoryBlock& blob)
{
    VorelundAudioProcessor other;
    statefixtures::restore(other, blob);
    return plainValues(other);
}
} // namespace

// The whole run as the editor drives it, with the audio going through the processing block:
// measure a voice 10 dB quieter than the preset expects, apply the difference, then match the tone
// of what the preset puts out.
TEST(Calibration, VocalChainCalibratesThenMatchesTone)
{
    VocalChain chain;
    auto& processor = chain.processor;
    juce::MidiBuffer midi;
    const auto process = [&](juce::AudioBuffer<float>& block) { processor.processBlock(block, midi); };
    // An open editor with a tonal target keeps the long-term spectrum running.
    processor.editorAttached.store(true);
    setPlain(processor, "tonal_balance", 1.0f);
    play(shapedNoise(pink, -30.0f, 4), 1.0, process);
    ASSERT_GT(processor.spectrumAnalyzer.getAverageFrames(), 0);
    const auto before = plainValues(processor);
    ASSERT_EQ((int)before.at("active_bands"), vocalChainBands);

    processor.startCalibration(vocalChainPreset);
    ASSERT_TRUE(processor.calibrating.load());
    EXPECT_TRUE(processor.calIsVocalChain.load());
    for (const char* id :
         {"ih_on", "mharm_on", "mcomp_on", "mlim_on", "mclip_on", "mgate_on", "mgate_db_on", "tape_on",
          "space_on", "band4_dynon", "band6_dynon", "band7_dynon", "band5_spectral"})
        EXPECT_EQ(plain(processor, id), 0.0f) << id;

    const float voiceDb = vocalChainTargetDb - 10.0f;
    play(shapedNoise(pink, voiceDb, 1), 4.0, process);
    EXPECT_EQ(processor.calSampleCount.load(), (int)(4.0 * rate / blockSize) * blockSize);
    const float measuredDb = processor.calMeasuredDb.load();
    EXPECT_NEAR(measuredDb, voiceDb, 0.3f);

    std::optional<HostSpy> host(processor);
    processor.finishCalibration();
    EXPECT_FALSE(processor.calibrating.load());
    EXPECT_FALSE(hasSnapshot(processor));
    ASSERT_TRUE(processor.toneMatchActive.load());
    EXPECT_EQ(processor.spectrumAnalyzer.getAverageFrames(), 0);
    EXPECT_TRUE(host->heard("band0_thresh"));
    EXPECT_TRUE(host->heard("mcomp_thr"));
    EXPECT_TRUE(host->heard("band8_gain"));

    // Every setting is back, the thresholds moved by the difference, the matched bands flat.
    const float d = measuredDb - vocalChainTargetDb;
    auto expected = before;
    for (int band = 0; band < vocalChainBands; ++band)
    {
        const auto id = bandThreshId(band);
        const float share = (int)before.at(bandCompModelId(band)) == 1 ? 0.8f : 1.0f;
        expected[id] = onGrid(before.at(id) + share * d, -60.0f, 0.0f);
    }
    expected["mcomp_thr"] = onGrid(before.at("mcomp_thr") - d, 0.0f, 48.0f);
    for (const int band : matchedBands)
        expected[bandGainId(band)] = 0.0f;
    EXPECT_EQ(plainDifferences(expected, plainValues(processor)), "");

    // A voice with hardly any low end: the two low bells are raised to bring it onto the target.
    play(shapedNoise(thinVoice, voiceDb, 2), 4.0, process);
    EXPECT_NEAR(processor.toneMatchSeconds.load(), 4.0f, 0.02f);
    host.emplace(processor);
    processor.finishToneMatch();
    EXPECT_FALSE(processor.toneMatchActive.load());
    EXPECT_EQ(processor.toneMatchCount, 0);
    EXPECT_TRUE(host->heard("band1_gain"));

    const auto after = plainValues(processor);
    for (const int band : matchedBands)
    {
        const float gain = after.at(bandGainId(band));
        EXPECT_GE(gain, -3.0f) << band;
        EXPECT_LE(gain, 3.0f) << band;
        expected[bandGainId(band)] = gain;
    }
    EXPECT_GT(after.at("band0_gain"), 0.5f);
    EXPECT_GT(after.at("band1_gain"), 1.0f);
    EXPECT_EQ(plainDifferences(expected, after), "");
}

TEST(Calibration, FinishShiftsThresholdsByTheLimitedDifference)
{
    struct Case
    {
        float measuredDb;
        float band0, band6, band7, band2, compressorDepth; // band 6 is FET-modelled
    };
    // Before: -39.9, -18, -25, 0 and a depth of 0. A FET band moves by 0.8 of the difference.
    const Case cases[] = {
        {-40.0f, -53.6f, -29.0f, -38.7f, -13.7f, 13.7f}, // -28.96 on the 0.1 grid
        {-5.0f, -18.6f, -1.0f, -3.7f, 0.0f, 0.0f},       // 21.3 dB, both ends held by the ranges
        {10.0f, -9.9f, 0.0f, 0.0f, 0.0f, 0.0f},          // 36.3 dB limited to 30
        {-26.0f, -39.9f, -18.0f, -25.0f, 0.0f, 0.0f},    // within 0.5 dB: nothing moves
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.measuredDb);
        VocalChain chain;
        auto& processor = chain.processor;
        processor.startCalibration(vocalChainPreset);
        feedSteady(processor, c.measuredDb, 1.0);
        EXPECT_NEAR(processor.calMeasuredDb.load(), c.measuredDb, 1.0e-3f);
        processor.finishCalibration();

        EXPECT_NEAR(plain(processor, "band0_thresh"), c.band0, 1.0e-4f);
        EXPECT_NEAR(plain(processor, "band6_thresh"), c.band6, 1.0e-4f);
        EXPECT_NEAR(plain(processor, "band7_thresh"), c.band7, 1.0e-4f);
        EXPECT_NEAR(plain(processor, "band2_thresh"), c.band2, 1.0e-4f);
        EXPECT_NEAR(plain(processor, "mcomp_thr"), c.compressorDepth, 1.0e-4f);
        EXPECT_EQ(plain(processor, "ih_on"), 1.0f);
        EXPECT_EQ(plain(processor, "band4_dynon"), 1.0f);
        EXPECT_EQ(plain(processor, "band5_spectral"), 1.0f);
        EXPECT_TRUE(processor.toneMatchActive.load());
    }
}

// A band switched to spectral while the level is measured keeps its threshold; its value still
// survives the return of the snapshot.
TEST(Calibration, BandMadeSpectralDuringTheRunKeepsItsThreshold)
{
    VocalChain chain;
    auto& processor = chain.processor;
    processor.startCalibration(vocalChainPreset);
    setPlain(processor, "band2_spectral", 1.0f);
    setPlain(processor, "band2_thresh", -12.0f);
    feedSteady(processor, -40.0f, 1.0);
    processor.finishCalibration();
    EXPECT_NEAR(plain(processor, "band2_thresh"), -12.0f, 1.0e-4f);
    EXPECT_EQ(plain(processor, "band2_spectral"), 0.0f);
    EXPECT_NEAR(plain(processor, "band0_thresh"), -53.6f, 1.0e-4f);
}

TEST(Calibration, NothingLoudEnoughRestoresTheSettingsWithoutToneMatching)
{
    VocalChain chain;
    auto& processor = chain.processor;
    const auto before = plainValues(processor);
    processor.startCalibration(vocalChainPreset);
    feedSteady(processor, -60.0f, 4.0);
    EXPECT_EQ(processor.calSampleCount.load(), 0);
    EXPECT_EQ(processor.calMeasuredDb.load(), -120.0f);
    processor.finishCalibration();
    EXPECT_EQ(plainDifferences(before, plainValues(processor)), "");
    EXPECT_FALSE(processor.toneMatchActive.load());
    EXPECT_FALSE(hasSnapshot(processor));
}

// The level is the mean power of the loud-enough blocks in the 21 bins (1 dB each, floor of the
// level + 120, 0 dB and above in the top bin) that end at the loudest bin used.
TEST(Calibration, HistogramMeasuresTheBlocksNearTheLoudest)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto power = [](float db) { return std::pow(10.0, db / 10.0); };
    const auto meanDb = [&](float a, float b)
    { return (float)(10.0 * std::log10((power(a) + power(b)) / 2)); };
    struct Case
    {
        const char* what;
        std::vector<float> blocksDb;
        float rightShare;
        float expectedDb;
        int countedBlocks;
    };
    const Case cases[] = {
        {"one block", {-20.0f}, 1.0f, -20.0f, 1},
        {"at -50.5 dB not counted", {-50.5f}, 1.0f, -120.0f, 0},
        {"at -49.5 dB counted", {-49.5f}, 1.0f, -49.5f, 1},
        {"quiet block dropped when a loud one comes", {-40.0f, -10.0f}, 1.0f, -10.0f, 2},
        {"both within the bins", {-10.0f, -25.0f}, 1.0f, meanDb(-10.0f, -25.0f), 2},
        {"bin 89 is the 21st below bin 109", {-10.2f, -30.9f}, 1.0f, meanDb(-10.2f, -30.9f), 2},
        {"bin 88 is out", {-10.2f, -31.1f}, 1.0f, -10.2f, 2},
        {"above 0 dB in the top bin", {25.0f, -10.0f}, 1.0f, meanDb(25.0f, -10.0f), 2},
        {"left channel only", {-20.0f}, 0.0f, -20.0f - 6.0206f, 1},
        {"a block with a NaN is skipped", {nan, -20.0f}, 1.0f, -20.0f, 1},
        {"a block with an infinity is skipped", {inf, -20.0f}, 1.0f, -20.0f, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        VocalChain chain;
        auto& processor = chain.processor;
        processor.startCalibration(vocalChainPreset);
        for (const float db : c.blocksDb)
            processor.feedCalibration(steadyBlock(db, c.rightShare));
        EXPECT_NEAR(processor.calMeasuredDb.load(), c.expectedDb, 1.0e-3f);
        EXPECT_EQ(processor.calSampleCount.load(), c.countedBlocks * blockSize);
    }

    // A one-channel block is its own left and right.
    VocalChain chain;
    chain.processor.startCalibration(vocalChainPreset);
    chain.processor.feedCalibration(steadyBlock(-20.0f, 1.0f, 1));
    EXPECT_NEAR(chain.processor.calMeasuredDb.load(), -20.0f, 1.0e-3f);
    // Nothing is measured while no calibration runs.
    chain.processor.cancelCalibration();
    chain.processor.feedCalibration(steadyBlock(-10.0f));
    EXPECT_NEAR(chain.processor.calMeasuredDb.load(), -20.0f, 1.0e-3f);
}

TEST(Calibration, PresetWithoutCalibrationIsIgnored)
{
    VocalChain chain;
    auto& processor = chain.processor;
    const auto before = plainValues(processor);
    for (const int index : {-1, 0, 1, 2, 3, 4, 5, 6, 8})
    {
        processor.startCalibration(index);
        EXPECT_FALSE(processor.calibrating.load()) << index;
        EXPECT_EQ(processor.calPresetIndex.load(), -1) << index;
        EXPECT_FALSE(hasSnapshot(processor)) << index;
    }
    EXPECT_EQ(plainDifferences(before, plainValues(processor)), "");
}

TEST(Calibration, CancelPutsBackEveryParameter)
{
    VocalChain chain;
    auto& processor = chain.processor;
    const auto before = plainValues(processor);

    // While measuring: all 958 parameters as before.
    processor.startCalibration(vocalChainPreset);
    feedSteady(processor, -40.0f, 2.0);
    processor.cancelCalibration();
    EXPECT_EQ(before.size(), 958u);
    EXPECT_EQ(plainDifferences(before, plainValues(processor)), "");
    EXPECT_FALSE(processor.calibrating.load());
    EXPECT_FALSE(hasSnapshot(processor));

    // While matching: the applied thresholds stay, the flattened gains come back.
    processor.startCalibration(vocalChainPreset);
    feedSteady(processor, -40.0f, 2.0);
    processor.finishCalibration();
    for (const int band : matchedBands)
        EXPECT_EQ(plain(processor, bandGainId(band)), 0.0f);
    const auto calibrated = withVoicedGains(plainValues(processor));
    processor.cancelCalibration();
    EXPECT_FALSE(processor.toneMatchActive.load());
    EXPECT_EQ(plainDifferences(calibrated, plainValues(processor)), "");
    EXPECT_NEAR(plain(processor, "band0_thresh"), -53.6f, 1.0e-4f);
}

// A second start abandons the first run: its snapshot comes back before the new one is taken, and
// the histogram starts empty.
TEST(Calibration, RestartMeasuresAfreshFromTheSameSettings)
{
    VocalChain chain;
    auto& processor = chain.processor;
    const auto before = plainValues(processor);
    processor.startCalibration(vocalChainPreset);
    feedSteady(processor, -10.0f, 1.0);
    processor.startCalibration(vocalChainPreset);
    EXPECT_EQ(processor.calSampleCount.load(), 0);
    feedSteady(processor, -30.0f, 1.0);
    EXPECT_NEAR(processor.calMeasuredDb.load(), -30.0f, 1.0e-3f);
    processor.cancelCalibration();
    EXPECT_EQ(plainDifferences(before, plainValues(processor)), "");
}

// A save while the run has the settings flattened holds the settings from before the run.
TEST(Calibration, SaveDuringARunHoldsTheSettingsFromBefore)
{
    VocalChain chain;
    auto& processor = chain.processor;
    const auto before = plainValues(processor);

    processor.startCalibration(vocalChainPreset);
    EXPECT_EQ(plainDifferences(before, valuesInBlob(statefixtures::save(processor))), "");
    processor.storeABSlot(1);
    processor.cancelCalibration();
    processor.recallABSlot(1);
    EXPECT_EQ(plainDifferences(before, plainValues(processor)), "");

    processor.startCalibration(vocalChainPreset);
    feedSteady(processor, -40.0f, 1.0);
    processor.finishCalibration();
    ASSERT_TRUE(processor.toneMatchActive.load());
    const auto calibrated = withVoicedGains(plainValues(processor));
    EXPECT_EQ(plainDifferences(calibrated, valuesInBlob(statefixtures::save(processor))), "");
    // The run itself goes on untouched.
    EXPECT_TRUE(processor.toneMatchActive.load());
    EXPECT_EQ(plain(processor, "band0_gain"), 0.0f);
}

// A restore, recall or preset load during a run installs settings that the run's snapshot or saved
// gains would later overwrite: the run is abandoned instead, and ending it afterwards changes nothing.
TEST(Calibration, RestoreRecallOrPresetDuringARunAbandonsIt)
{
    enum class Action
    {
        restoreState,
        recallSlot,
        loadPreset,
    };
    for (const auto action : {Action::restoreState, Action::recallSlot, Action::loadPreset})
        for (const bool matching : {false, true})
        {
            SCOPED_TRACE((int)action * 2 + (int)matching);
            VocalChain chain;
            auto& processor = chain.processor;
            setPlain(processor, "output_gain", 4.0f);
            const auto blob = statefixtures::save(processor);
            processor.storeABSlot(0);
            setPlain(processor, "output_gain", 0.0f);

            processor.startCalibration(vocalChainPreset);
            feedSteady(processor, -40.0f, 1.0);
            if (matching)
            {
                processor.finishCalibration();
                ASSERT_TRUE(processor.toneMatchActive.load());
            }
            if (action == Action::restoreState)
                statefixtures::restore(processor, blob);
            else if (action == Action::recallSlot)
                processor.recallABSlot(0);
            else
                processor.setCurrentProgram(vocalChainProgram);
            const auto installed = plainValues(processor);
            EXPECT_EQ(installed.at("output_gain"), action == Action::loadPreset ? 0.0f : 4.0f);
            EXPECT_EQ(installed.at("band0_thresh"), -39.9f);
            EXPECT_EQ(installed.at("band0_gain"), -2.0f);

            EXPECT_FALSE(processor.calibrating.load());
            EXPECT_FALSE(processor.toneMatchActive.load());
            EXPECT_FALSE(hasSnapshot(processor));
            processor.finishCalibration();
            processor.finishToneMatch();
            processor.cancelCalibration();
            EXPECT_EQ(plainDifferences(installed, plainValues(processor)), "");
            EXPECT_EQ(plainDifferences(installed, valuesInBlob(statefixtures::save(processor))), "");
        }
}

// A new start while tone matching listens puts the voiced gains back before it takes its snapshot,
// so neither the snapshot nor a later cancel keeps the flattened ones.
TEST(Calibration, StartDuringToneMatchingKeepsTheVoicedGains)
{
    VocalChain chain;
    auto& processor = chain.processor;
    processor.startCalibration(vocalChainPreset);
    feedSteady(processor, vocalChainTargetDb, 1.0);
    processor.finishCalibration();
    ASSERT_TRUE(processor.toneMatchActive.load());
    processor.startCalibration(vocalChainPreset);
    EXPECT_FALSE(processor.toneMatchActive.load());
    processor.cancelCalibration();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(plain(processor, bandGainId(matchedBands[k])), matchedGainsAsVoiced[k]) << k;
}

TEST(ToneMatching, TakesEnabledStaticMainZoneBellsBelow2kHzAndLowShelves)
{
    {
        VocalChain chain;
        std::array<juce::String, VorelundAudioProcessor::maxToneMatchBands> ids;
        std::array<TonalFitBand, VorelundAudioProcessor::maxToneMatchBands> records;
        ASSERT_EQ(chain.processor.collectToneMatchBands(ids, records), 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(ids[(size_t)k], bandGainId(matchedBands[k]));
        EXPECT_EQ(records[0].type, 0);
        EXPECT_FLOAT_EQ(records[0].frequency, 100.0f);
        EXPECT_FLOAT_EQ(records[0].q, 2.36f);
        EXPECT_EQ(records[2].minGainDb, -3.0f);
        EXPECT_EQ(records[2].maxGainDb, 3.0f);
    }

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings; // of band 0
        bool matched;
    };
    const Case cases[] = {
        {"bell at 1999 Hz", {{"_type", 0}, {"_freq", 1999.0f}}, true},
        {"bell at 2000 Hz", {{"_type", 0}, {"_freq", 2000.0f}}, false},
        {"low shelf at 8 kHz", {{"_type", 2}, {"_freq", 8000.0f}}, true},
        {"high shelf", {{"_type", 1}, {"_freq", 500.0f}}, false},
        {"notch", {{"_type", 3}, {"_freq", 500.0f}}, false},
        {"disabled", {{"_type", 0}, {"_freq", 500.0f}, {"_enabled", 0}}, false},
        {"dynamic", {{"_type", 0}, {"_freq", 500.0f}, {"_dynon", 1}}, false},
        {"spectral", {{"_type", 0}, {"_freq", 500.0f}, {"_spectral", 1}}, false},
        {"pre-EQ zone", {{"_type", 0}, {"_freq", 500.0f}, {"_routing", 0}}, false},
        {"post-EQ zone", {{"_type", 0}, {"_freq", 500.0f}, {"_routing", 2}}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        VorelundAudioProcessor processor;
        setPlain(processor, "active_bands", 1.0f);
        for (const auto& [suffix, value] : c.settings)
            setPlain(processor, juce::String("band0") + suffix, value);
        std::array<juce::String, VorelundAudioProcessor::maxToneMatchBands> ids;
        std::array<TonalFitBand, VorelundAudioProcessor::maxToneMatchBands> records;
        EXPECT_EQ(processor.collectToneMatchBands(ids, records), c.matched ? 1 : 0);
    }
}

// What tone matching hears sets the direction: a voice heavy in the lows gets the low bells cut,
// one without lows gets them raised. Too little heard puts the preset's own gains back.
TEST(ToneMatching, FitsTheTiltItHearsOrRestoresTheGains)
{
    struct Case
    {
        const char* what;
        double (*density)(double);
        float levelDb;
        double seconds;
        int direction; // +1 raised, -1 cut, 0 the voiced gains back
    };
    const Case cases[] = {
        {"pink noise", pink, -20.0f, 3.0, -1},
        {"violet noise", violet, -20.0f, 3.0, +1},
        {"just over a second", pink, -20.0f, 1.01, -1},
        {"half a second", pink, -20.0f, 0.5, 0},
        {"silence", pink, -90.0f, 3.0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        VocalChain chain;
        auto& processor = chain.processor;
        processor.startCalibration(vocalChainPreset);
        feedSteady(processor, vocalChainTargetDb, 1.0); // on target: tone matching follows at once
        processor.finishCalibration();
        ASSERT_TRUE(processor.toneMatchActive.load());
        play(shapedNoise(c.density, c.levelDb, 3), c.seconds,
             [&](const auto& block) { processor.feedToneMatch(block); });
        processor.finishToneMatch();

        for (int k = 0; k < 3; ++k)
        {
            const float gain = plain(processor, bandGainId(matchedBands[k]));
            if (c.direction == 0)
            {
                EXPECT_EQ(gain, matchedGainsAsVoiced[k]) << k;
            }
            else if (k < 2)
            {
                EXPECT_GT(gain * (float)c.direction, 1.0f) << k;
            }
        }
        EXPECT_EQ(processor.toneMatchCount, 0);
    }
}

// The audio runs, the message thread calibrates and the host saves and restores on a thread of its
// own. No save may hold the settings that a run switches off or flattens; under the thread
// sanitiser this also shows that no member is shared unguarded.
TEST(Calibration, SavesFromAHostThreadNeverHoldARunsSettings)
{
    VocalChain chain;
    auto& processor = chain.processor;
    const auto asLoaded = statefixtures::save(processor);
    std::atomic<bool> hostDone{false};
    std::atomic<int> wrongSaves{0};

    std::thread audio(
        [&]
        {
            const auto steady = steadyBlock(-30.0f);
            juce::MidiBuffer midi;
            while (!hostDone.load())
            {
                auto block = steady;
                processor.processBlock(block, midi);
            }
        });
    std::thread host(
        [&]
        {
            for (int i = 0; i < 80; ++i)
            {
                juce::MemoryBlock blob;
                processor.getStateInformation(blob);
                const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int)blob.getSize());
                const auto tree = xml == nullptr ? juce::ValueTree() : juce::ValueTree::fromXml(*xml);
                if (getParamValue(tree, "ih_on", 0.0f) != 1.0f ||
                    getParamValue(tree, "band4_dynon", 0.0f) != 1.0f ||
                    getParamValue(tree, "band5_spectral", 0.0f) != 1.0f ||
                    getParamValue(tree, "band0_gain", 0.0f) != -2.0f)
                    wrongSaves.fetch_add(1);
                if (i % 8 == 7)
                    processor.setStateInformation(asLoaded.getData(), (int)asLoaded.getSize());
                juce::Thread::sleep(1);
            }
            hostDone.store(true);
        });

    // Tone matching never hears a whole second here, so it always puts the voiced gains back.
    for (int run = 0; !hostDone.load(); ++run)
    {
        processor.startCalibration(vocalChainPreset);
        juce::Thread::sleep(2);
        processor.finishCalibration();
        juce::Thread::sleep(1);
        if (run % 2 == 0)
            processor.finishToneMatch();
        else
            processor.cancelCalibration();
    }
    host.join();
    audio.join();
    EXPECT_EQ(wrongSaves.load(), 0);
    EXPECT_FALSE(processor.calibrating.load());
    EXPECT_FALSE(processor.toneMatchActive.load());
}
