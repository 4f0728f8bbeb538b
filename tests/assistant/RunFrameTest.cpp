// The frame of a run: its progress points in order, a cancel seen at the next point or inside a
// stage, and a passage too quiet to master refused with a plain message.
#include "assistant/AssistantEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Noise with a beat: enough for every stage to measure.
juce::AudioBuffer<float> noisePassage(float gain)
{
    const int n = (int)(15.0 * rate);
    juce::AudioBuffer<float> b(2, n);
    // The fixed seed gives the same noise on every call, so passages differ only by their gain.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> white(-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        // At 48 kHz, 24000 samples are half a second and 2400 are 50 ms: each half second opens
        // with a burst 6 dB louder. With a gain of 0.05 the peaks stay within 0.1, or -20 dBFS.
        const float beat = (i % 24000) < 2400 ? 2.0f : 1.0f;
        // Each channel draws its own noise, so left and right are uncorrelated and the passage has
        // a side signal as well as a mid.
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i, gain * beat * white(random));
    }
    return b;
}

struct Recorded
{
    Assistant::Outcome outcome;
    std::vector<std::pair<float, juce::String>> points;
};

// A run that records its progress points; cancelAt names a stage at which the user cancels.
Recorded runRecording(const juce::AudioBuffer<float>& input, const juce::String& cancelAt = {},
                      bool cancelledBefore = false)
{
    Recorded r;
    std::atomic<bool> cancel{cancelledBefore};
    Assistant::Settings s;
    s.tonalBalance = 3;
    // A new engine for each call keeps one run's state out of the next.
    Assistant::Engine engine(rate);
    r.outcome = engine.run(
        input, s,
        [&](float fraction, const juce::String& stage)
        {
            r.points.emplace_back(fraction, stage);
            // The flag is raised inside the progress callback, so the stage is already recorded
            // when the run can first see the cancel. The default empty cancelAt matches none of
            // the named stages.
            if (stage == cancelAt)
                cancel.store(true);
        },
        cancel);
    return r;
}
} // namespace

TEST(AssistantRun, AFinishedRunReportsEveryProgressPointInOrder)
{
    const auto r = runRecording(noisePassage(0.05f));
    ASSERT_TRUE(r.outcome.ok) << r.outcome.message;
    // The pairs are compared exactly, fractions included, so a stage that is added, renamed or
    // moved must be changed here too.
    const std::vector<std::pair<float, juce::String>> expected{
        {0.02f, "Measuring input"},
        {0.1f, "Finding frequencies that jump out"},
        {0.3f, "Fixing tone with harmonics"},
        {0.55f, "Checking EQ"},
        {0.6f, "Filling the rest with harmonics"},
        {0.65f, "Setting the master chain"},
        {0.75f, "Compressor"},
        {0.85f, "Limiter"},
        {0.95f, "Verifying"},
        {1.0f, "Done"},
    };
    EXPECT_EQ(r.points, expected);
    EXPECT_GE(r.outcome.params.at("active_bands"), 6.0f);
    EXPECT_TRUE(r.outcome.details.contains(
        "POST-EQ: spectral hunter left off -- switch it on by ear for resonances."));
    EXPECT_TRUE(r.outcome.message.isEmpty());
}

TEST(AssistantRun, ACancelEndsTheRunWithoutAProposal)
{
    const auto passage = noisePassage(0.05f);
    const auto before = runRecording(passage, {}, true);
    EXPECT_FALSE(before.outcome.ok);
    EXPECT_TRUE(before.outcome.details.isEmpty());
    EXPECT_TRUE(before.outcome.params.empty());
    // The first point is still reported when the flag was set before the start.
    EXPECT_EQ(before.points.size(), 1u);

    const auto during = runRecording(passage, "Fixing tone with harmonics");
    EXPECT_FALSE(during.outcome.ok);
    EXPECT_TRUE(during.outcome.params.empty());
    EXPECT_EQ(during.points.back().second, "Fixing tone with harmonics");
    // Lines from the stages before the cancel are kept although the parameters are dropped.
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(during.outcome.details.isEmpty());
    for (const auto& line : during.outcome.details)
        EXPECT_FALSE(line.startsWith("EQ CUT") || line.startsWith("LIMITER")) << line;
}

TEST(AssistantRun, APassageTooQuietToMeasureIsRefused)
{
    // Digital silence, and noise that peaks near 2e-5, about -94 dBFS: the refusal must not depend
    // on exact zeros.
    for (const float gain : {0.0f, 1.0e-5f})
    {
        const auto r = runRecording(noisePassage(gain));
        EXPECT_FALSE(r.outcome.ok) << gain;
        EXPECT_TRUE(r.outcome.message.contains("silent")) << gain;
        EXPECT_TRUE(r.outcome.params.empty()) << gain;
        EXPECT_EQ(r.points.size(), 1u) << gain;
    }
}
