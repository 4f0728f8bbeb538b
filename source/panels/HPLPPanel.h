#pragma once

#include "panels/Showing.h"
#include "panels/strip/UserClickButtonAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VorelundAudioProcessor;

// The input high-pass (left half) and low-pass (right half): power, delta listen, frequency, Q and
// slope of each. A filter's delta toggle works only while that filter is on, and blinks while active;
// the user's switching a filter off ends its delta listening, a loaded or automated value does not.
class HPLPPanel : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    explicit HPLPPanel(VorelundAudioProcessor& processor);
    ~HPLPPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    int blinkCounter = 0;
    bool blinkPhase = false;
    bool lastHpOn = false, lastLpOn = false;

    VorelundAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

    juce::TextButton hpPower{"OFF"}, hpDelta, lpDelta;
    juce::Slider hpFreq, hpQ;
    juce::ComboBox hpSlope;
    juce::TextButton lpPower{"OFF"};
    juce::Slider lpFreq, lpQ;
    juce::ComboBox lpSlope;

    // One 50 ms step; public so that a test can run it without waiting.
    void timerCallback() override;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void setupPowerButton(juce::TextButton& button, juce::Colour accent);
    void setupDeltaButton(juce::TextButton& button);
    void styleKnob(juce::Slider& knob);
    void setupSlopeBox(juce::ComboBox& box);
    void followDelta(juce::TextButton& delta, bool filterOn);
    void blinkDelta(juce::TextButton& delta, bool filterOn);
    static void endDelta(juce::RangedAudioParameter* deltaParameter);

    juce::RangedAudioParameter* hpDeltaParameter = nullptr;
    juce::RangedAudioParameter* lpDeltaParameter = nullptr;

    // Declared after the controls, so they are released first.
    std::unique_ptr<UserClickButtonAttachment> hpEnabledAttachment, lpEnabledAttachment;
    std::unique_ptr<ButtonAttachment> hpDeltaAttachment, lpDeltaAttachment;
    std::unique_ptr<SliderAttachment> hpFreqAttachment, lpFreqAttachment, hpQAttachment, lpQAttachment;
    std::unique_ptr<ComboAttachment> hpSlopeAttachment, lpSlopeAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HPLPPanel)
};
