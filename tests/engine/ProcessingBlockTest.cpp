// The processing block as a host drives it: transparency, block shapes, rates, bad input, the
// stages after the equaliser and the band parameter cache it reads.
#include "ProcessorFixture.h"
#include "core/BandSlots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace testing_engine;

namespace
{
// A setting that exercises every kind of band: styles, shapes, dynamics, look-ahead, mid/side,
// spectral, all three zones.
void denseSetting(VorelundAudioProcessor& p)
{
    // The eight bands overlap these features on purpose: band 3, for instance, carries dynamics
    // and an msmode of 2 at once. Several tests share this setting, so a change here alters what
    // they all cover.
    setParameter(p, "active_bands", 8.0f);
    const float frequencies[] = {40.0f, 180.0f, 700.0f, 2500.0f, 6000.0f, 11000.0f, 15000.0f, 19000.0f};
    for (int b = 0; b < 8; ++b)
    {
        setBand(p, b, "_freq", frequencies[b]);
        setBand(p, b, "_gain", b % 2 == 0 ? 9.0f : -7.0f);
        // The modulus gives types 0 to 5, then bands 6 and 7 take types 0 and 1 again. Styles run
        // from 1 to 8 without a repeat, and routing cycles through 0, 1 and 2.
        setBand(p, b, "_type", (float)(b % 6));
        setBand(p, b, "_eqstyle", (float)(b + 1));
        setBand(p, b, "_routing", (float)(b % 3));
        // The order runs against the band index, 8 for band 0 down to 1 for band 7, so processing
        // that ignored it and went by index would be a different chain.
        setBand(p, b, "_zoneorder", (float)(8 - b));
    }
    setBand(p, 1, "_dynon", 1.0f);
    setBand(p, 1, "_thresh", -30.0f);
    setBand(p, 1, "_lookahead", 4.0f);
    setBand(p, 2, "_msmode", 1.0f);
    setBand(p, 3, "_dynon", 1.0f);
    setBand(p, 3, "_msmode", 2.0f);
    setBand(p, 3, "_thresh", -40.0f);
    setBand(p, 3, "_compmodel", 2.0f);
    setBand(p, 4, "_spectral", 1.0f);
    setBand(p, 4, "_specdepth", 6.0f);
    setParameter(p, "hp_enabled", 1.0f);
    setParameter(p, "hp_freq", 30.0f);
}
} // namespace

// Stage 0 must give the input back with no latency. The other stages may delay it, so the output
// is compared with the input shifted by the latency the processor reports; a wrong report fails
// just as a coloured signal does.
TEST(ProcessingBlock, DefaultStateIsTransparentAndOversamplingIsAPureDelay)
{
    constexpr double fs = 48000.0;
    for (const int stage : {0, 1, 2, 3})
    {
        // A new processor for each stage, so no filter state or latency carries over from the one
        // before.
        VorelundAudioProcessor p;
        setParameter(p, "oversampling_mode", (float)stage);
        p.prepareToPlay(fs, 512);

        // Sines well inside the band the oversampler's filters leave alone.
        juce::AudioBuffer<float> input(2, 24000);
        // The sines are added with +=, and a new AudioBuffer does not promise zeroed samples.
        input.clear();
        // Four sines of 0.2 peak at 0.8 at most, under full scale. Adding c to the phase sets the
        // right channel one radian off the left, so swapped or merged channels would show up as
        // error.
        for (const double f : {97.0, 1234.0, 7000.0, 15000.0})
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    input.getWritePointer(c)[i] +=
                        0.2f * (float)std::sin(2.0 * std::numbers::pi * f * i / fs + c);
        // Rendering works in place, so the input is kept apart as the reference.
        juce::AudioBuffer<float> output(input);
        render(p, output, 512);

        const int latency = p.getLatencySamples();
        if (stage == 0)
        {
            EXPECT_EQ(latency, 0);
            EXPECT_LE(largestDifference(input, output, 2), 1.0e-6f);
            continue;
        }
        EXPECT_GT(latency, 0) << "stage " << stage;

        double error = 0.0, signal = 0.0;
        // Starting at 4000 leaves out the onset, and it keeps i - latency from going negative as
        // long as the latency is at most 4000 samples.
        for (int c = 0; c < 2; ++c)
            for (int i = 4000; i < input.getNumSamples(); ++i)
            {
                const double d = output.getSample(c, i) - input.getSample(c, i - latency);
                error += d * d;
                signal += (double)input.getSample(c, i - latency) * input.getSample(c, i - latency);
            }
        // Both sums are powers, so the root of their ratio is an amplitude ratio: -60 dB allows an
        // error of a thousandth of the signal.
        EXPECT_LT(toDb(std::sqrt(error / signal)), -60.0) << "stage " << stage << ", latency " << latency;
    }
}

