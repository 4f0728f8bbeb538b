// The engine's offline renders: latency removed, one band frame per block, master entries kept out
// when asked, the limiter-only chain advanced by its delay, identical renders served once, the
// narrow tone zone for the brand curve alone, and a cancel that stops a render at once.
#include "assistant/AssistantEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
constexpr double rate = 48000.0;

// A quiet two-tone signal with different channels, well under every threshold.
juce::AudioBuffer<float> tones(int n, float gain = 0.05f)
{
    juce::AudioBuffer<float> b(2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        b.setSample(0, i, gain * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t));
        // Another frequency and a phase offset on the right, so swapped channels cannot pass for a
        // match.
        b.setSample(1, i, gain * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 1375.0 * t + 0.3));
    }
    return b;
}

// Finds the largest single-sample difference in either channel from from up to, but not including,
// to. One bad sample is enough to fail a limit, where an average would hide it. Identical buffers
// read -240 dB because of the 1e-12 floor.
double worstDifferenceDb(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from,
                         int to)
{
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            worst = std::max(worst, (double)std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return 20.0 * std::log10(worst + 1e-12);
}

std::unique_ptr<Assistant::Engine> makeEngine()
{
    // Each test takes an engine of its own, so the render counts and the cache start out empty.
    auto engine = std::make_unique<Assistant::Engine>(rate);
    Assistant::Settings s;
    s.tonalBalance = 2;
    engine->setSettings(s);
    return engine;
}
} // namespace

TEST(AssistantRender, OutputIsAlignedWithTheInputAtEveryLatency)
{
    // Oversampling and linear phase bring their delay; the render takes it out again, also at the
    // end, where the loop runs on past the input.
    const int n = 48000 + 300;
    // 48300 samples are 94 blocks of 512 and 172 more, so a short last block is covered as well.
    const auto input = tones(n);
    struct Case
    {
        const char* name;
        Assistant::ParameterMap params;
        double limitDb;
    };
    // The limits leave room for filter ripple but not for a shift: one sample of delay in the 1375
    // Hz tone at this level already makes a difference of about -41 dB, above all three.
    const Case cases[] = {
        {"zero latency", {}, -120.0},
        {"oversampling 8x", {{"oversampling_mode", 3.0f}}, -50.0},
        {"linear phase", {{"processing_mode", 2.0f}}, -60.0},
    };
    for (const auto& c : cases)
    {
        const auto engine = makeEngine();
        const auto r = engine->render(input, c.params);
        // Stops here on a wrong length, as the comparison below reads n samples from both buffers.
        ASSERT_EQ(r.audio.getNumSamples(), n) << c.name;
        EXPECT_LT(worstDifferenceDb(r.audio, input, 0, n), c.limitDb) << c.name;
        // 8193 bins are half of a 16384-point transform plus one, from 0 Hz to half the sample
        // rate.
        EXPECT_EQ(r.spectrumDb.size(), 8193u) << c.name;
    }
}

TEST(AssistantRender, OneBandFramePerBlockAndTheGainOfADynamicBand)
{
    const auto engine = makeEngine();
    const int n = 20000;
    const auto input = tones(n, 0.5f);
    // A dynamic bell at 220 Hz with a low threshold cuts, and its frames say so.
    const Assistant::ParameterMap bell{
        {"active_bands", 6.0f}, {"band4_enabled", 1.0f}, {"band4_routing", 0.0f},
        {"band4_dynon", 1.0f},  {"band4_type", 0.0f},    {"band4_freq", 220.0f},
        {"band4_q", 2.0f},      {"band4_ratio", 2.0f},   {"band4_thresh", -40.0f}};
    const auto r = engine->render(input, bell);
    // Rounded up, so the partial block at the end has a frame too: 20000 samples give 39 full
    // blocks and 40 frames.
    EXPECT_EQ((int)r.bandFrames.size(), (n + 511) / 512);
    // The last frame lies about 0.4 s in, when the gain has had time to settle. The left tone
    // peaks at -6 dBFS, 34 dB over the threshold. Band 5 was not set up and must read exactly
    // zero.
    EXPECT_LT(r.bandFrames.back()[4], -3.0f);
    EXPECT_EQ(r.bandFrames.back()[5], 0.0f);
}

