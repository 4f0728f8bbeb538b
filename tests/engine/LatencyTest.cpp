// The latency the host is told against the delay the audio actually has.
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace testing_engine;

namespace
{
struct LatencyCase
{
    double sampleRate;
    int mode, stage;
    float lookaheadMs;              // of a dynamic bell that never acts (threshold 0 dB)
    int msMode;                     // 0 stereo, 1 mid, 2 side
    float secondLookaheadMs = 0.0f; // a second dynamic band, on the stereo signal
};

void dynamicBand(VorelundAudioProcessor& p, int band, float lookaheadMs, int msMode)
{
    setBand(p, band, "_dynon", 1.0f);
    setBand(p, band, "_thresh", 0.0f);
    setBand(p, band, "_lookahead", lookaheadMs);
    setBand(p, band, "_msmode", (float)msMode);
}

// Runs an impulse in the left channel only: a misaligned mid/side band would leak it into the
// right channel. Returns the output.
juce::AudioBuffer<float> impulseThrough(VorelundAudioProcessor& p, int length)
{
    juce::AudioBuffer<float> audio(2, length);
    audio.clear();
    audio.setSample(0, 0, 0.5f);
    render(p, audio, 256);
    return audio;
}
} // namespace

TEST(Latency, ReportedEqualsMeasured)
{
    std::vector<LatencyCase> cases;
    for (const int stage : {0, 1, 2, 3})
        for (const float lookahead : {0.0f, 5.0f})
            for (const int ms : {0, 1, 2})
                cases.push_back({48000.0, 0, stage, lookahead, ms});
    for (const int mode : {1, 2})
        for (const float lookahead : {0.0f, 5.0f})
            for (const int ms : {0, 1, 2})
                cases.push_back({48000.0, mode, 0, lookahead, ms});
    // Look-aheads add up; an odd time at 44.1 kHz rounds to whole host samples at every factor.
    cases.push_back({48000.0, 0, 2, 5.0f, 1, 3.0f});
    cases.push_back({48000.0, 2, 0, 5.0f, 2, 3.0f});
    cases.push_back({44100.0, 0, 3, 7.3f, 1, 0.0f});
    cases.push_back({44100.0, 1, 0, 7.3f, 0, 1.1f});

    for (const auto& c : cases)
    {
        VorelundAudioProcessor p;
        flattenBands(p, 3);
        dynamicBand(p, 0, c.lookaheadMs, c.msMode);
        if (c.secondLookaheadMs > 0.0f)
            dynamicBand(p, 2, c.secondLookaheadMs, 0);
        setParameter(p, "processing_mode", (float)c.mode);
        setParameter(p, "oversampling_mode", (float)c.stage);
        p.prepareToPlay(c.sampleRate, 256);
        const auto out = impulseThrough(p, 4096);

        int peak = 0;
        for (int i = 0; i < out.getNumSamples(); ++i)
            if (std::fabs(out.getSample(0, i)) > std::fabs(out.getSample(0, peak)))
                peak = i;
        const int reported = p.getLatencySamples();
        const int expectedLookahead = juce::roundToInt(c.lookaheadMs * 0.001 * c.sampleRate) +
                                      juce::roundToInt(c.secondLookaheadMs * 0.001 * c.sampleRate);
        const auto what = juce::String(c.sampleRate) + " Hz, mode " + juce::String(c.mode) + ", stage " +
                          juce::String(c.stage) + ", look-ahead " + juce::String(c.lookaheadMs) + " ms, " +
                          juce::String(c.msMode == 0   ? "stereo"
                                       : c.msMode == 1 ? "mid"
                                                       : "side");
        EXPECT_EQ(reported, peak) << what;
        EXPECT_GE(reported, expectedLookahead + (c.mode == 2 ? 256 : 0)) << what;
        if (c.stage == 0)
        {
            EXPECT_EQ(reported, expectedLookahead + (c.mode == 2 ? 256 : 0)) << what;
        }
        const double left = rmsOf(out.getReadPointer(0), 0, out.getNumSamples());
        const double right = rmsOf(out.getReadPointer(1), 0, out.getNumSamples());
        EXPECT_LT(right, 1.0e-3 * left) << what;
    }
}

