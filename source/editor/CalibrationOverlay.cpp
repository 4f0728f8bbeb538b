/*
 * Guides the user through a preset calibration and follows the processor until the run is over.
 * The overlay goes from waitingForStart through measuring to idle: start() opens it, the START
 * button fires onStart, and a click beside the box cancels. It keeps no clock of its own.
 * startCalibrationRun() sets the run length, and followCalibrationRun() has to be called
 * repeatedly, as it turns the processor's progress into elapsedMs and closes the overlay at the
 * end.
 */
#include "editor/CalibrationOverlay.h"

#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "ui/UiColours.h"
#include "ui/VorelundLookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour boxFill{0xff0d1528};
const juce::Colour boxEdge{0xff2a4a8a};
constexpr int waitingBoxHeight = 110;
constexpr int runningBoxHeight = 90;
// The vocal preset measures the level for this long, then matches its tone.
constexpr double levelPartSeconds = 4.0;
} // namespace

CalibrationOverlay::CalibrationOverlay()
{
    setInterceptsMouseClicks(true, true);
    startButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffffffff));
    startButton.onClick = [this] { startPressed(); };
    addChildComponent(startButton);
    setVisible(false);
}

CalibrationOverlay::~CalibrationOverlay()
{
    onStart = nullptr;
    onCancel = nullptr;
}

void CalibrationOverlay::start()
{
    runState = waitingForStart;
    elapsedMs = 0;
    isVocalChain = false;
    // Provisional length; startCalibrationRun() sets the final one once the kind of preset is
    // known.
    runLengthMs = levelRunMs;
    repaint();
    startButton.setVisible(true);
    setVisible(true);
    toFront(false);
    repaint();
}

void CalibrationOverlay::startPressed()
{
    if (runState != waitingForStart)
        return;
    // State and time are set before onStart runs, so a handler that touches the overlay already
    // finds it measuring.
    runState = measuring;
    elapsedMs = 0;
    startButton.setVisible(false);
    if (onStart)
        onStart();
    repaint();
}

juce::Rectangle<int> CalibrationOverlay::getBoxBounds() const
{
    const int bw = std::min(getWidth() - 40, 460);
    // The box is lower while measuring, so a click near its former top or bottom edge then counts
    // as outside and cancels.
    const int bh = runState == waitingForStart ? waitingBoxHeight : runningBoxHeight;
    return {(getWidth() - bw) / 2, (getHeight() - bh) / 2, bw, bh};
}

void CalibrationOverlay::resized()
{
    const int bw = std::min(getWidth() - 40, 460);
    const int bx = (getWidth() - bw) / 2;
    // Placed by the waiting height whatever the state, because the button shows only while
    // waiting. It spans 76 to 102 of the 110 pixels.
    startButton.setBounds(bx + (bw - 80) / 2, (getHeight() - waitingBoxHeight) / 2 + 76, 80, 26);
}

void CalibrationOverlay::mouseDown(const juce::MouseEvent& event)
{
    if (runState == idle || getBoxBounds().contains(event.getEventRelativeTo(this).getPosition()))
        return;
    startButton.setVisible(false);
    setVisible(false);
    // Idle before onCancel runs, so a handler does not find a run still in progress.
    runState = idle;
    if (onCancel)
        onCancel();
}

juce::String CalibrationOverlay::statusText() const
{
    if (elapsedMs <= 0)
        return "Waiting for audio... press play";
    // Rounds up, so the count reaches 0 only when the time is used up: 2500 ms left shows 3s and 1
    // ms shows 1s. An overrun stays at 0.
    const int secondsLeft = std::max((runLengthMs - elapsedMs + 999) / 1000, 0);
    // Turns true at 4000 ms, the end of levelPartSeconds; the two values must change together.
    const bool matching = isVocalChain && elapsedMs > 3999;
    return juce::String(matching ? "Matching vocal tone... " : "Measuring input level... ") +
           juce::String(secondsLeft) + "s";
}

float CalibrationOverlay::progress() const
{
    // Without a length the bar shows full, and the division by zero is avoided.
    if (runLengthMs <= 0)
        return 1.0f;
    return std::clamp(static_cast<float>(elapsedMs) / static_cast<float>(runLengthMs), 0.0f, 1.0f);
}

