/*
 * Switches the editor between its views: a single band, the filters, the gate, the harmonics, and
 * the master screen with its pages. fafoOpen, fafoPage and the side-panel flags hold which view is
 * up, and a switch updates flags, visible parts and button states together. A user's choice of
 * band goes through showBand, which first turns the listening aids off; presentBand does the
 * binding alone. When the set of bands changes, rebuildBandTabs must run before the shown band is
 * checked, because tabs and tabBands are matched by index.
 */
#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "ui/UiColours.h"

#include <algorithm>

void VorelundAudioProcessorEditor::clearSolos()
{
    // Every band slot is searched, not just the active ones, so a solo left on beyond the active
    // count goes off too. Writing only to those that are on spares the host needless changes.
    for (int band = 0; band < VorelundAudioProcessor::numBands; ++band)
        if (auto* solo = bands.parameter(BandSlot::solo, band); solo != nullptr && solo->getValue() > 0.5f)
            solo->setValueNotifyingHost(0.0f);
}

void VorelundAudioProcessorEditor::clearDeltaToggles()
{
    // getValue is normalised to 0 to 1, so a toggle above 0.5 is on.
    for (const auto* id : {&ParamIds::hpDelta, &ParamIds::lpDelta, &ParamIds::ihDelta, &ParamIds::mhDelta})
        if (auto* delta = processorRef.apvts.getParameter(*id); delta != nullptr && delta->getValue() > 0.5f)
            delta->setValueNotifyingHost(0.0f);
}

void VorelundAudioProcessorEditor::showBand(int band)
{
    // A band outside the slots goes to the nearest one, so -1 becomes 0.
    band = juce::jlimit(0, VorelundAudioProcessor::numBands - 1, band);
    clearSolos();
    clearDeltaToggles();
    presentBand(band);
}

// Binds the strip, meter, display, lists and tabs to one band and closes the side panels. It
// writes no parameter, so it can also run after a change the user did not make.
void VorelundAudioProcessorEditor::presentBand(int band)
{
    filtersShown = gateShown = false;
    // A zone band is chosen on the master screen, which stays the stored view.
    if (!fafoOpen)
        processorRef.lastView.store(viewBand);
    currentBand = band;

    bandStrip.setBand(band);
    bandGrMeter.bandIndex = band;
    // Starting from 0 keeps the last band's smoothed reading from showing on this band's meter.
    bandGrMeter.smoothedGr = 0.0f;
    bandGrMeter.repaint();

    const int routing = routingOf(band);
    // A main band has no strip on the master screen; a pre or post band is edited there, with the
    // strip raised over the screen.
    bandStrip.setVisible(!(fafoOpen && routing == BandRouting::main));
    if (fafoOpen && routing != BandRouting::main)
        bringToFront(bandStrip);

    hplpPanel.setVisible(false);
    gatePanel.setVisible(false);
    inputHarmPanel.setVisible(false);
    harmonicsShown = false;
    setGateView(false);

    filtersButton.setToggleState(false, juce::dontSendNotification);
    gateButton.setToggleState(false, juce::dontSendNotification);
    harmonicsButton.setToggleState(false, juce::dontSendNotification);

    eqDisplay.selectedBand = band;
    eqDisplay.repaint();
    bandListPanel.selectedBand = band;
    bandListPanel.repaint();

    if (fafoOpen && (routing == BandRouting::pre || routing == BandRouting::post))
    {
        zoneStrip.selectedBand = band;
        // The zone strip goes by page numbers and the band by its routing, so one is mapped to the
        // other.
        zoneStrip.zone = routing == BandRouting::pre ? FafoScreen::prePage : FafoScreen::postPage;
        zoneStrip.repaint();
    }

    // Tab i stands for tabBands[i], so both lists must keep the same length and order. A pre or
    // post band matches no tab, which turns them all off.
    for (int i = 0; i < bandTabs.size(); ++i)
        bandTabs[i]->setToggleState(tabBands[(size_t)i] == band, juce::dontSendNotification);
    repaint();
}

