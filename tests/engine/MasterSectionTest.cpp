// The master section, gate, input harmonics and meters as the processing block runs them.
#include "AllocationCounter.h"
#include "MusicFiles.h"
#include "ProcessorFixture.h"
#include "SyntheticDrums.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>

using namespace testing_engine;

namespace
{
// Each module has one bit, so a set of modules is a sum: comp | lim is 8 + 32 = 40, and all six
// together give 63. The latency test counts through these masks, so a new module has to take the
// next free bit.
enum Module
{
    space = 1,
    clip = 2,
    harm = 4,
    comp = 8,
    tape = 16,
    lim = 32
};

// Writes all six switches on every call, so a module missing from the mask is turned off whatever
// its default was. A second call replaces the first set and does not add to it.
void switchModules(VorelundAudioProcessor& p, int modules)
{
    setParameter(p, "space_on", (modules & space) ? 1.0f : 0.0f);
    setParameter(p, "mclip_on", (modules & clip) ? 1.0f : 0.0f);
    setParameter(p, "mharm_on", (modules & harm) ? 1.0f : 0.0f);
    setParameter(p, "mcomp_on", (modules & comp) ? 1.0f : 0.0f);
    setParameter(p, "tape_on", (modules & tape) ? 1.0f : 0.0f);
    setParameter(p, "mlim_on", (modules & lim) ? 1.0f : 0.0f);
}

// The delay of the audio by cross-correlation with the input: robust against the modules' colour.
int measuredDelay(const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int maxLag)
{
    int best = 0;
    // Lower than any sum the loop can form, so lag 0 is accepted first and later lags have to beat
    // it.
    double bestValue = -1.0e300;
    // The sums are not normalised, and a longer lag adds up fewer products. For 8192 samples and a
    // lag of 1200 that is about 15 % fewer, which a noise signal's single sharp peak outweighs.
    // Only the left channel is compared.
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = 0; i + lag < out.getNumSamples(); ++i)
            sum += (double)in.getSample(0, i) * out.getSample(0, i + lag);
        // The strict comparison keeps the smallest lag on a tie, so a silent output yields 0.
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// Band-limited noise well under every threshold, so that the delay is all that differs.
juce::AudioBuffer<float> quietNoise(int length, int seed)
{
    juce::AudioBuffer<float> b(2, length);
    fillNoise(b, seed, 0.05f);
    return b;
}

using Reference = std::unique_ptr<ebur128_state, void (*)(ebur128_state*)>;

// The mode has to name each measurement that will be asked for later, since the library only
// gathers what the mode enables. The deleter passes the address of its own copy of the pointer
// because ebur128_destroy takes a pointer to the pointer and clears it.
Reference referenceMeter(double fs, int mode)
{
    return {ebur128_init(2, (unsigned long)fs, mode), [](ebur128_state* s) { ebur128_destroy(&s); }};
}

// The library wants interleaved frames while JUCE keeps each channel apart, so frame i lands at 2i
// and 2i + 1. The last argument counts frames, not single values. Successive calls continue the
// same measurement, and the buffer needs two channels.
void addTo(ebur128_state* st, const juce::AudioBuffer<float>& b)
{
    std::vector<float> interleaved((size_t)b.getNumSamples() * 2);
    for (int i = 0; i < b.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            interleaved[(size_t)(2 * i + c)] = b.getSample(c, i);
    ebur128_add_frames_float(st, interleaved.data(), (size_t)b.getNumSamples());
}
} // namespace

// A fresh processor is built for each of the 76 cases: 64 module sets at the default settings,
// then three sets with four other settings each. Everything is set before prepareToPlay, so the
// latency is already settled when the first block arrives.
TEST(MasterSection, ReportedLatencyEqualsMeasuredDelay)
{
    struct Case
    {
        int modules, mode, stage;
        // The default lets the three-value cases run at 48 kHz; only the entries that name a rate
        // differ.
        double fs = 48000.0;
    };
    std::vector<Case> cases;
    for (int modules = 0; modules < 64; ++modules)
        cases.push_back({modules, 0, 0});
    // Modes, stages and the other rate are tried on a pair, another pair and the full set.
    // Crossing them with all 64 masks would multiply the number of renders.
    for (const int modules : {comp | lim, clip | tape, space | clip | harm | comp | tape | lim})
    {
        cases.push_back({modules, 0, 2});
        cases.push_back({modules, 2, 0});
        cases.push_back({modules, 1, 0});
        cases.push_back({modules, 0, 3, 44100.0});
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "modules " << c.modules << ", mode " << c.mode << ", stage "
                                        << c.stage << ", " << c.fs << " Hz");
        VorelundAudioProcessor p;
        flattenBands(p, 0);
        switchModules(p, c.modules);
        setParameter(p, "processing_mode", (float)c.mode);
        setParameter(p, "oversampling_mode", (float)c.stage);
        // Dry and neutral, so the delay is what stays.
        setParameter(p, "space_width", 100.0f);
        setParameter(p, "tape_mix", 100.0f);
        p.prepareToPlay(c.fs, 256);
        // The processor works in place, so the input is kept apart from the copy that gets
        // rendered; the correlation needs both.
        const auto in = quietNoise(8192, 3);
        auto out = in;
        render(p, out, 256);
        // The search ends at lag 1200, so a longer delay could not be matched and would fail here.
        // The limit has to grow with the longest latency of the chain.
        EXPECT_EQ(p.getLatencySamples(), measuredDelay(in, out, 1200));
    }
}

