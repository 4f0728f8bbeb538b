/*
 * Builds the plugin window, lays it out, paints its background and keeps it in step with the
 * processor and with its own visibility. The controls sit on a canvas laid out in fixed design
 * units, and one transform on that canvas does the scaling. Parameter attachments link controls to
 * the processor's state, while callbacks lead panel events to the editor's view and band methods.
 * View settings that must outlast the window are kept in the processor, and
 * restoreViewFromProcessor brings them back when a window opens.
 */
#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"
#include "core/UserFiles.h"
#include "editor/Logo.h"
#include "editor/PaintPacer.h"
#include "panels/Showing.h"
#include "panels/TypedNumbers.h"
#include "ui/UiColours.h"
#include "ui/WindowSight.h"

namespace
{
// In design units. The art is inset by 4 on each side, and inLogoArea repeats the limits of the
// outer area as plain numbers, so a move of the logo has to change them together.
const juce::Rectangle<int> logoArea{0, 60, 160, 80};
const juce::Rectangle<float> logoArtArea{4.0f, 64.0f, 152.0f, 72.0f};

void styleCombo(juce::ComboBox& box)
{
    box.setColour(juce::ComboBox::textColourId, uiColours.text);
    box.setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
    box.setColour(juce::ComboBox::outlineColourId, uiColours.outline);
}

void styleTabRowButton(juce::TextButton& button, juce::Colour onColour)
{
    // An alpha of 0x4c is about 30 %, so a button that is on is tinted rather than filled.
    button.setColour(juce::TextButton::buttonOnColourId, onColour.withAlpha((juce::uint8)0x4c));
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    button.getProperties().set("coloredEdge", true);
    button.getProperties().set("suppressOnBorder", true);
}

void styleGainKnob(juce::Slider& knob, juce::Slider::TextEntryBoxPosition textBox, const juce::String& tip)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    // paintCanvas counts on this width of 48 when it centres the IN and OUT captions under the
    // knobs.
    knob.setTextBoxStyle(textBox, false, 48, 14);
    knob.setColour(juce::Slider::textBoxTextColourId, uiColours.text);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    knob.setTextValueSuffix("dB");
    knob.setTooltip(tip);
}
} // namespace