void VorelundAudioProcessorEditor::showFilters()
{
    clearSolos();
    clearDeltaToggles();

    filtersShown = true;
    // A filter handle grabbed on the master screen leaves the master screen the stored view.
    if (!fafoOpen)
        processorRef.lastView.store(viewFilters);
    gateShown = false;
    gatePanel.setVisible(false);
    // Hiding the gate panel is not enough: the display and the processor's recording are switched
    // off here.
    setGateView(false);
    gateButton.setToggleState(false, juce::dontSendNotification);

    bandStrip.setVisible(false);
    hplpPanel.setVisible(true);
    harmonicsShown = false;
    inputHarmPanel.setVisible(false);
    harmonicsButton.setToggleState(false, juce::dontSendNotification);
    filtersButton.setToggleState(true, juce::dontSendNotification);

    for (auto* tab : bandTabs)
        tab->setToggleState(false, juce::dontSendNotification);
    repaint();
}

// Neither this view nor the harmonics is written to lastView, so the view stored before stays the
// stored one.
void VorelundAudioProcessorEditor::showGate()
{
    clearSolos();
    clearDeltaToggles();

    gateShown = true;
    // The three side-panel flags exclude one another, and followBandTabs lights a band's tab only
    // when none of them is set.
    filtersShown = harmonicsShown = false;
    bandStrip.setVisible(false);
    hplpPanel.setVisible(false);
    inputHarmPanel.setVisible(false);
    gatePanel.setVisible(true);
    setGateView(true);

    gateButton.setToggleState(true, juce::dontSendNotification);
    filtersButton.setToggleState(false, juce::dontSendNotification);
    harmonicsButton.setToggleState(false, juce::dontSendNotification);
    for (auto* tab : bandTabs)
        tab->setToggleState(false, juce::dontSendNotification);
    repaint();
}

void VorelundAudioProcessorEditor::showHarmonics()
{
    clearSolos();
    clearDeltaToggles();

    harmonicsShown = true;
    filtersShown = gateShown = false;
    bandStrip.setVisible(false);
    hplpPanel.setVisible(false);
    gatePanel.setVisible(false);
    inputHarmPanel.setVisible(true);
    setGateView(false);

    harmonicsButton.setToggleState(true, juce::dontSendNotification);
    filtersButton.setToggleState(false, juce::dontSendNotification);
    gateButton.setToggleState(false, juce::dontSendNotification);
    for (auto* tab : bandTabs)
        tab->setToggleState(false, juce::dontSendNotification);
    repaint();
}

// The display and the processor's flag change in one place, so the drawing and the recording go on
// and off together.
void VorelundAudioProcessorEditor::setGateView(bool shown)
{
    eqDisplay.gateView = shown;
    // Shown, the view records the level even with the gate off, to set the thresholds against.
    processorRef.gateViewActive.exchange(shown);
    eqDisplay.repaint();
}

