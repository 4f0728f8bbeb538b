#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Mouse gestures delivered straight to a component's handlers, as the framework's dispatcher
// delivers them, without a window or a display.
namespace widgetevents
{
inline const juce::ModifierKeys leftButton{juce::ModifierKeys::leftButtonModifier};
inline const juce::ModifierKeys leftButtonShift{juce::ModifierKeys::leftButtonModifier |
                                                juce::ModifierKeys::shiftModifier};

inline juce::MouseEvent event(juce::Component& target, juce::Point<float> position,
                              juce::Point<float> downPosition, juce::ModifierKeys mods, int clicks = 1,
                              bool dragged = false, juce::Time when = juce::Time::getCurrentTime())
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &target, &target, when, downPosition, when, clicks, dragged);
}

inline void press(juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods = leftButton)
{
    target.mouseDown(event(target, at, at, mods));
}

// A drag event `offset` away from the press at `from`.
inline void dragTo(juce::Component& target, juce::Point<float> from, juce::Point<float> offset,
                   juce::ModifierKeys mods = leftButton)
{
    target.mouseDrag(event(target, from + offset, from, mods, 1, true));
}

inline void release(juce::Component& target, juce::Point<float> from, juce::Point<float> at,
                    juce::ModifierKeys mods = leftButton)
{
    target.mouseUp(event(target, at, from, mods, 1, at != from));
}

inline void click(juce::Component& target, juce::Point<float> at)
{
    press(target, at);
    release(target, at, at);
}

inline void doubleClick(juce::Component& target, juce::Point<float> at)
{
    target.mouseDoubleClick(event(target, at, at, leftButton, 2));
}

// Each wheel event needs its own time stamp: the slider drops repeats of the same one.
inline void wheel(juce::Component& target, float deltaY, bool shift, int sequence)
{
    juce::MouseWheelDetails details{};
    details.deltaY = deltaY;
    const auto mods = shift ? juce::ModifierKeys(juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
    const auto when = juce::Time(juce::Time::currentTimeMillis() + sequence * 10);
    const juce::Point<float> at{5.0f, 5.0f};
    target.mouseWheelMove(event(target, at, at, mods, 1, false, when), details);
}
} // namespace widgetevents
