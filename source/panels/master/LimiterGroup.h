#pragma once

#include "panels/Showing.h"
#include "ui/Readout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VorelundAudioProcessor;

// The master page's LIMITER column: power, CEILING and THRESH, and the gain-reduction meter at the
// right margin. Given the whole screen's bounds; a press beside its controls goes through to the
// screen. The meter follows the limiter every 33 ms while the group is shown.
class LimiterGroup : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    explicit LimiterGroup(VorelundAudioProcessor& processor);
    ~LimiterGroup() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // One 33 ms step; public so that a test can run it without waiting.
    void timerCallback() override;

    // The meter's fill colour for a gain reduction in dB.
    static juce::Colour meterColour(float gainReductionDb);

    juce::TextButton limPowerButton;
    juce::Slider limCeilingKnob, limThreshKnob;
    juce::Rectangle<int> limMeterArea;
    // The number under the bar as paint draws it.
    Readout valueReadout() const;
    float limGrSmoothed = 0.0f;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::Rectangle<int> meterAndValueArea() const;

    VorelundAudioProcessor& processor;
    int valueY = 0;
    mutable ReadoutLayout valueLayout;

    // Declared after the controls, so they are released first.
    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<SliderAttachment> ceilingAttachment, threshAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LimiterGroup)
};