void VorelundAudioProcessorEditor::showMainView()
{
    clearSolos();
    clearDeltaToggles();

    processorRef.lastView.store(viewBand);
    // Cleared before a band is chosen below, because presentBand reads it to decide whether to
    // store the band view and whether a main band's strip may show.
    fafoOpen = false;
    masterButton.setToggleState(false, juce::dontSendNotification);

    fafoScreen.setVisible(false);
    zoneStrip.setVisible(false);
    loudnessDisplay.setVisible(false);
    bandGrMeter.setVisible(true);
    bandListPanel.setVisible(true);
    assistantPanel.setVisible(false);

    // The list relays its rows on its next tick, when its list of bands has changed.
    bandListPanel.zoneMode = false;
    for (auto* labels : {&bandListPanel.freqLabels, &bandListPanel.gainLabels})
        for (auto& label : *labels)
            label.setVisible(false);
    bandListPanel.repaint();

    addBandButton.setVisible(true);
    removeBandButton.setVisible(true);
    eqDisplay.setVisible(true);
    bandStrip.setVisible(true);
    hplpPanel.setVisible(false);
    for (auto* tab : bandTabs)
        tab->setVisible(true);
    filtersButton.setVisible(true);
    gateButton.setVisible(true);
    harmonicsButton.setVisible(true);
    // The global EQ type belongs to the main view: its selector and label come back with it.
    bandListPanel.eqStyleBox.setVisible(true);
    eqTypeLabel.setVisible(true);

    eqDisplay.zoneMode = false;
    eqDisplay.limiterView = false;
    eqDisplay.stereoView = false;
    eqDisplay.zoneFilter = -1;
    eqDisplay.repaint();

    // With 4 active bands a current band of 5 is gone, and a pre or post band does not belong in
    // this view; either way the first main band takes over. A main band that is still active stays
    // selected.
    if (currentBand >= activeBands() || routingOf(currentBand) != BandRouting::main)
        showFirstBandWithRouting(BandRouting::main);

    resized();
    // Sent once fafoOpen is false, so the processor's master-page views and their listening modes
    // end here.
    updateProcessorViewFlags();
    repaint();
}

void VorelundAudioProcessorEditor::openMasterScreen()
{
    fafoOpen = true;
    processorRef.lastView.store(viewMaster);

    filtersShown = gateShown = harmonicsShown = false;
    hplpPanel.setVisible(false);
    gatePanel.setVisible(false);
    inputHarmPanel.setVisible(false);
    setGateView(false);
    filtersButton.setToggleState(false, juce::dontSendNotification);
    gateButton.setToggleState(false, juce::dontSendNotification);
    harmonicsButton.setToggleState(false, juce::dontSendNotification);

    fafoScreen.setVisible(true);
    zoneStrip.setVisible(true);
    for (auto* tab : bandTabs)
        tab->setVisible(false);
    filtersButton.setVisible(false);
    gateButton.setVisible(false);
    harmonicsButton.setVisible(false);

    // Zone mode is set before the page, since setting the page leads on to selectMasterPage and
    // its choice of a band.
    eqDisplay.zoneMode = true;
    bandListPanel.zoneMode = true;

    // The screen reports the page back through selectMasterPage, which arranges the rest.
    fafoScreen.setPage(fafoPage);
    updateProcessorViewFlags();
    resized();
    repaint();
}

// The pages divide at masterPage: those below it edit the bands of one zone, the others edit none.
// A number out of range goes to the nearest page.
void VorelundAudioProcessorEditor::selectMasterPage(int page)
{
    page = juce::jlimit(FafoScreen::prePage, FafoScreen::tapePage, page);
    clearDeltaToggles();
    fafoPage = page;
    processorRef.lastFafoTab.store(page);
    // Runs after fafoPage is stored, since the flags are worked out from it.
    updateProcessorViewFlags();
    zoneStrip.page = page;

    if (page < FafoScreen::masterPage)
    {
        const int routing = page == FafoScreen::prePage ? BandRouting::pre : BandRouting::post;
        bandListPanel.zoneFilter = routing;
        bandListPanel.repaint();
        addBandButton.setVisible(true);
        removeBandButton.setVisible(true);

        eqDisplay.limiterView = false;
        eqDisplay.stereoView = false;
        eqDisplay.zoneFilter = routing;
        eqDisplay.repaint();

        zoneStrip.zone = page;
        // Cleared before a band is looked for: presentBand sets it again when the zone has one,
        // and an empty zone keeps -1.
        zoneStrip.selectedBand = -1;
        zoneStrip.repaint();

        showFirstBandWithRouting(routing);

        bandListPanel.setVisible(true);
        assistantPanel.setVisible(false);
        eqTypeLabel.setVisible(false);
        bandListPanel.eqStyleBox.setVisible(false);
        bringToFront(bandListPanel);
        bringToFront(bandStrip);

        loudnessDisplay.setVisible(false);
        bandGrMeter.setVisible(true);
        // Raised after the band list and the band strip, so the zone strip ends above both.
        bringToFront(zoneStrip);
        resized();
        return;
    }

    // The master, space and tape pages: the assistant takes the left column and the loudness the
    // meter column; the display shows the limiter on the master page and the stereo field on the
    // space page. No band is edited there.
    bandListPanel.zoneFilter = -1;
    bandListPanel.setVisible(false);
    bandListPanel.eqStyleBox.setVisible(false);
    eqTypeLabel.setVisible(false);
    addBandButton.setVisible(false);
    removeBandButton.setVisible(false);
    assistantPanel.setVisible(true);
    bringToFront(assistantPanel);
    bandStrip.setVisible(false);

    // The tape page shares the limiter view with the master page.
    eqDisplay.limiterView = page == FafoScreen::masterPage || page == FafoScreen::tapePage;
    eqDisplay.stereoView = page == FafoScreen::spacePage;
    eqDisplay.zoneFilter = -1;
    eqDisplay.repaint();

    zoneStrip.zone = ZoneStrip::noZone;
    zoneStrip.selectedBand = -1;
    zoneStrip.repaint();

    loudnessDisplay.setVisible(true);
    bandGrMeter.setVisible(false);
    bringToFront(zoneStrip);
    resized();
}

