#pragma once

#include "panels/BandParameters.h"
#include "panels/Showing.h"
#include "panels/master/CompressorRules.h"
#include "ui/Readout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class VorelundAudioProcessor;

// The COMPRESSOR column of the master page: power, model, the knobs each model uses, MORE (which
// widens the column over the harmonics), the one-button calibration CAL, the per-model memory and
// the gain-reduction meter. Like every group it covers the whole screen and takes presses only on
// its controls, so it reads the screen's own coordinates.
class CompressorGroup : public juce::Component, public CatchesUpOnSight
{
public:
    void catchUpOnSight() override;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    explicit CompressorGroup(VorelundAudioProcessor& processor);
    ~CompressorGroup() override;

    void setPage(int page);
    // Every 33 ms. The calibration runs whatever is shown; the model watch and the meter only while
    // the master page is on screen.
    void tick(bool masterPageOnScreen);
    bool needsTicksWhileHidden() const noexcept { return calState != CalStep::idle; }

    // A model other than Dual with its extra knobs out: the column covers the harmonics column.
    bool isExpanded() const noexcept;
    int model() const noexcept;
    void updateCompMode();
    juce::Rectangle<int> meterArea() const noexcept { return compMeterArea; }
    void clearGrHold();

    void paint(juce::Graphics& g) override;
    void resized() override;

    // Called when the expanded state or the model changes, so that the screen lays out its columns.
    std::function<void()> onModeChanged;

    VorelundAudioProcessor& processor;

    juce::TextButton compPowerButton;
    juce::ComboBox compModelBox;
    juce::Slider compLowKnob, compHighKnob, compOutputKnob;
    juce::TextButton compMoreButton{"MORE"}, calButton{"CAL"};
    juce::Slider compThreshKnob, compRatioKnob, compAttackKnob, compReleaseKnob, compKneeKnob, compMakeupKnob,
        compMixKnob, compScHpKnob;

    struct CalStep
    {
        static constexpr int idle = 0, waitingForAudio = 1, measuringLevel = 2, measuringMakeup = 3;
    };
    int calState = CalStep::idle;
    int calBlinkCounter = 0;
    float calLevelOffset = 0.0f;
    bool compExpanded = false;
    int lastModel = -1;
    int lastLoadMark = 0;
    vrl::master::CompressorMemory memory;
    float compGrSmoothed[2]{}; // upward gain, gain reduction; dB, 0 or positive
    float compGrHold = 0.0f;

    void clickCal();
    // The numbers under the meter as paint draws them: the held upward gain (Dual) and the reduction.
    Readout holdReadout() const;
    Readout reductionReadout() const;

private:
    int currentPage = 2;
    juce::Rectangle<int> compMeterArea;
    StateReplacementWatcher loadWatcher;
    std::array<juce::RangedAudioParameter*, vrl::master::CompColumn::count> memoryParameters{};
    juce::RangedAudioParameter* modelParameter = nullptr;
    int shownModel = -1; // the box's model that the controls were last arranged for

    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<ComboBoxAttachment> modelAttachment;
    std::unique_ptr<SliderAttachment> lowAttachment, highAttachment, outputAttachment;
    std::unique_ptr<SliderAttachment> threshAttachment, ratioAttachment, attackAttachment, releaseAttachment,
        kneeAttachment, makeupAttachment, mixAttachment, scHpAttachment;

    mutable ReadoutLayout holdLayout, reductionLayout;
    int valueY() const;
    int loadMark() const noexcept;
    // The model as the processor holds it; the box may follow a host's change a moment later.
    int modelInForce() const noexcept;
    vrl::master::CompSettings currentSettings() const;
    void write(int column, float plainValue) const;
    void writeSettings(const vrl::master::CompSettings& settings) const;
    void watchModel();
    void stepCalibration();
    void showCalText(const juce::String& text, bool on);
    void updateMeters();
    void paintMeter(juce::Graphics& g) const;
    void paintCaptions(juce::Graphics& g) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CompressorGroup)
};