TEST(ProcessingBlock, ResultDoesNotDependOnHowTheHostCutsItsBlocks)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        const char* name;
        int mode, stage;
    };
    for (const auto& c : {Case{"zero latency", 0, 0}, Case{"4x", 0, 2}, Case{"linear phase", 2, 0}})
    {
        juce::AudioBuffer<float> input(2, 9000);
        fillNoise(input, 3, 0.3f);

        // Runs the same input through a new processor, cut into the sizes of the pattern, which
        // repeats until the buffer is used up. Nothing but the cutting differs between two calls.
        auto run = [&](std::initializer_list<int> pattern)
        {
            VorelundAudioProcessor p;
            denseSetting(p);
            setParameter(p, "processing_mode", (float)c.mode);
            setParameter(p, "oversampling_mode", (float)c.stage);
            p.prepareToPlay(fs, 512);
            juce::AudioBuffer<float> out(input);
            int start = 0;
            // A size of 0 processes an empty block and leaves start where it is, so a pattern
            // needs at least one positive size or the loop would not end.
            for (size_t k = 0; start < out.getNumSamples(); ++k)
            {
                const int size = *(pattern.begin() + k % pattern.size());
                const int n = std::min(size, out.getNumSamples() - start);
                // The view points into out's own samples, so processing it writes the result
                // straight into the buffer that is returned.
                juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, n);
                processBuffer(p, view);
                start += n;
            }
            return out;
        };

        const auto reference = run({512});
        // Empty, single-sample, odd and longer-than-prepared blocks.
        const auto cut = run({0, 1, 7, 513, 0, 1600, 31, 3000});
        EXPECT_LE(largestDifference(reference, cut, 2), 1.0e-5f) << c.name;
    }
}

// prepareToPlay is left out on purpose. The dense setting is loaded so that untouched audio cannot
// be put down to flat bands.
TEST(ProcessingBlock, WithoutTheSetUpCallTheAudioPassesAndTheSidechainIsCleared)
{
    VorelundAudioProcessor p;
    denseSetting(p);
    juce::AudioBuffer<float> buffer(4, 300);
    fillNoise(buffer, 5, 0.5f);
    // Channels 0 and 1 are the main signal and 2 and 3 the sidechain. The copy is taken first
    // because processing overwrites the buffer.
    const juce::AudioBuffer<float> input(buffer);
    processBuffer(p, buffer);
    // The tolerance is zero: the main channels have to come through exactly as they were.
    EXPECT_EQ(largestDifference(input, buffer, 2), 0.0f);
    EXPECT_EQ(buffer.getMagnitude(2, 0, 300), 0.0f);
    EXPECT_EQ(buffer.getMagnitude(3, 0, 300), 0.0f);
}

