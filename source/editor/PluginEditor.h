#pragma once

#include "editor/AboutOverlay.h"
#include "editor/CalibrationOverlay.h"
#include "editor/CornerLayer.h"
#include "editor/ZoneStrip.h"
#include "panels/AssistantPanel.h"
#include "panels/BandListPanel.h"
#include "panels/BandParameters.h"
#include "panels/FafoScreen.h"
#include "panels/GatePanel.h"
#include "panels/HPLPPanel.h"
#include "panels/InputHarmPanel.h"
#include "panels/display/EQDisplay.h"
#include "panels/meters/BandGrMeter.h"
#include "panels/meters/LoudnessDisplay.h"
#include "panels/meters/MeterBar.h"
#include "panels/strip/BandControlStrip.h"
#include "ui/VorelundLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VorelundAudioProcessor;
class PaintPacer;

// The plug-in's window: one canvas of 1160 x 720 design units scaled as a whole by the user scale,
// holding the header controls, the panels and displays, and the views that switch between them.
class VorelundAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    static constexpr int designWidth = 1160;
    static constexpr int designHeight = 720;

    explicit VorelundAudioProcessorEditor(VorelundAudioProcessor& owner);
    ~VorelundAudioProcessorEditor() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // Brings the view in line with the processor's stored view after a whole-state change.
    void restoreViewFromProcessor();
    void setUiScale(float scale);

    // Views (EditorViews.cpp)
    void clearSolos();
    void clearDeltaToggles();
    void showBand(int band);
    // showBand without switching off solos and delta toggles: the band is the one already chosen.
    void presentBand(int band);
    void showFilters();
    void showGate();
    void showHarmonics();
    void setGateView(bool shown);
    void showMainView();
    void openMasterScreen();
    void selectMasterPage(int page);
    void showFirstBandWithRouting(int routing);
    // When the shown band is gone or has left the zone on screen: that zone's first band, or no strip.
    void keepShownBandInZone();
    // After a slot, preset or state replaced the parameters: the tabs and zone strip from the new
    // bands, and the strip on a band of the zone on screen.
    void followWholeStateChange();
    void updateProcessorViewFlags();
    std::vector<int> collectMainBands() const;
    void rebuildBandTabs();
    void rebuildZoneStrip();

    // Header commands (HeaderCommands.cpp)
    void addBandCommand();
    void removeBandCommand();
    void addBandAtFrequency(float hz);
    void switchABSlot(int slot);
    void copyABSlot(int slot);
    void refreshABButtons();
    void uiScaleChosen();
    void presetChosen();

    // The right-click menu of an A/B button: the one item that copies the other slot into it.
    static juce::PopupMenu makeCopyMenu(int slot);

