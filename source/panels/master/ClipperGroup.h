#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VorelundAudioProcessor;

// The master page's CLIPPER column: power, SOFT and CEILING. Given the whole screen's bounds; a press
// beside its controls goes through to the screen.
class ClipperGroup : public juce::Component
{
public:
    explicit ClipperGroup(VorelundAudioProcessor& processor);
    ~ClipperGroup() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::TextButton clipPowerButton;
    juce::Slider clipSoftKnob, clipCeilingKnob;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Declared after the controls, so they are released first.
    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<SliderAttachment> softAttachment, ceilingAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClipperGroup)
};
