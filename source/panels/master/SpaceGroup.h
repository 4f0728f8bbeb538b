#pragma once

#include "core/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The SPACE page: power, WIDTH, UP TO, MONO BELOW, AMOUNT and SIZE, and the three listen switches
// (mono fold-down, side, only what the module changes). The listen mode lives in the processor; the
// switches mirror it, also when the window clears it on leaving the page. Given the whole screen's
// bounds; a press beside its controls goes through to the screen.
class SpaceGroup : public juce::Component, private juce::Timer
{
public:
    using Listen = VorelundAudioProcessor::SpaceListen;

    explicit SpaceGroup(VorelundAudioProcessor& processor);
    ~SpaceGroup() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // One 33 ms step; public so that a test can run it without waiting.
    void timerCallback() override;
    void updateListenButtons();

    juce::TextButton spacePowerButton;
    juce::TextButton monoListenButton{"MONO"}, sideListenButton{"SIDE"}, deltaListenButton{"DELTA"};
    juce::Slider spaceWidthKnob, spaceWidthUpToKnob, spaceMonoBelowKnob, spaceStereoizeKnob, spaceSizeKnob;
    juce::Rectangle<int> spaceArea;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void listenClicked(int mode);
    void installTextFunctions();

    VorelundAudioProcessor& processor;

    // Declared after the controls, so they are released first.
    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<SliderAttachment> widthAttachment, widthUpToAttachment, monoBelowAttachment,
        stereoizeAttachment, sizeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SpaceGroup)
};
