#pragma once

#include "panels/Showing.h"
#include "panels/strip/UserClickButtonAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class VorelundAudioProcessor;

// The input harmonics stage, shown in place of the band control strip: power, delta listen and four
// zones of FREQ, DRIVE, MIX and route. The delta toggle works while the stage is on (or while it is
// left on) and blinks while active. Its timer runs only while the panel shows.
class InputHarmPanel : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    static constexpr int zoneCount = 4;

    explicit InputHarmPanel(VorelundAudioProcessor& processor);
    ~InputHarmPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // One 50 ms step; public so that a test can run it without waiting.
    void timerCallback() override;
    bool isTicking() const noexcept { return isTimerRunning(); }

    int blinkCounter = 0;
    bool blinkPhase = false;
    bool lastOn = false;
    // Called when the user switches the stage off: the window switches every delta listen off.
    std::function<void()> onDeltaReset;

    VorelundAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

    juce::TextButton powerButton{"OFF"}, deltaButton;
    std::array<juce::Slider, zoneCount> freqKnobs, driveKnobs, mixKnobs;
    std::array<juce::ComboBox, zoneCount> routeBoxes;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void styleKnob(juce::Slider& knob);
    void userSwitched(bool on);
    void followShowing();
    void followDelta(bool on);
    void blinkDelta();
    int zoneWidth() const noexcept { return (getWidth() - 52) / zoneCount; }

    // Declared after the controls, so they are released first.
    std::unique_ptr<UserClickButtonAttachment> powerAttachment;
    std::unique_ptr<ButtonAttachment> deltaAttachment;
    std::array<std::unique_ptr<SliderAttachment>, zoneCount> freqAttachments, driveAttachments,
        mixAttachments;
    std::array<std::unique_ptr<ComboAttachment>, zoneCount> routeAttachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InputHarmPanel)
};
