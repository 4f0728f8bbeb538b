// The processor's audio side: the set-up and release calls and the processing block, stage by stage.
#include "core/PluginProcessor.h"

#include "core/BandSlots.h"
#include "core/ParameterLayout.h"
#include "engine/filters/BiquadSection.h"
#include "engine/metering/Levels.h"

#include <algorithm>
#include <cmath>

namespace
{
struct PreChain
{
    static constexpr int harmonicsFirst = 0, filtersFirst = 1, harmonicsAfterPreEq = 2;
};

constexpr int linearPhaseLatency = LinearPhaseFir::numTaps / 2; // the centre tap
constexpr double gainRampSeconds = 0.005;
constexpr double listenGlideSeconds = 0.01; // a listen weight crosses 0..1 in this time
constexpr int maxViewChannels = 4;          // the stereo pair and the sidechain pair
// A change of layout crosses from the old chain to the new one along a raised cosine of this
// length; the new chain has first played the equaliser's recent input, long enough for its
// filters to have forgotten that they started from silence. It catches up on that input a few
// blocks' worth at a time, so that a change costs no block more than a few times its own length.
constexpr double layoutFadeSeconds = 0.02;
constexpr double warmUpSeconds = 0.085;
constexpr int warmUpBlocksPerBlock = 3;

float gainOf(float dB)
{
    return dB > -100.0f ? std::pow(10.0f, dB / 20.0f) : 0.0f;
}

// A non-finite sample is silence for every stage after it, and for the host.
void sanitise(juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        float* x = buffer.getWritePointer(c);
        for (int j = 0; j < buffer.getNumSamples(); ++j)
            x[j] = vrl::dsp::finiteOrZero(x[j]);
    }
}

float moveToward(float value, float target, float step)
{
    return value < target ? std::min(value + step, target) : std::max(value - step, target);
}
} // namespace

void VorelundAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const double fs = sampleRate > 0.0 ? sampleRate : 44100.0;
    const int largestBlock = std::max(1, samplesPerBlock);
    outputChannels = juce::jlimit(1, 2, getTotalNumOutputChannels());
    const juce::dsp::ProcessSpec spec{fs, (juce::uint32)largestBlock, (juce::uint32)outputChannels};

    seedEmptySlots();
    currentSampleRate.store(fs);
    followAssistantRate(fs);

    // At the host rate; the first prepare reserves what a later factor change needs.
    for (auto& band : dynamicBands)
    {
        band.oversamplingFactor = 1;
        band.prepare(spec);
    }

    outputGainStage.setGainLinear(gainOf(globalValue(globals.outputGain)));
    inputGainStage.setGainLinear(gainOf(globalValue(globals.inputGain)));
    for (auto* stage : {&outputGainStage, &inputGainStage})
    {
        stage->setRampDurationSeconds(gainRampSeconds);
        stage->prepare(spec);
        stage->reset();
    }

    {
        const juce::SpinLock::ScopedLockType lock(tonalBalanceLock);
        tonalBalance.prepare(fs);
        tonalBalance.reset();
    }
    spectrumAnalyzer.prepare(fs);

    for (auto& set : firSets)
    {
        set.linear.prepare(fs, outputChannels, LinearPhaseFir::Phase::linear);
        set.linearCache.clear();
        for (auto& run : set.runs)
        {
            run.fir.prepare(fs, outputChannels, LinearPhaseFir::Phase::minimum);
            run.cache.clear();
        }
        set.runsPlayed = 0;
    }
    liveFirSet = 0;

    for (auto& balancer : spectralBalancers)
        balancer.prepare(fs, outputChannels);

    sidechainBuffer.setSize(2, largestBlock, false, false, true);
    for (auto* delta : {&spaceDeltaBuffer, &tapeDeltaBuffer})
    {
        delta->setSize(2, largestBlock, false, false, true);
        delta->clear();
    }

    // Every factor is ready, so switching on the audio thread only picks another one. The filters'
    // latency is a whole number of high-rate samples; a delay of a few more makes it a whole number
    // of host samples.
    for (int stage = 1; stage <= maxOversamplingChoice; ++stage)
    {
        auto& oversampler = getOversampler(stage);
        oversampler.setUsingIntegerLatency(false);
        oversampler.initProcessing((size_t)largestBlock);
        oversampler.reset();
        const double factor = 1 << stage;
        const double latency = oversampler.getLatencyInSamples();
        oversamplerLatency[(size_t)stage] = (int)std::ceil(latency - 1.0e-6);
        oversamplerAlignment[(size_t)stage] =
            std::max(0, juce::roundToInt((oversamplerLatency[(size_t)stage] - latency) * factor));
    }
    for (auto& line : alignmentDelays)
        line.prepare(*std::max_element(oversamplerAlignment.begin(), oversamplerAlignment.end()));

    inputFilters.prepare(fs, outputChannels);
    bandPath.prepare(fs, largestBlock);
    prepareMasterSection(fs, largestBlock);

    // The FIR modes run at the host rate, so the chain that fades out needs nothing beyond it.
    for (auto* chain : {&fading, &snapshot})
    {
        for (auto& band : chain->bands)
        {
            band.oversamplingFactor = 1;
            band.prepare(spec);
        }
        chain->path.prepare(fs, largestBlock);
        chain->filters.prepare(fs, outputChannels);
        chain->harmonics = inputHarmonics;
    }
    // The snapshot only keeps states, so its balancers hold no analysis of their own.
    for (auto& balancer : fading.balancers)
        balancer.prepare(fs, outputChannels);
    for (auto& balancer : snapshot.balancers)
        balancer.prepareToHoldState(fs, outputChannels);
    layoutFadeCurve.resize((size_t)std::max(1, juce::roundToInt(layoutFadeSeconds * fs)));
    for (size_t j = 0; j < layoutFadeCurve.size(); ++j)
        layoutFadeCurve[j] = (float)(0.5 - 0.5 * std::cos(juce::MathConstants<double>::pi * (double)j /
                                                          (double)layoutFadeCurve.size()));
    warmUpLength = std::max(1, juce::roundToInt(warmUpSeconds * fs));
    equaliserHistory.setSize(4, 2 * (warmUpLength + largestBlock), false, true, true);
    equaliserHistory.clear();
    historyWrite = historyRead = 0;
    forgetLayoutFade();
    lastLayout = {};
    laneScratch.setSize(4, largestBlock, false, true, true);

    preparedBlockSize = largestBlock;
    oversamplingFactor = 1;
    firLatency = 0;

    // The bands start at their settings rather than gliding there from the last ones.
    processingMode = juce::jlimit(ProcessingMode::zeroLatency, ProcessingMode::linearPhase,
                                  (int)globalValue(globals.processingMode));
    updateBandDsp();
    for (auto& band : dynamicBands)
        for (auto* filter : {&band.mainFilter, &band.companionFilter, &band.detectorFilter})
            filter->snapToTargets();

    // A host may read the latency as it activates the plug-in, before any audio: the settings', also
    // after a bypass, and so for a whole-state change before the first block.
    hostBypassing.store(false);
    {
        const juce::ScopedLock lock(latencyReportLock);
        reportedLatency = -1;
        reportLatencyOfSettings();
    }
    prepared = true;
}