// Creates the controls, connects them, and only then restores the last view, since that step works
// on the tabs and panels made before it. The pacer goes in at the end, so the set-up itself is not
// held back.
VorelundAudioProcessorEditor::VorelundAudioProcessorEditor(VorelundAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), processorRef(owner), bands(owner), bandListPanel(owner),
      hplpPanel(owner), gatePanel(owner), inputHarmPanel(owner), eqDisplay(owner), bandStrip(owner),
      loudnessDisplay(owner), assistantPanel(owner), bandGrMeter(owner), fafoScreen(owner)
{
    auto& state = processorRef.apvts;

    setLookAndFeel(&lookAndFeel);
    addAndMakeVisible(canvas);
    // The canvas covers the window but lets clicks on its bare parts through to the editor, which
    // is how the logo gets its mouse events; its children still take their own clicks.
    canvas.setInterceptsMouseClicks(false, true);
    canvas.paintCallback = [this](juce::Graphics& g) { paintCanvas(g); };
    // This calls resized before the band tabs exist and before the stored scale is loaded, so
    // resized must cope with both.
    setSize(designWidth, designHeight);
    setResizable(false, false);

    eqTypeLabel.setText("Global EQ Type", juce::dontSendNotification);
    eqTypeLabel.setFont(juce::FontOptions(12.0f));
    eqTypeLabel.setColour(juce::Label::textColourId, uiColours.textDim);
    eqTypeLabel.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    eqTypeLabel.setJustificationType(juce::Justification::centred);
    canvas.addAndMakeVisible(eqTypeLabel);

    logo = createLogoDrawable();

    addBandButton.onClick = [this] { addBandCommand(); };
    canvas.addAndMakeVisible(addBandButton);
    canvas.addAndMakeVisible(bandListPanel.eqStyleBox);

    // Starts at 1 because JUCE keeps item id 0 for no selection. The id is thus the program number
    // itself, which presetChosen relies on; program 0 is not offered.
    for (int program = 1; program < processorRef.getNumPrograms(); ++program)
        presetBox.addItem(processorRef.getProgramName(program), program);
    presetBox.setTextWhenNothingSelected("PRESETS");
    presetBox.setTooltip("Load a factory preset");
    styleCombo(presetBox);
    canvas.addAndMakeVisible(presetBox);
    presetBox.onChange = [this] { presetChosen(); };

    targetBox.addItemList(
        {"Target Off", "Rock", "Modern", "Country", "EDM", "Hip-Hop", "Orchestral", "Bass-Heavy", "Vorelund"},
        1);

    processingModeBox.addItemList({"Zero Latency", "Natural Phase", "Linear Phase"}, 1);
    processingModeBox.setTooltip("Processing mode: Zero Latency / Natural Phase / Linear Phase");
    styleCombo(processingModeBox);
    canvas.addAndMakeVisible(processingModeBox);
    // The items have to be in the box before the attachment is made: it spreads the parameter's
    // range over the item count and selects the current value at once.
    processingModeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        state, ParamIds::processingMode, processingModeBox);

    oversamplingBox.addItemList({"OS: Off", "OS: 2x", "OS: 4x", "OS: 8x"}, 1);
    oversamplingBox.setTooltip("Oversampling (Zero Latency mode only)");
    styleCombo(oversamplingBox);
    canvas.addAndMakeVisible(oversamplingBox);
    oversamplingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        state, ParamIds::oversamplingMode, oversamplingBox);

    targetBox.setTooltip("Tonal balance target curve overlay");
    styleCombo(targetBox);
    canvas.addAndMakeVisible(targetBox);
    // The target items were added further up, so this attachment also finds a filled box.
    targetAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
        state, ParamIds::tonalBalance, targetBox);

    styleTabRowButton(masterButton, uiColours.accent);
    masterButton.onClick = [this]
    {
        openMasterScreen();
        fafoScreen.setPage(0);
    };
    canvas.addAndMakeVisible(masterButton);

    canvas.addChildComponent(fafoScreen);

    zoneStrip.onZoneClicked = [this](int zone) { fafoScreen.setPage(zone); };
    zoneStrip.onPageClicked = [this](int page) { fafoScreen.setPage(page); };
    zoneStrip.onBandClicked = [this](int band) { showBand(band); };
    zoneStrip.onMainClicked = [this] { showMainView(); };

    removeBandButton.onClick = [this] { removeBandCommand(); };
    canvas.addAndMakeVisible(removeBandButton);

    // Every opening switches the analyser on, even when the host had automated it off.
    if (auto* analyzer = state.getParameter(ParamIds::analyzerOn))
        analyzer->setValueNotifyingHost(1.0f);

    autoGainButton.setClickingTogglesState(true);
    canvas.addAndMakeVisible(autoGainButton);
    autoGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
        state, ParamIds::autoGain, autoGainButton);

    uiScale = loadUiScale();
    // A stored scale between two choices shows the lower one.
    int scaleId = 1;
    // Counts on the choices rising: a later choice that still fits replaces an earlier one. A
    // stored scale below the first choice leaves id 1 selected.
    for (size_t i = 0; i < uiScales.size(); ++i)
    {
        uiScaleBox.addItem(juce::String(juce::roundToInt(uiScales[i] * 100.0f)) + "%", (int)i + 1);
        if (uiScale >= uiScales[i])
            scaleId = (int)i + 1;
    }
    uiScaleBox.setTooltip("UI Scale");
    canvas.addAndMakeVisible(uiScaleBox);
    // Selected silently, so a stored scale that lies between two choices is shown as the lower one
    // but neither applied nor saved as such.
    uiScaleBox.setSelectedId(scaleId, juce::dontSendNotification);
    uiScaleBox.onChange = [this] { uiScaleChosen(); };

    for (int slot = 0; slot < 2; ++slot)
    {
        auto& button = abButtons[(size_t)slot];
        button.setButtonText(slot == 0 ? "A" : "B");
        button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
        button.setColour(juce::TextButton::buttonOnColourId, uiColours.panel);
        button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
        button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        button.getProperties().set("suppressOnBorder", true);
        button.setTooltip(
            slot == 0 ? juce::String::fromUTF8("A: left-click to switch, right-click to copy B\u2192A")
                      : juce::String::fromUTF8("B: left-click to switch, right-click to copy A\u2192B"));
        button.onClick = [this, slot] { switchABSlot(slot); };
        canvas.addAndMakeVisible(button);
        // Passes the button's mouse events to the editor as well, where mouseDown looks for the
        // right click that opens the copy menu. The destructor takes the listener off again.
        button.addMouseListener(this, false);
    }
    refreshABButtons();

    const auto addGainKnob = [&](juce::Slider& knob, juce::Slider::TextEntryBoxPosition textBox,
                                 const juce::String& tip, const juce::String& id)
    {
        styleGainKnob(knob, textBox, tip);
        canvas.addAndMakeVisible(knob);
        auto attachment =
            std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(state, id, knob);
        // Wraps the attachment's own text reading, so it comes after it.
        keepValueOnNotANumber(knob);
        return attachment;
    };
    outputGainAttachment = addGainKnob(outputGainSlider, juce::Slider::TextBoxRight,
                                       "Output Gain (-24 to +24 dB)", ParamIds::outputGain);
    inputTrimAttachment = addGainKnob(inputTrimSlider, juce::Slider::TextBoxLeft,
                                      "Input Trim (-24 to +24 dB)", ParamIds::inputGain);

    eqDisplay.onBandSelected = [this](int band) { showBand(band); };
    eqDisplay.onFilterHandleGrabbed = [this] { showFilters(); };
    eqDisplay.onAddBandRequested = [this](float hz) { addBandAtFrequency(hz); };
    canvas.addAndMakeVisible(eqDisplay);
    // The display takes the clicks itself; components inside it get none.
    eqDisplay.setInterceptsMouseClicks(true, false);
    canvas.addAndMakeVisible(bandStrip);

    bandListPanel.onBandSelected = [this](int band) { showBand(band); };
    fafoScreen.onDeltaReset = [this] { clearDeltaToggles(); };
    fafoScreen.onPageSelected = [this](int page) { selectMasterPage(page); };

    canvas.addAndMakeVisible(bandListPanel);
    canvas.addChildComponent(assistantPanel);

    const auto addSidePanel = [this](juce::TextButton& button, juce::Colour colour, juce::Component& panel,
                                     std::function<void()> show)
    {
        styleTabRowButton(button, colour);
        button.onClick = std::move(show);
        canvas.addAndMakeVisible(button);
        canvas.addAndMakeVisible(panel);
    };
    addSidePanel(filtersButton, uiColours.green, hplpPanel, [this] { showFilters(); });
    addSidePanel(gateButton, uiColours.green, gatePanel, [this] { showGate(); });
    addSidePanel(harmonicsButton, uiColours.accent, inputHarmPanel, [this] { showHarmonics(); });
    inputHarmPanel.onDeltaReset = [this] { clearDeltaToggles(); };

    canvas.addAndMakeVisible(inputMeter);
    canvas.addAndMakeVisible(outputMeter);
    canvas.addChildComponent(loudnessDisplay);
    canvas.addAndMakeVisible(bandGrMeter);
    canvas.addChildComponent(zoneStrip);
    canvas.addAndMakeVisible(cornerLayer);

    aboutOverlay.init(state);
    aboutOverlay.onDbRangeChanged = [this](float rangeDb)
    {
        // The display never gets a range outside 1 to 24 dB, whatever the overlay reports.
        eqDisplay.setDbRange(juce::jlimit(1.0f, 24.0f, rangeDb));
        saveEqRange(rangeDb);
    };
    // The callback reports later changes; the range the overlay holds after init has to be handed
    // over here.
    eqDisplay.setDbRange(aboutOverlay.dbRange);
    canvas.addChildComponent(aboutOverlay);
    canvas.addChildComponent(calibrationOverlay);
    calibrationOverlay.onStart = [this]
    { startCalibrationRun(processorRef, calibrationOverlay, pendingCalPreset); };
    calibrationOverlay.onCancel = [this]
    {
        processorRef.cancelCalibration();
        pendingCalPreset = -1;
    };
    aboutOverlay.setBounds(0, 0, designWidth, designHeight);

    rebuildBandTabs();
    processorRef.editorAttached.exchange(true);
    // Needs the tabs, the panels and their callbacks in place, as it opens one of the views.
    restoreViewFromProcessor();
    // At scale 1 the size set at the start already fits. Otherwise the new bounds make resized run
    // again, now with the loaded scale.
    if (uiScale != 1.0f)
        setBounds(getX(), getY(), (int)(designWidth * uiScale), (int)(designHeight * uiScale));
    // The window follows its own sight, so the parts inside need not ask the window system.
    markOutOfSight(*this, false);
    // Where painting is slow (a slow machine, a large scale, a debug build) the window lowers its
    // frame rate rather than keep the host's message thread to itself.
    pacer = new PaintPacer(*this);
    // The component takes ownership of the pacer, so the member is a plain pointer used to reach
    // it and must not be deleted here.
    setCachedComponentImage(pacer);
    startTimer(100);
}