TEST(Latency, SoloedBandsKeepTheDelayOfTheNormalPass)
{
    constexpr double fs = 48000.0;
    juce::AudioBuffer<float> input(2, 8000);
    fillNoise(input, 21, 0.03f);

    auto run = [&](float lookaheadScale)
    {
        VorelundAudioProcessor p;
        flattenBands(p, 3);
        dynamicBand(p, 0, 5.0f * lookaheadScale, 0); // not soloed, but part of the normal delay
        setBand(p, 1, "_solo", 1.0f);                // a static bell
        setBand(p, 1, "_freq", 2000.0f);
        dynamicBand(p, 2, 2.0f * lookaheadScale, 1); // soloed, with a look-ahead of its own
        setBand(p, 2, "_solo", 1.0f);
        setBand(p, 2, "_freq", 300.0f);
        p.prepareToPlay(fs, 512);
        juce::AudioBuffer<float> out(input);
        render(p, out, 512);
        return std::pair{out, p.getLatencySamples()};
    };
    const auto [undelayed, none] = run(0.0f);
    const auto [delayed, latency] = run(1.0f);
    ASSERT_EQ(none, 0);
    ASSERT_EQ(latency, 336);
    float worst = 0.0f, level = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = latency; i < input.getNumSamples(); ++i)
        {
            worst = std::max(worst, std::fabs(delayed.getSample(c, i) - undelayed.getSample(c, i - latency)));
            level = std::max(level, std::fabs(undelayed.getSample(c, i - latency)));
        }
    EXPECT_GT(level, 0.01f);
    EXPECT_LE(worst, 1.0e-6f);
}

TEST(Latency, IsReportedOnlyWhenItChanges)
{
    struct CountingListener : juce::AudioProcessorListener
    {
        int latencyReports = 0;
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            latencyReports += details.latencyChanged ? 1 : 0;
        }
    };

    VorelundAudioProcessor p;
    CountingListener listener;
    p.addListener(&listener);
    setParameter(p, "processing_mode", 2.0f);
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> block(2, 256);
    block.clear();
    for (int k = 0; k < 3; ++k)
        processBuffer(p, block);
    EXPECT_EQ(listener.latencyReports, 1);

    // "Zero Latency" with 4x: the oversampler's term replaces the FIR's in one report.
    setParameter(p, "processing_mode", 0.0f);
    setParameter(p, "oversampling_mode", 2.0f);
    for (int k = 0; k < 3; ++k)
        processBuffer(p, block);
    EXPECT_EQ(listener.latencyReports, 2);
    EXPECT_GT(p.getLatencySamples(), 0);
    EXPECT_LT(p.getLatencySamples(), 256);
    p.removeListener(&listener);
}

namespace
{
struct LatencyReports : juce::AudioProcessorListener
{
    int count = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.latencyChanged ? 1 : 0;
    }
};

struct Settings
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
    int latency;
};

const std::vector<Settings>& latencySettings()
{
    static const std::vector<Settings> settings{
        {"defaults", {}, 0},
        {"limiter", {{"mlim_on", 1.0f}}, 195},
        {"Linear Phase", {{"processing_mode", 2.0f}}, 256},
        {"4x", {{"oversampling_mode", 2.0f}}, 60},
        {"a 5 ms look-ahead at 2x",
         {{"active_bands", 1.0f},
          {"band0_dynon", 1.0f},
          {"band0_lookahead", 5.0f},
          {"oversampling_mode", 1.0f}},
         -1},
        {"compressor, clipper, tape and limiter in Linear Phase",
         {{"mcomp_on", 1.0f},
          {"mclip_on", 1.0f},
          {"tape_on", 1.0f},
          {"mlim_on", 1.0f},
          {"processing_mode", 2.0f}},
         -1},
    };
    return settings;
}

void apply(VorelundAudioProcessor& p, const Settings& s)
{
    for (const auto& [id, value] : s.values)
        setParameter(p, id, value);
}

