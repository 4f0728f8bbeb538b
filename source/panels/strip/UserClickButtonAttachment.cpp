/*
 * Keeps a button and a parameter in step both ways, writing a click to the parameter as one
 * complete gesture before the optional callback runs.
 */
#include "panels/strip/UserClickButtonAttachment.h"

UserClickButtonAttachment::UserClickButtonAttachment(juce::RangedAudioParameter& parameter,
                                                     juce::Button& target,
                                                     std::function<void(bool)> afterUserClick)
    : button(target), attachment(parameter, [this](float value)
                                 { button.setToggleState(value >= 0.5f, juce::dontSendNotification); })
{
    button.onClick = [this, afterUserClick]
    {
        const bool on = button.getToggleState();
        attachment.setValueAsCompleteGesture(on ? 1.0f : 0.0f);
        if (afterUserClick)
            afterUserClick(on);
    };
    attachment.sendInitialUpdate();
}

UserClickButtonAttachment::~UserClickButtonAttachment()
{
    // The handler captures this object, while the button is only referenced and may live longer.
    button.onClick = nullptr;
}