private:
    friend class EditorProbe; // the window's tests and screenshot tool reach its controls directly

    // The views the processor keeps as its stored "lastView"; the numbers are saved with a state.
    static constexpr int viewBand = 0, viewFilters = 1, viewMaster = 3;
    // The scale menu's choices, in the order of its item identifiers from 1.
    static constexpr std::array<float, 5> uiScales{0.5f, 0.75f, 1.0f, 1.25f, 1.5f};

    // Paints through a callback, so the window draws its background in design units under the
    // scaling transform; clicks on the canvas itself fall through to the window.
    class ScaledCanvas : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override
        {
            if (paintCallback)
                paintCallback(g);
        }
        std::function<void(juce::Graphics&)> paintCallback;
    };

    // An A/B button: a left click switches slots; a right click only asks for the copy menu, so
    // dismissing that menu leaves the current slot as it was.
    class SlotButton : public juce::TextButton
    {
    public:
        void mouseDown(const juce::MouseEvent& e) override
        {
            if (!e.mods.isRightButtonDown())
                juce::TextButton::mouseDown(e);
        }
        void mouseDrag(const juce::MouseEvent& e) override
        {
            if (!e.mods.isRightButtonDown())
                juce::TextButton::mouseDrag(e);
        }
        void mouseUp(const juce::MouseEvent& e) override
        {
            if (!e.mods.isRightButtonDown())
                juce::TextButton::mouseUp(e);
        }
    };

    void timerCallback() override;
    // Marks the window out of sight while its native window cannot be seen, and brings it back
    // whole and current when it can.
    void followSight();
    void paintCanvas(juce::Graphics& g);
    void followProgram();
    void followBandButtons();
    void followBandTabs();
    void followAnalyser();

    // The routing that "+ Band" and "- Band" act on: a zone's while its page shows, else the main EQ.
    bool inZoneMode() const noexcept { return fafoOpen && fafoPage < FafoScreen::masterPage; }
    int zoneRouting() const noexcept
    {
        return fafoPage == FafoScreen::prePage ? BandRouting::pre : BandRouting::post;
    }
    int activeBands() const noexcept { return bands.activeBands(); }
    // Raises a part of the canvas, beneath an overlay that is showing.
    void bringToFront(juce::Component& part);
    void keepOverlaysInFront();
    int routingOf(int band) const noexcept;
    bool inLogoArea(juce::Point<float> windowPosition) const noexcept;
    // The A/B slot whose copy menu a press asks for: a right click on its button; else -1.
    int copyMenuSlotFor(const juce::MouseEvent& e) const noexcept;
    void showCopyMenu(int slot);

    VorelundAudioProcessor& processorRef;
    BandParameters bands;
    VorelundLookAndFeel lookAndFeel;
    ScaledCanvas canvas;
    // Shows the controls' tooltips on the canvas, so they scale with it. It follows the mouse on
    // timers of its own, so it exists only while the window can be seen.
    std::optional<juce::TooltipWindow> tooltipWindow{std::in_place, &canvas, 700};
    BandListPanel bandListPanel;
    HPLPPanel hplpPanel;
    GatePanel gatePanel;
    InputHarmPanel inputHarmPanel;
    EQDisplay eqDisplay;
    BandControlStrip bandStrip;
    MeterBar inputMeter, outputMeter;
    LoudnessDisplay loudnessDisplay;
    AssistantPanel assistantPanel;
    BandGrMeter bandGrMeter;
    juce::OwnedArray<juce::TextButton> bandTabs;
    juce::TextButton filtersButton{"FILTERS"}, gateButton{"GATE"}, harmonicsButton{"HARMONICS"};
    int currentBand = 0;
    std::vector<int> tabBands;
    bool filtersShown = false, gateShown = false, harmonicsShown = false;
    juce::TextButton addBandButton{"+ Band"}, removeBandButton{"- Band"};
    std::array<SlotButton, 2> abButtons;
    juce::ComboBox presetBox;
    int lastProgram = -1;
    int pendingCalPreset = -1;
    juce::ComboBox targetBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> targetAttachment;
    juce::ComboBox processingModeBox, oversamplingBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> processingModeAttachment,
        oversamplingAttachment;
    juce::TextButton fafoButton{"FAFO"};
    juce::TextButton masterButton{"PRE / POST"};
    FafoScreen fafoScreen;
    ZoneStrip zoneStrip;
    CornerLayer cornerLayer;
    AboutOverlay aboutOverlay;
    CalibrationOverlay calibrationOverlay;
    juce::TextButton autoGainButton{"Auto Gain"};
    juce::ComboBox uiScaleBox;
    juce::Label eqTypeLabel;
    std::unique_ptr<juce::Drawable> logo;
    bool logoHover = false;
    juce::Slider outputGainSlider, inputTrimSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> outputGainAttachment,
        inputTrimAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> autoGainAttachment;
    bool fafoOpen = false;
    int fafoPage = FafoScreen::masterPage;
    int lastZoneCount = 0;
    int lastActiveBands = -1;
    float uiScale = 1.0f;
    // The A/B slot this window last showed; each window keeps its own.
    int lastSeenABSlot = -1;
    // The processor's count of whole-state changes that the tabs and the strip were last brought to.
    int lastStateChange = 0;
    PaintPacer* pacer = nullptr; // owned by this component as its image cache
    bool outOfSight = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VorelundAudioProcessorEditor)
};
