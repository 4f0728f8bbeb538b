#pragma once

#include "panels/Showing.h"
#include <juce_gui_basics/juce_gui_basics.h>

class VorelundAudioProcessor;

// Integrated, short-term and momentary loudness and the output's true peak. A click restarts the
// integrated measurement.
class LoudnessDisplay : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    explicit LoudnessDisplay(VorelundAudioProcessor& processor);
    ~LoudnessDisplay() override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;

    static juce::String loudnessText(float lufs);   // "-inf" at -69.5 LUFS and below
    static juce::String truePeakText(float linear); // dB with one decimal, "-inf" at -99 dB
    static float roundedTruePeakDb(float linear);

private:
    // Repaints only when a shown reading changed.
    void timerCallback() override;
    juce::String shownReadings() const;
    juce::String paintedReadings;

    VorelundAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoudnessDisplay)
};
