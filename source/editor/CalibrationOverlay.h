#pragma once

#include "editor/CoveringOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class VorelundAudioProcessor;

// The layer that offers a preset's level calibration: it waits for START, then shows the count-down
// and progress of the processor's run. A press outside its box cancels the run.
class CalibrationOverlay : public CoveringOverlay
{
public:
    enum RunState
    {
        idle = 0,
        waitingForStart = 1,
        measuring = 2
    };

    CalibrationOverlay();
    ~CalibrationOverlay() override;

    std::function<void()> onStart, onCancel;

    // Offers the run: shows the box with its START button.
    void start();

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;

    juce::TextButton startButton{"START"};
    int runState = idle;
    int runLengthMs = 4000;
    bool isVocalChain = false;
    int elapsedMs = 0;

    juce::Rectangle<int> getBoxBounds() const;
    juce::String statusText() const;
    float progress() const;

    static constexpr int levelRunMs = 4000;
    static constexpr int vocalChainRunMs = 8000;

private:
    void startPressed();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CalibrationOverlay)
};

// The editor's side of a run. START: the processor starts measuring the pending preset, and the
// overlay takes the run's length from the processor.
void startCalibrationRun(VorelundAudioProcessor& processor, CalibrationOverlay& overlay,
                         int pendingCalPreset);

// One editor tick while the overlay is shown: the elapsed time from the processor's measured
// samples, and the end of the run (the processor finishes the level run or the tone matching).
void followCalibrationRun(VorelundAudioProcessor& processor, CalibrationOverlay& overlay);
