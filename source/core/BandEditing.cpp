#include "core/PluginProcessor.h"

void VorelundAudioProcessor::addBand(int) {}
void VorelundAudioProcessor::removeBand(int) {}
