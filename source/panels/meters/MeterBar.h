#pragma once

#include "core/StereoLevels.h"
#include "panels/Showing.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

// A stereo level meter: RMS bars from -60 to +6 dB with a held peak line, and a correlation bar.
class MeterBar : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    MeterBar();
    ~MeterBar() override;

    void paint(juce::Graphics& g) override;

    // Stored by the editor's timer, read by paint.
    StereoLevels levels;

    // The held peak per channel, dB, and the paints it still stays put for; one step per paint.
    std::array<float, 2> peakHoldDb{-100.0f, -100.0f};
    std::array<int, 2> peakHoldFrames{0, 0};

private:
    // Repaints the bars while their level or held peak moves and the correlation bar when it moved.
    void timerCallback() override;
    void paintChannel(juce::Graphics& g, int x, int width, int height, float rms, float peak, int channel);

    std::array<float, 5> paintedLevels{-1.0f, -1.0f, -1.0f, -1.0f, -2.0f};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MeterBar)
};