void VorelundAudioProcessor::releaseResources()
{
    for (auto& band : dynamicBands)
        band.reset();
    for (auto& set : firSets)
    {
        set.linear.reset();
        for (auto& run : set.runs)
            run.fir.reset();
    }
    forgetLayoutFade();
    lastLayout = {};
}

void VorelundAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ignoreUnused(midi);
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const int channels = std::min(buffer.getNumChannels(), maxViewChannels);

    // Until the set-up call the audio passes unchanged. Longer blocks than prepared go in pieces.
    if (prepared && channels > 0)
    {
        hostBypassing.store(false, std::memory_order_relaxed);
        int start = 0;
        do
        {
            const int length = std::min(n - start, preparedBlockSize);
            juce::AudioBuffer<float> chunk(buffer.getArrayOfWritePointers(), channels, start, length);
            processChunk(chunk, channels);
            start += length;
        } while (start < n);
    }

    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, n);
}

void VorelundAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ignoreUnused(midi);
    hostBypassing.store(true, std::memory_order_relaxed);
    reportLatency(0);
    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

void VorelundAudioProcessor::processChunk(juce::AudioBuffer<float>& chunk, int hostChannels)
{
    const int n = chunk.getNumSamples();
    // An empty block moves no audio; the bands and the latency still follow the parameters.
    if (n == 0)
    {
        readMasterSection();
        followModeAndBands();
        return;
    }

    juce::AudioBuffer<float> mainView(chunk.getArrayOfWritePointers(), std::min(hostChannels, 2), n);
    const juce::AudioBuffer<float> sidechainView = copySidechain(chunk, hostChannels);
    const auto* sidechain = sidechainView.getNumChannels() > 0 ? &sidechainView : nullptr;
    const bool offline = assistantRender.load();
    const bool metering = editorAttached.load() && !offline;

    sanitise(mainView);
    captureForAssistant(mainView);
    applyInputTrim(mainView);
    if (metering)
        measureLevels(mainView, inputLevels);
    feedCalibration(mainView);

    readMasterSection();
    const int stage = followModeAndBands();
    const bool autoGainOn = globalValue(globals.autoGain) > 0.5f;
    const float equaliserInputRms = runEqualiserStage(mainView, sidechain, stage, autoGainOn);

    if (autoGainRestorePending.load() && autoGainRestorePending.exchange(false))
        autoGainMatch.restore(autoGainRestoreDb.load(), bandHash);
    autoGainMatch.process(mainView, equaliserInputRms, autoGainOn, bandHash, currentSampleRate.load());

    masterChain.skipOffModules = offline;
    if (!offline || !masterSectionIdle())
        runMasterSection(mainView);
    applyOutputGain(mainView);
    // Legal settings can stack gains past a float's range, and a stage's sum or power then
    // overflows; what leaves the path is finite for the meters and the host alike.
    sanitise(mainView);
    feedToneMatch(mainView);
    if (metering)
        measureLevels(mainView, outputLevels);
    followTransport();
    if (!offline)
        feedLoudness(mainView);
    if (metering)
        feedScope(mainView);
    feedAnalyser(mainView);
    applyListenMatrix(mainView);
    applyTapeDeltaListen(mainView);
    applyAssistantFade(mainView);
    sanitise(mainView); // the listen stages add channels and delta signals together
}

juce::AudioBuffer<float> VorelundAudioProcessor::copySidechain(const juce::AudioBuffer<float>& chunk,
                                                               int hostChannels)
{
    if (hostChannels < 4)
        return {};
    const int n = chunk.getNumSamples();
    for (int c = 0; c < 2; ++c)
        sidechainBuffer.copyFrom(c, 0, chunk, 2 + c, 0, n);
    juce::AudioBuffer<float> view(sidechainBuffer.getArrayOfWritePointers(), 2, n);
    sanitise(view);
    return view;
}

