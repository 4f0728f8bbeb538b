#include "ui/FineSlider.h"

#include <cmath>

FineSlider::~FineSlider()
{
    onUserChange = nullptr;
    onDoubleClick = nullptr;
}

void FineSlider::mouseDown(const juce::MouseEvent& event)
{
    dragStartValue = getValue();
    userChangeReported = false;
    juce::Slider::mouseDown(event);
}

void FineSlider::mouseDrag(const juce::MouseEvent& event)
{
    if (isEnabled())
    {
        if (event.mods.isShiftDown())
        {
            // Linear in the value whatever the skew, and measured from the press, so pressing or
            // releasing Shift mid-drag never leaves the value behind the pointer.
            const double dy = std::round(event.position.y - event.mouseDownPosition.y);
            const double span = getMaximum() - getMinimum();
            setValue(dragStartValue + span * (dy / -finePixelsPerTenth) * 0.1, juce::sendNotificationSync);
        }
        else
        {
            juce::Slider::mouseDrag(event);
        }
    }

    // A NaN on either side counts as a change, hence the negated equality.
    if (!userChangeReported && onUserChange && !(getValue() == dragStartValue))
    {
        userChangeReported = true;
        onUserChange();
    }
}

void FineSlider::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (onDoubleClick && onDoubleClick())
        return;
    if (isEnabled())
        juce::Slider::mouseDoubleClick(event);
}

void FineSlider::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    auto details = wheel;
    if (event.mods.isShiftDown())
    {
        details.deltaX *= 0.1f;
        details.deltaY *= 0.1f;
    }
    juce::Slider::mouseWheelMove(event, details);
    if (onUserChange)
        onUserChange();
}

double FineSlider::getValueFromText(const juce::String& text)
{
    const double typed = juce::Slider::getValueFromText(text);
    return std::isfinite(typed) ? typed : getValue();
}
