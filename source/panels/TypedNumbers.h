#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The leading number of a typed text (sign, digits, point, exponent, or "inf"), 0 when there is
// none; nothing when the text reads as not-a-number, which must leave the value as it was.
std::optional<double> leadingNumber(const juce::String& text);

// A text typed into a knob's value box that reads as not-a-number leaves the knob where it was.
// Applied after the knob's attachment, which installs the parameter's own text reading.
void keepValueOnNotANumber(juce::Slider& slider);
