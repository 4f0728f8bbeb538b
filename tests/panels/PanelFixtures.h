#pragma once

#include "core/PluginProcessor.h"
#include "core/StateFixtures.h"
#include "panels/BandParameters.h"

#include <gtest/gtest.h>

// Mouse gestures and parameter helpers for driving the real panels in tests.
namespace panelfixtures
{
using statefixtures::pumpMessages;

inline juce::MouseEvent mouseEvent(juce::Component& target, juce::Point<float> position,
                                   juce::Point<float> downAt, juce::ModifierKeys mods, int clicks = 1,
                                   bool dragged = false, juce::Component* eventComponent = nullptr)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto time = juce::Time::getCurrentTime();
    auto* component = eventComponent != nullptr ? eventComponent : &target;
    return juce::MouseEvent(source, position, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, component, component, time,
                            downAt, time, clicks, dragged);
}

inline const juce::ModifierKeys leftButton{juce::ModifierKeys::leftButtonModifier};

// A press and release on the component's own point (its centre when none is given).
inline void click(juce::Component& target, std::optional<juce::Point<float>> at = std::nullopt)
{
    const auto point = at.value_or(target.getLocalBounds().getCentre().toFloat());
    target.mouseDown(mouseEvent(target, point, point, leftButton));
    target.mouseUp(mouseEvent(target, point, point, juce::ModifierKeys()));
}

// A vertical drag by dy pixels (upwards negative), in steps, with the given extra modifiers.
inline void drag(juce::Component& target, juce::Point<float> from, float dy, juce::ModifierKeys extra = {})
{
    const auto mods = juce::ModifierKeys(leftButton.getRawFlags() | extra.getRawFlags());
    target.mouseDown(mouseEvent(target, from, from, mods));
    const int steps = 10;
    for (int i = 1; i <= steps; ++i)
    {
        const auto point = from + juce::Point<float>(0.0f, dy * (float)i / (float)steps);
        target.mouseDrag(mouseEvent(target, point, from, mods, 1, true));
    }
    const auto end = from + juce::Point<float>(0.0f, dy);
    target.mouseUp(mouseEvent(target, end, from, extra, 1, true));
}

inline void doubleClick(juce::Component& target)
{
    const auto point = target.getLocalBounds().getCentre().toFloat();
    target.mouseDown(mouseEvent(target, point, point, leftButton, 2));
    target.mouseUp(mouseEvent(target, point, point, juce::ModifierKeys(), 2));
    target.mouseDoubleClick(mouseEvent(target, point, point, leftButton, 2));
}

inline void wheel(juce::Component& target, float deltaY, juce::ModifierKeys mods = {})
{
    const auto point = target.getLocalBounds().getCentre().toFloat();
    juce::MouseWheelDetails details{};
    details.deltaY = deltaY;
    target.mouseWheelMove(mouseEvent(target, point, point, mods), details);
}

// Types a text into a slider's value box and commits it as the Return key does.
inline void typeInto(juce::Slider& slider, const juce::String& text)
{
    slider.showTextBox();
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
        {
            if (auto* editor = label->getCurrentTextEditor())
            {
                editor->setText(text, true);
                label->hideEditor(false);
                return;
            }
            label->setText(text, juce::sendNotificationSync);
            return;
        }
    FAIL() << "the slider has no value box";
}

// Plain values of band parameters by their cache row.
struct Bands
{
    explicit Bands(VorelundAudioProcessor& p) : processor(p), table(p) {}

    float get(int slot, int band) const { return table.value(slot, band); }
    void set(int slot, int band, float value) const { table.write(slot, band, value); }

    VorelundAudioProcessor& processor;
    BandParameters table;
};

// A parameter's plain value (-12345 when there is none), and setting one as a host would.
inline float plainOf(VorelundAudioProcessor& p, const juce::String& id)
{
    return p.parameterValue(id, -12345.0f);
}

inline void setPlainOf(VorelundAudioProcessor& p, const juce::String& id, float value)
{
    ASSERT_TRUE(p.setParameterNotifyingHost(id, value)) << id;
}

// Every parameter's normalised value, by identifier.
inline std::map<juce::String, float> allParameters(VorelundAudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            values[ranged->getParameterID()] = ranged->getValue();
    return values;
}

// The identifiers whose values differ, for a readable failure.
inline juce::String differences(const std::map<juce::String, float>& a,
                                const std::map<juce::String, float>& b)
{
    juce::StringArray names;
    for (const auto& [id, value] : a)
        if (b.count(id) == 0 || b.at(id) != value)
            names.add(id + " " + juce::String(value) + " vs " + juce::String(b.count(id) ? b.at(id) : -1.0f));
    return names.joinIntoString(", ");
}
} // namespace panelfixtures
