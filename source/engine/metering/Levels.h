#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Block measurements and the mid/side transform. Pure functions of the block (apart from the
// in-place transforms), one pass each, no allocation: safe on the audio thread.

// One block's stereo measurement, linear values in the field order of the meters' record.
struct StereoLevelValues
{
    float rmsLeft = 0.0f;
    float rmsRight = 0.0f;
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    float correlation = 0.0f; // -1 .. 1; 0 when either side is silent
};

// Largest |x| over every channel and sample; 0 for a block without channels.
float peakLevel(const juce::AudioBuffer<float>& b);

// RMS over every channel and sample together; 0 for an empty block.
float rmsLevel(const juce::AudioBuffer<float>& b);

// Channels 0 and 1 become (l + r) / 2 and (l - r) / 2; nothing happens with fewer than two channels,
// further channels are untouched.
void encodeMidSide(juce::AudioBuffer<float>& b);

// The inverse of encodeMidSide: channels 0 and 1 become m + s and m - s.
void decodeMidSide(juce::AudioBuffer<float>& b);

// Channel 0 is left, channel 1 right (channel 0 again for a mono block). Zeros for an empty block.
StereoLevelValues measureStereo(const juce::AudioBuffer<float>& b);
