#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VorelundAudioProcessor;

class VorelundAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VorelundAudioProcessorEditor(VorelundAudioProcessor& owner);
    ~VorelundAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void restoreViewFromProcessor();
    void updateProcessorViewFlags();

private:
    void timerCallback() override;

    VorelundAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VorelundAudioProcessorEditor)
};