VorelundAudioProcessorEditor::~VorelundAudioProcessorEditor()
{
    // A run in progress is cancelled, and the settings it had replaced come back.
    if (processorRef.calibrating.load() || processorRef.toneMatchActive.load())
        processorRef.cancelCalibration();
    // The processor outlives the window. The listening modes and the learning below were switched
    // for the window's sake, so they are turned off with it instead of carrying on with no control
    // in view.
    processorRef.editorAttached.exchange(false);
    processorRef.spaceListenMode.exchange(VorelundAudioProcessor::SpaceListen::off);
    processorRef.tapeDeltaListen.exchange(false);
    processorRef.gateViewActive.exchange(false);
    processorRef.setDrumLearning(false);
    stopTimer();
    // The buttons must not keep a pointer to an editor that is being destroyed.
    for (auto& button : abButtons)
        button.removeMouseListener(this);
    // The look and feel is a member and is destroyed before the base component, so the component
    // has to let go of it first.
    setLookAndFeel(nullptr);
}

namespace
{
// Walks the whole tree below the parent. A part catches up before its own children do, and a child
// is visited even when its parent has nothing to catch up on.
void catchUpOnSight(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* part = dynamic_cast<CatchesUpOnSight*>(child))
            part->catchUpOnSight();
        catchUpOnSight(*child);
    }
}
} // namespace