// Switched on after a while off, the limiter delays the audio by its own latency from the block it
// comes on in: block by block the host is told the delay the audio has, once per change.
TEST(MasterSection, LatencyFollowsTheLimiterBlockByBlockAcrossItsSwitchOn)
{
    constexpr double fs = 48000.0;
    struct Case
    {
        // Times are compared with the start of each block, so a switch takes effect at the first
        // block starting at or after it. With blocks of 4096, off from 0.2 s (sample 9600) means
        // off from sample 12288.
        int blockSize;
        double offFrom, onAgainAt; // seconds
    };
    const Case cases[] = {
        {64, 0.2, 0.8},   {512, 0.2, 0.8},
        {4096, 0.2, 0.8}, {64, 0.2, 0.21}, // off for less than its slowest release
        {512, 0.0, 0.3},                   // off from the set-up call on
    };
    const int latency = MasterLimiter::latencySamples;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << c.blockSize << ", off from " << c.offFrom
                                        << " s to " << c.onAgainAt << " s");
        // Counts the notifications that carry a latency change and ignores other changes. It is
        // declared before the processor and so outlives it.
        struct LatencyReports : juce::AudioProcessorListener
        {
            int count = 0;
            void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
            void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
            {
                count += details.latencyChanged ? 1 : 0;
            }
        } reports;

        VorelundAudioProcessor p;
        flattenBands(p, 0);
        switchModules(p, lim);
        setParameter(p, "mlim_thresh", 0.0f);
        setParameter(p, "mlim_ceiling", 0.0f);
        // Prepared with the limiter on in every case, even the one that switches it off before its
        // first block. The listener is added afterwards, so a report made during set-up is not
        // counted.
        p.prepareToPlay(fs, c.blockSize);
        p.addListener(&reports);

        const auto in = quietNoise((int)(1.2 * fs), 9); // far below the clipper's knee: only delayed
        auto out = in;
        // Samples before the start read as silence, as the first delayed block needs input from
        // before sample 0.
        const auto inAt = [&](int i) { return i < 0 ? 0.0f : in.getSample(0, i); };
        std::vector<int> reported;
        // Taken after prepareToPlay, so that changes and the listener's count start from the same
        // moment.
        int changes = 0, previous = p.getLatencySamples();
        for (int start = 0; start < out.getNumSamples(); start += c.blockSize)
        {
            const int n = std::min(c.blockSize, out.getNumSamples() - start);
            // For an off time of 0.0 the first condition is false from sample 0, so no block runs
            // with the limiter on before the switch-on.
            const bool on = start < (int)(c.offFrom * fs) || start >= (int)(c.onAgainAt * fs);
            setParameter(p, "mlim_on", on ? 1.0f : 0.0f);
            // The view shares memory with out, so processing it leaves the result in place at the
            // right position. The last block may be shorter: 57600 samples in blocks of 512 end
            // with one of 256.
            juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, n);
            processBuffer(p, view);
            const int blockLatency = p.getLatencySamples();
            reported.push_back(blockLatency);
            changes += blockLatency != previous ? 1 : 0;
            previous = blockLatency;

            // Only the two settled values are allowed; a latency in between would mean the host is
            // told of a delay that changes gradually.
            ASSERT_TRUE(blockLatency == 0 || blockLatency == latency) << "block at " << start;
            // Switching off has to show in the very block it happens in. For blocks that are on,
            // the check after the loop demands the full latency from the second switch-on.
            if (!on)
            {
                ASSERT_EQ(blockLatency, 0) << "block at " << start;
            }
            // The block is the input delayed by what was reported, and by no other delay in reach.
            const auto misfit = [&](int lag)
            {
                // The largest deviation within this block from the input shifted by lag. It reads
                // the whole input, so a delay may reach back over the block's start.
                float worst = 0.0f;
                for (int i = start; i < start + n; ++i)
                    worst = std::max(worst, std::fabs(out.getSample(0, i) - inAt(i - lag)));
                return worst;
            };
            ASSERT_LT(misfit(blockLatency), 1.0e-6f) << "block at " << start;
            // The counter-check: the other possible delay has to miss clearly. Without it, a
            // silent block or one too quiet to tell the delays apart could pass the line above.
            ASSERT_GT(misfit(blockLatency == 0 ? latency : 0), 1.0e-3f) << "block at " << start;
        }
        p.removeListener(&reports);
        // Equality catches both a change the host was not told of and a repeated report of an
        // unchanged latency.
        EXPECT_EQ(reports.count, changes);

        // Takes over in the block it comes on in and keeps the latency from then on.
        const auto onBlock = reported.begin() + (long)std::ceil(c.onAgainAt * fs / c.blockSize);
        EXPECT_TRUE(std::all_of(onBlock, reported.end(), [&](int l) { return l == latency; }));
    }
}

