#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelundAudioProcessor;

// The gate and drum finder panel, shown in place of the band control strip; its controls come with the
// gate's own panel.
class GatePanel : public juce::Component
{
public:
    explicit GatePanel(VorelundAudioProcessor& owner) : processor(owner) {}
    ~GatePanel() override = default;

    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff13161f)); }

private:
    [[maybe_unused]] VorelundAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GatePanel)
};