// Compares the window's present visibility with the last known one and acts only on a change, so
// it can be called often. The parts are marked first, then brought up to date, and the pacer comes
// last because coming back into sight makes it repaint the whole window.
void VorelundAudioProcessorEditor::followSight()
{
    // Without a window (a snapshot) the picture is always wanted.
    const auto* peer = getPeer();
    const bool hidden = peer != nullptr && !isNativeWindowInSight(*peer);
    if (hidden == outOfSight)
        return;
    outOfSight = hidden;
    markOutOfSight(*this, hidden);
    // What the parts show is brought up to date before the whole window is painted again.
    if (hidden)
        tooltipWindow.reset();
    else
    {
        // Tooltips exist only while the window is in sight. The new tooltip window lives on the
        // canvas, so it scales with it, and waits 700 ms before showing.
        tooltipWindow.emplace(&canvas, 700);
        catchUpOnSight(*this);
    }
    pacer->setInSight(!hidden);
}

void VorelundAudioProcessorEditor::setUiScale(float scale)
{
    // Has to be set before the bounds, because resized reads it for the canvas transform.
    uiScale = scale;
    saveUiScale(scale);
    setBounds(getX(), getY(), (int)(designWidth * scale), (int)(designHeight * scale));
}

int VorelundAudioProcessorEditor::routingOf(int band) const noexcept
{
    return bands.index(BandSlot::routing, band);
}