TEST(ProcessingBlock, StaysFiniteAtEveryRateModeAndFactor)
{
    struct Case
    {
        int mode, stage;
    };
    // At 22050 Hz half the rate is 11025 Hz, so the 15 and 19 kHz bands of the dense setting lie
    // above it, and at 32000 Hz the 19 kHz band still does. Filter designs have to cope with such
    // frequencies.
    for (const double fs : {22050.0, 32000.0, 44100.0, 88200.0, 192000.0})
        for (const auto& c : {Case{0, 0}, Case{0, 3}, Case{1, 0}, Case{2, 0}})
        {
            VorelundAudioProcessor p;
            denseSetting(p);
            setParameter(p, "processing_mode", (float)c.mode);
            setParameter(p, "oversampling_mode", (float)c.stage);
            setParameter(p, "lp_enabled", 1.0f);
            p.prepareToPlay(fs, 256);
            // Half a second at any rate: 11025 samples at 22050 Hz, 96000 at 192 kHz.
            juce::AudioBuffer<float> audio(2, (int)(fs * 0.5));
            fillNoise(audio, 11, 2.0f); // +6 dBFS
            render(p, audio, 256);
            float peak = 0.0f;
            bool finite = true;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                {
                    // Finiteness needs its own flag, because std::max(peak, NaN) compares false
                    // and keeps the old peak, so a NaN would slip past the peak check.
                    finite = finite && std::isfinite(audio.getSample(ch, i));
                    peak = std::max(peak, std::fabs(audio.getSample(ch, i)));
                }
            EXPECT_TRUE(finite) << fs << " Hz, mode " << c.mode << ", stage " << c.stage;
            // A limit of 100 is +40 dBFS. It leaves room for the boosts on a loud input while
            // still catching a filter that grows without bound but has not yet overflowed.
            EXPECT_LT(peak, 100.0f) << fs << " Hz, mode " << c.mode << ", stage " << c.stage;
        }
}

// The ranges allow gains that stack past what a float holds: every band a +18 dB shelf over the
// whole spectrum, the trims at +24 dB, and the master harmonics' third-order term on top. Whatever
// a stage then overflows to, the host and the meters still get finite samples.
TEST(ProcessingBlock, StaysFiniteWhenStackedGainsOverflowAStage)
{
    constexpr double fs = 48000.0;
    for (const int mode : {0, 1})
    {
        VorelundAudioProcessor p;
        setParameter(p, "active_bands", (float)VorelundAudioProcessor::numBands);
        // A float ends near 3.4e38, about 770 dB above full scale. With 22 bands, the number the
        // cache test walks, the shelves add 396 dB and the input trim 24, which still fits; a
        // cubic term triples those 420 dB to 1260, which does not.
        for (int b = 0; b < VorelundAudioProcessor::numBands; ++b)
        {
            setBand(p, b, "_type", 1.0f); // high shelf
            setBand(p, b, "_freq", 20.0f);
            setBand(p, b, "_gain", 18.0f);
        }
        setParameter(p, "input_gain", 24.0f);
        setParameter(p, "output_gain", 24.0f);
        setParameter(p, "mharm_on", 1.0f);
        setParameter(p, "mharm_edge", 1.0f);
        setParameter(p, "processing_mode", (float)mode);
        p.editorAttached.store(true); // the level meters read the block too
        p.prepareToPlay(fs, 512);

        juce::AudioBuffer<float> audio(2, 24000);
        fillNoise(audio, 5, 2.0f); // +6 dBFS
        render(p, audio, 512);
        // Counting rather than stopping at the first hit lets a failure show whether a few samples
        // or the whole signal went bad.
        int nonFinite = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                nonFinite += std::isfinite(audio.getSample(ch, i)) ? 0 : 1;
        EXPECT_EQ(nonFinite, 0) << "mode " << mode;
        // A peak meter could hold on to an infinity even when the audio is finite, so it is
        // checked separately.
        EXPECT_TRUE(std::isfinite(p.outputLevels.peakLeft.load())) << "mode " << mode;
    }
}

