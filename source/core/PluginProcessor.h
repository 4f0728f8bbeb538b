#pragma once

#include "core/LockedRecord.h"
#include "core/MasterParameters.h"
#include "core/ParameterIds.h"
#include "core/StateTree.h"
#include "core/StereoLevels.h"
#include "core/UpdateCheck.h"
#include "core/WowSnapshot.h"
#include "engine/AutoGainMatch.h"
#include "engine/bands/BandPath.h"
#include "engine/bands/BandStyles.h"
#include "engine/bands/DynamicBand.h"
#include "engine/bands/SpectralBalancer.h"
#include "engine/filters/LinearPhaseFir.h"
#include "engine/gate/DrumGate.h"
#include "engine/gate/DrumLearner.h"
#include "engine/input/InputFilters.h"
#include "engine/input/InputHarmonics.h"
#include "engine/master/MasterChain.h"
#include "engine/metering/LimiterHistory.h"
#include "engine/metering/LoudnessMeter.h"
#include "engine/metering/SpectrumAnalyzer.h"
#include "engine/metering/TonalBalanceAnalyzer.h"
#include "engine/metering/TruePeakDetector.h"
#include "engine/primitives/DelayLine.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class VorelundAudioProcessorEditor;
class AssistantController;
class VorelundAudioProcessor;

