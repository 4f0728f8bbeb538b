// The processor's master side: input harmonics, gate, master chain, loudness, true peak, the
// display rings and drum learning.
#include "core/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double scopeSeconds = 0.3;     // the smoothing of the scope's correlation and side level
constexpr float silentEnergy = 1.0e-10f; // below this mean square the scope values mean nothing

// The ratio is one of energies, so the factor is 10, not 20. Zero is floored at 1e-30, which gives
// -300 dB instead of minus infinity.
float decibels(double ratio)
{
    return static_cast<float>(10.0 * std::log10(std::max(ratio, 1.0e-30)));
}
} // namespace

// Allocates and resets what the per-block methods below use. The chain gets its settings right
// after its prepare, so it already holds the current parameters before the first block.
void VorelundAudioProcessor::prepareMasterSection(double fs, int largestBlock)
{
    masterChain.prepare(fs, largestBlock, outputChannels);
    masterChain.setSettings(masterParameters.readMaster());
    drumGate.prepare(fs, largestBlock);
    // Makes the first block that wants the gate reset it in runMasterSection.
    gateRunning = false;
    inputHarmonics.prepare(fs);
    // applyInputHarmonics compares against this rate and prepares again only when it differs.
    inputHarmonicsPreparedRate = fs;

    loudnessMeter.prepare(fs, outputChannels);
    outputTruePeak.prepare();
    outputTruePeakMax.store(0.0f);
    limiterGrDb.store(0.0f);

    limiterHistory.clear();
    limiterHistoryWriter.prepare(fs, largestBlock);
    // The last argument keeps the existing allocation when it is large enough. Old contents may
    // survive that, hence the clear that follows.
    preClipBuffer.setSize(2, largestBlock, false, false, true);
    preClipBuffer.clear();

    scopeRing.clear();
    // One-pole coefficient per sample: at 48 kHz it is 1 - exp(-1/14400), about 0.00007. feedScope
    // raises it to the length of each block.
    scopeCoeff = 1.0 - std::exp(-1.0 / (scopeSeconds * fs));
    scopeLeftRight = scopeLeftSquare = scopeRightSquare = scopeMidSquare = scopeSideSquare = 0.0;
    scopeCorrelation.store(1.0f);
    scopeSideToMidDb.store(-60.0f);
    scopeNoSignal.store(true);
}

void VorelundAudioProcessor::readMasterSection()
{
    // Once per block, before the latency is worked out: the chain's latency follows its settings.
    blockMasterSettings = masterParameters.readMaster();
    // The snapshot is kept as well as passed on: runMasterSection reads clipOn from it, so the
    // whole block works from one set of settings.
    masterChain.setSettings(blockMasterSettings);
    blockInputHarmonics = masterParameters.readInputHarmonics();
    blockPreChain = (int)globalValue(globals.preChainOrder);
}

void VorelundAudioProcessor::applyInputHarmonics(juce::AudioBuffer<float>& audio, double rate)
{
    // The designs follow the rate the stage runs at; re-preparing allocates nothing.
    if (rate != inputHarmonicsPreparedRate)
    {
        inputHarmonics.prepare(rate);
        inputHarmonicsPreparedRate = rate;
    }
    inputHarmonics.setParameters(blockInputHarmonics);
    inputHarmonics.process(juce::dsp::AudioBlock<float>(audio));
}

// A weight that is not yet zero keeps the delta wanted even after the view closes or the mode
// changes, so the signal stays available while it is still mixed in. The mode itself counts only
// with the editor attached, its view active and rendering in real time.
bool VorelundAudioProcessor::spaceDeltaWanted() const noexcept
{
    const bool active = editorAttached.load() && spaceViewActive.load() && !isNonRealtime();
    return listenWeights[SpaceListen::delta] != 0.0f ||
           (active && spaceListenMode.load() == SpaceListen::delta);
}

bool VorelundAudioProcessor::tapeDeltaWanted() const noexcept
{
    const bool on =
        editorAttached.load() && tapeViewActive.load() && tapeDeltaListen.load() && !isNonRealtime();
    return tapeDeltaWeight != 0.0f || on;
}