// Two runs are compared: one input holds NaN and both infinities, the other holds zeros in the
// same places. Equal output means that the bad samples acted as zeros and left nothing behind in
// filters or detectors.
TEST(ProcessingBlock, NonFiniteInputCountsAsSilence)
{
    constexpr double fs = 48000.0;
    for (const int mode : {0, 2})
    {
        juce::AudioBuffer<float> clean(4, 6000);
        fillNoise(clean, 9, 0.3f);
        juce::AudioBuffer<float> dirty(clean);
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
        for (int k = 0; k < 3; ++k)
            for (int ch = 0; ch < 4; ++ch)
            {
                // The offsets put the NaNs at 1000 to 1003, one channel per sample, then +infinity
                // from 1037 and -infinity from 1074. No two channels are bad at the same sample,
                // so each is tested on its own.
                dirty.setSample(ch, 1000 + 37 * k + ch, bad[k]);
                clean.setSample(ch, 1000 + 37 * k + ch, 0.0f);
            }

        // The buffer is taken by value, so rendering in place leaves the caller's input alone.
        auto run = [&](juce::AudioBuffer<float> audio)
        {
            VorelundAudioProcessor p;
            denseSetting(p);
            // Band 1 already has its dynamics on, so this lets the bad samples in channels 2 and 3
            // matter as well.
            setBand(p, 1, "_sidechain", 1.0f);
            setParameter(p, "processing_mode", (float)mode);
            setParameter(p, "oversampling_mode", mode == 0 ? 2.0f : 0.0f);
            p.prepareToPlay(fs, 512);
            render(p, audio, 512);
            return audio;
        };
        const auto expected = run(clean);
        const auto got = run(dirty);
        // Exact equality is fair here: once the bad samples are zero, both runs do the same
        // arithmetic on the same numbers.
        EXPECT_EQ(largestDifference(expected, got, 2), 0.0f) << "mode " << mode;
    }
}

// A click is a sudden bend in the waveform, so the test looks at the second difference, y[n] - 2
// y[n-1] + y[n-2], which stays small for a smooth sine and jumps at a step.
TEST(ProcessingBlock, SweepingABandEveryBlockDoesNotClick)
{
    constexpr double fs = 48000.0;
    VorelundAudioProcessor p;
    flattenBands(p, 1);
    setBand(p, 0, "_gain", 12.0f);
    setBand(p, 0, "_q", 2.0f);
    setBand(p, 0, "_freq", 100.0f);
    p.prepareToPlay(fs, 64);

    // The second difference of a sine of amplitude A is at most A (2 pi f / fs)^2; the loudest the
    // band makes the 1 kHz sine is 4 x 0.25.
    const double smoothLimit = 1.0 * std::pow(2.0 * std::numbers::pi * 1000.0 / fs, 2.0);
    juce::AudioBuffer<float> block(2, 64);
    double worst = 0.0;
    // The last two outputs are kept across blocks, so the seam where a new frequency takes effect
    // is measured too.
    float y1 = 0.0f, y2 = 0.0f;
    // The sample count runs on through all blocks. A block holds 1.33 cycles of the sine, so
    // restarting at zero would put a click into the input itself.
    long n = 0;
    for (int k = 0; k < 1500; ++k)
    {
        // The frequency climbs from 100 Hz to about 9.9 kHz in 750 blocks, which is one second,
        // then drops back to 100 Hz in a single step at block 750. That drop is the harshest
        // change in the test.
        setBand(p, 0, "_freq", 100.0f * std::pow(100.0f, (float)(k % 750) / 750.0f));
        for (int i = 0; i < 64; ++i, ++n)
            for (int c = 0; c < 2; ++c)
                block.setSample(c, i, 0.25f * (float)std::sin(2.0 * std::numbers::pi * 1000.0 * n / fs));
        processBuffer(p, block);
        for (int i = 0; i < 64; ++i)
        {
            const float y = block.getSample(0, i);
            // The first block is left out because y1 and y2 start at zero rather than at real
            // output.
            if (k > 0)
                worst = std::max(worst, (double)std::fabs(y - 2.0f * y1 + y2));
            y2 = y1;
            y1 = y;
        }
    }
    // The limit comes to 0.0171, so 0.0257 is allowed; the margin covers the bending that the
    // moving filter itself adds.
    EXPECT_LT(worst, 1.5 * smoothLimit);
}

