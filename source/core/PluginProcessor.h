#pragma once

#include "core/LockedRecord.h"
#include "core/ParameterIds.h"
#include "core/StateTree.h"
#include "core/StereoLevels.h"
#include "core/UpdateCheck.h"
#include "core/WowSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>

class VorelundAudioProcessorEditor;

// The one object a host instance is: parameters, saved state, slots and every processing object.
class VorelundAudioProcessor : public juce::AudioProcessor
{
public:
    // Gives the compressor's threshold and make-up their FET start values when both sit at zero.
    class FetStartFallback : public juce::AudioProcessorValueTreeState::Listener, public juce::AsyncUpdater
    {
    public:
        explicit FetStartFallback(juce::AudioProcessorValueTreeState& state);
        ~FetStartFallback() override;
        void parameterChanged(const juce::String& parameterID, float newValue) override;
        void handleAsyncUpdate() override;

    private:
        juce::AudioProcessorValueTreeState& apvts;
        bool registered = false;
    };

    // Mirrors the drum-learning properties of the state tree into atomics the audio thread reads.
    class DrumsLearnSync : public juce::ValueTree::Listener
    {
    public:
        DrumsLearnSync(std::atomic<float>& learnGain, std::atomic<float>& noteHz, std::atomic<float>& peakDb);
        ~DrumsLearnSync() override = default;
        void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
        void valueTreeRedirected(juce::ValueTree& tree) override;
        void syncFromState(const juce::ValueTree& tree);

    private:
        std::atomic<float>* drumLearnGain;
        std::atomic<float>* drumNoteHz;
        std::atomic<float>* drumPeakDb;
        const juce::Identifier learnDbId{StateKeys::drumsLearnDb};
        const juce::Identifier noteHzId{StateKeys::drumsNoteHz};
        const juce::Identifier peakDbId{StateKeys::drumsPeakDb};
    };

    static constexpr int numBands = 22;
    static constexpr int numBandSlots = 39;

    VorelundAudioProcessor();
    ~VorelundAudioProcessor() override;

    const juce::String getName() const override { return "Vorelund Tonic"; }
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    juce::dsp::Oversampling<float>& getOversampler(int stage);
    static void storeStereoLevels(StereoLevels& target, float rmsLeft, float rmsRight, float peakLeft,
                                  float peakRight, float correlation);

    // A/B slots
    void storeABSlot(int slot);
    void recallABSlot(int slot);
    void copyABSlot(int from, int to);
    void applyAssistantOutcome(const std::map<juce::String, float>& params, int tonalBalance,
                               float levelDifferenceDb);

    // Bands
    void addBand(int routing);
    void removeBand(int index);

    // Installs a copy of a whole parameter-state tree under the state's lock. Parameters the tree does
    // not name keep their current values; non-finite values count as the parameter's default.
    void replaceLiveState(juce::ValueTree newState);

    // Posts restoreViewFromProcessor to an open editor; harmless when none is open or it closes first.
    void postEditorRefresh();

    // Hosts save, restore and switch programs on their own threads while the message thread edits:
    // whole-state changes, the slots and writes to the live tree's own properties hold this lock.
    // The audio thread never takes it.
    juce::CriticalSection wholeStateLock;

    // Plug-in core state
    std::atomic<int> stateChangeCount{0};
    std::atomic<bool> wowActive{false};
    vrl::LockedRecord<WowSnapshot> wowSavedValues;
    juce::AudioProcessorValueTreeState apvts;
    FetStartFallback fetStartFallback;
    std::array<std::array<std::atomic<float>*, numBands>, numBandSlots> bandParams{};
    std::atomic<int> currentProgram{0};

    std::atomic<double> currentSampleRate{44100.0};

    // Drum learning as the state tree carries it
    std::atomic<float> drumLearnGain{0.0f};
    std::atomic<float> drumNoteHz{100.0f};
    std::atomic<float> drumPeakDb{0.0f};
    DrumsLearnSync drumsLearnSync;

    // Slots, views. The slots are read and written under wholeStateLock.
    juce::ValueTree abSlots[2];
    juce::ValueTree defaultState;
    std::atomic<int> assistFadeSamplesLeft{0};
    std::atomic<int> assistFadeLength{1};
    std::atomic<float> assistFadeStartDb{0.0f};
    std::atomic<int> currentABSlot{0};
    std::atomic<int> lastView{0};
    std::atomic<int> lastFafoTab{2};
    std::atomic<bool> editorAttached{false};

    // Calibration and tone matching flags that a preset load abandons
    std::atomic<bool> calibrating{false};
    std::atomic<bool> toneMatchActive{false};
    std::atomic<int> calPresetIndex{-1};
    juce::ValueTree calSavedState;

    // Automatic gain match hand-over with the saved state
    std::atomic<float> autoGainDb{0.0f};
    std::atomic<bool> autoGainValid{false};
    std::atomic<float> autoGainRestoreDb{0.0f};
    std::atomic<bool> autoGainRestorePending{false};

    StereoLevels inputLevels;
    StereoLevels outputLevels;

    std::shared_ptr<vrl::StateTimer> stateTimer;

private:
    void cacheBandParameters();
    void applyFactoryPreset(int presetIndex);
    void seedEmptySlots();

    // Expires with the processor, so that calls posted to the message thread can tell it is gone.
    std::shared_ptr<char> lifetimeToken = std::make_shared<char>(0);

    juce::dsp::Oversampling<float> oversampler2x{
        2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true};
    juce::dsp::Oversampling<float> oversampler4x{
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true};
    juce::dsp::Oversampling<float> oversampler8x{
        2, 3, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VorelundAudioProcessor)
};
