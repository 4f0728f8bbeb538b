#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelundAudioProcessor;

// The mastering assistant's panel in the left column of the master pages; its controls come with the
// assistant's own panel.
class AssistantPanel : public juce::Component
{
public:
    explicit AssistantPanel(VorelundAudioProcessor& owner) : processor(owner) {}
    ~AssistantPanel() override = default;

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff13161f)); }

private:
    [[maybe_unused]] VorelundAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssistantPanel)
};