// Programme at +12 dBFS peaks: music when it can be decoded, noise with a drum otherwise.
juce::AudioBuffer<float> loudProgramme(double& fs)
{
    // The rate is handed back through fs, because a decoded track brings its own. Callers have to
    // prepare their processors after this call, with the value it leaves.
    const auto tracks = testing_music::someTracks(1, 3.0);
    juce::AudioBuffer<float> audio;
    if (!tracks.empty())
    {
        fs = tracks[0].sampleRate;
        audio = tracks[0].audio;
    }
    else
    {
        fs = 48000.0;
        audio.setSize(2, (int)(3.0 * fs));
        fillNoise(audio, 4, 0.3f);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Time since the last beat, back to zero every half second: at 0.6 s it is 0.1 s,
            // where the envelope has fallen to exp(-2), about 0.14. The sine starts from zero with
            // each beat, so the hits begin without a step.
            const double beat = std::fmod(i / fs, 0.5);
            const float kick =
                (float)(std::exp(-beat * 20.0) * std::sin(2.0 * std::numbers::pi * 55.0 * beat));
            for (int c = 0; c < 2; ++c)
                audio.setSample(c, i, audio.getSample(c, i) + kick);
        }
    }
    const float peak = std::max(audio.getMagnitude(0, 0, audio.getNumSamples()),
                                audio.getMagnitude(1, 0, audio.getNumSamples()));
    // One gain for both channels, taken from the louder one, keeps the stereo balance. The highest
    // sample ends at 10^(12/20), about 3.98, far above full scale.
    audio.applyGain(std::pow(10.0f, 12.0f / 20.0f) / peak);
    return audio;
}

// The limiter off for two seconds of programme at +12 dBFS peaks, then switched on by host
// automation, a state restore or an A/B recall: from the block it comes on in, no sample leaves
// above the ceiling, the host has been told its latency, and the audio is that of a processor whose
// limiter was on all along.
TEST(MasterSection, LimiterSwitchedOnByAnyRouteLimitsFromItsFirstBlock)
{
    double fs = 48000.0;
    const auto programme = loudProgramme(fs);
    // -1 dBFS as a sample value, about 0.891, matching the ceiling set in configure.
    const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
    const auto configure = [](VorelundAudioProcessor& p, bool limiterOn)
    {
        flattenBands(p, 0);
        switchModules(p, limiterOn ? lim : 0);
        setParameter(p, "mlim_ceiling", -1.0f);
        setParameter(p, "mlim_thresh", -6.0f);
    };
    enum class Route
    {
        automation,
        stateRestore,
        abRecall
    };
    const std::pair<Route, const char*> routes[] = {{Route::automation, "automation"},
                                                    {Route::stateRestore, "state restore"},
                                                    {Route::abRecall, "A/B recall"}};
    for (const int blockSize : {64, 512})
    {
        VorelundAudioProcessor always;
        configure(always, true);
        // The saved state has the limiter on and the same ceiling and threshold as p, so restoring
        // it into p changes nothing but the switch.
        juce::MemoryBlock limiterOnState;
        always.getStateInformation(limiterOnState);
        always.prepareToPlay(fs, blockSize);
        auto expected = programme;
        render(always, expected, blockSize);

        for (const auto& [route, name] : routes)
        {
            SCOPED_TRACE(testing::Message() << name << ", blocks of " << blockSize);
            VorelundAudioProcessor p;
            // The order matters: slot 1 is stored while the limiter is on, then the processor is
            // set to off and stored as slot 0. Playback thus starts with the limiter off, and
            // recalling slot 1 turns it on.
            configure(p, true);
            p.storeABSlot(1);
            configure(p, false);
            p.storeABSlot(0);
            p.prepareToPlay(fs, blockSize);
            auto out = programme;
            // Rounded down to the start of a block, since the loop only meets multiples of the
            // block size. At 48 kHz and blocks of 512, 96000 becomes 187 * 512 = 95744.
            const int switchAt = (int)(2.0 * fs) / blockSize * blockSize;
            for (int start = 0; start < out.getNumSamples(); start += blockSize)
            {
                if (start == switchAt)
                {
                    if (route == Route::automation)
                        setParameter(p, "mlim_on", 1.0f);
                    else if (route == Route::stateRestore)
                        p.setStateInformation(limiterOnState.getData(), (int)limiterOnState.getSize());
                    else
                        p.recallABSlot(1);
                }
                const int n = std::min(blockSize, out.getNumSamples() - start);
                juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, n);
                processBuffer(p, view);
                if (start == switchAt)
                {
                    // Asked right after the switching block, so a latency that is reported one
                    // block late fails here and not just at the end.
                    EXPECT_EQ(p.getLatencySamples(), MasterLimiter::latencySamples);
                }
            }

            // Counting starts at the switch, as the programme before it is meant to exceed the
            // ceiling. A sample exactly at the ceiling is allowed, and either channel can make a
            // frame count. The peak only serves the failure message.
            int overs = 0;
            float peak = 0.0f;
            for (int i = switchAt; i < out.getNumSamples(); ++i)
            {
                const float frame = std::max(std::fabs(out.getSample(0, i)), std::fabs(out.getSample(1, i)));
                overs += frame > ceiling ? 1 : 0;
                peak = std::max(peak, frame);
            }
            EXPECT_EQ(overs, 0) << "peak " << toDb(peak) << " dBFS";
            // The reference had its limiter on for the two seconds before, so agreement from the
            // first sample means the limiter's gain state was up to date at the switch, not
            // started afresh.
            EXPECT_LT(largestDifference(out, expected, 2, switchAt), 1.0e-5f);
            EXPECT_EQ(p.getLatencySamples(), MasterLimiter::latencySamples);
        }
    }
}

