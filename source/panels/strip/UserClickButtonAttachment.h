#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Binds a toggle button to a switch parameter. Unlike the framework's button attachment, a change of
// the parameter reaches the button without a click notification, so the button's onClick means a
// click of the user's and may run rules that a loaded or automated value must not set off.
class UserClickButtonAttachment
{
public:
    UserClickButtonAttachment(juce::RangedAudioParameter& parameter, juce::Button& button,
                              std::function<void(bool nowOn)> afterUserClick);
    ~UserClickButtonAttachment();

private:
    juce::Button& button;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE(UserClickButtonAttachment)
};
