/*
 * Builds real processors and checks what they report without processing audio: accepted bus
 * layouts, initial member values and the base state, the oversampler picked for a stage number,
 * and the lifetime of the timer they share. Each test makes its own processors, so the shared
 * timer is the one thing here that links processors to each other. Tests with a table of inputs
 * stream the failing input into the message.
 */
#include "assistant/AssistantController.h"
#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

TEST(Processor, AcceptsStereoAndFourChannelInputOnly)
{
    VorelundAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Each rejected row spoils one side and keeps a good layout on the other, so a failure tells
    // whether the input or the output check let it through.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},         {Set::quadraphonic(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},          {Set::disabled(), Set::stereo(), false},
        {Set::create5point1(), Set::stereo(), false}, {Set::stereo(), Set::mono(), false},
        {Set::stereo(), Set::quadraphonic(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.isBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST(Processor, StartsIdleWithTheDefaultsAsItsBaseState)
{
    VorelundAudioProcessor processor;
    EXPECT_EQ(processor.getName(), "Vorelund Tonic");
    EXPECT_EQ(processor.lastFafoTab.load(), 2);
    EXPECT_EQ(processor.lastView.load(), 0);
    EXPECT_EQ(processor.currentABSlot.load(), 0);
    EXPECT_EQ(processor.currentSampleRate.load(), 44100.0);
    EXPECT_FALSE(processor.abSlots[0].isValid() || processor.abSlots[1].isValid());
    EXPECT_FALSE(processor.editorAttached.load());
    ASSERT_NE(processor.assistantController, nullptr);
    EXPECT_FALSE(processor.assistantController->isThreadRunning());

    // The base of presets and assistant results: every parameter at its default, nothing else.
    const auto& base = processor.defaultState;
    EXPECT_EQ(base.getType().toString(), "Parameters");
    EXPECT_EQ(base.getNumProperties(), 0);
    const auto& parameters = processor.getParameters();
    // Equal counts together with the lookup by id below rule out leftover children, not just
    // missing ones.
    ASSERT_EQ(base.getNumChildren(), parameters.size());
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto* p = dynamic_cast<const juce::RangedAudioParameter*>(parameters[i]);
        const auto child = base.getChildWithProperty("id", p->paramID);
        ASSERT_TRUE(child.isValid()) << p->paramID;
        EXPECT_EQ(child.getType().toString(), "PARAM");
        const auto expected = p->convertFrom0to1(p->getDefaultValue());
        // The tolerance grows with the value: a default of 1000 may be off by 0.001, while
        // anything up to 1 gets the plain 1.0e-6.
        EXPECT_NEAR((float)child["value"], expected, 1.0e-6f * std::max(1.0f, std::abs(expected)))
            << p->paramID;
    }
}

TEST(Processor, OversamplerStagesAboveTwoAndOutOfRangeGiveEightTimes)
{
    VorelundAudioProcessor processor;
    // Stages 1 to 3 give two to the power of the stage, so 2, 4 and 8. The values 0, 7 and -1 must
    // land on 8 instead of indexing outside the available stages.
    const std::pair<int, size_t> cases[] = {{1, 2}, {2, 4}, {3, 8}, {0, 8}, {7, 8}, {-1, 8}};
    for (const auto& [stage, factor] : cases)
        EXPECT_EQ(processor.getOversampler(stage).getOversamplingFactor(), factor) << "stage " << stage;
}

TEST(Processor, OneUpdateTimerLivesWhileAnyProcessorDoes)
{
    // A weak pointer watches the timer without owning it, so the test itself cannot keep it alive.
    std::weak_ptr<vrl::StateTimer> timer;
    {
        // Created before the inner processor and destroyed after it, so the timer has to survive
        // losing one of its two owners.
        auto second = std::make_unique<VorelundAudioProcessor>();
        {
            VorelundAudioProcessor first;
            timer = first.stateTimer;
            EXPECT_EQ(first.stateTimer, second->stateTimer);
            EXPECT_TRUE(first.stateTimer->isTimerRunning());
            EXPECT_EQ(first.stateTimer->getTimerInterval(), 600000);
        }
        // This strong reference is declared after the second processor and therefore released
        // before it. Both are gone at the closing brace, which the expiry check below depends on.
        auto held = timer.lock();
        ASSERT_NE(held, nullptr) << "the second processor still holds the timer";
        EXPECT_TRUE(held->isTimerRunning());
    }
    EXPECT_TRUE(timer.expired()) << "the last processor takes the timer with it";

    // Made after the shared timer has expired, so it must start a fresh one instead of finding a
    // dead pointer.
    VorelundAudioProcessor third;
    ASSERT_NE(third.stateTimer, nullptr);
    EXPECT_TRUE(third.stateTimer->isTimerRunning());
}