TEST(ProcessingBlock, OutputGainGlidesToItsTargetIn5Ms)
{
    constexpr double fs = 48000.0;
    VorelundAudioProcessor p;
    p.prepareToPlay(fs, 480);
    juce::AudioBuffer<float> block(2, 480);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(block.getWritePointer(c), 0.5f, 480);
    // Set after prepareToPlay, so the gain has to move while audio runs instead of starting at its
    // target.
    setParameter(p, "output_gain", -24.0f);
    processBuffer(p, block);
    EXPECT_NEAR(block.getSample(0, 0), 0.5f, 0.01f);
    EXPECT_GT(block.getSample(0, 100), block.getSample(0, 200));
    // 5 ms is 240 samples at 48 kHz, and -24 dB is a factor of 0.0631, so the level should have
    // reached 0.0316 here and still hold it at the end of the block.
    EXPECT_NEAR(block.getSample(0, 240), 0.5f * 0.0631f, 1.0e-4f);
    EXPECT_NEAR(block.getSample(1, 479), 0.5f * 0.0631f, 1.0e-4f);
}

TEST(ProcessingBlock, ListenMatrixGlidesToMidOrSideAndBack)
{
    constexpr double fs = 48000.0;
    VorelundAudioProcessor p;
    p.prepareToPlay(fs, 480);
    p.editorAttached = true;
    p.spaceViewActive = true;
    auto run = [&p]
    {
        juce::AudioBuffer<float> block(2, 480); // 10 ms
        juce::FloatVectorOperations::fill(block.getWritePointer(0), 0.5f, 480);
        juce::FloatVectorOperations::fill(block.getWritePointer(1), 0.1f, 480);
        processBuffer(p, block);
        return block;
    };

    struct Step
    {
        int mode;
        float left, right; // at the end of the 10 ms block
    };
    // With 0.5 left and 0.1 right, mode 1 gives the mid, (0.5 + 0.1) / 2 = 0.3, on both channels,
    // and mode 2 the side, (0.5 - 0.1) / 2 = 0.2. Mode 0 returns the pair unchanged. One processor
    // serves all steps, so each glide starts where the last ended.
    for (const auto& s : {Step{1, 0.3f, 0.3f}, Step{2, 0.2f, 0.2f}, Step{0, 0.5f, 0.1f}})
    {
        p.spaceListenMode = s.mode;
        const auto out = run();
        EXPECT_NEAR(out.getSample(0, 479), s.left, 1.0e-5f) << "mode " << s.mode;
        EXPECT_NEAR(out.getSample(1, 479), s.right, 1.0e-5f) << "mode " << s.mode;
    }

    // Closing the page glides back to the dry signal too.
    p.spaceListenMode = 1;
    // This block lets the mid settle at 0.3, so the next one starts its glide from a known level.
    run();
    // The listen mode stays at 1, so the return to dry is owed to this flag alone.
    p.spaceViewActive = false;
    const auto back = run();
    EXPECT_NEAR(back.getSample(0, 479), 0.5f, 1.0e-5f);
    // About 2 ms in, the left channel must lie between the mid's 0.3 and the dry 0.5, which rules
    // out a jump.
    EXPECT_GT(back.getSample(0, 100), 0.3f);
    EXPECT_LT(back.getSample(0, 100), 0.5f);
}

