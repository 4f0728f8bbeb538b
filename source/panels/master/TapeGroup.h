#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VorelundAudioProcessor;

// The TAPE page: power, AUTO, SPEED, DRIVE, DEPTH and MIX, the tape-delta listen switch, the
// automatic makeup readout and a VU meter with a saturation lamp. The delta flag lives in the
// processor; the switch mirrors it. Given the whole screen's bounds; a press beside its controls goes
// through to the screen.
class TapeGroup : public juce::Component, private juce::Timer
{
public:
    explicit TapeGroup(VorelundAudioProcessor& processor);
    ~TapeGroup() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // One 33 ms step; public so that a test can run it without waiting.
    void timerCallback() override;

    // The VU needle's angle from the vertical, radians, for a level relative to 0 VU + 3 dB as a
    // linear fraction: -48 degrees at 0, +48 at 1, stopping a little past that.
    static float vuAngle(float fraction);
    // The lamp's colour: dark while tape is off or barely saturating, amber, then red.
    static juce::Colour lampColour(bool tapeOn, float saturation);
    // The automatic gain over the knobs, "MAKEUP +1.5 dB"; what rounds to zero reads "+0.0".
    static juce::String makeupText(float makeupDb);

    juce::TextButton tapePowerButton, tapeAutoButton{"AUTO"};
    juce::ComboBox tapeSpeedBox;
    juce::Slider tapeDriveKnob, tapeMixKnob, tapeDepthKnob;
    juce::TextButton tapeDeltaButton{"DELTA"};
    juce::Rectangle<int> tapeArea, vuArea;
    float tapeVuDb = -40.0f;
    float satHold = 0.0f;
    int satHoldTicks = 0;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    void followDeltaFlag();
    void paintVuMeter(juce::Graphics& g);

    VorelundAudioProcessor& processor;

    // Declared after the controls, so they are released first.
    std::unique_ptr<ButtonAttachment> powerAttachment, autoAttachment;
    std::unique_ptr<ComboAttachment> speedAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment, mixAttachment, depthAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TapeGroup)
};