void VorelundAudioProcessorEditor::showFirstBandWithRouting(int routing)
{
    // The search goes by band index, not frequency, so the band found need not be the lowest in
    // pitch. A negative routing matches nothing.
    if (routing >= 0)
        for (int band = 0; band < activeBands(); ++band)
            if (routingOf(band) == routing)
            {
                showBand(band);
                return;
            }
    // currentBand keeps its value while the strip is hidden, which lets keepShownBandInZone bring
    // the same band back later.
    bandStrip.setVisible(false);
    repaint();
}

void VorelundAudioProcessorEditor::keepShownBandInZone()
{
    // A side panel hides the strip, and the master, space and tape pages edit no band: the next
    // showBand binds it again.
    if (filtersShown || gateShown || harmonicsShown || (fafoOpen && !inZoneMode()))
        return;
    // Outside the master screen the strip edits main bands, on a zone page those of its zone. A
    // current band of 3 with 3 active bands is past the end, so the zone's first band replaces it.
    const int routing = fafoOpen ? zoneRouting() : BandRouting::main;
    // The band may be back after the strip hid for an empty zone (a slot or state without it): it
    // shows again, without the listening aids being switched off as a new selection does.
    if (currentBand < activeBands() && routingOf(currentBand) == routing)
        presentBand(currentBand);
    else
        showFirstBandWithRouting(routing);
}

void VorelundAudioProcessorEditor::followWholeStateChange()
{
    // Recorded before the rebuild, so a change arriving during it is seen on the next tick. The
    // tabs come first because new ones start unlit and presenting the band lights its own.
    lastStateChange = processorRef.stateChangeCount.load();
    rebuildBandTabs();
    keepShownBandInZone();
}

// Must run after a change to fafoOpen or fafoPage. The tape page raises both the dynamics flag and
// the tape flag.
void VorelundAudioProcessorEditor::updateProcessorViewFlags()
{
    processorRef.dynamicsViewActive.exchange(
        fafoOpen && (fafoPage == FafoScreen::masterPage || fafoPage == FafoScreen::tapePage));
    const bool space = fafoOpen && fafoPage == FafoScreen::spacePage;
    processorRef.spaceViewActive.exchange(space);
    // Leaving the space page ends its listening mode as well, and the tape page's delta listening
    // below ends in the same way.
    if (!space)
        processorRef.spaceListenMode.exchange(VorelundAudioProcessor::SpaceListen::off);
    const bool tape = fafoOpen && fafoPage == FafoScreen::tapePage;
    processorRef.tapeViewActive.exchange(tape);
    if (!tape)
        processorRef.tapeDeltaListen.exchange(false);
}

