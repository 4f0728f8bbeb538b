#pragma once

#include "panels/Showing.h"
#include "panels/strip/UserClickButtonAttachment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>
#include <memory>

class VorelundAudioProcessor;

// The gate and its drum-focused DeBleed side, shown in place of the band control strip: power,
// seven gate knobs, DRUMS with its threshold and time knobs, and FIND, which runs the processor's
// drum learning on the hits the gate captures. The CLOSE knob holds the hysteresis but reads as the
// closing level, and dragging OPEN leaves that level where it was. Its timer runs while the panel
// shows, and while a finding pass runs, whose hits it hands to the processor one per tick.
class GatePanel : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    explicit GatePanel(VorelundAudioProcessor& processor);
    ~GatePanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // One 50 ms step; public so that a test can run it without waiting.
    void timerCallback() override;
    bool isTicking() const noexcept { return isTimerRunning(); }

    VorelundAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;

    // A knob that knows whether the mouse holds it: the slider announces typed values, double-click
    // resets and wheel steps as drags too, and only a held drag carries the closing level along.
    class HeldKnob : public juce::Slider
    {
    public:
        bool held = false;
        void mouseDown(const juce::MouseEvent& e) override
        {
            held = true;
            juce::Slider::mouseDown(e);
        }
        void mouseUp(const juce::MouseEvent& e) override
        {
            juce::Slider::mouseUp(e);
            held = false;
        }
    };

    juce::TextButton powerButton{"OFF"}, drumsButton{"DRUMS"}, findButton{"FIND"};
    HeldKnob openKnob;
    juce::Slider closeKnob, ratioKnob, attackKnob, holdKnob, releaseKnob, rangeKnob, drumThreshKnob, timeKnob;

    bool lastPowerState = false, lastDrumsState = false;
    float lastThresholdDb = std::numeric_limits<float>::quiet_NaN();
    bool draggingThreshold = false;
    float closeThresholdDb = -46.0f;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void styleKnob(juce::Slider& knob, const char* unitSuffix);
    void styleButton(juce::TextButton& button, juce::Colour onColour);
    void installCloseText();
    void installTimeText();
    void installOpenDrag();
    void drumsClicked(bool nowOn);
    void followShowing();
    float thresholdDb() const;
    float hysteresisDb() const;

    juce::RangedAudioParameter *thresholdParameter = nullptr, *hysteresisParameter = nullptr,
                               *timeParameter = nullptr;

    // Declared after the controls, so they are released first.
    std::unique_ptr<SliderAttachment> openAttachment, closeAttachment, ratioAttachment, attackAttachment,
        holdAttachment, releaseAttachment, rangeAttachment, drumThreshAttachment, timeAttachment;
    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<UserClickButtonAttachment> drumsAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GatePanel)
};
