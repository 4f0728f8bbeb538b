/*
 * Carries out the header's commands: adding and removing bands, switching and copying the two A/B
 * slots, and choosing a scale or a preset. The band commands change the processor first, then
 * rebuild the tabs, then choose the band to show, because the tabs and indices follow the
 * processor's band list. The A/B commands likewise finish with the processor before the editor
 * follows the new state.
 */
#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"

void VorelundAudioProcessorEditor::addBandCommand()
{
    const int routing = inZoneMode() ? zoneRouting() : BandRouting::main;
    processorRef.addBand(routing);
    rebuildBandTabs();
    // A new band is appended as the highest index, so a successful add selects it.
    const int last = activeBands() - 1;
    if (last >= 0 && routingOf(last) == routing)
        showBand(last);
}

void VorelundAudioProcessorEditor::removeBandCommand()
{
    const int count = activeBands();
    // The last remaining band cannot be removed, in either view.
    if (count <= 1)
        return;

    if (inZoneMode())
    {
        // The zone's last band in its order; on equal orders the lowest index.
        const int routing = zoneRouting();
        int chosen = -1;
        float highestOrder = -1.0f;
        for (int band = 0; band < count; ++band)
        {
            const float order = bands.value(BandSlot::zoneOrder, band);
            // Bands whose order is -1 or lower are passed over, even when their routing matches.
            if (routingOf(band) == routing && order > -1.0f && (chosen < 0 || order > highestOrder))
            {
                chosen = band;
                highestOrder = order;
            }
        }
        if (chosen < 0)
            return;
        processorRef.removeBand(chosen);
        rebuildBandTabs();
        showFirstBandWithRouting(routing);
        return;
    }

    int chosen = -1;
    for (int band = 0; band < count; ++band)
        if (routingOf(band) == BandRouting::main)
            chosen = band;
    if (chosen < 0)
        return;
    processorRef.removeBand(chosen);
    rebuildBandTabs();
    // Removing a band shortens the list, so the shown index is capped: with band 3 of four
    // showing, three remain and band 2 is shown.
    showBand(std::min(activeBands() - 1, currentBand));
    keepShownBandInZone();
}

void VorelundAudioProcessorEditor::addBandAtFrequency(float hz)
{
    const int band = activeBands();
    if (band >= VorelundAudioProcessor::numBands)
        return;
    const int zone = eqDisplay.zoneFilter;
    const int routing = zone == BandRouting::pre || zone == BandRouting::post ? zone : BandRouting::main;
    processorRef.addBand(routing);
    // An unchanged count means nothing was added, so there is no new index to write a frequency
    // to.
    if (activeBands() == band)
        return;
    rebuildBandTabs();
    bands.write(BandSlot::frequency, band, hz);
    if (routingOf(band) == (fafoOpen ? zone : BandRouting::main))
        showBand(band);
}

void VorelundAudioProcessorEditor::switchABSlot(int slot)
{
    // Stores the live settings in the slot being left; recalling first would lose the edits made
    // there.
    processorRef.storeABSlot(processorRef.currentABSlot.load());
    processorRef.recallABSlot(slot);
    refreshABButtons();
    followWholeStateChange();
    repaint();
}

void VorelundAudioProcessorEditor::copyABSlot(int slot)
{
    processorRef.storeABSlot(processorRef.currentABSlot.load());
    processorRef.copyABSlot(1 - slot, slot);
    processorRef.recallABSlot(slot);
    refreshABButtons();
    followWholeStateChange();
    repaint();
}

void VorelundAudioProcessorEditor::refreshABButtons()
{
    const int current = processorRef.currentABSlot.load();
    for (int slot = 0; slot < 2; ++slot)
        abButtons[(size_t)slot].setToggleState(current == slot, juce::dontSendNotification);
    repaint();
}

void VorelundAudioProcessorEditor::uiScaleChosen()
{
    // Item ids start at 1, and 0 means no selection, which the limit turns into the first choice.
    const int index = juce::jlimit(0, (int)uiScales.size() - 1, uiScaleBox.getSelectedId() - 1);
    setUiScale(uiScales[(size_t)index]);
}

void VorelundAudioProcessorEditor::presetChosen()
{
    const int program = presetBox.getSelectedId();
    if (program >= 1 && program < processorRef.getNumPrograms())
        processorRef.setCurrentProgram(program);
}
