#include "core/UserFiles.h"

#include "core/UpdateCheck.h"

namespace
{
constexpr float defaultAssistFadeSeconds = 2.0f;
constexpr float shortestAssistFadeSeconds = 0.5f;
constexpr float longestAssistFadeSeconds = 5.0f;
} // namespace

juce::File getAssistFadeFile()
{
    const auto folder = vrl::rel::getMakerFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile("VorelundTonic_assistfade.txt");
}

float loadAssistFadeSeconds()
{
    const auto file = getAssistFadeFile();
    if (file == juce::File() || !file.existsAsFile())
        return defaultAssistFadeSeconds;
    const auto seconds = file.loadFileAsString().getFloatValue();
    if (!(seconds >= shortestAssistFadeSeconds && seconds <= longestAssistFadeSeconds))
        return defaultAssistFadeSeconds;
    return seconds;
}
