// The controller around the run: the capture on the audio thread, the hand-over to slot B, the
// limiter curve lookup, and a re-target that reaches slot B only and always shows the loudness of
// the last goal asked for.
#include "assistant/AssistantController.h"
#include "assistant/Explanation.h"
#include "assistant/TruePeakAndLimiter.h"
#include "core/PluginProcessor.h"
#include "core/StateFixtures.h"
#include "core/StateTree.h"
#include "engine/metering/LoudnessMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace
{
using statefixtures::plain;
using statefixtures::pumpMessages;

void setPlain(VorelundAudioProcessor& p, const juce::String& id, float value)
{
    auto& parameter = statefixtures::parameter(p, id);
    parameter.setValueNotifyingHost(parameter.convertTo0to1(value));
}

float signal(long long sample, int channel, float gain)
{
    return gain * (float)std::cos(0.05 * (double)sample + channel);
}

// A processor as a host has it: prepared, with a target curve chosen.
struct Live
{
    explicit Live(double rate = 48000.0)
    {
        setPlain(processor, "tonal_balance", 2.0f);
        processor.prepareToPlay(rate, 512);
    }
    ~Live() { processor.releaseResources(); }

    AssistantController& controller() { return *processor.assistantController; }

    // Blocks of a sine, or silence, through processBlock.
    void play(int blocks, float gain, int blockSize = 512)
    {
        juce::AudioBuffer<float> block(2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i, ++played)
                for (int c = 0; c < 2; ++c)
                    block.setSample(c, i, signal(played, c, gain));
            processor.processBlock(block, midi);
        }
    }

    VorelundAudioProcessor processor;
    long long played = 0;
};

juce::AudioBuffer<float> sine(int n, double rate, float gain)
{
    juce::AudioBuffer<float> b(2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            b.setSample(c, i,
                        gain * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate + c));
    return b;
}
} // namespace