// Places everything in design units, whatever the window's real size. Besides the size, the result
// depends on the number of tabs and on the open page, so changes to those need a new layout too.
void VorelundAudioProcessorEditor::resized()
{
    // The one place where the scale reaches the controls; at 1.5 a control at x = 100 appears at
    // 150.
    canvas.setTransform(juce::AffineTransform::scale(uiScale));
    const juce::Rectangle<int> whole{0, 0, designWidth, designHeight};
    canvas.setBounds(whole);
    cornerLayer.setBounds(whole);
    aboutOverlay.setBounds(whole);
    calibrationOverlay.setBounds(whole);

    eqTypeLabel.setBounds(2, 466, 156, 16);
    // The list panel set below reaches down to 148 + 332 = 480, while the label starts at 466. The
    // panel was added later and would cover the overlap of 14 units.
    bringToFront(eqTypeLabel);
    bandListPanel.eqStyleBox.setBounds(2, 482, 156, 22);
    addBandButton.setBounds(2, 506, 77, 24);
    removeBandButton.setBounds(81, 506, 77, 24);
    bandListPanel.setBounds(0, 148, 160, 332);
    inputMeter.setBounds(1104, 54, 27, 476);
    outputMeter.setBounds(1133, 54, 27, 476);
    // Shares its place with the band meter below; this one is added hidden.
    loudnessDisplay.setBounds(1104, 562, 56, 156);
    bandGrMeter.setBounds(1104, 562, 56, 156);
    uiScaleBox.setBounds(8, 15, 72, 22);
    autoGainButton.setBounds(121, 15, 76, 22);
    abButtons[0].setBounds(238, 15, 28, 22);
    abButtons[1].setBounds(268, 15, 28, 22);
    processingModeBox.setBounds(337, 15, 118, 22);
    oversamplingBox.setBounds(496, 15, 80, 22);
    presetBox.setBounds(617, 15, 140, 22);
    targetBox.setBounds(796, 15, 114, 22);
    outputGainSlider.setBounds(1036, 2, 100, 48);
    inputTrimSlider.setBounds(916, 2, 96, 48);
    eqDisplay.setBounds(160, 52, 944, 480);
    // A layout that leaves the display where it was causes no repaint of the layer above it.
    if (cornerLayer.anchorBounds != eqDisplay.getBounds())
    {
        cornerLayer.anchorBounds = eqDisplay.getBounds();
        cornerLayer.repaint();
    }
    // Points into the processor, so the flag keeps its value when the window closes and opens
    // again.
    cornerLayer.dismissedFlag = &processorRef.updateBadgeDismissed;

    // The gate and harmonics buttons use the tab row's free space under the left column.
    gateButton.setBounds(8, 532, 42, 28);
    harmonicsButton.setBounds(54, 532, 100, 28);
    filtersButton.setBounds(160, 532, 56, 28);
    // The third tab starts at 232 + 70 * 2 = 372. paintCanvas works out its highlight with the
    // same numbers, so the two must change together.
    for (int i = 0; i < bandTabs.size(); ++i)
        bandTabs[i]->setBounds(232 + 70 * i, 532, 70, 28);
    masterButton.setBounds(1024, 532, 80, 28);
    hplpPanel.setBounds(0, 560, 1104, 160);
    gatePanel.setBounds(0, 560, 1104, 160);
    inputHarmPanel.setBounds(0, 560, 1104, 160);
    // From page 2 on, the strip leaves the left 160 units free; otherwise it takes the full width
    // up to the meters.
    if (fafoOpen && fafoPage >= 2)
        bandStrip.setBounds(160, 560, 944, 160);
    else
        bandStrip.setBounds(0, 560, 1104, 160);
    fafoScreen.setBounds(0, 532, 1104, 188);
    assistantPanel.setBounds(2, 148, 156, 380);
    zoneStrip.setBounds(0, 532, 1104, 28);
}