// The stereo space switched on by automation starts its 20 ms fade-in with the first sample of that
// block and, once it is over, plays what a module on all along plays; switched off, it fades out
// over 20 ms and from then on the audio is exactly the input.
TEST(MasterSection, StereoSpaceFadesFromTheBlockItIsSwitchedIn)
{
    constexpr double fs = 48000.0;
    // 960 samples at 48 kHz, longer than either block size, so the fade has to carry on across
    // block boundaries.
    const int fade = (int)(0.02 * fs);
    const auto configure = [](VorelundAudioProcessor& p, bool on)
    {
        flattenBands(p, 0);
        switchModules(p, on ? space : 0);
        setParameter(p, "space_width", 170.0f);
        setParameter(p, "space_stz", 40.0f);
        setParameter(p, "space_size", 30.0f);
    };
    const auto in = quietNoise((int)(2.0 * fs), 21);
    for (const int blockSize : {64, 512})
    {
        SCOPED_TRACE(testing::Message() << "blocks of " << blockSize);
        VorelundAudioProcessor always, p;
        configure(always, true);
        configure(p, false);
        always.prepareToPlay(fs, blockSize);
        p.prepareToPlay(fs, blockSize);
        auto expected = in, out = in;
        render(always, expected, blockSize);
        // Both switch points are moved down to a block start so that the loop meets them. With
        // blocks of 512, on stays at 38400 and off moves from 67200 to 67072.
        const int onAt = (int)(0.8 * fs) / blockSize * blockSize;
        const int offAt = (int)(1.4 * fs) / blockSize * blockSize;
        for (int start = 0; start < out.getNumSamples(); start += blockSize)
        {
            if (start == onAt || start == offAt)
                setParameter(p, "space_on", start == onAt ? 1.0f : 0.0f);
            const int n = std::min(blockSize, out.getNumSamples() - start);
            juce::AudioBuffer<float> view(out.getArrayOfWritePointers(), 2, start, n);
            processBuffer(p, view);
        }
        // The side signal, half the difference of left and right, is the part on which the fade's
        // first samples are checked.
        const auto side = [](const juce::AudioBuffer<float>& b, int i)
        { return 0.5 * ((double)b.getSample(0, i) - b.getSample(1, i)); };

        // The switching block's k-th sample has k + 1 fade steps of the full change.
        double largestChange = 0.0;
        for (int k = 0; k < 32; ++k)
        {
            // The module that is on all along gives the full change, and the linear fade must show
            // a growing share of it: 1/960 at k = 0 and 32/960 at k = 31. A fade that started one
            // sample late or with a step would miss this.
            const double change = side(expected, onAt + k) - side(in, onAt + k);
            EXPECT_NEAR(side(out, onAt + k) - side(in, onAt + k), change * (k + 1) / fade, 1.0e-6) << k;
            largestChange = std::max(largestChange, std::fabs(change));
        }
        // Makes sure the module changed the signal by far more than the tolerance; otherwise the
        // fade check could pass with nothing to fade.
        EXPECT_GT(largestChange, 1.0e-3);
        float worst = 0.0f;
        for (int i = onAt + fade; i < offAt; ++i)
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(out.getSample(c, i) - expected.getSample(c, i)));
        EXPECT_LT(worst, 1.0e-6f);

        // Off: the fade runs through the first 20 ms, and from the next block on the audio is the
        // input exactly.
        EXPECT_NE(out.getSample(0, offAt + fade / 2), in.getSample(0, offAt + fade / 2));
        bool exact = true;
        // Rounds the end of the fade up to a block start. With blocks of 512, 67072 + 960 = 68032
        // becomes 68096. The comparison is exact, so even a rounding error left by an idle module
        // fails.
        for (int i = (offAt + fade + blockSize - 1) / blockSize * blockSize; i < out.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                exact = exact && out.getSample(c, i) == in.getSample(c, i);
        EXPECT_TRUE(exact);
    }
}

