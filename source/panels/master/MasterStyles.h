#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the master screen's groups share: the geometry of the screen's pages and the control styles.
// A group is given the whole screen's bounds and lets presses beside its controls through to the
// screen, so every group reads the same coordinates as the screen itself.
namespace vrl::master
{
inline constexpr int tabRowHeight = 28;
inline constexpr int marginX = 12, marginY = 2, columnPad = 8;
inline constexpr int limMeterWidth = 38, limMeterInset = 0;
inline constexpr int knobHeight = 68;
inline constexpr float clipperFraction = 0.152f, harmonicsFraction = 0.36f, compressorFraction = 0.305f;

// The master page's columns, left to right CLIPPER, HARMONICS, COMPRESSOR, LIMITER, in screen pixels.
struct PageGeometry
{
    juce::Rectangle<int> contentArea;
    int innerW = 0, innerH = 0;
    int clipX = 0, clipW = 0, harmX = 0, harmW = 0, compX = 0, compW = 0, limX = 0, rightEdge = 0;
    int knobRowY = 0;
};

PageGeometry pageGeometry(int screenWidth, int screenHeight);

void styleKnob(juce::Slider& knob);
void addComboBox(juce::Component& owner, juce::ComboBox& box, const juce::StringArray& items);
// A module's power switch: a click toggles it; "ON" or "OFF" follows its state (followPowerText).
void stylePowerButton(juce::TextButton& button);
void followPowerText(juce::TextButton& button);
// A listen switch whose click handler sets its state from what the processor holds.
void styleAccentToggle(juce::TextButton& button);
// Gives a knob both text conversions and shows its value in them. Installed after the knob's
// attachment, whose own conversions they replace.
void setSliderTextFunctions(juce::Slider& knob, std::function<juce::String(double)> textFromValue,
                            std::function<double(const juce::String&)> valueFromText);
// The number at the start of a typed text, or the knob's current value when the text reads as
// not-a-number.
double typedNumber(const juce::Slider& knob, const juce::String& text);
// A knob's caption, overlapping the knob's bottom two pixels.
void drawCaption(juce::Graphics& g, const juce::Component& knob, const juce::String& text);
} // namespace vrl::master
