// The processor's side of the mastering assistant: it owns the controller, and the audio thread
// hands it the signal as it enters the plug-in, ahead of the input trim.
#include "assistant/AssistantController.h"
#include "core/PluginProcessor.h"

void AssistantControllerDeleter::operator()(AssistantController* controller) const noexcept
{
    delete controller;
}

AssistantControllerPtr makeAssistantController(VorelundAudioProcessor& owner)
{
    return AssistantControllerPtr(new AssistantController(owner));
}

void VorelundAudioProcessor::captureForAssistant(const juce::AudioBuffer<float>& mainView) noexcept
{
    if (assistantController != nullptr)
        assistantController->captureBlock(mainView);
}

void VorelundAudioProcessor::followAssistantRate(double sampleRate)
{
    if (assistantController != nullptr)
        assistantController->sampleRateChanged(sampleRate);
}