TEST(AssistantLimiterCurve, ThresholdForALoudnessInRisingLoudness)
{
    using Curve = std::vector<Assistant::LimiterPoint>;
    struct Case
    {
        const char* name;
        Curve curve;
        float target, expected;
    };
    const Curve tried{{-2.0f, -11.5f}, {-4.0f, -10.2f}, {-6.0f, -9.1f}};
    // The secant search may try a deeper threshold before a shallower one.
    const Curve outOfOrder{{-3.0f, -10.8f}, {-6.0f, -9.1f}, {-4.0f, -10.2f}};
    const Case cases[] = {
        {"between points", tried, -10.0f, -4.0f + (-2.0f) * (0.2f / 1.1f)},
        {"below the first", tried, -12.0f, -2.0f},
        {"above the last", tried, -8.0f, -6.0f},
        {"on a point", tried, -10.2f, -4.0f},
        {"tried out of order", outOfOrder, -10.0f, -4.0f + (-2.0f) * (0.2f / 1.1f)},
        {"out of order, low end", outOfOrder, -10.5f, -3.0f + (-1.0f) * (0.3f / 0.6f)},
        {"one point", Curve{{-5.0f, -9.0f}}, -10.0f, 0.0f},
        {"no points", Curve{}, -10.0f, 0.0f},
        {"equal loudness twice", Curve{{-2.0f, -10.0f}, {-3.0f, -10.0f}, {-5.0f, -9.0f}}, -10.0f, -2.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Assistant::thresholdForLoudness(c.curve, c.target), c.expected, 1e-4f) << c.name;
}

TEST(AssistantCapture, WaitsForTheSongThenTakesFifteenSecondsAheadOfTheTrim)
{
    Live live;
    setPlain(live.processor, "input_gain", 6.0f);
    auto& controller = live.controller();
    controller.startListening();
    ASSERT_EQ(controller.state.load(), AssistantController::State::waiting);
    EXPECT_EQ(controller.captureLength(), 48000 * 15);

    live.play(20, 0.0f);
    EXPECT_EQ(controller.state.load(), AssistantController::State::waiting);
    EXPECT_EQ(controller.capturePos.load(), 0);

    live.play(100, 0.25f);
    EXPECT_EQ(controller.state.load(), AssistantController::State::listening);
    ASSERT_EQ(controller.capturePos.load(), 100 * 512);
    // As it entered: the silence before the song is not kept, and the trim is not applied.
    for (int i = 0; i < 100 * 512; i += 97)
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(controller.getCapture().getSample(c, i), signal(20 * 512 + i, c, 0.25f)) << i;

    controller.cancel(); // before the thread would start; the capture itself is checked here
    EXPECT_EQ(controller.state.load(), AssistantController::State::idle);
    live.play(10, 0.25f); // a cancelled capture takes no more audio
    EXPECT_EQ(controller.capturePos.load(), 100 * 512);
}

TEST(AssistantCapture, IsCompleteAtFifteenSecondsAndStartsTheRunOnTheTimer)
{
    Live live;
    auto& controller = live.controller();
    controller.startListening();
    live.play(48000 * 15 / 512 + 2, 0.25f);
    EXPECT_EQ(controller.capturePos.load(), controller.captureLength());
    EXPECT_EQ(controller.state.load(), AssistantController::State::working);
    pumpMessages(250);
    EXPECT_GT(controller.progress.load(), 0.0f); // the timer started the run
    controller.cancel();
    EXPECT_FALSE(controller.isThreadRunning());
}

TEST(AssistantCapture, ANewRateInMidCaptureGivesTheCaptureUp)
{
    Live live;
    auto& controller = live.controller();
    controller.startListening();
    live.play(50, 0.25f);
    ASSERT_EQ(controller.state.load(), AssistantController::State::listening);
    live.processor.prepareToPlay(44100.0, 512);
    EXPECT_EQ(controller.state.load(), AssistantController::State::failed);
    EXPECT_TRUE(controller.getStatusText().contains("sample rate"));
    const int pos = controller.capturePos.load();
    live.play(50, 0.25f);
    EXPECT_EQ(controller.capturePos.load(), pos);

    // A set-up at the same rate leaves a capture alone; a new pass starts at the new rate.
    controller.startListening();
    EXPECT_EQ(controller.captureLength(), 44100 * 15);
    live.processor.prepareToPlay(44100.0, 256);
    EXPECT_EQ(controller.state.load(), AssistantController::State::waiting);
}

TEST(AssistantCapture, NothingWithoutATarget)
{
    Live live;
    setPlain(live.processor, "tonal_balance", 0.0f);
    live.controller().startListening();
    EXPECT_EQ(live.controller().state.load(), AssistantController::State::idle);
}

TEST(AssistantHandOver, AProposalKeepsTheEditsInSlotAAndAFailureTouchesNoSlot)
{
    // The run's result as the thread leaves it, handed over on the next tick: a proposal, a
    // failure with its reason, and a cancel.
    struct Case
    {
        const char* name;
        bool ok;
        const char* message;
        const char* status; // the status line after a failure
    };
    const Case cases[] = {
        {"proposal", true, "", nullptr},
        {"failure", false, "The passage was silent", "The passage was silent"},
        {"cancel", false, "", "Cancelled"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Live live;
        auto& controller = live.controller();
        live.processor.storeABSlot(1);
        const float slotBOutputGain = getParamValue(live.processor.abSlots[1], "output_gain", 99.0f);
        controller.startListening();
        setPlain(live.processor, "output_gain", -1.5f); // the user goes on working in slot A

        controller.inputLufs = -20.0f;
        controller.outcome.ok = c.ok;
        controller.outcome.message = c.message;
        controller.outcome.params = {{"mlim_on", 1.0f}, {"mlim_thresh", -4.0f}};
        controller.done.store(true);
        pumpMessages(250);

        if (c.ok)
        {
            EXPECT_FLOAT_EQ(getParamValue(live.processor.abSlots[0], "output_gain", 99.0f), -1.5f);
            EXPECT_EQ(controller.state.load(), AssistantController::State::done);
            EXPECT_EQ(live.processor.currentABSlot.load(), 1);
            EXPECT_FLOAT_EQ(plain(live.processor, "mlim_thresh"), -4.0f);
            EXPECT_FLOAT_EQ(plain(live.processor, "output_gain"),
                            statefixtures::defaultOf(live.processor, "output_gain"));
            EXPECT_FLOAT_EQ(live.processor.assistFadeStartDb.load(), -11.0f); // -20 against a goal of -10 + 1
            continue;
        }
        EXPECT_EQ(controller.state.load(), AssistantController::State::failed);
        EXPECT_EQ(controller.getStatusText(), c.status);
        EXPECT_EQ(live.processor.currentABSlot.load(), 0);
        EXPECT_FLOAT_EQ(plain(live.processor, "output_gain"), -1.5f);
        EXPECT_FLOAT_EQ(getParamValue(live.processor.abSlots[1], "output_gain", 99.0f), slotBOutputGain);
        EXPECT_EQ(live.processor.assistFadeSamplesLeft.load(), 0);
    }
}

// A finished result as the run leaves it, without running one: a curve and the passage before the
// limiter, with slot B holding the proposal.
struct Finished : Live
{
    Finished()
    {
        auto& c = controller();
        c.engine = std::make_unique<Assistant::Engine>(48000.0);
        c.outcome.ok = true;
        c.outcome.params = {{"mlim_on", 1.0f}, {"mlim_ceiling", -0.5f}, {"mlim_thresh", -3.0f}};
        c.outcome.limiterCurve = {{-3.0f, -12.0f}, {-9.0f, -7.0f}, {-6.0f, -9.0f}};
        c.outcome.preLimiter = sine(48000 * 4, 48000.0, 0.3f);
        processor.storeABSlot(0);
        processor.applyAssistantOutcome(c.outcome.params, 2, 0.0f);
        c.state.store(AssistantController::State::done);
    }

    juce::AudioBuffer<float> limited(float threshold)
    {
        Assistant::Engine engine(48000.0);
        return engine.renderMasterChain(
            controller().outcome.preLimiter,
            {{"mlim_on", 1.0f}, {"mlim_ceiling", -0.5f}, {"mlim_thresh", threshold}});
    }
    float limitedLoudness(float threshold) { return measureIntegratedLoudness(limited(threshold), 48000.0); }
    float limitedTruePeak(float threshold) { return Assistant::measureTruePeakDb(limited(threshold)); }

    void waitForRerender()
    {
        for (int i = 0; i < 200 && (controller().isThreadRunning() || controller().rerenderPending.load());
             ++i)
            pumpMessages(20);
    }
};

TEST(AssistantRetarget, WithSlotBLiveMovesTheLiveLimiterAndShowsItsLoudness)
{
    Finished f;
    ASSERT_EQ(f.processor.currentABSlot.load(), 1);
    // The curve holds the passage's loudness, worked 1 LU above the song's goal.
    f.controller().retargetLoudness(-10.0f);
    f.waitForRerender();
    EXPECT_FLOAT_EQ(plain(f.processor, "mlim_thresh"), -6.0f);
    EXPECT_FLOAT_EQ(f.controller().outcome.params["mlim_thresh"], -6.0f);
    EXPECT_NEAR(f.controller().resultLufs.load(), f.limitedLoudness(-6.0f), 1e-3f);
    EXPECT_NEAR(f.controller().resultTruePeakDb.load(), f.limitedTruePeak(-6.0f), 1e-3f);
}

TEST(AssistantRetarget, WithSlotALiveChangesSlotBOnly)
{
    Finished f;
    f.processor.recallABSlot(0);
    setPlain(f.processor, "mlim_thresh", -1.0f); // the user's own limiter in slot A
    const float usersThreshold = plain(f.processor, "mlim_thresh");

    f.controller().retargetLoudness(-8.0f);
    f.waitForRerender();
    EXPECT_FLOAT_EQ(plain(f.processor, "mlim_thresh"), usersThreshold);
    f.processor.recallABSlot(1);
    EXPECT_FLOAT_EQ(plain(f.processor, "mlim_thresh"), -9.0f);
}

TEST(AssistantRetarget, AGoalAskedForDuringARerenderIsRenderedToo)
{
    Finished f;
    f.controller().retargetLoudness(-13.0f);
    f.controller().retargetLoudness(-9.0f); // the first render is still running
    f.waitForRerender();
    const float expected = f.limitedLoudness(-7.5f);
    EXPECT_NEAR(f.controller().resultLufs.load(), expected, 1e-3f);
    EXPECT_FALSE(f.controller().rerenderPending.load());
}

TEST(AssistantRetarget, TheExplanationQuotesTheLoudnessOfTheNewGoal)
{
    // What the run found stays as it was; only the loudness it quotes follows the re-render.
    struct Case
    {
        const char* name;
        std::vector<Assistant::ToneFix> fixes;
        bool dynamicBells;
        int verdict;
        const char* quote; // followed by the loudness
    };
    const Case cases[] = {
        {"nothing to fix", {}, true, 0, "a light touch plus the master section to bring it to "},
        {"back to the mix", {{60.0f, 100.0f, 80.0f, -4.6f, 2}}, false, 3, "I still brought it to "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Finished f;
        auto& controller = f.controller();
        controller.settings.tonalBalance = 5;
        controller.outcome.fixes = c.fixes;
        controller.outcome.hasDynamicBells = c.dynamicBells;
        // As the run wrote it, for a loudness the re-target leaves behind.
        int verdict = -1;
        controller.outcome.explanation =
            Assistant::buildExplanation(5, c.fixes, c.dynamicBells, -20.0f, verdict);
        controller.outcome.verdict = verdict;
        ASSERT_EQ(verdict, c.verdict);

        controller.retargetLoudness(-8.0f);
        f.waitForRerender();
        pumpMessages(250);
        const float songLufs = controller.resultLufs.load() - 1.0f; // the passage is worked 1 LU above
        ASSERT_GT(songLufs, -15.0f);
        const auto& text = controller.outcome.explanation;
        EXPECT_TRUE(text.contains(c.quote + juce::String((int)std::nearbyint(songLufs)) + " LUFS")) << text;
        EXPECT_FALSE(text.contains("-20 LUFS")) << text;
        EXPECT_EQ(text, Assistant::buildExplanation(5, c.fixes, c.dynamicBells, songLufs, verdict));
        EXPECT_EQ(controller.outcome.verdict, c.verdict);
    }
}

TEST(AssistantRetarget, OutsideDoneNothingHappens)
{
    Finished f;
    f.controller().state.store(AssistantController::State::failed);
    f.controller().retargetLoudness(-7.0f);
    EXPECT_FLOAT_EQ(f.controller().outcome.params["mlim_thresh"], -3.0f);
    EXPECT_FALSE(f.controller().rerenderPending.load());
}

namespace
{
// A capture that the run will work on for a while: noise with beats, oversampling by 8 kept.
std::unique_ptr<VorelundAudioProcessor> workingAt8x()
{
    auto p = std::make_unique<VorelundAudioProcessor>();
    setPlain(*p, "tonal_balance", 2.0f);
    setPlain(*p, "oversampling_mode", 3.0f);
    p->prepareToPlay(48000.0, 512);
    p->assistantController->startListening();
    juce::Random random(3);
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 48000 * 15 / 512 + 2; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                block.setSample(c, i, (random.nextFloat() - 0.5f) * (b % 40 < 4 ? 0.8f : 0.2f));
        p->processBlock(block, midi);
    }
    // Into the stages: the run has rendered for a while.
    for (int i = 0; i < 300 && p->assistantController->progress.load() < 0.14f; ++i)
        pumpMessages(20);
    return p;
}

double secondsFor(const std::function<void()>& f)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    f();
    return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
}
} // namespace

TEST(AssistantStop, CancelAndDestructionReturnInAFractionOfASecondAt8x)
{
    auto p = workingAt8x();
    auto& controller = *p->assistantController;
    ASSERT_TRUE(controller.isThreadRunning());
    EXPECT_LT(secondsFor([&] { controller.cancel(); }), 0.3);
    EXPECT_EQ(controller.state.load(), AssistantController::State::idle);
    EXPECT_EQ(p->currentABSlot.load(), 0);
    controller.startListening(); // pressed again: a fresh pass, not the cancelled run's failure
    pumpMessages(250);
    EXPECT_EQ(controller.state.load(), AssistantController::State::waiting);

    auto q = workingAt8x();
    ASSERT_TRUE(q->assistantController->isThreadRunning());
    EXPECT_LT(secondsFor([&] { q.reset(); }), 0.3);
}