// With every module and the gate off the master section leaves the audio as it is; an offline
// render has no later block that would need its warm state, so it may skip the section.
bool VorelundAudioProcessor::masterSectionIdle() const noexcept
{
    const auto& m = blockMasterSettings;
    if (m.spaceOn || m.clipOn || m.harmOn || m.compOn || m.tapeOn || m.limOn)
        return false;
    const auto gate = masterParameters.readGate();
    return !gate.gateOn && !gate.deBleedOn && !drumLearning.load();
}

void VorelundAudioProcessor::applyInputTrim(juce::AudioBuffer<float>& mainView)
{
    inputGainStage.setGainLinear(gainOf(globalValue(globals.inputGain)));
    juce::dsp::AudioBlock<float> block(mainView);
    inputGainStage.process(juce::dsp::ProcessContextReplacing<float>(block));
}

void VorelundAudioProcessor::measureLevels(const juce::AudioBuffer<float>& mainView, StereoLevels& target)
{
    const auto v = measureStereo(mainView);
    storeStereoLevels(target, v.rmsLeft, v.rmsRight, v.peakLeft, v.peakRight, v.correlation);
}

void VorelundAudioProcessor::applyInputFilters(vrl::dsp::InputFilters& filters,
                                               juce::AudioBuffer<float>& audio)
{
    vrl::dsp::InputFilters::Settings settings;
    settings.highPass = {globalValue(globals.hpEnabled) > 0.5f, globalValue(globals.hpFreq),
                         (int)globalValue(globals.hpSlope), globalValue(globals.hpQ),
                         globalValue(globals.hpDelta) > 0.5f};
    settings.lowPass = {globalValue(globals.lpEnabled) > 0.5f, globalValue(globals.lpFreq),
                        (int)globalValue(globals.lpSlope), globalValue(globals.lpQ),
                        globalValue(globals.lpDelta) > 0.5f};
    filters.process(juce::dsp::AudioBlock<float>(audio), settings);
}

VorelundAudioProcessor::ModeAndStage VorelundAudioProcessor::modeAndStageOfSettings() const noexcept
{
    const int mode = juce::jlimit(ProcessingMode::zeroLatency, ProcessingMode::linearPhase,
                                  (int)globalValue(globals.processingMode));
    const int stage = mode == ProcessingMode::zeroLatency
                          ? juce::jlimit(0, maxOversamplingChoice, (int)globalValue(globals.oversamplingMode))
                          : 0;
    return {mode, stage};
}

int VorelundAudioProcessor::latencyFrom(int mode, int stage, int lookaheadAtBandRate,
                                        int masterTerm) const noexcept
{
    // Look-ahead is a whole number of host samples at every factor.
    return (mode == ProcessingMode::linearPhase ? linearPhaseLatency : 0) +
           (stage > 0 ? oversamplerLatency[(size_t)stage] : 0) + lookaheadAtBandRate / (1 << stage) +
           masterTerm;
}

int VorelundAudioProcessor::followModeAndBands()
{
    const auto [mode, stage] = modeAndStageOfSettings();
    processingMode = mode;
    updateBandDsp();
    updateLatencyAndFactor(processingMode, stage);
    return stage;
}

void VorelundAudioProcessor::updateLatencyAndFactor(int mode, int stage)
{
    const int factor = 1 << stage;
    if (factor != oversamplingFactor)
        changeOversamplingFactor(factor);

    firLatency = mode == ProcessingMode::linearPhase ? linearPhaseLatency : 0;
    reportLatency(latencyFrom(mode, stage, bandPath.totalLookahead(), masterChain.latencySamples()));
}

int VorelundAudioProcessor::latencyOfSettings() const noexcept
{
    const auto [mode, stage] = modeAndStageOfSettings();
    const int factor = 1 << stage;
    const double bandRate = currentSampleRate.load() * factor;
    const int lineLength = DynamicBand::delayLineLength(bandRate);
    int lookahead = 0;
    for (int i = 0; i < getActiveBandCount(); ++i)
        if (bandSwitch(BandSlot::enabled, i) && runsInBandProcessor(i, mode) &&
            bandSwitch(BandSlot::dynamicOn, i) && !bandSwitch(BandSlot::spectral, i))
            lookahead +=
                DynamicBand::lookaheadFor(bandValue(BandSlot::lookahead, i), bandRate, factor, lineLength);

    return latencyFrom(mode, stage, lookahead, masterChain.latencyFor(masterParameters.readMaster()));
}

void VorelundAudioProcessor::tellHostLatency(int latency)
{
    if (latency == reportedLatency)
        return;
    reportedLatency = latency;
    setLatencySamples(latency);
}

void VorelundAudioProcessor::reportLatency(int latency)
{
    const juce::ScopedTryLock lock(latencyReportLock);
    if (lock.isLocked())
        tellHostLatency(latency);
}

void VorelundAudioProcessor::reportLatencyOfSettings()
{
    // Worked out under the lock, so that a block's report cannot fall between the count and the
    // telling and leave the host with the older of the two.
    const juce::ScopedLock lock(latencyReportLock);
    tellHostLatency(latencyOfSettings());
}

VorelundAudioProcessor::EqualiserLane VorelundAudioProcessor::liveLane()
{
    return {inputFilters, inputHarmonics, blockInputHarmonics,         blockPreChain,
            bandPath,     bandRouting,    firSets[(size_t)liveFirSet], true};
}

VorelundAudioProcessor::EqualiserLane VorelundAudioProcessor::fadingLane()
{
    return {fading.filters, fading.harmonics, fading.harmonicsSettings,          fading.preChain,
            fading.path,    fading.routing,   firSets[(size_t)(1 - liveFirSet)], false};
}