void silentBlock(VorelundAudioProcessor& p, int n = 512)
{
    juce::AudioBuffer<float> block(2, n);
    block.clear();
    processBuffer(p, block);
}
} // namespace

// A host may read the latency as it activates the plug-in, before any audio: the set-up call has
// already told it what the first block would, and that block tells it nothing new.
TEST(Latency, IsKnownRightAfterTheSetUpCall)
{
    for (const auto& s : latencySettings())
    {
        SCOPED_TRACE(s.name);
        VorelundAudioProcessor p;
        flattenBands(p, 0);
        apply(p, s);
        LatencyReports reports;
        p.addListener(&reports);
        p.prepareToPlay(48000.0, 512);
        const int afterSetUp = p.getLatencySamples();
        if (s.latency >= 0)
        {
            EXPECT_EQ(afterSetUp, s.latency);
        }
        EXPECT_EQ(reports.count, afterSetUp != 0 ? 1 : 0);
        for (int k = 0; k < 3; ++k)
            silentBlock(p);
        EXPECT_EQ(p.getLatencySamples(), afterSetUp);
        EXPECT_EQ(reports.count, afterSetUp != 0 ? 1 : 0);

        // Bypass still reports 0, and the next block the settings' latency again.
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block(2, 512);
        block.clear();
        p.processBlockBypassed(block, midi);
        EXPECT_EQ(p.getLatencySamples(), 0);
        silentBlock(p);
        EXPECT_EQ(p.getLatencySamples(), afterSetUp);
        p.removeListener(&reports);
    }
}

// A state restore, an A/B recall and a program change tell the host the new latency on the thread
// that makes them, before the next block; that block then has nothing new to tell.
TEST(Latency, FollowsAWholeStateChangeBeforeTheNextBlock)
{
    // The latency each setting gives, as the blocks report it.
    std::vector<juce::MemoryBlock> states;
    std::vector<int> latencies;
    for (const auto& s : latencySettings())
    {
        VorelundAudioProcessor source;
        flattenBands(source, 0);
        apply(source, s);
        source.prepareToPlay(48000.0, 512);
        silentBlock(source);
        latencies.push_back(source.getLatencySamples());
        states.emplace_back();
        source.getStateInformation(states.back());
    }

    VorelundAudioProcessor p;
    flattenBands(p, 0);
    p.prepareToPlay(48000.0, 512);
    silentBlock(p);
    LatencyReports reports;
    p.addListener(&reports);
    // Taken before the change; checks right after it, then after the next block.
    const auto expectNow = [&](int latency, const std::string& what)
    {
        const int before = reports.count, previous = p.getLatencySamples();
        return [&p, &reports, latency, before, previous, what]
        {
            SCOPED_TRACE(what);
            const int expectedReports = before + (latency != previous ? 1 : 0);
            EXPECT_EQ(p.getLatencySamples(), latency);
            EXPECT_EQ(reports.count, expectedReports);
            silentBlock(p, 64);
            EXPECT_EQ(p.getLatencySamples(), latency);
            EXPECT_EQ(reports.count, expectedReports);
        };
    };

    for (size_t k = 0; k < states.size(); ++k)
    {
        auto check = expectNow(latencies[k], std::string("restore to ") + latencySettings()[k].name);
        p.setStateInformation(states[k].getData(), (int)states[k].getSize());
        check();
    }

    // Slot A holds the defaults, slot B each setting in turn.
    p.setStateInformation(states[0].getData(), (int)states[0].getSize());
    silentBlock(p);
    p.storeABSlot(0);
    for (size_t k = 1; k < states.size(); ++k)
    {
        apply(p, latencySettings()[k]);
        p.storeABSlot(1);
        auto toA = expectNow(latencies[0], "A/B recall of the defaults");
        p.recallABSlot(0);
        toA();
        auto toB = expectNow(latencies[k], std::string("A/B recall of ") + latencySettings()[k].name);
        p.recallABSlot(1);
        toB();
        p.recallABSlot(0);
    }

    // The factory programs: each one's latency is the one its next block would report.
    std::set<int> programLatencies;
    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        VorelundAudioProcessor fresh;
        fresh.prepareToPlay(48000.0, 512);
        fresh.setCurrentProgram(program);
        silentBlock(fresh);
        const int latency = fresh.getLatencySamples();
        programLatencies.insert(latency);
        auto check = expectNow(latency, "program " + p.getProgramName(program).toStdString());
        p.setCurrentProgram(program);
        check();
    }
    EXPECT_GT(programLatencies.size(), 1u);
    p.removeListener(&reports);
}