// The processor owns its assistant, which is defined outside the core.
struct AssistantControllerDeleter
{
    void operator()(AssistantController* controller) const noexcept;
};
using AssistantControllerPtr = std::unique_ptr<AssistantController, AssistantControllerDeleter>;
AssistantControllerPtr makeAssistantController(VorelundAudioProcessor& owner);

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
    // The most bands a routing holds; addBand leaves a full one as it is.
    static int zoneCapacity(int routing) noexcept;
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
    // Set by the assistant's engine on its private processor while it renders offline: the analyser's
    // long-term average is fed, and the meters and loudness feed that nothing reads there stay off.
    std::atomic<bool> assistantRender{false};

    // The mastering assistant; never started by the host. It captures the signal as it enters.
    AssistantControllerPtr assistantController = makeAssistantController(*this);

    // Message thread: the update badge was clicked away; it stays away for this instance.
    bool updateBadgeDismissed = false;

    // Calibration and tone matching: a preset's level calibration, then for the vocal preset the
    // matching of its tone. The operations run on the message thread and hold wholeStateLock; the two
    // feeds run on the audio thread. A preset load, state restore or A/B recall abandons a run.
    static constexpr int calHistogramBins = 121; // 1 dB each, bin b from b - 120 dB
    static constexpr int maxToneMatchBands = 24;

    void startCalibration(int presetIndex);
    void finishCalibration();
    void cancelCalibration();
    void restoreCalSavedState();
    // Ends a run whose settings were just replaced: flags cleared, snapshot and saved gains dropped.
    void abandonCalibration();
    // What a save writes: while a run has the settings flattened, the settings from before it.
    juce::ValueTree stateForSaving();
    // Audio thread, after the input trim and input metering: the level histogram.
    void feedCalibration(const juce::AudioBuffer<float>& mainView);

    int collectToneMatchBands(std::array<juce::String, maxToneMatchBands>& ids,
                              std::array<TonalFitBand, maxToneMatchBands>& records);
    void beginToneMatch();
    void finishToneMatch();
    void restoreToneMatchGains();
    // Audio thread, after the output gain: the tonal balance of what the preset puts out.
    void feedToneMatch(const juce::AudioBuffer<float>& mainView);

    // The processor's own parameter changes: snapped, normalised and announced to the host like
    // automation. False when there is no such parameter.
    bool setParameterNotifyingHost(const juce::String& id, float plainValue);
    float parameterValue(const juce::String& id, float valueWhenMissing) const;

    std::atomic<bool> calibrating{false};
    std::atomic<bool> toneMatchActive{false};
    std::atomic<int> calPresetIndex{-1};
    juce::ValueTree calSavedState; // under wholeStateLock; invalid when none
    std::atomic<bool> calIsVocalChain{false};
    std::atomic<bool> calResetRequested{false};
    std::atomic<float> calMeasuredDb{-120.0f};
    std::atomic<int> calSampleCount{0};
    std::array<double, calHistogramBins> calEnergy{}; // audio thread only
    std::array<int, calHistogramBins> calCount{};     // audio thread only
    int calMaxBin = -1;                               // audio thread only

    std::atomic<bool> tonalBalanceResetRequested{false};
    std::atomic<float> toneMatchSeconds{0.0f};
    TonalBalanceAnalyzer tonalBalance; // under tonalBalanceLock
    juce::SpinLock tonalBalanceLock;
    std::array<juce::String, maxToneMatchBands> toneMatchParamIds; // under wholeStateLock
    std::array<float, maxToneMatchBands> toneMatchSavedGains{};    // under wholeStateLock
    int toneMatchCount = 0;                                        // under wholeStateLock

    // Automatic gain match hand-over with the saved state
    std::atomic<float> autoGainDb{0.0f};
    std::atomic<bool> autoGainValid{false};
    std::atomic<float> autoGainRestoreDb{0.0f};
    std::atomic<bool> autoGainRestorePending{false};

    StereoLevels inputLevels;
    StereoLevels outputLevels;

    std::shared_ptr<vrl::StateTimer> stateTimer;

    // Audio engine: the processing objects that meters, displays and the assistant read
    std::array<DynamicBand, numBands> dynamicBands;
    std::array<SpectralBalancer, numBands> spectralBalancers;
    SpectrumAnalyzer spectrumAnalyzer;
    // Natural Phase keeps the order of the chain: one minimum-phase filter per run of static bands
    // that a band processor or the input harmonics interrupt. With nothing between, one filter.
    struct NaturalPhaseRun
    {
        LinearPhaseFir fir;
        std::vector<LinearPhaseFir::Band> list, cache; // this block's bands, and those designed
    };
    // Static bands and the interruptions between them number at most 22 bands and the harmonics.
    static constexpr int maxNaturalPhaseRuns = numBands / 2 + 1;
    // The FIR filters of one chain. There are two sets: while a change of layout fades, the chain
    // that played before keeps its set and the new chain plays the other.
    struct FirSet
    {
        std::array<NaturalPhaseRun, maxNaturalPhaseRuns> runs;
        int runsPlayed = 0;        // the runs that played in the last block carry their history on
        bool linearPlayed = false; // the linear filter played in the last block
        LinearPhaseFir linear;
        std::vector<LinearPhaseFir::Band> linearCache; // the list designed into `linear`
    };
    std::array<FirSet, 2> firSets;
    // The set the chain that is heard now plays, for readers that check its design.
    const FirSet& playingFirSet() const noexcept { return firSets[(size_t)liveFirSet]; }

    // Written by the editor: the master screen's pages and listen switches
    std::atomic<bool> spaceViewActive{false};
    // What the space page plays: its output, the mono fold-down, the side, or only what it changes.
    // The listen weights are in this order too.
    struct SpaceListen
    {
        static constexpr int off = 0, mono = 1, side = 2, delta = 3;
    };
    std::atomic<int> spaceListenMode{SpaceListen::off};
    std::atomic<bool> tapeViewActive{false};
    std::atomic<bool> tapeDeltaListen{false};
    std::atomic<bool> dynamicsViewActive{false};
    // The display's gate view is shown: the gate's history records the level even with the gate off.
    std::atomic<bool> gateViewActive{false};
    // Raised when the transport starts; the loudness feed consumes it.
    std::atomic<bool> loudnessResetRequested{false};

    // Master section, gate, input harmonics and their meters (ProcessorMaster.cpp). The modules run
    // after the equaliser and the automatic gain match: gate, then the master chain.
    MasterChain masterChain;
    DrumGate drumGate;
    InputHarmonics inputHarmonics;
    LoudnessMeter loudnessMeter;
    TruePeakDetector outputTruePeak;
    // The largest output true peak since the last loudness restart, linear.
    std::atomic<float> outputTruePeakMax{0.0f};
    std::atomic<float> limiterGrDb{0.0f}; // the limiter's reduction over the last block, dB, 0 or more
    LimiterHistory limiterHistory;

    // The stereo view: one point per output sample pair while an editor is attached.
    struct ScopePoint
    {
        float left = 0.0f, right = 0.0f;
    };
    vrl::dsp::HistoryRing<ScopePoint, 4096> scopeRing;
    std::atomic<float> scopeCorrelation{1.0f};
    std::atomic<float> scopeSideToMidDb{-60.0f};
    std::atomic<bool> scopeNoSignal{true};

    // Drum learning: the gate panel calls these on the message thread.
    std::atomic<bool> drumLearning{false};
    void setDrumLearning(bool on);
    void analyzeDrumHit();
    juce::String getDrumLearnStatus() const { return drumLearnStatus; }

    // The master section's settings as the parameters stand; the offline render builds the same.
    MasterSettings readMasterSettings() const noexcept { return masterParameters.readMaster(); }

    // Audio-thread views for tests and the offline render: the band hash of the last block and the
    // factor the bands are prepared for.
    std::uint32_t getBandHash() const noexcept { return bandHash; }
    int getOversamplingFactor() const noexcept { return oversamplingFactor; }