namespace
{
// A band processor's signal state and settings, so that the copy plays on as the original would.
void copyBandState(DynamicBand& to, const DynamicBand& from)
{
    to.mainFilter = from.mainFilter;
    to.companionFilter = from.companionFilter;
    to.detectorFilter = from.detectorFilter;
    to.settings = from.settings;
    to.staticGainOffsetDb = from.staticGainOffsetDb;
    to.attackCoeff = from.attackCoeff;
    to.releaseCoeff = from.releaseCoeff;
    to.slowReleaseCoeff = from.slowReleaseCoeff;
    to.envelope = from.envelope;
    to.slowEnvelope = from.slowEnvelope;
    to.delayLines = from.delayLines;
    to.delayWriteIndex = from.delayWriteIndex;
    to.lookaheadSamples = from.lookaheadSamples;
    to.lookaheadLineCurrent = from.lookaheadLineCurrent;
}

struct LayoutEntry
{
    static constexpr int harmonics = -1, perBand = 32, inBandPath = 16, spectral = 8, keyed = 4;
};
} // namespace

void VorelundAudioProcessor::forgetLayoutFade() noexcept
{
    // No fade, no catching up, and no history or snapshot that a next one could start from.
    layoutFadePosition = -1;
    historyFilled = warmUpLeft = warmUpPlayed = warmUpTarget = 0;
    snapshotAge = -1;
}

float VorelundAudioProcessor::runEqualiserStage(juce::AudioBuffer<float>& mainView,
                                                const juce::AudioBuffer<float>* sidechain, int stage,
                                                bool measureInput)
{
    if (processingMode == ProcessingMode::zeroLatency)
    {
        forgetLayoutFade();
        lastLayout = {};
        auto live = liveLane();
        return runEqualiser(live, mainView, sidechain, stage, measureInput);
    }

    // A change of mode is not a change of layout: the chain starts as it did before.
    ChainLayout layout = layoutOfChain();
    const bool fadeRunning = layoutFadePosition >= 0 || catchingUp();
    holdingLayout = false;
    if (lastLayout.mode != layout.mode)
    {
        forgetLayoutFade();
    }
    else if (!(layout == lastLayout) && fadeRunning)
    {
        // A fade runs to its end; the newest layout waits and takes the next one.
        holdLastChain();
        layout = lastLayout;
    }
    else if (!(layout == lastLayout))
    {
        beginLayoutFade();
    }

    const int n = mainView.getNumSamples();
    const int channels = mainView.getNumChannels();
    pushEqualiserHistory(mainView, sidechain);
    if (catchingUp())
    {
        playHistory(channels, std::min(warmUpLeft, warmUpBlocksPerBlock * n), sidechain != nullptr);
        if (!catchingUp())
            takeSharedStates(fading, layout);
        else
        {
            // Not caught up yet, or caught up on a short replay: the new chain hears this block
            // unheard or later, and the old one plays it.
            warmUpLeft += n;
            if (warmUpLeft == n)
                playHistory(channels, n, sidechain != nullptr);
            auto old = fadingLane();
            const float inputRms = runEqualiser(old, mainView, sidechain, stage, measureInput);
            rememberChain(layout);
            return inputRms;
        }
    }

    const bool crossing = layoutFadePosition >= 0;
    juce::AudioBuffer<float> before(laneScratch.getArrayOfWritePointers(), channels, n);
    if (crossing)
        for (int c = 0; c < channels; ++c)
            before.copyFrom(c, 0, mainView, c, 0, n);
    auto live = liveLane();
    const float inputRms = runEqualiser(live, mainView, sidechain, stage, measureInput);

    if (crossing)
    {
        auto old = fadingLane();
        runEqualiser(old, before, sidechain, stage, false);
        const int length = (int)layoutFadeCurve.size();
        const int m = std::min(n, length - layoutFadePosition);
        const float* w = layoutFadeCurve.data() + layoutFadePosition;
        for (int c = 0; c < channels; ++c)
        {
            float* y = mainView.getWritePointer(c);
            const float* o = before.getReadPointer(c);
            for (int j = 0; j < m; ++j)
                y[j] = o[j] + w[j] * (y[j] - o[j]);
        }
        layoutFadePosition = layoutFadePosition + m >= length ? -1 : layoutFadePosition + m;
    }
    else if (layoutFadePosition < 0)
    {
        keepSnapshot(layout, n);
    }
    rememberChain(layout);
    return inputRms;
}

float VorelundAudioProcessor::runEqualiser(EqualiserLane& lane, juce::AudioBuffer<float>& audio,
                                           const juce::AudioBuffer<float>* sidechain, int stage,
                                           bool measureInput)
{
    const double fs = currentSampleRate.load();
    if (lane.preChain == PreChain::harmonicsFirst)
        applyLaneHarmonics(lane, audio, fs);
    applyInputFilters(lane.filters, audio);
    if (lane.preChain == PreChain::filtersFirst)
        applyLaneHarmonics(lane, audio, fs);
    const float inputRms = measureInput ? rmsLevel(audio) : 0.0f;
    runZeroLatencyBands(lane, audio, sidechain, stage, lane.preChain == PreChain::harmonicsAfterPreEq);
    runFirEqualiser(lane, audio, processingMode);
    return inputRms;
}

void VorelundAudioProcessor::applyLaneHarmonics(EqualiserLane& lane, juce::AudioBuffer<float>& audio,
                                                double rate)
{
    if (lane.live)
    {
        applyInputHarmonics(audio, rate);
        return;
    }
    lane.harmonics.setParameters(lane.harmonicsSettings);
    lane.harmonics.process(juce::dsp::AudioBlock<float>(audio));
}