TEST(AssistantRender, SkipMasterKeepsTheMasterSectionOut)
{
    const auto engine = makeEngine();
    const auto input = tones(24000, 0.5f);
    const auto plain = engine->render(input, {}, true, true, Assistant::Engine::withAudio);
    const Assistant::ParameterMap tape{{"tape_on", 1.0f}, {"tape_drive", 12.0f}};
    const Assistant::ParameterMap limiter{{"mlim_on", 1.0f}, {"mlim_thresh", -12.0f}};

    // The first flag, when true, leaves the limiter out; the second, when true, lets the tape
    // stage in. The four renders switch one stage at a time against the plain one.
    const auto tapeSkipped = engine->render(input, tape, true, false, Assistant::Engine::withAudio);
    const auto tapeKept = engine->render(input, tape, true, true, Assistant::Engine::withAudio);
    const auto limiterSkipped = engine->render(input, limiter, true, true, Assistant::Engine::withAudio);
    const auto limiterApplied = engine->render(input, limiter, false, true, Assistant::Engine::withAudio);

    // The checks work in pairs. The one above -30 dB proves that the stage does change this
    // signal, without which the -120 dB of the skipped render would prove nothing.
    EXPECT_LT(worstDifferenceDb(tapeSkipped.audio, plain.audio, 0, 24000), -120.0);
    EXPECT_GT(worstDifferenceDb(tapeKept.audio, plain.audio, 0, 24000), -30.0);
    EXPECT_LT(worstDifferenceDb(limiterSkipped.audio, plain.audio, 0, 24000), -120.0);
    EXPECT_GT(worstDifferenceDb(limiterApplied.audio, plain.audio, 0, 24000), -30.0);
}

TEST(AssistantRender, IdenticalSettingsRenderOnce)
{
    const auto engine = makeEngine();
    const auto input = tones(24000, 0.3f);
    const auto first = engine->render(input, {{"band0_gain", 3.0f}, {"band0_enabled", 1.0f}});
    // The same settings written differently: unsnapped, and with a default spelled out.
    const auto again =
        engine->render(input, {{"band0_gain", 3.0001f}, {"band0_enabled", 1.0f}, {"tape_on", 0.0f}}, true,
                       true, Assistant::Engine::spectrumOnly);
    // Two calls, one pass through the processor: both maps come down to the same settings once
    // 3.0001 is snapped to 3 and the default is dropped or filled in.
    EXPECT_EQ(engine->processorRenders(), 1);
    EXPECT_EQ(engine->cachedRenders(), 1);
    EXPECT_EQ(first.spectrumDb, again.spectrumDb);
    EXPECT_EQ(engine->lastSpectrum(), first.spectrumDb);

    // Audio is never served from the cache; another input is another render.
    engine->render(input, {{"band0_gain", 3.0f}, {"band0_enabled", 1.0f}}, true, true,
                   Assistant::Engine::withAudio);
    // Same length and same settings, only quieter, so the cache has to tell inputs apart by their
    // content. With the audio render before it, the count goes from 1 to 3.
    engine->render(tones(24000, 0.2f), {{"band0_gain", 3.0f}, {"band0_enabled", 1.0f}}, true, true,
                   Assistant::Engine::spectrumOnly);
    EXPECT_EQ(engine->processorRenders(), 3);
}

TEST(AssistantRender, MasterChainWithTheLimiterAloneIsAdvancedByItsDelay)
{
    const auto engine = makeEngine();
    const int n = 30000;
    const auto input = tones(n, 0.05f); // far under the threshold: the limiter passes it
    const auto out = engine->renderMasterChain(input, {{"mlim_on", 1.0f}});
    ASSERT_EQ(out.getNumSamples(), n);
    // The limiter delays by 195 samples and the output is moved forward by as much. Input and
    // output therefore line up for the first 29805 samples, and nothing is left to fill the last
    // 195, which must be silent.
    EXPECT_LT(worstDifferenceDb(out, input, 0, n - 195), -80.0);
    juce::AudioBuffer<float> silence(2, n);
    silence.clear();
    EXPECT_LT(worstDifferenceDb(out, silence, n - 195, n), -200.0);
    std::vector<float> trace;
    // The threshold of 30 dB lies far above the signal, so the compressor has nothing to do, yet
    // the trace still gets an entry for each block: 59 for 30000 samples.
    engine->renderMasterChain(input, {{"mcomp_on", 1.0f}, {"mcomp_thr", 30.0f}}, &trace);
    EXPECT_EQ(trace.size(), (size_t)((n + 511) / 512));
}

