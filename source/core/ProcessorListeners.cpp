#include "core/PluginProcessor.h"
#include "core/StateTree.h"

#include <cmath>
#include <limits>

namespace
{
constexpr int fetModelIndex = 1;
constexpr float fetStartThreshold = 8.0f;
constexpr float fetStartMakeupDb = 24.0f;
// Either value above this means the user has set it already.
constexpr float untouchedLimit = 0.05f;

void setPlainValueNotifyingHost(juce::RangedAudioParameter& parameter, float plainValue)
{
    const auto& range = parameter.getNormalisableRange();
    parameter.setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(plainValue)));
}
} // namespace

VorelundAudioProcessor::FetStartFallback::FetStartFallback(juce::AudioProcessorValueTreeState& state)
    : apvts(state)
{
    if (apvts.getParameter(ParamIds::mcompModel) != nullptr)
    {
        apvts.addParameterListener(ParamIds::mcompModel, this);
        registered = true;
    }
}

VorelundAudioProcessor::FetStartFallback::~FetStartFallback()
{
    if (registered)
        apvts.removeParameterListener(ParamIds::mcompModel, this);
    cancelPendingUpdate();
}

void VorelundAudioProcessor::FetStartFallback::parameterChanged(const juce::String&, float newValue)
{
    if ((int)std::lround(newValue) == fetModelIndex)
        triggerAsyncUpdate();
}

void VorelundAudioProcessor::FetStartFallback::handleAsyncUpdate()
{
    // A state restore or preset load on a host thread must not fall between the check and the
    // writes, or the start values would land on top of the settings it has just installed.
    auto* owner = dynamic_cast<VorelundAudioProcessor*>(&apvts.processor);
    if (owner == nullptr)
        return;
    const juce::ScopedLock lock(owner->wholeStateLock);

    auto* model = apvts.getParameter(ParamIds::mcompModel);
    if (model == nullptr || (int)std::lround(model->convertFrom0to1(model->getValue())) != fetModelIndex)
        return;
    auto* threshold = apvts.getParameter(ParamIds::mcompThr);
    auto* makeup = apvts.getParameter(ParamIds::mcompMakeup);
    if (threshold == nullptr || makeup == nullptr)
        return;
    if (threshold->convertFrom0to1(threshold->getValue()) > untouchedLimit ||
        makeup->convertFrom0to1(makeup->getValue()) > untouchedLimit)
        return;
    setPlainValueNotifyingHost(*threshold, fetStartThreshold);
    setPlainValueNotifyingHost(*makeup, fetStartMakeupDb);
}

VorelundAudioProcessor::DrumsLearnSync::DrumsLearnSync(std::atomic<float>& learnGain,
                                                       std::atomic<float>& noteHz, std::atomic<float>& peakDb)
    : drumLearnGain(&learnGain), drumNoteHz(&noteHz), drumPeakDb(&peakDb)
{
}

void VorelundAudioProcessor::DrumsLearnSync::valueTreePropertyChanged(juce::ValueTree& tree,
                                                                      const juce::Identifier& property)
{
    if (property == learnDbId || property == noteHzId || property == peakDbId)
        syncFromState(tree);
}

void VorelundAudioProcessor::DrumsLearnSync::valueTreeRedirected(juce::ValueTree& tree)
{
    syncFromState(tree);
}

void VorelundAudioProcessor::DrumsLearnSync::syncFromState(const juce::ValueTree& tree)
{
    // A damaged project can carry "nan" here; it counts as the default like a missing property.
    const auto learnDb = toFiniteFloat(tree.getProperty(learnDbId, -200.0), -200.0f);
    const auto learnGain = learnDb > -100.0f ? std::pow(10.0f, 0.05f * learnDb) : 0.0f;
    // A level far above any real hit would overflow; it is as unusable as a missing one.
    drumLearnGain->exchange(std::isfinite(learnGain) ? learnGain : 0.0f);
    drumNoteHz->exchange(toFiniteFloat(tree.getProperty(noteHzId, 100.0), 100.0f));
    drumPeakDb->exchange(toFiniteFloat(tree.getProperty(peakDbId, 0.0), 0.0f));
}