VorelundAudioProcessor::ChainLayout VorelundAudioProcessor::layoutOfChain() const noexcept
{
    // What plays where: the enabled bands in their order, each as a processor or a filter, and the
    // place of the harmonics.
    ChainLayout layout;
    layout.mode = processingMode;
    layout.preChain = blockPreChain;
    layout.harmonicsOn = blockInputHarmonics.enabled;
    for (const int zone : {BandPath::Zone::pre, BandPath::Zone::main, BandPath::Zone::post})
    {
        for (int k = 0; k < bandPath.zoneSize(zone); ++k)
        {
            const int band = bandPath.zoneBand(zone, k);
            const auto& r = bandRouting[(size_t)band];
            if (r.enabled)
                layout.entries[(size_t)layout.size++] = band * LayoutEntry::perBand +
                                                        (r.inBandPath ? LayoutEntry::inBandPath : 0) +
                                                        (r.spectral ? LayoutEntry::spectral : 0) +
                                                        (r.keyed ? LayoutEntry::keyed : 0) + r.stereoMode;
        }
        if (zone == BandPath::Zone::pre && layout.preChain == PreChain::harmonicsAfterPreEq &&
            layout.harmonicsOn)
            layout.entries[(size_t)layout.size++] = LayoutEntry::harmonics;
    }
    return layout;
}

void VorelundAudioProcessor::beginLayoutFade()
{
    // The chain that played so far carries on beside the new one, exactly as it was. A change
    // while a fade runs only renews the new chain, and the old one is heard alone again until the
    // new one has caught up.
    if (layoutFadePosition < 0)
    {
        fading.filters = inputFilters;
        fading.harmonics = inputHarmonics;
        fading.harmonicsSettings = lastHarmonicsSettings;
        fading.preChain = lastLayout.preChain;
        fading.routing = lastRouting;
        for (int i = 0; i < lastCount; ++i)
        {
            auto& band = fading.bands[(size_t)i];
            copyBandState(band, dynamicBands[(size_t)i]);
            band.setParameters(lastBandSettings[(size_t)i]);
            band.setGainOffset(lastBandOffsets[(size_t)i]);
            fading.balancers[(size_t)i].setParameters(lastSpectralSettings[(size_t)i]);
        }
        for (int i = 0; i < numBands; ++i)
            fading.path.copyStateFrom(bandPath, i);
        fading.path.setBands(lastRouting, lastCount, currentSampleRate.load());
        fading.layout = lastLayout;
        liveFirSet = 1 - liveFirSet;
    }
    layoutFadePosition = 0;

    // The new chain starts from silence and then plays the equaliser's recent input, so that
    // whatever joins it has heard what it would have heard and plays in step from its first sample.
    inputFilters.reset();
    if (inputHarmonicsPreparedRate > 0.0)
        inputHarmonics.prepare(inputHarmonicsPreparedRate);
    for (auto& band : dynamicBands)
        band.reset();
    for (auto& balancer : spectralBalancers)
        balancer.reset();
    bandPath.reset();
    auto& firs = firSets[(size_t)liveFirSet];
    firs.runsPlayed = 0;
    firs.linear.reset();
    warmUpTarget = warmUpLeft = std::min(historyFilled, warmUpLength);
    warmUpPlayed = 0;

    // What the two layouts share ahead of their first difference takes the old chain's state at
    // the snapshot when the replay reaches it, so that it ends on the old chain's state exactly
    // and what follows it hears no step when the states are taken over. What follows hears a
    // step at the snapshot instead, and plays a whole warm-up after it before it is heard.
    const auto layout = layoutOfChain();
    snapshotLoadAt = -1;
    if (snapshotAge >= 0 && snapshotAge <= historyFilled)
    {
        snapshotLoadAt = std::max(0, warmUpLeft - snapshotAge);
        warmUpLeft = snapshotLoadAt + snapshotAge;
        warmUpTarget = snapshotLoadAt + warmUpLength;
        if (snapshotLoadAt == 0)
        {
            takeSharedStates(snapshot, layout);
            snapshotLoadAt = -1;
        }
    }
    snapshotAge = -1;
    historyRead =
        (historyWrite - warmUpLeft + equaliserHistory.getNumSamples()) % equaliserHistory.getNumSamples();
    if (warmUpLeft == 0 && warmUpTarget == 0)
        takeSharedStates(fading, layout);
}

void VorelundAudioProcessor::keepSnapshot(const ChainLayout& layout, int n)
{
    // Renewed once a warm-up length old: a replay from it is at most that long.
    if (snapshotAge >= 0)
        snapshotAge += n;
    if (snapshotAge >= 0 && snapshotAge < warmUpLength)
        return;
    snapshot.filters = inputFilters;
    if (layout.harmonicsOn)
        snapshot.harmonics = inputHarmonics;
    snapshot.layout = layout;
    for (int k = 0; k < layout.size; ++k)
    {
        const int entry = layout.entries[(size_t)k];
        if (entry < 0 || (entry & LayoutEntry::inBandPath) == 0)
            continue;
        const int band = entry / LayoutEntry::perBand;
        copyBandState(snapshot.bands[(size_t)band], dynamicBands[(size_t)band]);
        snapshot.path.copyStateFrom(bandPath, band);
    }
    snapshotAge = 0;
}