TEST(AssistantRender, ClampsToTheParameterRange)
{
    const auto engine = makeEngine();
    struct Case
    {
        const char* id;
        float given, expected;
    };
    // In turn: below the range, off the step grid, above the range, an unknown identifier that
    // comes back untouched, and a choice index past the last entry.
    const Case cases[] = {
        {"mlim_thresh", -30.0f, -20.0f},       {"mlim_thresh", -6.04f, -6.0f}, {"input_gain", 99.0f, 24.0f},
        {"not_a_parameter", 1234.5f, 1234.5f}, {"tape_speed", 7.0f, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(engine->clampToParameter(c.id, c.given), c.expected) << c.id << " " << c.given;
}

TEST(AssistantRender, OnlyTheBrandCurveNarrowsTheToneZone)
{
    // A falling spectrum with a bump at 2 kHz sits partly outside a narrow zone, so the three
    // half-widths read differently.
    Assistant::Render r;
    r.spectrumDb.resize(8193);
    // Starts at bin 1, since bin 0 is 0 Hz and has no logarithm. Bins are 2.93 Hz apart; at 2 kHz
    // the slope gives -3 dB and the bump +4, so the curve reads +1 dB there.
    for (size_t i = 1; i < r.spectrumDb.size(); ++i)
    {
        const double octaves = std::log2(i * rate / 16384.0 / 1000.0);
        const double bump = std::log2(i * rate / 16384.0 / 2000.0);
        r.spectrumDb[i] = (float)(-3.0 * octaves + 4.0 * std::exp(-bump * bump / 0.1));
    }
    const auto deviationAt = [&](int curve, float halfWidth)
    { return Assistant::measureToneDeviation(r.spectrumDb, (float)rate, curve, halfWidth).overDb; };
    // If two widths gave the same reading, an engine using the wrong one would still pass the loop
    // below.
    ASSERT_NE(deviationAt(8, 1.0f), deviationAt(8, 1.5f));
    ASSERT_NE(deviationAt(8, 1.5f), deviationAt(8, 99.0f));

    const auto engine = makeEngine();
    // Every curve is compared with a direct measurement at the width it should use: 1 and 1.5 for
    // curve 8, and 99, which narrows nothing, for the others. The corridor stays at 99 for all of
    // them.
    for (int curve = 0; curve <= 9; ++curve)
    {
        Assistant::Settings s;
        s.tonalBalance = curve;
        engine->setSettings(s);
        const bool brand = curve == 8;
        EXPECT_EQ(engine->isVorelundTarget(), brand) << curve;
        EXPECT_EQ(engine->zoneDeviation(r).overDb, deviationAt(curve, brand ? 1.0f : 99.0f)) << curve;
        EXPECT_EQ(engine->wideZoneDeviation(r).overDb, deviationAt(curve, brand ? 1.5f : 99.0f)) << curve;
        EXPECT_EQ(engine->corridorDeviation(r).overDb, deviationAt(curve, 99.0f)) << curve;
        // The combined measurement has to agree exactly with the separate calls.
        const auto tones = engine->measureTones(r);
        EXPECT_EQ(tones.zone.overDb, engine->zoneDeviation(r).overDb) << curve;
        EXPECT_EQ(tones.corridor.overDb, deviationAt(curve, 99.0f)) << curve;
    }
}

TEST(AssistantRender, ACancelStopsARenderAtOnce)
{
    const auto engine = makeEngine();
    // Fifteen seconds at 8x oversampling are far more work than the time allowed below, so the
    // render can only finish in time by stopping early.
    const auto input = tones((int)(rate * 15.0), 0.3f);
    std::atomic<bool> cancel{false};
    engine->watchCancel(&cancel);
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            cancel.store(true);
        });
    const auto start = std::chrono::steady_clock::now();
    engine->render(input, {{"oversampling_mode", 3.0f}}, true, true, Assistant::Engine::withAudio);
    // The flag is still set, so this second render has to give up as well, although it was started
    // after the cancel.
    engine->renderMasterChain(input, {{"mlim_on", 1.0f}, {"mclip_on", 1.0f}});
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the check: the thread uses cancel by reference, and destroying a std::thread
    // that is still joinable ends the program.
    canceller.join();
    // The 0.3 s include the 50 ms before the cancel and both renders.
    EXPECT_LT(std::chrono::duration<double>(took).count(), 0.3);
}