// Runs gate, chain and history in that order, in place on mainView. The buffer needs at least one
// channel, and n must not exceed the prepared block size, because the delta blocks are cut from
// buffers of fixed length.
void VorelundAudioProcessor::runMasterSection(juce::AudioBuffer<float>& mainView)
{
    const int n = mainView.getNumSamples();
    float* left = mainView.getWritePointer(0);
    float* right = mainView.getNumChannels() > 1 ? mainView.getWritePointer(1) : nullptr;

    // The gate works on what the equaliser and the gain match give; it captures hits ahead of its
    // own gain. Off (and not learning) it leaves the audio as it is and starts afresh when needed;
    // while its view shows it goes on recording the level there.
    auto gate = masterParameters.readGate();
    gate.drumNoteHz = drumNoteHz.load();
    gate.drumPeakDb = drumPeakDb.load();
    gate.drumLearnGain = drumLearnGain.load();
    gate.learning = drumLearning.load();
    // Learning alone also runs the gate, since analyzeDrumHit depends on the hits it captures.
    const bool gateWanted = gate.gateOn || gate.deBleedOn || gate.learning;
    if (gateWanted)
    {
        if (!gateRunning)
            drumGate.reset();
        drumGate.process(left, right, n, gate);
    }
    else if (gateRunning)
    {
        // Reached only on the first block after the gate stops, to put the meters back to no
        // reduction and unity gain. That is why gateRunning must still hold the previous block's
        // state here.
        drumGate.grDb.store(0.0f);
        drumGate.gain.store(1.0f);
    }
    gateRunning = gateWanted;
    if (!gateWanted && gateViewActive.load(std::memory_order_relaxed) &&
        editorAttached.load(std::memory_order_relaxed))
        drumGate.recordLevels(left, right, n);

    using Block = juce::dsp::AudioBlock<float>;
    // A delta left empty here is one nobody asked for in this block.
    MasterChain::Deltas deltas;
    if (spaceDeltaWanted())
        deltas.space = Block(spaceDeltaBuffer).getSubBlock(0, (size_t)n);
    if (tapeDeltaWanted())
        deltas.tape = Block(tapeDeltaBuffer).getSubBlock(0, (size_t)n);
    const bool history = editorAttached.load();
    const bool preClip = history && blockMasterSettings.clipOn;
    if (preClip)
        deltas.preClip = Block(preClipBuffer).getSubBlock(0, (size_t)n);

    masterChain.process(Block(mainView), deltas);

    const float reduction = std::max(0.0f, masterChain.limiter.grMeterDb.load(std::memory_order_relaxed));
    limiterGrDb.store(reduction);
    if (history)
    {
        // The temporary buffer only refers to preClipBuffer's channels and copies no audio. It is
        // handed over before write, which completes the history for the same block.
        if (preClip)
            limiterHistoryWriter.takePreClip(juce::AudioBuffer<float>(preClipBuffer.getArrayOfWritePointers(),
                                                                      mainView.getNumChannels(), n));
        limiterHistoryWriter.write(limiterHistory, mainView, reduction, masterChain.clipperGrDb());
    }
}

void VorelundAudioProcessor::feedLoudness(const juce::AudioBuffer<float>& mainView)
{
    // A restart (transport start or the display's click) also restarts the true peak.
    if (loudnessResetRequested.load(std::memory_order_relaxed) && loudnessResetRequested.exchange(false))
    {
        loudnessMeter.requestIntegratedRestart();
        outputTruePeakMax.store(0.0f);
    }
    loudnessMeter.process(mainView);

    float peak = 0.0f;
    for (int c = 0; c < std::min(2, mainView.getNumChannels()); ++c)
        peak = std::max(peak,
                        outputTruePeak.processBlock(c, mainView.getReadPointer(c), mainView.getNumSamples()));
    // Holds the highest peak of either channel since the last restart.
    if (peak > outputTruePeakMax.load(std::memory_order_relaxed))
        outputTruePeakMax.store(peak);
}