void VorelundAudioProcessor::takeSharedStates(const FadingChain& from, const ChainLayout& layout)
{
    // What plays before the first difference of the two layouts heard the same audio in the old
    // chain, which kept its exact state: the new chain takes that over, its own warm-up only
    // stood in for it. Slow envelopes above all remember more than the warm-up could give.
    const auto& old = from.layout;
    if (old.preChain != layout.preChain ||
        (layout.preChain == PreChain::harmonicsFirst && old.harmonicsOn != layout.harmonicsOn))
        return;
    inputFilters = from.filters;
    if (layout.preChain != PreChain::harmonicsAfterPreEq && old.harmonicsOn && layout.harmonicsOn)
        inputHarmonics = from.harmonics;
    else if (layout.preChain != PreChain::harmonicsAfterPreEq && old.harmonicsOn != layout.harmonicsOn)
        return;

    // Linear Phase plays every static band after the processors, so only the processors' order counts.
    auto counts = [&](int entry)
    {
        return layout.mode == ProcessingMode::naturalPhase || entry < 0 ||
               (entry & LayoutEntry::inBandPath) != 0;
    };
    for (int a = 0, b = 0;; ++a, ++b)
    {
        while (a < old.size && !counts(old.entries[(size_t)a]))
            ++a;
        while (b < layout.size && !counts(layout.entries[(size_t)b]))
            ++b;
        if (a >= old.size || b >= layout.size || old.entries[(size_t)a] != layout.entries[(size_t)b])
            return;
        const int entry = layout.entries[(size_t)b];
        if (entry == LayoutEntry::harmonics)
        {
            inputHarmonics = from.harmonics;
            continue;
        }
        if ((entry & LayoutEntry::inBandPath) == 0)
            continue;
        const int band = entry / LayoutEntry::perBand;
        auto& processor = dynamicBands[(size_t)band];
        const auto settings = processor.settings;
        const float offset = processor.staticGainOffsetDb;
        copyBandState(processor, from.bands[(size_t)band]);
        processor.setParameters(settings);
        processor.setGainOffset(offset);
        bandPath.copyStateFrom(from.path, band);
    }
}

void VorelundAudioProcessor::playHistory(int channels, int count, bool keyed)
{
    auto live = liveLane();
    const int size = equaliserHistory.getNumSamples();
    for (int left = count; left > 0;)
    {
        const int played = warmUpPlayed + count - left;
        if (snapshotLoadAt == played)
        {
            takeSharedStates(snapshot, layoutOfChain());
            snapshotLoadAt = -1;
        }
        const int untilLoad = snapshotLoadAt > played ? snapshotLoadAt - played : left;
        const int n = std::min({left, untilLoad, preparedBlockSize, size - historyRead});
        juce::AudioBuffer<float> chunk(laneScratch.getArrayOfWritePointers(), channels, n);
        juce::AudioBuffer<float> keys(laneScratch.getArrayOfWritePointers() + 2, 2, n);
        for (int c = 0; c < channels; ++c)
            chunk.copyFrom(c, 0, equaliserHistory, c, historyRead, n);
        for (int c = 0; c < 2 && keyed; ++c)
            keys.copyFrom(c, 0, equaliserHistory, 2 + c, historyRead, n);
        runEqualiser(live, chunk, keyed ? &keys : nullptr, 0, false);
        historyRead = (historyRead + n) % size;
        left -= n;
    }
    warmUpLeft -= count;
    warmUpPlayed += count;
}

void VorelundAudioProcessor::pushEqualiserHistory(const juce::AudioBuffer<float>& audio,
                                                  const juce::AudioBuffer<float>* sidechain)
{
    // The main pair, then the sidechain pair (silence without one).
    const int size = equaliserHistory.getNumSamples();
    const int n = std::min(audio.getNumSamples(), size);
    const int from = audio.getNumSamples() - n;
    const int first = std::min(n, size - historyWrite);
    for (int c = 0; c < equaliserHistory.getNumChannels(); ++c)
    {
        const auto* source = c < 2 ? &audio : sidechain;
        if (source == nullptr || source->getNumChannels() == 0)
        {
            equaliserHistory.clear(c, historyWrite, first);
            equaliserHistory.clear(c, 0, n - first);
            continue;
        }
        const int channel = std::min(c % 2, source->getNumChannels() - 1);
        equaliserHistory.copyFrom(c, historyWrite, *source, channel, from, first);
        equaliserHistory.copyFrom(c, 0, *source, channel, from + first, n - first);
    }
    historyWrite = (historyWrite + n) % size;
    historyFilled = std::min(size, historyFilled + n);
}

void VorelundAudioProcessor::holdLastChain()
{
    // The new chain plays on as the last block set it, designs included.
    holdingLayout = true;
    for (int i = 0; i < lastCount; ++i)
    {
        dynamicBands[(size_t)i].setParameters(lastBandSettings[(size_t)i]);
        dynamicBands[(size_t)i].setGainOffset(lastBandOffsets[(size_t)i]);
        spectralBalancers[(size_t)i].setParameters(lastSpectralSettings[(size_t)i]);
    }
    bandRouting = lastRouting;
    blockInputHarmonics = lastHarmonicsSettings;
    blockPreChain = lastLayout.preChain;
    bandPath.restoreBands(lastRouting, lastCount, currentSampleRate.load());
    reportLatency(latencyFrom(processingMode, 0, bandPath.totalLookahead(), masterChain.latencySamples()));
}

void VorelundAudioProcessor::rememberChain(const ChainLayout& layout)
{
    lastLayout = layout;
    lastCount = holdingLayout ? lastCount : getActiveBandCount();
    for (int i = 0; i < lastCount; ++i)
    {
        lastBandSettings[(size_t)i] = dynamicBands[(size_t)i].settings;
        lastBandOffsets[(size_t)i] = dynamicBands[(size_t)i].staticGainOffsetDb;
        lastSpectralSettings[(size_t)i] = spectralBalancers[(size_t)i].getSettings();
    }
    lastRouting = bandRouting;
    lastHarmonicsSettings = blockInputHarmonics;
}