void VorelundAudioProcessorEditor::paint(juce::Graphics& g)
{
    // A paint that comes while out of sight is the window system showing the window after all; it
    // may come before the next tick, and the parts, painted after this, catch up first.
    if (outOfSight)
        followSight();
    g.fillAll(uiColours.background);
}

// Draws the background behind the controls in design units, called by the canvas through its paint
// callback. Later fills cover earlier ones, so the order matters.
void VorelundAudioProcessorEditor::paintCanvas(juce::Graphics& g)
{
    g.fillAll(uiColours.background);

    g.setColour(uiColours.panelDark);
    g.fillRect(0, 0, 1160, 52);
    g.setColour(uiColours.background.withAlpha((juce::uint8)0x59));
    g.fillRect(1104, 0, 56, 52);
    g.setColour(uiColours.accent.withAlpha((juce::uint8)0x99));
    g.fillRoundedRectangle(4.0f, 6.0f, 3.0f, 40.0f, 1.5f);
    g.setColour(uiColours.outline);
    g.fillRect(0, 51, 1160, 1);

    g.setColour(uiColours.panelDark);
    g.fillRect(0, 52, 160, 480);

    g.setFont(juce::FontOptions(11.0f));
    g.setColour(uiColours.textDim);
    // The trim's text box takes the left 48 of its 96 units, so the caption belongs under the
    // right half, from 916 + 48 = 964. The output knob has its box on the right, so its caption
    // starts at the slider's own x.
    g.drawText("IN", inputTrimSlider.getX() + 48, 40, 48, 10, juce::Justification::centred, true);
    g.drawText("OUT", outputGainSlider.getX(), 40, 48, 10, juce::Justification::centred, true);

    g.setColour(uiColours.panelDark);
    g.fillRect(1104, 52, 56, 668);
    g.setColour(uiColours.outline);
    g.fillRect(1104, 52, 1, 480);
    g.setColour(uiColours.textDim);
    g.drawText("IN", 1104, 40, 27, 10, juce::Justification::centred, true);
    g.drawText("OUT", 1133, 40, 27, 10, juce::Justification::centred, true);

    if (!fafoOpen)
    {
        g.setColour(uiColours.panel);
        g.fillRect(0, 532, 1160, 28);
        g.setColour(uiColours.outline);
        g.fillRect(0, 532, 1160, 1);
        g.fillRect(0, 560, 1160, 1);
        // A band tab is marked only when none of the side panels is open. The position in
        // tabBands, not the band's index, gives the place in the row, as the row need not hold
        // every band.
        if (!filtersShown && !gateShown && !harmonicsShown)
            for (size_t i = 0; i < tabBands.size(); ++i)
                if (tabBands[i] == currentBand)
                {
                    const auto c = bandColour(currentBand);
                    const int x = 232 + 70 * (int)i;
                    g.setColour(c.withAlpha((juce::uint8)0x1f));
                    g.fillRect(x, 532, 70, 28);
                    g.setColour(c.withAlpha((juce::uint8)0xb2));
                    g.fillRect(x, 532, 70, 1);
                    break;
                }
    }

    g.setColour(uiColours.panelDark);
    g.fillRect(0, 560, 1160, 160);

    g.fillRect(logoArea);
    // Drawn see-through, the logo takes a layer the size of the whole repainted region; the meters
    // and displays repaint many times a second where it is not.
    if (logo != nullptr && g.clipRegionIntersects(logoArea))
        logo->drawWithin(g, logoArtArea, juce::RectanglePlacement::centred, logoHover ? 0.95f : 0.38f);
}

bool VorelundAudioProcessorEditor::inLogoArea(juce::Point<float> windowPosition) const noexcept
{
    // Mouse positions come in window units, so they are divided by the scale first: at 1.5, the
    // point (120, 150) becomes (80, 100), which is inside. The right and lower limits are outside,
    // as in a JUCE rectangle.
    const auto design = windowPosition / uiScale;
    return design.x >= 0.0f && design.x < 160.0f && design.y >= 60.0f && design.y < 140.0f;
}