private:
    void cacheBandParameters();
    void applyFactoryPreset(int presetIndex);
    void seedEmptySlots();

    // Expires with the processor, so that calls posted to the message thread can tell it is gone.
    std::shared_ptr<char> lifetimeToken = std::make_shared<char>(0);

    // Maximum quality; whether the latency is made whole is the set-up call's to decide.
    juce::dsp::Oversampling<float> oversampler2x{
        2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false};
    juce::dsp::Oversampling<float> oversampler4x{
        2, 2, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false};
    juce::dsp::Oversampling<float> oversampler8x{
        2, 3, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, false};

    // Audio engine working state. The global parameters the block reads, resolved once.
    struct GlobalValues
    {
        std::atomic<float>*activeBands = nullptr, *inputGain = nullptr, *outputGain = nullptr,
        *preChainOrder = nullptr, *processingMode = nullptr, *oversamplingMode = nullptr, *autoGain = nullptr,
        *analyzerOn = nullptr, *globalEqStyle = nullptr, *tonalBalance = nullptr, *hpEnabled = nullptr,
        *hpFreq = nullptr, *hpSlope = nullptr, *hpQ = nullptr, *hpDelta = nullptr, *lpEnabled = nullptr,
        *lpFreq = nullptr, *lpSlope = nullptr, *lpQ = nullptr, *lpDelta = nullptr;
    };
    // A band's style inputs and what shapeBand made of them, so unchanged bands skip the rule.
    struct BandDesign
    {
        vrl::dsp::BandShapeInput input;
        vrl::dsp::BandShape shape;
        bool valid = false;
    };

    void cacheGlobalParameters();
    float globalValue(const std::atomic<float>* value) const noexcept;
    float bandValue(int slot, int band) const noexcept;
    bool bandSwitch(int slot, int band) const noexcept;
    int bandChoice(int slot, int band) const noexcept;

    // The processing block, one stage per line (ProcessorEngine.cpp)
    void processChunk(juce::AudioBuffer<float>& chunk, int hostChannels);
    juce::AudioBuffer<float> copySidechain(const juce::AudioBuffer<float>& chunk, int hostChannels);
    void applyInputTrim(juce::AudioBuffer<float>& mainView);
    void measureLevels(const juce::AudioBuffer<float>& mainView, StereoLevels& target);
    // At `rate`, the rate of the audio given (the oversampled rate after the pre-EQ zone).
    void applyInputHarmonics(juce::AudioBuffer<float>& audio, double rate);
    bool spaceDeltaWanted() const noexcept;
    bool tapeDeltaWanted() const noexcept;
    void applyInputFilters(vrl::dsp::InputFilters& filters, juce::AudioBuffer<float>& audio);
    // Reads the mode and factor, brings the bands up to date and reports a changed latency; returns
    // the oversampling stage of the block.
    int followModeAndBands();
    struct ModeAndStage
    {
        int mode, stage;
    };
    // The processing mode and oversampling stage the parameters ask for, clamped as a block uses them.
    ModeAndStage modeAndStageOfSettings() const noexcept;
    void updateLatencyAndFactor(int mode, int stage);
    // The sum that both counts of the latency make, from the bands' look-ahead at the band rate.
    int latencyFrom(int mode, int stage, int lookaheadAtBandRate, int masterTerm) const noexcept;
    // The latency the current parameters give, from them and what the set-up call fixed; any thread
    // may ask once prepared. The block's own count, from the bands as they run, gives the same.
    int latencyOfSettings() const noexcept;
    // Tells the host a latency other than the one it was last told. The audio thread only tries the
    // lock and leaves the report to its next block while another thread is making one.
    void reportLatency(int latency);
    // The same for the latency of the current settings, from a thread that may wait (set-up, a
    // whole-state change).
    void reportLatencyOfSettings();
    void tellHostLatency(int latency); // under latencyReportLock
    // Everything from the input filters to the FIR equaliser that one chain plays with: the live
    // chain's members, or the copies that play the chain before a change of layout out.
    struct EqualiserLane
    {
        vrl::dsp::InputFilters& filters;
        InputHarmonics& harmonics;
        const InputHarmonics::Settings& harmonicsSettings;
        int preChain;
        BandPath& path;
        const std::array<BandPath::Band, numBands>& routing;
        FirSet& firs;
        bool live; // false: the chain fading out, whose filters keep the designs they have
    };
    // The chain's layout: what a band processor, a filter or the harmonics hear depends on it.
    struct ChainLayout
    {
        int mode = -1, preChain = 0, count = 0, size = 0;
        bool harmonicsOn = false;
        std::array<int, numBands + 1> entries{}; // the enabled bands in playing order, and the harmonics
        bool operator==(const ChainLayout&) const = default;
    };
    // What the layout fade keeps of the chain that played before the change.
    struct FadingChain
    {
        FadingChain() : path(bands, balancers) {}
        vrl::dsp::InputFilters filters;
        InputHarmonics harmonics;
        InputHarmonics::Settings harmonicsSettings;
        int preChain = 0;
        std::array<DynamicBand, numBands> bands;
        std::array<SpectralBalancer, numBands> balancers;
        std::array<BandPath::Band, numBands> routing{};
        BandPath path;
        ChainLayout layout;
    };
    EqualiserLane liveLane();
    EqualiserLane fadingLane();
    // The input filters and harmonics, the bands and the FIR equaliser; in the FIR modes a change
    // of layout crosses over from the old chain to the new one. Returns the level the automatic gain
    // match reads at the bands' input when asked for.
    float runEqualiserStage(juce::AudioBuffer<float>& mainView, const juce::AudioBuffer<float>* sidechain,
                            int stage, bool measureInput);
    float runEqualiser(EqualiserLane& lane, juce::AudioBuffer<float>& audio,
                       const juce::AudioBuffer<float>* sidechain, int stage, bool measureInput);
    ChainLayout layoutOfChain() const noexcept;
    void beginLayoutFade();
    void forgetLayoutFade() noexcept;
    // The new chain has history left to replay, or has not yet played a whole warm-up.
    bool catchingUp() const noexcept { return warmUpLeft > 0 || warmUpPlayed < warmUpTarget; }
    // Plays `count` samples of the equaliser's history through the new chain, whose output is not heard.
    void playHistory(int channels, int count, bool keyed);
    // The exact state of what the new chain shares with the old one, from the chain that plays
    // it out or from a snapshot of the chain that played.
    void takeSharedStates(const FadingChain& from, const ChainLayout& layout);
    // While the layout stays, a copy of the states of the chain from time to time.
    void keepSnapshot(const ChainLayout& layout, int n);
    void rememberChain(const ChainLayout& layout);
    // During a fade, undoes this block's change of layout in the new chain: settings, routing and
    // designs stay as the last block had them.
    void holdLastChain();
    void pushEqualiserHistory(const juce::AudioBuffer<float>& audio,
                              const juce::AudioBuffer<float>* sidechain);
    void runZeroLatencyBands(EqualiserLane& lane, juce::AudioBuffer<float>& mainView,
                             const juce::AudioBuffer<float>* sidechain, int stage, bool harmonicsAfterPreEq);
    void runBandStage(EqualiserLane& lane, juce::AudioBuffer<float>& work,
                      const juce::AudioBuffer<float>* sidechain, bool harmonicsAfterPreEq);
    void runFirEqualiser(EqualiserLane& lane, juce::AudioBuffer<float>& mainView, int mode);
    void runNaturalPhaseChain(EqualiserLane& lane, juce::AudioBuffer<float>& audio,
                              const juce::AudioBuffer<float>* sidechain, bool harmonicsAfterPreEq);
    void playNaturalPhaseRun(EqualiserLane& lane, int run, juce::AudioBuffer<float>& audio);
    void applyLaneHarmonics(EqualiserLane& lane, juce::AudioBuffer<float>& audio, double rate);
    void prepareMasterSection(double fs, int largestBlock);
    void readMasterSection();
    void runMasterSection(juce::AudioBuffer<float>& mainView);
    void feedLoudness(const juce::AudioBuffer<float>& mainView);
    void feedScope(const juce::AudioBuffer<float>& mainView);
    void applyOutputGain(juce::AudioBuffer<float>& mainView);
    void followTransport();
    void feedAnalyser(const juce::AudioBuffer<float>& mainView);
    void applyListenMatrix(juce::AudioBuffer<float>& mainView);
    void applyTapeDeltaListen(juce::AudioBuffer<float>& mainView);
    void applyAssistantFade(juce::AudioBuffer<float>& mainView);
    // The assistant's side of the set-up call and of the block (AssistantCapture.cpp).
    void followAssistantRate(double sampleRate);
    void captureForAssistant(const juce::AudioBuffer<float>& mainView) noexcept;
    bool masterSectionIdle() const noexcept;

    // The bands' settings from their parameters (ProcessorBands.cpp)
    int getActiveBandCount() const noexcept;
    void updateBandDsp();
    void changeOversamplingFactor(int factor);
    const vrl::dsp::BandShape& shapeOf(int band, int globalStyle);
    float soloRegionQ(int band) const noexcept;
    bool runsInBandProcessor(int band, int mode) const noexcept;
    void buildFirBandList();
    LinearPhaseFir::Band firRecord(int band) const noexcept;
    std::uint32_t computeBandHash(int count) const noexcept;

    GlobalValues globals;
    std::atomic<bool> prepared{false}; // read by a thread that replaces the whole state
    // The host's last block was a bypassed one, whose latency is 0 until a processed block comes.
    std::atomic<bool> hostBypassing{false};
    int preparedBlockSize = 0;
    int outputChannels = 2;
    int processingMode = 0; // of the current block
    int oversamplingFactor = 1;
    int firLatency = 0;
    int reportedLatency = -1; // under latencyReportLock
    // Held while the host is told, which it may answer on the same thread by activating the
    // plug-in again (whose set-up call reports too): it must let its holder in again.
    juce::CriticalSection latencyReportLock;
    bool wasPlaying = false;
    std::uint32_t bandHash = 0;
    std::array<BandDesign, numBands> bandDesigns{};
    std::array<BandPath::Band, numBands> bandRouting{};
    BandPath bandPath{dynamicBands, spectralBalancers};
    std::vector<LinearPhaseFir::Band> firBandList;
    int liveFirSet = 0;

    // The layout fade: the last block's layout and settings, the chain before the change, and the
    // recent input of the equaliser, over which a new chain is run before it is heard.
    ChainLayout lastLayout;
    std::array<DynamicBand::Settings, numBands> lastBandSettings{};
    std::array<float, numBands> lastBandOffsets{};
    std::array<SpectralBalancer::Settings, numBands> lastSpectralSettings{};
    std::array<BandPath::Band, numBands> lastRouting{};
    int lastCount = 0;
    InputHarmonics::Settings lastHarmonicsSettings;
    FadingChain fading;
    FadingChain snapshot;
    int snapshotAge = -1;       // samples played since it was taken; -1: none of this layout
    bool holdingLayout = false; // this block plays the last block's layout, which is still fading in
    int snapshotLoadAt = -1;    // where in the new chain's replay the snapshot is taken over; -1: none
    std::vector<float> layoutFadeCurve; // the new chain's weight, sample by sample
    int layoutFadePosition = -1;        // samples of the fade played; -1 while none runs
    juce::AudioBuffer<float> equaliserHistory, laneScratch;
    int historyWrite = 0, historyFilled = 0;
    int warmUpLength = 1;                   // the history a new chain plays before it is heard
    int historyRead = 0, warmUpLeft = 0;    // where the new chain is in it, and what it has yet to play
    int warmUpPlayed = 0, warmUpTarget = 0; // what it has played, and must have before it is heard
    vrl::dsp::InputFilters inputFilters;
    juce::dsp::Gain<float> inputGainStage, outputGainStage;
    AutoGainMatch autoGainMatch{autoGainDb, autoGainValid};
    // Each oversampler's latency made a whole number of host samples by a plain delay at the high
    // rate, which stays exact at every frequency: per stage, host samples and high-rate samples.
    std::array<int, 4> oversamplerLatency{};
    std::array<int, 4> oversamplerAlignment{};
    std::array<vrl::dsp::DelayLine<float>, 2> alignmentDelays;
    juce::AudioBuffer<float> sidechainBuffer, spaceDeltaBuffer, tapeDeltaBuffer;
    std::array<float, 4> listenWeights{1.0f, 0.0f, 0.0f, 0.0f}; // dry, mid, side, delta
    float tapeDeltaWeight = 0.0f;

    // Master section working state (audio thread unless noted)
    MasterParameters masterParameters;
    MasterSettings blockMasterSettings;
    InputHarmonics::Settings blockInputHarmonics;
    int blockPreChain = 0;
    double inputHarmonicsPreparedRate = 0.0;
    bool gateRunning = false;
    LimiterHistoryWriter limiterHistoryWriter;
    juce::AudioBuffer<float> preClipBuffer;
    double scopeCoeff = 1.0;
    double scopeLeftRight = 0.0, scopeLeftSquare = 0.0, scopeRightSquare = 0.0, scopeMidSquare = 0.0,
           scopeSideSquare = 0.0;
    vrl::dsp::DrumLearner drumLearner;     // message thread
    juce::String drumLearnStatus;          // message thread
    juce::uint32 drumLearnStatusUntil = 0; // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VorelundAudioProcessor)
};
