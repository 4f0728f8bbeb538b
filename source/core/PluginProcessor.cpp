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
    apvts.state.addListener(&drumsLearnSync);
    cacheBandParameters();
    defaultState = apvts.copyState();
}

VorelundAudioProcessor::~VorelundAudioProcessor()
{
    apvts.state.removeListener(&drumsLearnSync);
    stateTimer.reset();
}

void VorelundAudioProcessor::cacheBandParameters()
{
    static constexpr std::array<const char*, numBandSlots> slotSuffixes{
        "_enabled",     "_freq",         "_gain",       "_q",          "_type",       "_eqstyle",
        "_qoverride",   "_typeoverride", "_thresh",     "_ratio",      "_attack",     "_release",
        "_dynrange",    "_dynon",        "_dynboost",   "_lookahead",  "_compmodel",  "_dynmakeup",
        "_spectral",    "_spectdens",    "_specttilt",  "_spectauto",  "_specthresh", "_multimode",
        "_multithresh", "_multiagg",     "_multiblend", "_specdepth",  "_specsharp",  "_specsel",
        "_specatk",     "_specrel",      "_spectiltdb", "_spectarget", "_solo",       "_msmode",
        "_sidechain",   "_routing",      "_zoneorder"};

    for (int band = 0; band < numBands; ++band)
        for (int slot = 0; slot < numBandSlots; ++slot)
            bandParams[(size_t)slot][(size_t)band] =
                apvts.getRawParameterValue("band" + juce::String(band) + slotSuffixes[(size_t)slot]);
}

bool VorelundAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;
    const auto input = layouts.getMainInputChannelSet();
    return input == juce::AudioChannelSet::stereo() || input == quadInput();
}

juce::dsp::Oversampling<float>& VorelundAudioProcessor::getOversampler(int stage)
{
    if (stage == 1)
        return oversampler2x;
    if (stage == 2)
        return oversampler4x;
    return oversampler8x;
}

void VorelundAudioProcessor::storeStereoLevels(StereoLevels& target, float rmsLeft, float rmsRight,
                                               float peakLeft, float peakRight, float correlation)
{
    target.rmsLeft.exchange(rmsLeft);
    target.rmsRight.exchange(rmsRight);
    target.peakLeft.exchange(peakLeft);
    target.peakRight.exchange(peakRight);
    target.correlation.exchange(correlation);
}

void VorelundAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    juce::ignoreUnused(samplesPerBlock);
    currentSampleRate.store(sampleRate > 0.0 ? sampleRate : 44100.0);
    setLatencySamples(0);
    seedEmptySlots();
}

void VorelundAudioProcessor::seedEmptySlots()
{
    const juce::ScopedLock lock(wholeStateLock);
    for (int slot = 0; slot < 2; ++slot)
        if (!abSlots[slot].isValid())
            storeABSlot(slot);
}

void VorelundAudioProcessor::releaseResources() {}

void VorelundAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ignoreUnused(midi);
    juce::ScopedNoDenormals noDenormals;
    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

void VorelundAudioProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ignoreUnused(midi);
    for (int channel = 2; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

juce::AudioProcessorEditor* VorelundAudioProcessor::createEditor()
{
    return new VorelundAudioProcessorEditor(*this);
}

void VorelundAudioProcessor::postEditorRefresh()
{
    // The accessor takes the framework's editor lock; the audio callback's lock is left alone.
    if (getActiveEditor() == nullptr)
        return;
    // The editor is looked up again on the message thread, where it is created and destroyed.
    std::weak_ptr<char> alive = lifetimeToken;
    juce::MessageManager::callAsync(
        [this, alive]
        {
            if (alive.expired())
                return;
            if (auto* editor = dynamic_cast<VorelundAudioProcessorEditor*>(getActiveEditor()))
                editor->restoreViewFromProcessor();
        });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VorelundAudioProcessor();
}