void VorelundAudioProcessor::runZeroLatencyBands(EqualiserLane& lane, juce::AudioBuffer<float>& mainView,
                                                 const juce::AudioBuffer<float>* sidechain, int stage,
                                                 bool harmonicsAfterPreEq)
{
    if (stage == 0)
    {
        runBandStage(lane, mainView, sidechain, harmonicsAfterPreEq);
        return;
    }

    auto& oversampler = getOversampler(stage);
    juce::dsp::AudioBlock<float> hostBlock(mainView);
    auto upsampled = oversampler.processSamplesUp(hostBlock);
    float* channels[2] = {upsampled.getChannelPointer(0),
                          upsampled.getChannelPointer(std::min<size_t>(1, upsampled.getNumChannels() - 1))};
    juce::AudioBuffer<float> work(channels, (int)upsampled.getNumChannels(), (int)upsampled.getNumSamples());
    if (oversamplerAlignment[(size_t)stage] > 0)
        for (int c = 0; c < work.getNumChannels(); ++c)
        {
            auto& line = alignmentDelays[(size_t)c];
            line.setDelay(oversamplerAlignment[(size_t)stage]);
            float* x = work.getWritePointer(c);
            for (int j = 0; j < work.getNumSamples(); ++j)
                x[j] = line.process(x[j]);
        }
    runBandStage(lane, work, sidechain, harmonicsAfterPreEq);
    oversampler.processSamplesDown(hostBlock);
}

void VorelundAudioProcessor::runBandStage(EqualiserLane& lane, juce::AudioBuffer<float>& work,
                                          const juce::AudioBuffer<float>* sidechain, bool harmonicsAfterPreEq)
{
    lane.path.beginPass();
    // In the phase-linear modes a change of layout crosses over between whole chains, which also
    // carries a band's look-ahead to its new place; in Zero Latency the path fades it across.
    lane.path.setHarmonics(harmonicsAfterPreEq, lane.harmonicsSettings.enabled,
                           processingMode == ProcessingMode::zeroLatency);
    // Solo is a zero-latency feature: in the phase-linear modes the bands simply play.
    if (processingMode == ProcessingMode::zeroLatency && lane.path.isSoloed())
    {
        lane.path.processSolo(work, sidechain);
        return;
    }
    if (processingMode == ProcessingMode::naturalPhase)
    {
        runNaturalPhaseChain(lane, work, sidechain, harmonicsAfterPreEq);
        return;
    }
    // Linear Phase cannot split its filter without adding its latency again: the band processors
    // and the harmonics play first, in their order, and every static band after them.
    lane.path.processZone(BandPath::Zone::pre, work, sidechain);
    if (harmonicsAfterPreEq)
        applyLaneHarmonics(lane, work,
                           currentSampleRate.load() *
                               (processingMode == ProcessingMode::zeroLatency ? oversamplingFactor : 1));
    lane.path.processZone(BandPath::Zone::main, work, sidechain);
    lane.path.processZone(BandPath::Zone::post, work, sidechain);
}

void VorelundAudioProcessor::runNaturalPhaseChain(EqualiserLane& lane, juce::AudioBuffer<float>& audio,
                                                  const juce::AudioBuffer<float>* sidechain,
                                                  bool harmonicsAfterPreEq)
{
    // Static bands commute with each other, so a run plays as one filter where the run ends.
    const int count = getActiveBandCount();
    int run = 0;          // the runs played so far in this block; the one being filled is the next
    bool filling = false; // the run holds a static band
    // The layouts cannot need more runs than there are filters; the limit only guards the index.
    auto slot = [&] { return std::min(run, maxNaturalPhaseRuns - 1); };
    auto endRun = [&]
    {
        if (!filling)
            return;
        playNaturalPhaseRun(lane, slot(), audio);
        ++run;
        filling = false;
    };
    for (const int zone : {BandPath::Zone::pre, BandPath::Zone::main, BandPath::Zone::post})
    {
        for (int k = 0; k < lane.path.zoneSize(zone); ++k)
        {
            const int band = lane.path.zoneBand(zone, k);
            const auto& routing = lane.routing[(size_t)band];
            if (routing.enabled && !routing.inBandPath)
            {
                // The chain fading out plays the designs it has.
                if (lane.live && !holdingLayout)
                {
                    auto& list = lane.firs.runs[(size_t)slot()].list;
                    if (!filling)
                        list.assign((size_t)count, LinearPhaseFir::Band{});
                    list[(size_t)band] = firRecord(band);
                }
                filling = true;
                continue;
            }
            if (routing.enabled)
                endRun();
            lane.path.processZoneRange(zone, k, k + 1, audio, sidechain);
        }
        if (zone == BandPath::Zone::pre && harmonicsAfterPreEq)
        {
            if (lane.harmonicsSettings.enabled)
                endRun();
            applyLaneHarmonics(lane, audio, currentSampleRate.load());
        }
    }
    endRun();
    lane.firs.runsPlayed = std::min(run, maxNaturalPhaseRuns);
}

void VorelundAudioProcessor::playNaturalPhaseRun(EqualiserLane& lane, int run,
                                                 juce::AudioBuffer<float>& audio)
{
    auto& r = lane.firs.runs[(size_t)run];
    // A run that did not play in the last block holds audio from another place in the chain.
    if (run >= lane.firs.runsPlayed)
        r.fir.reset();
    if (lane.live && !holdingLayout && r.list != r.cache)
    {
        r.fir.setBandsMinimumPhase(r.list);
        r.cache = r.list;
    }
    r.fir.process(audio);
}

