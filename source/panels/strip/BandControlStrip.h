#pragma once

#include "panels/BandParameters.h"
#include "panels/Showing.h"
#include "panels/strip/BandStripRules.h"
#include "panels/strip/UserClickButtonAttachment.h"
#include "ui/FineSlider.h"
#include "ui/StyleComboBox.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The controls of one band under the EQ display: on, solo and sidechain; type, mid/side and
// character; frequency, gain and Q; the spectral section (SPEC) and the dynamic section (DYN). Every
// control is bound to the selected band's parameters; the rules that tie them together run on the
// user's own clicks and picks only, so a loaded state plays as it was saved.
class BandControlStrip : public juce::Component, public CatchesUpOnSight, private juce::Timer
{
public:
    void catchUpOnSight() override;
    explicit BandControlStrip(VorelundAudioProcessor& processor);
    ~BandControlStrip() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // One 50 ms step; public so that a test can run it without waiting.
    void timerCallback() override;
    // What the step keeps in step on screen: texts, states, dimming and the automatic Q shown.
    void refreshControls();

    void setBand(int band);
    void rebuildAttachments();
    bool isBound() const noexcept { return attachments != nullptr; }

    VorelundAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& apvts;
    int selectedBand = 0;
    bool typeWriteGuard = false;
    bool rebuilding = false;
    bool attachPending = false;
    bool blinkPhase = false;
    int tickCount = 0;
    int lastRepaintKey = -1;

    juce::TextButton onButton{"OFF"};
    bool lastEnabled = false, lastBoost = false;
    juce::TextButton soloButton{"S"}, sidechainButton{"SC"};
    FineSlider freqKnob, gainKnob, qKnob;
    StyleComboBox typeBox;
    juce::ComboBox msBox, zoneBox;
    StyleComboBox characterBox;
    juce::TextButton specButton{"SPEC"}, mixTargetButton{"MIX TARGET"}, vocalTargetButton{"VOCAL TARGET"};
    FineSlider specDepthKnob, specSharpKnob, specSelKnob, specDensityKnob;
    juce::TextButton dynButton{"DYN"}, boostButton{"BOOST"}, compButton{"COMP"};
    juce::ComboBox compModelBox;
    FineSlider threshKnob, ratioKnob, attackKnob, releaseKnob, makeupKnob;

    // Ratio, attack and release kept per band for SPEC and for DYN.
    vrl::strip::ModeMemories modeMemories;

    bool qKnobInNotchMode() const { return qKnob.getMinimum() > 0.2; }

private:
    struct Attachments;

    void styleModeButton(juce::TextButton& button, juce::Colour colour);
    void styleKnob(FineSlider& knob, const juce::String& tooltip);
    static void setKnobTooltip(juce::Slider& knob, const juce::String& tooltip);
    void installCallbacks();
    void releaseAttachments();
    void fillTypeCombo();
    void bindQ(bool notch);
    void selectCharacterItem();
    void typeChosen();
    void characterChosen();
    void specClicked(bool nowOn);
    void dynClicked(bool nowOn);
    void onClicked(bool nowOn);
    void forgetMemoriesAfterLoads();
    void followRouting();
    void showDynamicsCell(int type);

    int bandType() const { return bands.index(BandSlot::type, selectedBand); }
    int globalStyleIndex() const { return globalStyle == nullptr ? 0 : (int)globalStyle->load(); }
    juce::Rectangle<int> knobBox(int x) const;

    BandParameters bands;
    StateReplacementWatcher stateWatcher;
    std::atomic<float>* globalStyle = nullptr;
    int seenRouting = -1, seenGeneration = -1, seenCountChanges = -1;
    int columnWidth = 62;

    // Declared after the controls, so released before them.
    std::unique_ptr<Attachments> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandControlStrip)
};
