#include "core/PluginProcessor.h"

void VorelundAudioProcessor::getStateInformation(juce::MemoryBlock&) {}
void VorelundAudioProcessor::setStateInformation(const void*, int) {}

void VorelundAudioProcessor::replaceLiveState(juce::ValueTree newState)
{
    apvts.replaceState(newState);
}