// The processor's block path and a MasterChain driven directly must give the same samples. The
// bands are flat, so whatever else the processor runs has to leave the signal alone.
TEST(MasterSection, RealTimeAndOfflineChainAgree)
{
    const double fs = 48000.0;
    for (const int order : {0, 3, 5})
    {
        SCOPED_TRACE(testing::Message() << "order " << order);
        VorelundAudioProcessor p;
        flattenBands(p, 0);
        switchModules(p, space | clip | harm | comp | tape | lim);
        setParameter(p, "master_chain_order", (float)order);
        setParameter(p, "space_width", 140.0f);
        setParameter(p, "mclip_ceiling", -3.0f);
        setParameter(p, "mharm_warmth", 0.6f);
        setParameter(p, "mharm_edge", 0.4f);
        setParameter(p, "mharm_edge_ms", 2.0f);
        setParameter(p, "mcomp_thr", 20.0f);
        setParameter(p, "mcomp_ratio", 4.0f);
        setParameter(p, "mcomp_schp", 120.0f);
        setParameter(p, "tape_drive", 3.0f);
        setParameter(p, "mlim_thresh", -6.0f);
        setParameter(p, "mlim_ceiling", -1.0f);
        p.prepareToPlay(fs, 512);

        juce::AudioBuffer<float> in(2, 48000);
        fillNoise(in, 11, 0.4f);
        auto realTime = in;
        render(p, realTime, 512);

        MasterChain chain;
        // Same rate, block size and channel count as the processor, and the loop below cuts the
        // same blocks, so that anything updated per block happens at the same samples in both.
        chain.prepare(fs, 512, 2);
        auto offline = in;
        for (int start = 0; start < offline.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> view(offline.getArrayOfWritePointers(), 2, start,
                                          std::min(512, offline.getNumSamples() - start));
            // The settings come from the processor itself, so both chains share one translation
            // from parameters to settings and the test compares the processing alone.
            chain.process(view, p.readMasterSettings());
        }
        EXPECT_LT(largestDifference(realTime, offline, 2), 1.0e-6f);
        EXPECT_GT(largestDifference(realTime, in, 2), 0.05f); // the modules did act
    }
}

TEST(MasterSection, LimiterHoldsTheCeilingOnDrivenMusic)
{
    const auto tracks = testing_music::someTracks(3, 40.0);
    // Without music there is nothing to drive the limiter with, and the test reports itself as
    // skipped, not passed.
    if (tracks.empty())
        GTEST_SKIP() << "no decodable music (hyperrogue-music and the Vorbis decoder)";
    const float ceilingDb = -1.0f;
    for (const auto& t : tracks)
        for (const float driveDb : {0.0f, 6.0f, 14.0f})
        {
            SCOPED_TRACE(testing::Message() << t.name << ", " << driveDb << " dB drive");
            VorelundAudioProcessor p;
            flattenBands(p, 0);
            switchModules(p, comp | lim);
            setParameter(p, "input_gain", driveDb);
            setParameter(p, "mlim_ceiling", ceilingDb);
            p.prepareToPlay(t.sampleRate, 512);
            auto out = t.audio;
            render(p, out, 512);

            const float ceiling = std::pow(10.0f, ceilingDb / 20.0f);
            // The ceiling is a hard limit on sample values, so no tolerance is given, whatever the
            // drive.
            EXPECT_LE(std::max(out.getMagnitude(0, 0, out.getNumSamples()),
                               out.getMagnitude(1, 0, out.getNumSamples())),
                      ceiling);
            // An independent meter on the same output. Both flags are needed: one for the peaks
            // between samples, the other for the integrated loudness.
            auto ref = referenceMeter(t.sampleRate, EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_I);
            addTo(ref.get(), out);
            double tp = 0.0;
            for (unsigned c = 0; c < 2; ++c)
            {
                double v = 0.0;
                ebur128_true_peak(ref.get(), c, &v);
                tp = std::max(tp, v);
            }
            // The waveform between samples can rise above the samples themselves, hence the 0.3 dB
            // that the sample check above does not get.
            EXPECT_LT(toDb(tp), ceilingDb + 0.3);
            // The processor's own meters, measured on the same output.
            EXPECT_NEAR(toDb(p.outputTruePeakMax.load()), toDb(tp), 0.3);
            double integrated = 0.0;
            ebur128_loudness_global(ref.get(), &integrated);
            EXPECT_NEAR(p.loudnessMeter.integratedLufs.load(), integrated, 0.1);
        }
}

