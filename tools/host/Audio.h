#pragma once

#include "Options.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Audio going into and out of the plug-in: generated signals, files, and their levels.
struct AudioClip
{
    juce::AudioBuffer<float> samples; // 2 channels, or 4 with the sidechain in channels 3 and 4
    double sampleRate = 48000.0;
    juce::String description;
};

AudioClip generateSignal(const SignalSpec& spec, double sampleRate, double seconds);

// Reads a WAV or AIFF file; a mono file becomes two equal channels. At most maxSeconds are kept.
juce::Result readAudioFile(const juce::File& file, std::optional<double> maxSeconds, AudioClip& clip);

juce::Result writeWavFile(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate);

// One line: RMS and peak of the first two channels in dBFS.
juce::String describeLevels(const juce::AudioBuffer<float>& samples);
