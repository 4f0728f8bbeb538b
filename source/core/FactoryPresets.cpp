#include "core/PluginProcessor.h"

int VorelundAudioProcessor::getNumPrograms()
{
    return 9;
}
int VorelundAudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}
void VorelundAudioProcessor::setCurrentProgram(int) {}
const juce::String VorelundAudioProcessor::getProgramName(int)
{
    return "No preset";
}
void VorelundAudioProcessor::applyFactoryPreset(int) {}
