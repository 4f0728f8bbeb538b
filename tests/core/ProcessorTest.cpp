#include "core/PluginProcessor.h"

#include <gtest/gtest.h>

TEST(Processor, AcceptsStereoAndFourChannelInputOnly)
{
    VorelundAudioProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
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