// Loud passage, pause, restart request, then a passage 20 dB quieter. Both the held peak and the
// integrated loudness have to describe the last passage alone.
TEST(MasterSection, LoudnessRestartClearsTheTruePeak)
{
    VorelundAudioProcessor p;
    flattenBands(p, 0);
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> loud(2, 48000);
    fillSine(loud, 0, 997.0, 48000.0, 0.9f);
    fillSine(loud, 1, 997.0, 48000.0, 0.9f);
    render(p, loud, 512);
    EXPECT_NEAR(toDb(p.outputTruePeakMax.load()), toDb(0.9), 0.1);
    const float loudLufs = p.loudnessMeter.integratedLufs.load();

    // The click comes after a pause, so no 400 ms window still holds the loud passage.
    juce::AudioBuffer<float> pause(2, 24000);
    pause.clear();
    render(p, pause, 512);
    // The restart is a request that the processing picks up later; the flag being clear after the
    // next render shows that it was taken.
    p.loudnessResetRequested.store(true);
    juce::AudioBuffer<float> quiet(2, 96000);
    fillSine(quiet, 0, 997.0, 48000.0, 0.09f);
    fillSine(quiet, 1, 997.0, 48000.0, 0.09f);
    render(p, quiet, 512);
    EXPECT_FALSE(p.loudnessResetRequested.load());
    // The value is a held maximum, so without the restart it would stay near 0.9 and could not
    // fall to 0.09.
    EXPECT_NEAR(toDb(p.outputTruePeakMax.load()), toDb(0.09), 0.1);
    // As a meter that started with the quiet passage measures it.
    // The 400 ms windows after the click still reach back into the pause, as the reference's do.
    auto ref = referenceMeter(48000.0, EBUR128_MODE_I);
    addTo(ref.get(), pause);
    addTo(ref.get(), quiet);
    double expected = 0.0;
    ebur128_loudness_global(ref.get(), &expected);
    // The loudness gate drops parts more than 10 LU below the average, so without a restart the
    // quiet passage would be ignored and the reading would stay near the loud one. The true drop
    // is about 20, and 15 leaves room.
    EXPECT_LT(p.loudnessMeter.integratedLufs.load(), loudLufs - 15.0f);
    EXPECT_NEAR(p.loudnessMeter.integratedLufs.load(), expected, 0.1);
}

TEST(MasterSection, DeltaListensPlayWhatTheModuleChanges)
{
    const double fs = 48000.0;
    for (const int module : {space, tape})
    {
        SCOPED_TRACE(module == space ? "space" : "tape");
        // Builds two processors that differ in the listen flags alone. The editor counts as
        // attached in both, so that the comparison does not pick up a difference from that.
        auto make = [&](bool listen)
        {
            auto p = std::make_unique<VorelundAudioProcessor>();
            flattenBands(*p, 0);
            switchModules(*p, module);
            setParameter(*p, "space_width", 170.0f);
            setParameter(*p, "space_stz", 40.0f);
            setParameter(*p, "tape_drive", 6.0f);
            p->prepareToPlay(fs, 256);
            p->editorAttached.store(true);
            if (listen && module == space)
            {
                p->spaceViewActive.store(true);
                p->spaceListenMode.store(3);
            }
            if (listen && module == tape)
            {
                p->tapeViewActive.store(true);
                p->tapeDeltaListen.store(true);
            }
            return p;
        };
        auto normal = make(false);
        auto listen = make(true);
        juce::AudioBuffer<float> in(2, 24000);
        fillNoise(in, 5, 0.3f);
        auto a = in, b = in;
        render(*normal, a, 256);
        render(*listen, b, 256);
        // The normal processor's latency lines up the dry input with its output; without the
        // shift, the delay itself would appear as a difference.
        const int latency = normal->getLatencySamples();
        // After the 10 ms glide the listen plays output minus the time-aligned input.
        float worst = 0.0f, changed = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 2000; i < in.getNumSamples(); ++i)
            {
                const float delta = a.getSample(c, i) - in.getSample(c, i - latency);
                worst = std::max(worst, std::fabs(b.getSample(c, i) - delta));
                changed = std::max(changed, std::fabs(delta));
            }
        EXPECT_LT(worst, 1.0e-4f);
        // The module must change the signal clearly, or a listen that plays silence would pass.
        EXPECT_GT(changed, 0.01f);
    }
}

