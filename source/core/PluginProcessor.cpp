/*
 * Sets up and tears down the plugin processor and holds small services used around it. The
 * constructor builds the parameter tree, then looks up each parameter value by id once and keeps
 * the pointers, so later reads need no string lookup. The remaining functions answer the host's
 * bus layout question, pick an oversampler, publish level readings, fill empty A/B slots and
 * create or refresh the editor. Whole-state changes are guarded by wholeStateLock, and editor work
 * is deferred to the message thread.
 */
#include "core/PluginProcessor.h"

#include "core/ParameterLayout.h"
#include "editor/PluginEditor.h"

namespace
{
juce::AudioChannelSet quadInput()
{
    return juce::AudioChannelSet::quadraphonic();
}
} // namespace

VorelundAudioProcessor::VorelundAudioProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "Parameters", createParameterLayout()), fetStartFallback(apvts),
      drumsLearnSync(drumLearnGain, drumNoteHz, drumPeakDb), stateTimer(vrl::StateTimer::getShared())
{
    // A ValueTree keeps its listeners on the object they were added to, not on the shared data, so
    // the destructor has to remove this one through apvts.state as well.
    apvts.state.addListener(&drumsLearnSync);
    cacheBandParameters();
    cacheGlobalParameters();
    masterParameters.resolve(apvts);
    // Taken while every parameter still has its default, so it has to stay ahead of anything that
    // loads or changes state.
    defaultState = apvts.copyState();

    // The band lists never hold more than one record per band, so the block never grows them.
    firBandList.reserve((size_t)numBands);
    for (auto& set : firSets)
    {
        set.linearCache.reserve((size_t)numBands);
        for (auto& run : set.runs)
            for (auto* list : {&run.list, &run.cache})
                list->reserve((size_t)numBands);
    }
}

VorelundAudioProcessor::~VorelundAudioProcessor()
{
    // Unregistered first, so that no tree callback can reach drumsLearnSync while members are
    // being destroyed.
    apvts.state.removeListener(&drumsLearnSync);
    // The assistant's thread ends while every member it could reach still exists, and its private
    // processor lets go of the update timer before this one does.
    assistantController.reset();
    stateTimer.reset();
}

// Fills bandParams, indexed by slot first and band second. The pointers belong to apvts and stay
// valid as long as it lives.
void VorelundAudioProcessor::cacheBandParameters()
{
    // The order defines the slot numbers and has to follow the slot numbering used to read
    // bandParams. It differs from bandParamTable: "_thresh" is slot 8 here but row 29 there.
    static constexpr std::array<const char*, numBandSlots> slotSuffixes{
        "_enabled",     "_freq",         "_gain",       "_q",          "_type",       "_eqstyle",
        "_qoverride",   "_typeoverride", "_thresh",     "_ratio",      "_attack",     "_release",
        "_dynrange",    "_dynon",        "_dynboost",   "_lookahead",  "_compmodel",  "_dynmakeup",
        "_spectral",    "_spectdens",    "_specttilt",  "_spectauto",  "_specthresh", "_multimode",
        "_multithresh", "_multiagg",     "_multiblend", "_specdepth",  "_specsharp",  "_specsel",
        "_specatk",     "_specrel",      "_spectiltdb", "_spectarget", "_solo",       "_msmode",
        "_sidechain",   "_routing",      "_zoneorder"};

    // Slot 1 of band 2 looks up "band2_freq". JUCE returns null for an unknown id, so a misspelt
    // suffix shows up only when the pointer is used.
    for (int band = 0; band < numBands; ++band)
        for (int slot = 0; slot < numBandSlots; ++slot)
            bandParams[(size_t)slot][(size_t)band] =
                apvts.getRawParameterValue("band" + juce::String(band) + slotSuffixes[(size_t)slot]);
}