void CalibrationOverlay::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xaa000000));

    const auto box = getBoxBounds();
    const auto boxF = box.toFloat();
    g.setColour(boxFill);
    g.fillRoundedRectangle(boxF, 10.0f);
    g.setColour(boxEdge);
    g.drawRoundedRectangle(boxF.getX() + 0.5f, boxF.getY() + 0.5f, boxF.getWidth() - 1.0f,
                           boxF.getHeight() - 1.0f, 10.0f, 1.5f);

    if (runState == idle)
        return;

    const int bx = box.getX(), by = box.getY(), bw = box.getWidth();
    g.setColour(uiColours.text);
    g.setFont(VorelundLookAndFeel::boldFont(16.0f));
    g.drawText(runState == waitingForStart ? "Preset Calibration" : "Calibrating...", bx, by + 12, bw, 22,
               juce::Justification::centred, false);

    g.setColour(uiColours.textDim);
    g.setFont(VorelundLookAndFeel::plainFont(13.0f));
    if (runState == waitingForStart)
    {
        g.drawText("Navigate to the loudest section of the track,", bx, by + 38, bw, 18,
                   juce::Justification::centred, false);
        g.drawText("press play, then press START.", bx, by + 54, bw, 18, juce::Justification::centred, false);
        return;
    }

    g.drawText(statusText(), bx, by + 38, bw, 18, juce::Justification::centred, false);
    const juce::Rectangle<float> bar(static_cast<float>(bx + 20), static_cast<float>(by + 68),
                                     static_cast<float>(bw - 40), 8.0f);
    g.setColour(uiColours.panel);
    g.fillRoundedRectangle(bar, 4.0f);
    g.setColour(uiColours.accent);
    g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * progress()), 4.0f);
}

void startCalibrationRun(VorelundAudioProcessor& processor, CalibrationOverlay& overlay, int pendingCalPreset)
{
    // The index is checked before the target is looked up. When nothing starts and the processor
    // is not already in a run, the next followCalibrationRun() finds neither flag set and closes
    // the overlay.
    if (pendingCalPreset >= 0 && pendingCalPreset < numFactoryPresets &&
        presetCalibrationTargetDb(pendingCalPreset) > noCalibrationBelowDb)
        processor.startCalibration(pendingCalPreset);

    overlay.isVocalChain = processor.calIsVocalChain.load();
    overlay.runLengthMs =
        overlay.isVocalChain ? CalibrationOverlay::vocalChainRunMs : CalibrationOverlay::levelRunMs;
    overlay.repaint();
}

void followCalibrationRun(VorelundAudioProcessor& processor, CalibrationOverlay& overlay)
{
    if (!overlay.isVisible())
        return;

    double seconds = 0.0;
    if (processor.calibrating.load())
    {
        // A rate of 0 counts as no time passed; otherwise 88200 samples at 44100 Hz make 2
        // seconds.
        const double rate = processor.currentSampleRate.load();
        seconds = rate > 0.0 ? processor.calSampleCount.load() / rate : 0.0;
        if (processor.calIsVocalChain.load() && seconds >= levelPartSeconds)
        {
            processor.finishCalibration();
            // Held at exactly 4 s so that the bar carries on smoothly: the tone match adds its own
            // time to the same 4 s, and 1.5 s into it the overlay shows 5500 ms.
            seconds = levelPartSeconds;
        }
    }
    else if (processor.toneMatchActive.load())
    {
        seconds = processor.toneMatchSeconds.load() + levelPartSeconds;
    }
    else
    {
        // A run that ended some other way closes the overlay at once.
        seconds = overlay.runState == CalibrationOverlay::measuring ? 1000.0 : 0.0;
    }

    // While the overlay still waits for START, elapsedMs is left alone.
    if (!overlay.isVisible() || overlay.runState != CalibrationOverlay::measuring)
        return;

    overlay.elapsedMs = static_cast<int>(std::lround(seconds * 1000.0));
    overlay.repaint();
    if (overlay.elapsedMs < overlay.runLengthMs)
        return;

    // A finished run closes here without onCancel, and before the processor is told to finish.
    overlay.startButton.setVisible(false);
    overlay.setVisible(false);
    overlay.runState = CalibrationOverlay::idle;
    // Both end the run once: each clears its own flag before it acts.
    if (processor.toneMatchActive.load())
        processor.finishToneMatch();
    else if (processor.calibrating.load())
        processor.finishCalibration();
}