TEST(MasterSection, DeBleedThroughTheProcessorPassesTheLearnedDrum)
{
    using namespace testing_drums;
    const double fs = 48000.0;
    VorelundAudioProcessor p;
    flattenBands(p, 0);
    p.prepareToPlay(fs, 512);

    // Each hit in a slot of one second, so the one before has died away.
    auto play = [&](const std::vector<float>& hit)
    {
        juce::AudioBuffer<float> b(2, (int)fs);
        b.clear();
        for (int c = 0; c < 2; ++c)
            b.copyFrom(c, 0, hit.data(), std::min((int)hit.size(), b.getNumSamples()));
        for (int start = 0; start < b.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> view(b.getArrayOfWritePointers(), 2, start,
                                          std::min(512, b.getNumSamples() - start));
            processBuffer(p, view);
            p.analyzeDrumHit();
        }
        return b;
    };

    // Learning before the drum is known: the same hit looped until the loop closes.
    const float peak = 0.5f;
    p.setDrumLearning(true);
    // Stops as soon as learning ends by itself, with six hits as the upper bound so that a learner
    // that never finishes fails the next check instead of hanging.
    for (int k = 0; k < 6 && p.drumLearning.load(); ++k)
        play(tom(fs, 100.0, peak));
    EXPECT_FALSE(p.drumLearning.load());
    EXPECT_EQ(p.getDrumLearnStatus(), "Found drum.");
    EXPECT_NEAR(p.drumNoteHz.load(), 100.0f, 3.0f);
    EXPECT_GT(p.drumLearnGain.load(), 0.0f);
    // Learning also sets the threshold, 8 dB under the hit's peak: for 0.5, -6.0 - 8 = -14.0 dB.
    // The softer tom below peaks at about -9.1 dB and so still lies above it.
    EXPECT_NEAR(p.parameterValue("mgate_db_thresh", 0.0f), toDb(peak) - 8.0, 0.1);

    // DeBleed alone, with the gate switch off, as the tom preset has it.
    setParameter(p, "mgate_on", 0.0f);
    setParameter(p, "mgate_db_on", 1.0f);
    // Energy of the output against that of the hit, over the hit's length on the left channel: 0
    // dB means passed unchanged. The limits of -1 dB and -20 dB stand for about 79 % and 1 % of
    // the energy.
    auto passedDb = [&](const std::vector<float>& hit)
    {
        const auto out = play(hit);
        double in = 0.0, o = 0.0;
        for (size_t i = 0; i < hit.size() && i < (size_t)out.getNumSamples(); ++i)
        {
            in += (double)hit[i] * hit[i];
            o += (double)out.getSample(0, (int)i) * out.getSample(0, (int)i);
        }
        return 10.0 * std::log10(o / in);
    };
    EXPECT_GT(passedDb(tom(fs, 100.0, peak, 7u)), -1.0) << "tom";
    EXPECT_LT(passedDb(snare(fs, peak)), -20.0) << "snare";
    EXPECT_LT(passedDb(hiHat(fs, peak)), -20.0) << "hi-hat";
    EXPECT_GT(passedDb(tom(fs, 100.0, 0.7f * peak, 8u)), -1.0) << "softer tom";
    EXPECT_LT(p.drumGate.grDb.load(), -20.0f); // shut again after the hits
}

TEST(MasterSection, InputHarmonicsFollowTheRateInEveryPosition)
{
    // A 1 kHz tone through the presence zone: its third harmonic must come out at the same level
    // whichever place and oversampling factor the stage runs at.
    const double fs = 48000.0;
    // Filled by the first pass, position 0 at stage 0, which the later ones are compared with;
    // that pair has to stay first in both lists.
    double reference = 0.0;
    for (const int position : {0, 1, 2})
        for (const int stage : {0, 1, 3})
        {
            SCOPED_TRACE(testing::Message() << "position " << position << ", stage " << stage);
            VorelundAudioProcessor p;
            flattenBands(p, 0);
            setParameter(p, "pre_chain_order", (float)position);
            setParameter(p, "oversampling_mode", (float)stage);
            setParameter(p, "ih_on", 1.0f);
            setParameter(p, "ih3_drive", 0.8f);
            setParameter(p, "ih3_freq", 2000.0f);
            p.prepareToPlay(fs, 512);
            juce::AudioBuffer<float> b(2, 24000);
            fillSine(b, 0, 1000.0, fs, 0.5f);
            fillSine(b, 1, 1000.0, fs, 0.5f);
            render(p, b, 512);
            // The window is 330 whole periods of 1 kHz (48 samples each) and thus 990 of the third
            // harmonic, so the strong fundamental does not leak into the result. The first 8000
            // samples are left out for the filters to settle.
            const double third =
                std::abs(sineComponent(b.getReadPointer(0), 8000, 8000 + 48 * 330, 3000.0, fs));
            // The harmonic has to stand clear of the noise floor, otherwise two empty results
            // could agree.
            EXPECT_GT(toDb(third), -80.0);
            if (position == 0 && stage == 0)
                reference = third;
            else
            {
                EXPECT_NEAR(toDb(third), toDb(reference), 0.5);
            }
        }
}