void VorelundAudioProcessor::cacheGlobalParameters()
{
    auto value = [this](const juce::String& id) { return apvts.getRawParameterValue(id); };
    globals.activeBands = value(ParamIds::activeBands);
    globals.inputGain = value(ParamIds::inputGain);
    globals.outputGain = value(ParamIds::outputGain);
    globals.preChainOrder = value(ParamIds::preChainOrder);
    globals.processingMode = value(ParamIds::processingMode);
    globals.oversamplingMode = value(ParamIds::oversamplingMode);
    globals.autoGain = value(ParamIds::autoGain);
    globals.analyzerOn = value(ParamIds::analyzerOn);
    globals.globalEqStyle = value(ParamIds::globalEqStyle);
    globals.tonalBalance = value(ParamIds::tonalBalance);
    globals.hpEnabled = value(ParamIds::hpEnabled);
    globals.hpFreq = value(ParamIds::hpFreq);
    globals.hpSlope = value(ParamIds::hpSlope);
    globals.hpQ = value(ParamIds::hpQ);
    globals.hpDelta = value(ParamIds::hpDelta);
    globals.lpEnabled = value(ParamIds::lpEnabled);
    globals.lpFreq = value(ParamIds::lpFreq);
    globals.lpSlope = value(ParamIds::lpSlope);
    globals.lpQ = value(ParamIds::lpQ);
    globals.lpDelta = value(ParamIds::lpDelta);
}

// Output has to be stereo; input may be stereo or four channels. Mono and a disabled main input
// are both refused.
bool VorelundAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == quadInput();
}

// The stage is the oversampling choice: 1 is 2x and 2 is 4x. Any other value falls through to 8x,
// including 0, so "Off" has to be handled before the call.
juce::dsp::Oversampling<float>& VorelundAudioProcessor::getOversampler(int stage)
{
    if (stage == 1)
        return oversampler2x;
    if (stage == 2)
        return oversampler4x;
    return oversampler8x;
}

// Each value is exchanged separately, so a reader on another thread may see some from this call
// and some from the one before.
void VorelundAudioProcessor::storeStereoLevels(StereoLevels& target, float rmsLeft, float rmsRight,
                                               float peakLeft, float peakRight, float correlation)
{
    target.rmsLeft.exchange(rmsLeft);
    target.rmsRight.exchange(rmsRight);
    target.peakLeft.exchange(peakLeft);
    target.peakRight.exchange(peakRight);
    target.correlation.exchange(correlation);
}

void VorelundAudioProcessor::seedEmptySlots()
{
    // Held across both the check and the store, so no other holder of the lock can fill a slot in
    // between. Slots that already hold a state are left alone.
    const juce::ScopedLock lock(wholeStateLock);
    for (int slot = 0; slot < 2; ++slot)
        if (!abSlots[slot].isValid())
            storeABSlot(slot);
}

juce::AudioProcessorEditor* VorelundAudioProcessor::createEditor()
{
    return new VorelundAudioProcessorEditor(*this);
}

void VorelundAudioProcessor::postEditorRefresh()
{
    // Callers hold the whole-state lock, and the framework holds its editor lock while it builds an
    // editor that takes the whole-state lock: the flag, not the editor accessor, tells.
    if (!editorAttached.load())
        return;
    // The editor is looked up again on the message thread, where it is created and destroyed.
    std::weak_ptr<char> alive = lifetimeToken;
    juce::MessageManager::callAsync(
        [this, alive]
        {
            // The token expires with the processor, so a message delivered after its destruction
            // returns before touching this.
            if (alive.expired())
                return;
            // The editor may have closed since the message was posted; the cast then gives null
            // and nothing happens.
            if (auto* editor = dynamic_cast<VorelundAudioProcessorEditor*>(getActiveEditor()))
                editor->restoreViewFromProcessor();
        });
}

// The entry point JUCE's plugin wrapper calls for each new instance; the caller takes ownership.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorelundAudioProcessor();
}
