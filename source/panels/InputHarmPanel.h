#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelundAudioProcessor;

// The input harmonics panel, shown in place of the band control strip; its controls come with the
// input harmonics' own panel.
class InputHarmPanel : public juce::Component
{
public:
    explicit InputHarmPanel(VorelundAudioProcessor& owner) : processor(owner) {}
    ~InputHarmPanel() override = default;

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff13161f)); }

    // Switches every listen-delta parameter off; the window sets it.
    std::function<void()> onDeltaReset;

private:
    [[maybe_unused]] VorelundAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InputHarmPanel)
};