TEST(MasterSection, EverythingOnStaysFiniteAllocatesNothingAndIgnoresDenormals)
{
    for (const double fs : {22050.0, 44100.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(testing::Message() << fs << " Hz");
        VorelundAudioProcessor p;
        flattenBands(p, 4);
        for (int b = 0; b < 4; ++b)
        {
            setBand(p, b, "_gain", 4.0f);
            // 100, 400, 900 and 1600 Hz, below half of even the lowest rate tested.
            setBand(p, b, "_freq", 100.0f * (float)(b + 1) * (float)(b + 1));
        }
        switchModules(p, space | clip | harm | comp | tape | lim);
        setParameter(p, "mharm_warmth", 0.5f);
        setParameter(p, "mgate_on", 1.0f);
        setParameter(p, "mgate_db_on", 1.0f);
        setParameter(p, "ih_on", 1.0f);
        setParameter(p, "ih0_drive", 0.5f);
        setParameter(p, "oversampling_mode", 1.0f);
        p.prepareToPlay(fs, 512);
        p.editorAttached.store(true);
        p.spaceViewActive.store(true);
        p.spaceListenMode.store(3);

        juce::AudioBuffer<float> block(2, 512);
        // Reuses one block, so the harness allocates nothing itself while the guard counts. The
        // result is wall-clock time in seconds, including the filling of the block.
        auto run = [&](bool noise, int blocks)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < blocks; ++k)
            {
                if (noise)
                    fillNoise(block, k, 0.8f);
                else
                    block.clear();
                processBuffer(p, block);
            }
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        run(true, 40); // warm up
        long allocations = 0;
        double noiseTime = 0.0;
        {
            // The guard covers just the run, after the warm-up, and its count is copied out before
            // the scope ends. The check sits outside because a failing expectation may allocate.
            const vrl::test::AllocationGuard guard;
            noiseTime = run(true, 100);
            allocations = guard.allocations();
        }
        // Without counting in the build, a zero would prove nothing, so the check is left out.
        if (vrl::test::allocationsAreCounted)
        {
            EXPECT_EQ(allocations, 0);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE(std::isfinite(block.getSample(c, i)));
        // Decays into silence: tails of every filter and envelope would turn denormal here.
        run(false, 400);
        const double silenceTime = run(false, 100);
        // Denormal arithmetic can be many times slower than normal, so it would stand out against
        // a factor of three. The extra 2 ms absorb scheduling jitter when the runs are short.
        EXPECT_LT(silenceTime, 3.0 * noiseTime + 0.002);
        EXPECT_EQ(block.getMagnitude(0, 512), 0.0f);
        EXPECT_GE(p.limiterHistory.nextIndex(), 0);
    }
}

TEST(MasterSection, DisplayRingsFillWhileAnEditorIsAttached)
{
    VorelundAudioProcessor p;
    flattenBands(p, 0);
    switchModules(p, clip | lim);
    setParameter(p, "mclip_ceiling", -6.0f);
    setParameter(p, "mlim_thresh", -6.0f);
    p.prepareToPlay(48000.0, 480);
    juce::AudioBuffer<float> b(2, 480);
    // Left only: correlation 0, side as loud as mid.
    fillSine(b, 0, 440.0, 48000.0, 0.9f);
    b.clear(1, 0, 480);
    // A block processed without an editor must leave both rings untouched, so the counts below
    // start from zero.
    processBuffer(p, b);
    EXPECT_EQ(p.scopeRing.nextIndex(), 0);
    EXPECT_EQ(p.limiterHistory.nextIndex(), 0);

    p.editorAttached.store(true);
    for (int k = 0; k < 100; ++k)
    {
        // Filled afresh each time because the processing overwrites the block with its output.
        fillSine(b, 0, 440.0, 48000.0, 0.9f);
        b.clear(1, 0, 480);
        processBuffer(p, b);
    }
    // 48000 samples went through a ring of 4096: eleven full turns and 2944 more.
    EXPECT_EQ(p.scopeRing.nextIndex(), (100 * 480) % 4096);
    // Age 0 is the newest entry, and it equals the last sample of the processed block, so the
    // scope shows what leaves the processor.
    EXPECT_EQ(p.scopeRing.read(p.scopeRing.nextIndex(), 0).left, b.getSample(0, 479));
    EXPECT_FALSE(p.scopeNoSignal.load());
    // With the right channel silent, mid and side are both half of the left, hence a level ratio
    // of 0 dB.
    EXPECT_NEAR(p.scopeCorrelation.load(), 0.0f, 0.05f);
    EXPECT_NEAR(p.scopeSideToMidDb.load(), 0.0f, 0.2f);
    // 5 ms stretches: 200 entries in one second; the limiter reduced, the clipper clipped.
    EXPECT_EQ(p.limiterHistory.nextIndex(), 200);
    const auto newest = p.limiterHistory.read(p.limiterHistory.nextIndex(), 0);
    // The clipper takes the 0.9 peaks to half; the limiter's 6 dB of drive then meets its ceiling.
    EXPECT_NEAR(newest.preClipMaxSample, 0.9f, 0.02f);
    // 0.9 is about -0.9 dBFS, and bringing it down to -6 dB takes about 5 dB.
    EXPECT_GT(newest.clipperGrDb, 4.0f);
    EXPECT_GT(newest.limiterGrDb, 0.5f);
    EXPECT_LE(newest.maxSample, 1.0f);
    EXPECT_FLOAT_EQ(p.limiterGrDb.load(), p.masterChain.limiter.grMeterDb.load());
}
