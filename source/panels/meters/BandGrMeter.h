#pragma once

#include "panels/Showing.h"
#include "ui/Readout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

class VorelundAudioProcessor;

// The gain reduction of the selected band: a falling bar on the shared reduction scale.
class BandGrMeter : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    explicit BandGrMeter(VorelundAudioProcessor& processor);
    ~BandGrMeter() override;

    void paint(juce::Graphics& g) override;

    // One step of the ballistics from the band's current gain; the timer calls it while shown.
    void advance();
    float reduction() const;

    int bandIndex = 0;       // the band shown, 0..21
    float smoothedGr = 0.0f; // dB, 0 or more

    // The number in the bottom row as paint draws it.
    Readout valueReadout() const;

private:
    void timerCallback() override;
    // What paint draws of the reduction: the bar's fill in pixels and the readout.
    std::pair<int, juce::String> shownReduction() const;

    VorelundAudioProcessor& processor;
    mutable ReadoutLayout valueLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandGrMeter)
};
