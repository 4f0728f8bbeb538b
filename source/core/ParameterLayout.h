#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The "processing_mode" choices.
struct ProcessingMode
{
    static constexpr int zeroLatency = 0, naturalPhase = 1, linearPhase = 2;
};

// The highest "oversampling_mode" choice: the bands run at 1 << choice times the host rate, up to 8x.
inline constexpr int maxOversamplingChoice = 3;

// All 958 parameters in the order hosts list them: 84 globals, 16 input-harmonics, 22 x 39 band.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