namespace
{
// A host that answers a latency change by deactivating and activating the plug-in at once, in the
// same call, as some do.
struct ReactivatingHost : juce::AudioProcessorListener
{
    VorelundAudioProcessor& processor;
    int reactivations = 0;
    bool inside = false;

    explicit ReactivatingHost(VorelundAudioProcessor& p) : processor(p) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (!details.latencyChanged || inside)
            return;
        const juce::ScopedValueSetter<bool> once(inside, true);
        ++reactivations;
        processor.releaseResources();
        processor.prepareToPlay(48000.0, 512);
    }
};
} // namespace

// The report to the host must not hold anything that the host's answer needs again: a host that
// reactivates the plug-in from inside the report would otherwise hang its own thread.
TEST(Latency, AHostMayReactivateThePlugInFromInsideTheReport)
{
    juce::MemoryBlock limiterOn;
    {
        VorelundAudioProcessor source;
        setParameter(source, "mlim_on", 1.0f);
        source.getStateInformation(limiterOn);
    }
    struct Route
    {
        const char* name;
        std::function<void(VorelundAudioProcessor&)> run;
    };
    const Route routes[] = {
        {"set-up call", [](VorelundAudioProcessor& p) { p.prepareToPlay(48000.0, 512); }},
        {"state restore",
         [limiterOn](VorelundAudioProcessor& p)
         {
             p.prepareToPlay(48000.0, 512);
             p.setStateInformation(limiterOn.getData(), (int)limiterOn.getSize());
         }},
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE(route.name);
        // Left to leak if the call hangs, so that the stuck thread never touches freed memory.
        auto* p = new VorelundAudioProcessor;
        setParameter(*p, "mlim_on", route.name == std::string("set-up call") ? 1.0f : 0.0f);
        auto* host = new ReactivatingHost(*p);
        p->addListener(host);
        // The caller owns what it uses, so that one finishing after the wait does no harm.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::thread caller(
            [run = route.run, done, p]
            {
                run(*p);
                done->set_value();
            });
        if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            caller.detach();
            ADD_FAILURE() << "the call did not return";
            continue;
        }
        caller.join();
        EXPECT_EQ(host->reactivations, 1);
        EXPECT_EQ(p->getLatencySamples(), 195);
        p->removeListener(host);
        delete host;
        delete p;
    }
}

// While the host bypasses the plug-in its latency is 0: a whole-state change then leaves it so,
// rather than telling the host the new settings' latency for the next bypassed block to take back.
// The first processed block tells it.
TEST(Latency, AWholeStateChangeWhileBypassedLeavesTheLatencyAtZero)
{
    juce::MemoryBlock limiterOn;
    {
        VorelundAudioProcessor source;
        flattenBands(source, 0);
        setParameter(source, "mlim_on", 1.0f);
        source.getStateInformation(limiterOn);
    }
    VorelundAudioProcessor p;
    flattenBands(p, 0);
    p.prepareToPlay(48000.0, 512);
    silentBlock(p);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    p.processBlockBypassed(block, midi);

    LatencyReports reports;
    p.addListener(&reports);
    p.setStateInformation(limiterOn.getData(), (int)limiterOn.getSize());
    EXPECT_EQ(p.getLatencySamples(), 0);
    p.processBlockBypassed(block, midi);
    EXPECT_EQ(p.getLatencySamples(), 0);
    EXPECT_EQ(reports.count, 0);

    silentBlock(p);
    EXPECT_EQ(p.getLatencySamples(), MasterLimiter::latencySamples);
    EXPECT_EQ(reports.count, 1);
    p.removeListener(&reports);
}
