#include "editor/PluginEditor.h"

#include "core/PluginProcessor.h"

VorelundAudioProcessorEditor::VorelundAudioProcessorEditor(VorelundAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), processorRef(owner)
{
    if (auto* analyzer = processorRef.apvts.getParameter(ParamIds::analyzerOn))
        analyzer->setValueNotifyingHost(1.0f);
    processorRef.editorAttached.exchange(true);
    setSize(1160, 720);
    restoreViewFromProcessor();
    startTimer(100);
}

VorelundAudioProcessorEditor::~VorelundAudioProcessorEditor()
{
    stopTimer();
    processorRef.editorAttached.exchange(false);
}

void VorelundAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff16181c));
}

void VorelundAudioProcessorEditor::restoreViewFromProcessor()
{
    updateProcessorViewFlags();
}

void VorelundAudioProcessorEditor::updateProcessorViewFlags() {}

void VorelundAudioProcessorEditor::timerCallback() {}
