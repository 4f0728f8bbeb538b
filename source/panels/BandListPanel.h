#pragma once

#include "panels/BandListRules.h"
#include "panels/Showing.h"
#include "ui/StyleComboBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class VorelundAudioProcessor;

// The list of bands at the left edge: in the main view the main bands, highest frequency first; in a
// zone view the bands of that zone in their zone order, which the rows can be dragged to change.
// Each row selects its band, switches it on or off and takes a typed frequency and gain. The panel
// also owns the global EQ style box and the rule that applies a newly picked style to every band.
class BandListPanel : public juce::Component,
                      public CatchesUpOnSight,
                      private juce::Timer,
                      private juce::Label::Listener
{
public:
    void catchUpOnSight() override;
    std::function<void(int)> onBandSelected;

    explicit BandListPanel(VorelundAudioProcessor& processor);
    ~BandListPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override { layoutRows(); }
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    // One 50 ms step; public so that a test can run it without waiting.
    void timerCallback() override;

    void layoutRows();
    void setZoneOrder(int band, float order);
    void applyGlobalStyle();

    VorelundAudioProcessor& processor;
    int selectedBand = 0;
    int bandCount = 4;
    bool editing = false;
    std::vector<int> listedBands{0, 1, 2, 3};
    std::vector<int> rowSnapshot, lastRowSnapshot;
    bool dragging = false;
    int hoverRow = -1;
    int dragFromRow = -1, dragToRow = -1;

    StyleComboBox eqStyleBox;
    bool zoneMode = false;
    int zoneFilter = 0;

    std::array<juce::Label, 22> freqLabels, gainLabels;

    static constexpr int headerHeight = 24, rowHeight = 36;

private:
    void labelTextChanged(juce::Label* label) override;
    void editorShown(juce::Label* label, juce::TextEditor&) override;
    void editorHidden(juce::Label* label, juce::TextEditor&) override;

    int rowAt(juce::Point<float> position) const;
    int dotRowAt(juce::Point<float> position) const;
    int slotOfLabel(const juce::Component* component) const;
    void rebuildList();
    void updateTexts();

    BandParameters bands;
    StateReplacementWatcher stateWatcher;
    vrl::bandlist::ZoneOrderKeeper zoneOrderKeeper;
    std::atomic<float>* globalStyle = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> eqStyleAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandListPanel)
};