void VorelundAudioProcessor::feedScope(const juce::AudioBuffer<float>& mainView)
{
    const int n = mainView.getNumSamples();
    // An empty block would divide by zero in 1.0 / n below.
    if (n == 0)
        return;
    const float* l = mainView.getReadPointer(0);
    // With a mono buffer both pointers refer to channel 0, so the correlation comes out as 1 and
    // the side level as the -60 dB floor.
    const float* r = mainView.getReadPointer(std::min(1, mainView.getNumChannels() - 1));
    double lr = 0.0, ll = 0.0, rr = 0.0, mm = 0.0, ss = 0.0;
    for (int j = 0; j < n; ++j)
    {
        scopeRing.push({l[j], r[j]});
        const double a = l[j], b = r[j];
        lr += a * b;
        ll += a * a;
        rr += b * b;
        // Mid is (a + b) / 2 and side (a - b) / 2; squaring gives the factor 0.25.
        mm += 0.25 * (a + b) * (a + b);
        ss += 0.25 * (a - b) * (a - b);
    }
    // The block's means enter the 300 ms smoothing as n single samples would.
    const double k = 1.0 - std::pow(1.0 - scopeCoeff, (double)n);
    const double inv = 1.0 / n;
    scopeLeftRight += k * (lr * inv - scopeLeftRight);
    scopeLeftSquare += k * (ll * inv - scopeLeftSquare);
    scopeRightSquare += k * (rr * inv - scopeRightSquare);
    scopeMidSquare += k * (mm * inv - scopeMidSquare);
    scopeSideSquare += k * (ss * inv - scopeSideSquare);

    const bool silent = scopeLeftSquare + scopeRightSquare < silentEnergy;
    scopeNoSignal.store(silent);
    // The last correlation and side level stay published, while the averages above go on decaying.
    if (silent)
        return;
    const double norm = std::sqrt(scopeLeftSquare * scopeRightSquare);
    // If just one channel carries signal, the norm approaches zero and 0 is stored instead of an
    // unstable quotient. Equal channels give 1, inverted ones -1.
    scopeCorrelation.store(norm > 1.0e-20 ? (float)std::clamp(scopeLeftRight / norm, -1.0, 1.0) : 0.0f);
    scopeSideToMidDb.store(
        std::clamp(decibels(scopeSideSquare / std::max(scopeMidSquare, 1.0e-30)), -60.0f, 60.0f));
}

// Only a change of state has an effect on the learner and the status text; repeating the current
// state leaves both alone.
void VorelundAudioProcessor::setDrumLearning(bool on)
{
    const bool was = drumLearning.load();
    if (on && !was)
    {
        drumLearner.start();
        drumGate.discardCapture();
        drumLearnStatus = juce::String::fromUTF8("Loop one hit of this drum \xc2\xb7 hunting...");
    }
    else if (!on && was)
    {
        drumLearnStatus = drumLearner.hitCount() > 0 ? "Found drum." : "No drum found.";
        // The closing message stays for three seconds; analyzeDrumHit clears it, so that method
        // has to go on being called after learning ends.
        drumLearnStatusUntil = juce::Time::getMillisecondCounter() + 3000;
    }
    // Set last, so the gate sees learning switched on only after the learner has started and the
    // old capture is discarded.
    drumLearning.exchange(on);
}

// Needs calling repeatedly: while learning it takes one learner step on the gate's captured audio,
// otherwise it only expires the status text. A closed loop ends learning by itself, and only a hit
// reported as the loudest changes stored values.
void VorelundAudioProcessor::analyzeDrumHit()
{
    if (!drumLearning.load())
    {
        if (drumLearnStatus.isNotEmpty() && juce::Time::getMillisecondCounter() > drumLearnStatusUntil)
            drumLearnStatus.clear();
        return;
    }

    const auto step = drumLearner.analyse(drumGate);
    if (step.outcome == vrl::dsp::DrumLearner::Outcome::loopClosed)
    {
        setDrumLearning(false);
        return;
    }
    if (step.outcome != vrl::dsp::DrumLearner::Outcome::loudest)
        return;

    auto setProperty = [this](const juce::Identifier& key, float value)
    {
        // The lock covers both the comparison and the write of one property, not the whole set.
        // The null undo manager keeps learned values out of the undo history.
        const juce::ScopedLock lock(wholeStateLock);
        if (!apvts.state.hasProperty(key) || (float)apvts.state.getProperty(key) != value)
            apvts.state.setProperty(key, value, nullptr);
    };
    setProperty(StateKeys::drumsPeakDb, step.peakDb);
    setParameterNotifyingHost(ParamIds::mgateDbThresh, step.deBleedThresholdDb);
    // The default is already normalised, as setValueNotifyingHost expects, so no range conversion
    // is needed.
    if (auto* attack = apvts.getParameter(ParamIds::mgateDbAtk))
        attack->setValueNotifyingHost(attack->getDefaultValue());
    setProperty(StateKeys::drumsNoteHz, step.noteHz);
    // Without a band level the property keeps its earlier value.
    if (step.hasBandLevel)
        setProperty(StateKeys::drumsLearnDb, step.bandLevelDb);
}
