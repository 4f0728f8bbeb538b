#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// All 958 parameters in the order hosts list them: 84 globals, 16 input-harmonics, 22 x 39 band.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
