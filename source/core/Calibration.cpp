#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "engine/metering/Levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float unmeasuredDb = -120.0f;
constexpr int lowestBinDb = -120;
// Blocks at or below this level are room noise and pauses, not the material the preset will get.
constexpr double quietestMeasuredDb = -50.0;
// The level is the mean power of the blocks that lie within this many bins of the loudest one, so
// quiet passages do not drag it down.
constexpr int measuredBinSpan = 20;
constexpr float largestShiftDb = 30.0f;
// A smaller difference is within what the preset tolerates: its thresholds stay as voiced.
constexpr float smallestShiftDb = 0.5f;
// A FET-modelled band follows the level difference by this share only.
constexpr int fetBandModel = 1;
constexpr float fetShiftShare = 0.8f;

const juce::String vocalChainName{"VOCAL CHAIN"};

// Everything that reacts to level is switched off while the user plays the passage to measure.
const juce::String* const levelDependentModules[] = {
    &ParamIds::ihOn,    &ParamIds::mharmOn,   &ParamIds::mcompOn, &ParamIds::mlimOn, &ParamIds::mclipOn,
    &ParamIds::mgateOn, &ParamIds::mgateDbOn, &ParamIds::tapeOn,  &ParamIds::spaceOn};

bool isOn(float value)
{
    return value > 0.5f;
}
} // namespace

bool VorelundAudioProcessor::setParameterNotifyingHost(const juce::String& id, float plainValue)
{
    auto* parameter = apvts.getParameter(id);
    if (parameter == nullptr)
        return false;
    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(plainValue)));
    return true;
}

float VorelundAudioProcessor::parameterValue(const juce::String& id, float valueWhenMissing) const
{
    const auto* value = apvts.getRawParameterValue(id);
    return value == nullptr ? valueWhenMissing : value->load();
}

void VorelundAudioProcessor::startCalibration(int presetIndex)
{
    if (presetIndex < 0 || presetIndex >= numFactoryPresets ||
        !(presetCalibrationTargetDb(presetIndex) > noCalibrationBelowDb))
        return;

    const juce::ScopedLock lock(wholeStateLock);
    if (calibrating.exchange(false))
        restoreCalSavedState();
    // The matched bands sit at 0 dB while tone matching listens: the snapshot below must not take
    // that for the user's settings.
    if (toneMatchActive.exchange(false))
        restoreToneMatchGains();

    calPresetIndex.store(presetIndex);
    calIsVocalChain.store(vocalChainName == factoryPresetNames[(size_t)presetIndex]);
    calMeasuredDb.store(unmeasuredDb);
    calSampleCount.store(0);
    calResetRequested.store(true);

    calSavedState = apvts.copyState();
    // The spectral bands come back after the run and should start over on the material played now.
    for (auto& balancer : spectralBalancers)
        balancer.requestReset();

    const int bands = std::clamp((int)parameterValue(ParamIds::activeBands, 0.0f), 0, numBands);
    for (int band = 0; band < bands; ++band)
    {
        setParameterNotifyingHost(bandDynOnId(band), 0.0f);
        setParameterNotifyingHost(bandSpectralId(band), 0.0f);
    }
    for (const auto* id : levelDependentModules)
        setParameterNotifyingHost(*id, 0.0f);

    calibrating.store(true);
}

void VorelundAudioProcessor::finishCalibration()
{
    const juce::ScopedLock lock(wholeStateLock);
    // A run that a preset load abandoned meanwhile has nothing left to apply to.
    const bool wasMeasuring = calibrating.exchange(false);
    const int presetIndex = calPresetIndex.exchange(-1);
    const float measuredDb = calMeasuredDb.load();

    if (!wasMeasuring || presetIndex < 0 || presetIndex >= numFactoryPresets ||
        !(presetCalibrationTargetDb(presetIndex) > noCalibrationBelowDb) ||
        !(measuredDb > quietestMeasuredDb))
    {
        restoreCalSavedState();
        return;
    }

    const float shiftDb =
        std::clamp(measuredDb - presetCalibrationTargetDb(presetIndex), -largestShiftDb, largestShiftDb);
    if (std::abs(shiftDb) < smallestShiftDb)
    {
        if (calSavedState.isValid())
        {
            replaceLiveState(calSavedState);
            calSavedState = juce::ValueTree();
        }
        beginToneMatch();
        return;
    }

    const int bands = std::clamp((int)parameterValue(ParamIds::activeBands, 0.0f), 0, numBands);
    for (int band = 0; band < bands; ++band)
    {
        if (isOn(parameterValue(bandSpectralId(band), 0.0f)))
            continue;
        const auto thresholdId = bandThreshId(band);
        if (apvts.getParameter(thresholdId) == nullptr)
            continue;
        const bool fet = (int)parameterValue(bandCompModelId(band), 0.0f) == fetBandModel;
        setParameterNotifyingHost(thresholdId,
                                  parameterValue(thresholdId, 0.0f) + (fet ? fetShiftShare : 1.0f) * shiftDb);
    }
    // The compressor's threshold is a depth below full scale: a quieter input deepens it.
    setParameterNotifyingHost(ParamIds::mcompThr, parameterValue(ParamIds::mcompThr, 0.0f) - shiftDb);

    if (calSavedState.isValid())
    {
        std::array<float, numBands> thresholds{};
        for (int band = 0; band < bands; ++band)
            thresholds[(size_t)band] = parameterValue(bandThreshId(band), 0.0f);
        const float compressorDepth = parameterValue(ParamIds::mcompThr, 0.0f);

        replaceLiveState(calSavedState);
        calSavedState = juce::ValueTree();
        for (int band = 0; band < bands; ++band)
            setParameterNotifyingHost(bandThreshId(band), thresholds[(size_t)band]);
        setParameterNotifyingHost(ParamIds::mcompThr, compressorDepth);
        // The long-term spectrum starts again with the settings the user will work with.
        spectrumAnalyzer.setAveraging(false);
        spectrumAnalyzer.setAveraging(true);
        postEditorRefresh();
    }
    beginToneMatch();
}