void VorelundAudioProcessor::runFirEqualiser(EqualiserLane& lane, juce::AudioBuffer<float>& mainView,
                                             int mode)
{
    if (mode != ProcessingMode::naturalPhase)
        lane.firs.runsPlayed = 0;
    if (mode != ProcessingMode::linearPhase)
    {
        lane.firs.linearPlayed = false;
        return;
    }
    // Back from another mode, its history holds audio from before the trip.
    if (!lane.firs.linearPlayed)
        lane.firs.linear.reset();
    lane.firs.linearPlayed = true;
    // Natural Phase played its filters inside the band stage; Linear Phase keeps its own design,
    // so switching between the modes redesigns nothing.
    if (lane.live && !holdingLayout)
    {
        buildFirBandList();
        if (firBandList != lane.firs.linearCache)
        {
            lane.firs.linear.setBands(firBandList);
            lane.firs.linearCache = firBandList;
        }
    }
    lane.firs.linear.process(mainView);
}
void VorelundAudioProcessor::applyOutputGain(juce::AudioBuffer<float>& mainView)
{
    outputGainStage.setGainLinear(gainOf(globalValue(globals.outputGain)));
    juce::dsp::AudioBlock<float> block(mainView);
    outputGainStage.process(juce::dsp::ProcessContextReplacing<float>(block));
}

void VorelundAudioProcessor::followTransport()
{
    bool playing = false;
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();
    // The loudness meter restarts its integration from this flag.
    if (playing && !wasPlaying)
    {
        loudnessMeter.reset();
        loudnessResetRequested.store(true);
    }
    wasPlaying = playing;
}

void VorelundAudioProcessor::feedAnalyser(const juce::AudioBuffer<float>& mainView)
{
    const bool offline = assistantRender.load();
    if ((!editorAttached.load() && !offline) || (!offline && globalValue(globals.analyzerOn) <= 0.5f))
        return;
    // The long-term average runs while a tonal-balance target wants to be compared with it.
    spectrumAnalyzer.setAveraging(globalValue(globals.tonalBalance) > 0.5f);
    spectrumAnalyzer.pushSamples(mainView);
}

void VorelundAudioProcessor::applyListenMatrix(juce::AudioBuffer<float>& mainView)
{
    if (mainView.getNumChannels() < 2)
        return;
    const bool active = editorAttached.load() && spaceViewActive.load() && !isNonRealtime();
    const int m = active ? spaceListenMode.load() : SpaceListen::off;
    std::array<float, 4> target{}; // dry, mid, side, delta
    if (m >= 0 && m < 4)
        target[(size_t)m] = 1.0f;
    if (m == SpaceListen::off && listenWeights == std::array<float, 4>{1.0f, 0.0f, 0.0f, 0.0f})
        return;

    const float step = (float)(1.0 / std::max(1.0, listenGlideSeconds * currentSampleRate.load()));
    float* l = mainView.getWritePointer(0);
    float* r = mainView.getWritePointer(1);
    const float* dl = spaceDeltaBuffer.getReadPointer(0);
    const float* dr = spaceDeltaBuffer.getReadPointer(1);
    auto& w = listenWeights;
    for (int j = 0; j < mainView.getNumSamples(); ++j)
    {
        for (size_t k = 0; k < w.size(); ++k)
            w[k] = moveToward(w[k], target[k], step);
        // Side listen puts the side signal in phase on both channels.
        const float mid = w[1] * 0.5f * (l[j] + r[j]);
        const float side = w[2] * 0.5f * (l[j] - r[j]);
        l[j] = w[0] * l[j] + mid + side + w[3] * dl[j];
        r[j] = w[0] * r[j] + mid + side + w[3] * dr[j];
    }
}

void VorelundAudioProcessor::applyTapeDeltaListen(juce::AudioBuffer<float>& mainView)
{
    if (mainView.getNumChannels() < 2)
        return;
    const bool on =
        editorAttached.load() && tapeViewActive.load() && tapeDeltaListen.load() && !isNonRealtime();
    const float target = on ? 1.0f : 0.0f;
    if (target == 0.0f && tapeDeltaWeight == 0.0f)
        return;

    const float step = (float)(1.0 / std::max(1.0, listenGlideSeconds * currentSampleRate.load()));
    float* l = mainView.getWritePointer(0);
    float* r = mainView.getWritePointer(1);
    const float* dl = tapeDeltaBuffer.getReadPointer(0);
    const float* dr = tapeDeltaBuffer.getReadPointer(1);
    for (int j = 0; j < mainView.getNumSamples(); ++j)
    {
        tapeDeltaWeight = moveToward(tapeDeltaWeight, target, step);
        const float w = tapeDeltaWeight;
        l[j] = (1.0f - w) * l[j] + w * dl[j];
        r[j] = (1.0f - w) * r[j] + w * dr[j];
    }
}

void VorelundAudioProcessor::applyAssistantFade(juce::AudioBuffer<float>& mainView)
{
    const int left = assistFadeSamplesLeft.load();
    if (left <= 0)
        return;
    const float length = (float)std::max(1, assistFadeLength.load());
    const float startDb = assistFadeStartDb.load();

    // Rises linearly in dB from the start level to 0 dB; samples after the end are untouched.
    int k = left;
    for (int i = 0; i < mainView.getNumSamples() && k > 0; ++i, --k)
    {
        const float gain = gainOf((float)k / length * startDb);
        for (int c = 0; c < mainView.getNumChannels(); ++c)
            mainView.getWritePointer(c)[i] *= gain;
    }
    // A fade started meanwhile by another thread wins over this one's count.
    int expected = left;
    assistFadeSamplesLeft.compare_exchange_strong(expected, k);
}