void VorelundAudioProcessorEditor::mouseMove(const juce::MouseEvent& e)
{
    // Events passed on from the A/B buttons carry positions relative to the button, so they must
    // not be tested against the logo.
    const bool inside = e.eventComponent == this && inLogoArea(e.position);
    if (inside == logoHover)
        return;
    // Reached only when the pointer crosses the logo's edge, so moving about inside it repaints
    // nothing.
    logoHover = inside;
    setMouseCursor(inside ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    canvas.repaint(logoArea);
}

// Clears the hover when the pointer leaves without a last move outside the logo, for instance
// straight out of the window.
void VorelundAudioProcessorEditor::mouseExit(const juce::MouseEvent&)
{
    if (!logoHover)
        return;
    logoHover = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    canvas.repaint(logoArea);
}

void VorelundAudioProcessorEditor::mouseDown(const juce::MouseEvent& e)
{
    const auto& mods = e.mods;
    // A plain left click on the logo shows or hides the about overlay; with shift, ctrl or alt
    // held it does nothing.
    if (mods.isLeftButtonDown() && !mods.isShiftDown() && !mods.isCtrlDown() && !mods.isAltDown() &&
        e.eventComponent == this && inLogoArea(e.position))
    {
        aboutOverlay.setVisible(!aboutOverlay.isVisible());
        return;
    }
    if (const int slot = copyMenuSlotFor(e); slot >= 0)
        showCopyMenu(slot);
}

// Gives the slot whose button was right-clicked, or -1 for other buttons and other places. The
// slot is the one to be overwritten.
int VorelundAudioProcessorEditor::copyMenuSlotFor(const juce::MouseEvent& e) const noexcept
{
    if (!e.mods.isRightButtonDown())
        return -1;
    for (int slot = 0; slot < 2; ++slot)
        if (e.eventComponent == &abButtons[(size_t)slot])
            return slot;
    return -1;
}

juce::PopupMenu VorelundAudioProcessorEditor::makeCopyMenu(int slot)
{
    juce::PopupMenu menu;
    // The item's id is 1 because JUCE reports 0 when a menu is dismissed; showCopyMenu tests for
    // that 1.
    menu.addItem(1, slot == 0 ? "Copy B into A" : "Copy A into B");
    return menu;
}

void VorelundAudioProcessorEditor::showCopyMenu(int slot)
{
    auto menu = makeCopyMenu(slot);
    // The menu may answer after this window has closed.
    juce::Component::SafePointer<VorelundAudioProcessorEditor> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withMousePosition(),
                       [self, slot](int result)
                       {
                           if (self != nullptr && result == 1)
                               self->copyABSlot(slot);
                       });
}

void VorelundAudioProcessorEditor::restoreViewFromProcessor()
{
    // Read before the rest, so a state change that arrives during the restore leaves this count
    // behind instead of passing as already handled.
    lastStateChange = processorRef.stateChangeCount.load();
    rebuildBandTabs();
    // The stored page is limited to the pages that exist before the master screen can open on it.
    fafoPage = juce::jlimit(FafoScreen::prePage, FafoScreen::tapePage, processorRef.lastFafoTab.load());
    const int view = processorRef.lastView.load();
    if (view == viewMaster)
    {
        // Set silently, so the button shows the state without acting as if it had been clicked.
        fafoButton.setToggleState(true, juce::dontSendNotification);
        openMasterScreen();
        updateProcessorViewFlags();
        return;
    }
    // The main view is brought back only if the master screen is open, which happens when this
    // runs on a window already in use.
    if (fafoOpen)
    {
        fafoButton.setToggleState(false, juce::dontSendNotification);
        showMainView();
        eqDisplay.curveHash = 0;
    }
    if (view == viewFilters)
        showFilters();
    else
    {
        // Any stored view other than master or filters ends up here, on the first band.
        showBand(0);
        keepShownBandInZone();
    }
    // The master branch returns early and makes this call itself, so both ways out leave the
    // processor's flags matching the view.
    updateProcessorViewFlags();
}