TEST(ProcessingBlock, AssistantFadeRisesLinearlyInDecibels)
{
    constexpr double fs = 48000.0;
    VorelundAudioProcessor p;
    p.prepareToPlay(fs, 1000);
    p.assistFadeStartDb = -24.0f;
    p.assistFadeLength = 48000;
    // The gain in decibels is -24 times the share of samples left: -12 dB at sample 24000, and
    // practically 0 dB at 47999. The count has to carry over from one 1000-sample block to the
    // next.
    p.assistFadeSamplesLeft = 48000;

    juce::AudioBuffer<float> audio(2, 60000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(audio.getWritePointer(c), 0.5f, 60000);
    render(p, audio, 1000);
    EXPECT_NEAR(toDb(audio.getSample(0, 0) / 0.5), -24.0, 0.01);
    EXPECT_NEAR(toDb(audio.getSample(1, 24000) / 0.5), -12.0, 0.01);
    EXPECT_NEAR(toDb(audio.getSample(0, 47999) / 0.5), 0.0, 0.01);
    // From the first sample after the fade the value is exact, so no leftover gain close to 1 may
    // stay in the path.
    EXPECT_EQ(audio.getSample(0, 48000), 0.5f);
    EXPECT_EQ(audio.getSample(1, 59999), 0.5f);
    EXPECT_EQ(p.assistFadeSamplesLeft.load(), 0);
}

TEST(ProcessingBlock, BypassReportsNoLatencyOnceAndProcessingReportsItAgain)
{
    VorelundAudioProcessor p;
    setParameter(p, "processing_mode", 2.0f);
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    // Silence is enough, since the test reads the reported latency and not the audio.
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock(block, midi);
    EXPECT_EQ(p.getLatencySamples(), 256);
    p.processBlockBypassed(block, midi);
    EXPECT_EQ(p.getLatencySamples(), 0);
    p.processBlock(block, midi);
    EXPECT_EQ(p.getLatencySamples(), 256);
}

// Compares addresses, not values: many parameters may hold the same number, so two swapped slots
// could pass a comparison of values.
TEST(BandParameterCache, NamedSlotsPointAtTheirParameters)
{
    VorelundAudioProcessor p;
    const std::pair<int, const char*> slots[] = {
        {BandSlot::enabled, "_enabled"},
        {BandSlot::frequency, "_freq"},
        {BandSlot::gain, "_gain"},
        {BandSlot::q, "_q"},
        {BandSlot::type, "_type"},
        {BandSlot::eqStyle, "_eqstyle"},
        {BandSlot::qOverride, "_qoverride"},
        {BandSlot::typeOverride, "_typeoverride"},
        {BandSlot::threshold, "_thresh"},
        {BandSlot::ratio, "_ratio"},
        {BandSlot::attack, "_attack"},
        {BandSlot::release, "_release"},
        {BandSlot::dynRange, "_dynrange"},
        {BandSlot::dynamicOn, "_dynon"},
        {BandSlot::dynBoost, "_dynboost"},
        {BandSlot::lookahead, "_lookahead"},
        {BandSlot::compModel, "_compmodel"},
        {BandSlot::dynMakeup, "_dynmakeup"},
        {BandSlot::spectral, "_spectral"},
        {BandSlot::spectDensity, "_spectdens"},
        {BandSlot::spectTilt, "_specttilt"},
        {BandSlot::spectAuto, "_spectauto"},
        {BandSlot::specThreshold, "_specthresh"},
        {BandSlot::multiMode, "_multimode"},
        {BandSlot::multiThreshold, "_multithresh"},
        {BandSlot::multiAggression, "_multiagg"},
        {BandSlot::multiBlend, "_multiblend"},
        {BandSlot::specDepth, "_specdepth"},
        {BandSlot::specSharpness, "_specsharp"},
        {BandSlot::specSelectivity, "_specsel"},
        {BandSlot::specAttack, "_specatk"},
        {BandSlot::specRelease, "_specrel"},
        {BandSlot::specTiltDb, "_spectiltdb"},
        {BandSlot::specTarget, "_spectarget"},
        {BandSlot::solo, "_solo"},
        {BandSlot::msMode, "_msmode"},
        {BandSlot::sidechain, "_sidechain"},
        {BandSlot::routing, "_routing"},
        {BandSlot::zoneOrder, "_zoneorder"},
    };
    // A set drops repeats, so a slot listed twice or left out makes it smaller than
    // BandSlot::count. A slot added to the enumeration therefore also needs a row in the table
    // above.
    std::set<int> covered;
    for (const auto& [slot, suffix] : slots)
    {
        covered.insert(slot);
        for (int band = 0; band < 22; ++band)
        {
            const auto* value = p.bandParams[(size_t)slot][(size_t)band];
            // The null check has to come first: getRawParameterValue returns null for an unknown
            // id, so a misspelt suffix and an empty cache entry would otherwise count as equal.
            ASSERT_NE(value, nullptr) << suffix << " of band " << band;
            EXPECT_EQ(value, p.apvts.getRawParameterValue(bandId(band, suffix)))
                << suffix << " of band " << band;
        }
    }
    EXPECT_EQ(covered.size(), (size_t)BandSlot::count) << "every slot named once";
}