std::vector<int> VorelundAudioProcessorEditor::collectMainBands() const
{
    std::vector<int> main;
    for (int band = 0; band < activeBands(); ++band)
        if (routingOf(band) == BandRouting::main)
            main.push_back(band);
    // Sorted from low to high: band 0 at 5000 Hz and band 1 at 200 Hz give 1, 0.
    std::sort(main.begin(), main.end(),
              [this](int a, int b)
              { return bands.value(BandSlot::frequency, a) < bands.value(BandSlot::frequency, b); });
    return main;
}

void VorelundAudioProcessorEditor::rebuildBandTabs()
{
    // Recorded at once, so the next followBandTabs does not take the count as changed and build
    // the tabs again.
    lastActiveBands = activeBands();
    bandTabs.clear();
    tabBands = collectMainBands();
    for (const int band : tabBands)
    {
        auto* tab =
            bandTabs.add(new juce::TextButton(frequencyLabel(bands.value(BandSlot::frequency, band))));
        tab->setColour(juce::TextButton::buttonOnColourId, bandColour(band).withAlpha((juce::uint8)0x26));
        tab->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        tab->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        // Set as for an enabled band; followBandTabs corrects the edge and colour of a disabled
        // one on a tick.
        tab->getProperties().set("coloredEdge", true);
        tab->getProperties().set("suppressOnBorder", true);
        tab->onClick = [this, band] { showBand(band); };
        canvas.addChildComponent(tab);
        tab->setVisible(!fafoOpen);
    }
    // The tabs were added on top of the canvas's other children, so a visible overlay has to be
    // raised above them again.
    keepOverlaysInFront();

    eqDisplay.bandCount = lastActiveBands;
    eqDisplay.repaint();
    bandListPanel.bandCount = lastActiveBands;
    bandListPanel.lastRowSnapshot.clear();
    bandListPanel.layoutRows();
    bandListPanel.repaint();

    rebuildZoneStrip();
    // New buttons have no size until they are laid out, so this comes last.
    resized();
}

void VorelundAudioProcessorEditor::rebuildZoneStrip()
{
    // Pairs an entry with its sort key, which is dropped once the list is in order.
    struct Keyed
    {
        ZoneStrip::ZoneBand entry;
        float order;
    };
    std::vector<Keyed> pre, post;
    for (int band = 0; band < activeBands(); ++band)
    {
        const int routing = routingOf(band);
        if (routing != BandRouting::pre && routing != BandRouting::post)
            continue;
        Keyed keyed{{band, bandColour(band), frequencyLabel(bands.value(BandSlot::frequency, band))},
                    bands.value(BandSlot::zoneOrder, band)};
        (routing == BandRouting::pre ? pre : post).push_back(keyed);
    }
    const auto sortedEntries = [](std::vector<Keyed>& list)
    {
        // Bands 4, 5 and 6 with orders 2, 0 and 1 come out as 5, 6, 4.
        std::sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) { return a.order < b.order; });
        std::vector<ZoneStrip::ZoneBand> entries;
        for (const auto& keyed : list)
            entries.push_back(keyed.entry);
        return entries;
    };
    zoneStrip.preBands = sortedEntries(pre);
    zoneStrip.postBands = sortedEntries(post);
    zoneStrip.repaint();
}

void VorelundAudioProcessorEditor::bringToFront(juce::Component& part)
{
    // Passing false leaves the keyboard focus where it is. The raised part would cover an open
    // overlay, so the overlays go up again straight after.
    part.toFront(false);
    keepOverlaysInFront();
}

// The last overlay in the list ends on top. CoveringOverlay judges what lies beneath a layer by
// this same order, so a control raised above a layer would no longer count as covered and could
// keep the focus.
void VorelundAudioProcessorEditor::keepOverlaysInFront()
{
    // The calibration box lies over the settings sheet when both show: the sheet cannot be opened
    // through it.
    for (auto* overlay :
         {static_cast<juce::Component*>(&aboutOverlay), static_cast<juce::Component*>(&calibrationOverlay)})
        if (overlay->isVisible())
            overlay->toFront(false);
}
