/*
 * Brings the window up to date on each timer tick by comparing the processor's state with what the
 * window last showed. A new program may offer its calibration, a change of the whole state
 * rebuilds the band tabs, and smaller changes update buttons, tabs and meters in place. The
 * whole-state check runs before the buttons and tabs are followed, so those steps work on the
 * rebuilt set.
 */
#include "editor/PluginEditor.h"

#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "ui/UiColours.h"

namespace
{
// Indexed by the speed choice, 0 to 2. followAnalyser limits the choice first, so a stray value
// cannot read past the end.
constexpr std::array<float, 3> analyserSmoothing{0.95f, 0.85f, 0.7f};

// The values are copied one at a time, so a writer running in between can leave a mix of old and
// new ones.
void copyLevels(const StereoLevels& from, StereoLevels& to)
{
    to.rmsLeft.store(from.rmsLeft.load());
    to.rmsRight.store(from.rmsRight.load());
    to.peakLeft.store(from.peakLeft.load());
    to.peakRight.store(from.peakRight.load());
    to.correlation.store(from.correlation.load());
}
} // namespace

void VorelundAudioProcessorEditor::timerCallback()
{
    followSight();
    masterButton.setColour(juce::TextButton::buttonOnColourId, uiColours.accent.withAlpha((juce::uint8)0x4c));
    masterButton.setToggleState(fafoOpen && fafoPage == FafoScreen::masterPage, juce::dontSendNotification);

    followCalibrationRun(processorRef, calibrationOverlay);
    followProgram();

    if (processorRef.currentABSlot.load() != lastSeenABSlot)
    {
        lastSeenABSlot = processorRef.currentABSlot.load();
        refreshABButtons();
    }

    // The assistant's proposal and a host's slot or state change reach the window only here.
    if (processorRef.stateChangeCount.load() != lastStateChange)
        followWholeStateChange();
    followBandButtons();
    followBandTabs();

    int zoneBands = 0;
    for (int band = 0; band < activeBands(); ++band)
        if (const int routing = routingOf(band); routing == BandRouting::pre || routing == BandRouting::post)
            ++zoneBands;
    if (zoneBands != lastZoneCount)
    {
        lastZoneCount = zoneBands;
        rebuildZoneStrip();
    }

    followAnalyser();
}

void VorelundAudioProcessorEditor::followProgram()
{
    const int program = processorRef.getCurrentProgram();
    if (program == lastProgram)
        return;
    const int previous = lastProgram;
    // Recorded before the offer is decided, so a change is considered once: an offer passed over
    // because the overlay is already up is not made later.
    lastProgram = program;
    presetBox.setSelectedId(program, juce::dontSendNotification);

    // The program current at opening is only shown; a later change offers its calibration.
    if (previous >= 0 && program >= 1 && program <= numFactoryPresets &&
        presetCalibrationTargetDb(program - 1) > noCalibrationBelowDb && !calibrationOverlay.isVisible())
    {
        // Programs count from 1 here and presets from 0, so program 3 is preset 2.
        pendingCalPreset = program - 1;
        calibrationOverlay.start();
    }
}

void VorelundAudioProcessorEditor::followBandButtons()
{
    const int count = activeBands();
    const bool zone = inZoneMode();
    const int routing = zone ? zoneRouting() : BandRouting::main;
    int inRouting = 0;
    for (int band = 0; band < count; ++band)
        if (routingOf(band) == routing)
            ++inRouting;
    addBandButton.setEnabled(inRouting < VorelundAudioProcessor::zoneCapacity(routing));
    // A zone may be emptied, but outside the zones the last active band cannot be removed.
    removeBandButton.setEnabled(zone ? inRouting > 0 : count > 1);
}

void VorelundAudioProcessorEditor::followBandTabs()
{
    const auto main = collectMainBands();
    // A changed number of bands needs new buttons, and the shown band may be gone or rerouted, so
    // it is checked afterwards. Otherwise the existing buttons are updated in place.
    if ((int)main.size() != bandTabs.size() || activeBands() != lastActiveBands)
    {
        rebuildBandTabs();
        keepShownBandInZone();
        return;
    }

    const bool sameOrder = tabBands == main;
    tabBands = main;
    const bool sidePanel = filtersShown || gateShown || harmonicsShown;
    bool labelChanged = false;
    for (size_t i = 0; i < main.size(); ++i)
    {
        const int band = main[i];
        auto& tab = *bandTabs[(int)i];
        const auto label = frequencyLabel(bands.value(BandSlot::frequency, band));
        if (tab.getButtonText() != label)
        {
            tab.setButtonText(label);
            labelChanged = true;
        }
        // A click handler holds its band's number. When two bands swap places by frequency, their
        // tabs must be bound again, or a click would open the other band.
        if (!sameOrder)
            tab.onClick = [this, band] { showBand(band); };
        const bool selected = !sidePanel && band == currentBand;
        if (tab.getToggleState() != selected)
            tab.setToggleState(selected, juce::dontSendNotification);

        const bool enabled = bands.value(BandSlot::enabled, band) > 0.5f;
        tab.setColour(juce::TextButton::buttonOnColourId,
                      enabled ? bandColour(band).withAlpha((juce::uint8)0x26) : uiColours.panel);
        tab.getProperties().set("coloredEdge", enabled);
    }
    // One layout after the loop serves every label that changed.
    if (labelChanged)
        resized();
}

void VorelundAudioProcessorEditor::followAnalyser()
{
    auto& analyser = processorRef.spectrumAnalyzer;
    analyser.displayRangeDb = processorRef.parameterValue(ParamIds::analyzerRange, 90.0f);
    const int speed = juce::jlimit(0, 2, (int)processorRef.parameterValue(ParamIds::analyzerSpeed, 1.0f));
    analyser.fallFactor = analyserSmoothing[(size_t)speed];

    copyLevels(processorRef.inputLevels, inputMeter.levels);
    copyLevels(processorRef.outputLevels, outputMeter.levels);
}
