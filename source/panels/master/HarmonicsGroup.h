#pragma once

#include "panels/strip/UserClickButtonAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class VorelundAudioProcessor;

// The master page's HARMONICS column: power, delta listen, WOW and HARD/SOFT, the warmth and edge
// band and route boxes, and six knobs. Given the whole screen's bounds; a press beside its controls
// goes through to the screen. wowButton is styled and placed here; the screen gives it its switch,
// which swaps the whole harmonics setting.
class HarmonicsGroup : public juce::Component, private juce::Timer
{
public:
    explicit HarmonicsGroup(VorelundAudioProcessor& processor);
    ~HarmonicsGroup() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // One 33 ms step (blink clock and delta button); public so that a test can run it without waiting.
    void timerCallback() override;

    // Called when the user switches harmonics off: every listen delta goes off with it.
    std::function<void()> onDeltaReset;

    juce::TextButton harmPowerButton, wowButton{"WOW"}, hardClipButton{"SOFT"};
    juce::TextButton harmDeltaButton;
    int blinkCounter = 0;
    bool blinkOn = false;
    juce::ComboBox warmthFilterBox, warmthRouteBox, edgeFilterBox, edgeRouteBox;
    juce::Slider warmthKnob, warmthThdKnob, balanceKnob, edgeThdKnob, edgeKnob, harmMixKnob;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void powerClicked(bool nowOn);
    void followDeltaButton();

    juce::RangedAudioParameter* deltaParameter = nullptr;

    // Declared after the controls, so they are released first.
    std::unique_ptr<UserClickButtonAttachment> powerAttachment;
    std::unique_ptr<ButtonAttachment> hardClipAttachment, deltaAttachment;
    std::unique_ptr<ComboAttachment> warmthFilterAttachment, warmthRouteAttachment, edgeFilterAttachment,
        edgeRouteAttachment;
    std::unique_ptr<SliderAttachment> warmthAttachment, warmthThdAttachment, balanceAttachment,
        edgeThdAttachment, edgeAttachment, mixAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HarmonicsGroup)
};