void VorelundAudioProcessor::cancelCalibration()
{
    const juce::ScopedLock lock(wholeStateLock);
    calibrating.store(false);
    if (toneMatchActive.exchange(false))
        restoreToneMatchGains();
    calPresetIndex.store(-1);
    restoreCalSavedState();
}

void VorelundAudioProcessor::restoreCalSavedState()
{
    const juce::ScopedLock lock(wholeStateLock);
    if (!calSavedState.isValid())
        return;
    const auto snapshot = calSavedState;
    calSavedState = juce::ValueTree();
    replaceLiveState(snapshot);
    postEditorRefresh();
}

void VorelundAudioProcessor::abandonCalibration()
{
    const juce::ScopedLock lock(wholeStateLock);
    calibrating.store(false);
    toneMatchActive.store(false);
    calPresetIndex.store(-1);
    calSavedState = juce::ValueTree();
    toneMatchCount = 0;
}

juce::ValueTree VorelundAudioProcessor::stateForSaving()
{
    const juce::ScopedLock lock(wholeStateLock);
    auto state = apvts.copyState();

    juce::HashMap<juce::String, juce::var> savedValues;
    if (calSavedState.isValid())
        for (const auto& child : calSavedState)
            savedValues.set(child["id"].toString(), child["value"]);
    else if (toneMatchActive.load())
        for (int k = 0; k < toneMatchCount; ++k)
            savedValues.set(toneMatchParamIds[(size_t)k], toneMatchSavedGains[(size_t)k]);
    if (savedValues.size() == 0)
        return state;

    // Only parameter values are taken from before the run; what else the tree carries is current.
    for (auto child : state)
    {
        const auto id = child["id"].toString();
        if (savedValues.contains(id))
            child.setProperty("value", savedValues[id], nullptr);
    }
    return state;
}

void VorelundAudioProcessor::feedCalibration(const juce::AudioBuffer<float>& mainView)
{
    if (!calibrating.load())
        return;
    if (calResetRequested.exchange(false))
    {
        calEnergy.fill(0.0);
        calCount.fill(0);
        calMaxBin = -1;
        // Overwrites what a block that overlapped the restart may have published.
        calMeasuredDb.store(unmeasuredDb);
        calSampleCount.store(0);
    }

    const int samples = mainView.getNumSamples();
    if (samples <= 0 || mainView.getNumChannels() <= 0)
        return;
    const auto levels = measureStereo(mainView);
    const double rms = 0.5 * ((double)levels.rmsLeft + (double)levels.rmsRight);
    const double meanSquare = rms * rms;
    const double levelDb = 10.0 * std::log10(meanSquare + 1.0e-20);
    // A non-finite sample would stay in the sums for good: such a block is not measured either.
    if (!(levelDb > quietestMeasuredDb) || !std::isfinite(levelDb))
        return;

    const int bin = std::clamp((int)std::floor(levelDb - lowestBinDb), 0, calHistogramBins - 1);
    calEnergy[(size_t)bin] += meanSquare;
    calCount[(size_t)bin] += 1;
    calMaxBin = std::max(calMaxBin, bin);

    double energy = 0.0;
    int count = 0;
    for (int b = std::max(calMaxBin - measuredBinSpan, 0); b <= calMaxBin; ++b)
    {
        energy += calEnergy[(size_t)b];
        count += calCount[(size_t)b];
    }
    if (count > 0)
        calMeasuredDb.store((float)(10.0 * std::log10(energy / count + 1.0e-20)));

    const int measured = calSampleCount.load();
    calSampleCount.store(measured + std::min(samples, std::numeric_limits<int>::max() - measured));
}
