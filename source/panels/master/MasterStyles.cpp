/*
 * Works out the master page's column geometry from the screen size and gives the groups' controls
 * a common look. The geometry is recomputed from its arguments on each call, so groups with the
 * same bounds get the same columns. The remaining helpers set up or refresh a control that the
 * caller owns, convert typed text, or draw a caption.
 */
#include "panels/master/MasterStyles.h"

#include "panels/TypedNumbers.h"
#include "ui/UiColours.h"

#include <algorithm>

namespace vrl::master
{
// Three columns are rounded shares of the inner width and the limiter takes the rest, so rounding
// leaves no gap. A width of 1000 gives innerW 976 and columns of 148, 351 and 298, starting at 12,
// 160 and 511; the limiter runs from 809 to 988.
PageGeometry pageGeometry(int screenWidth, int screenHeight)
{
    PageGeometry p;
    p.contentArea = {0, tabRowHeight, screenWidth, std::max(screenHeight - tabRowHeight, 0)};
    p.innerW = std::max(screenWidth - 2 * marginX, 0);
    p.innerH = std::max(p.contentArea.getHeight() - 2 * marginY, 0);
    p.clipW = juce::roundToInt((float)p.innerW * clipperFraction);
    p.harmW = juce::roundToInt((float)p.innerW * harmonicsFraction);
    p.compW = juce::roundToInt((float)p.innerW * compressorFraction);
    p.clipX = marginX;
    p.harmX = p.clipX + p.clipW;
    p.compX = p.harmX + p.harmW;
    p.limX = p.compX + p.compW;
    p.rightEdge = marginX + p.innerW;
    p.knobRowY = marginY + p.innerH - 54;
    return p;
}

void styleKnob(juce::Slider& knob)
{
    knob.getProperties().set("bigKnob", true);
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 50, 13);
    knob.setColour(juce::Slider::textBoxTextColourId, uiColours.text);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
}

void addComboBox(juce::Component& owner, juce::ComboBox& box, const juce::StringArray& items)
{
    // Ids start at 1 because JUCE keeps 0 for "nothing selected".
    box.addItemList(items, 1);
    box.setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
    box.setColour(juce::ComboBox::textColourId, uiColours.text);
    box.setColour(juce::ComboBox::outlineColourId, uiColours.outline);
    owner.addAndMakeVisible(box);
}

void stylePowerButton(juce::TextButton& button)
{
    button.setButtonText("OFF");
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    button.setColour(juce::TextButton::buttonOnColourId, uiColours.green.withAlpha((juce::uint8)0x4c));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, uiColours.green);
    button.getProperties().set("suppressOnBorder", true);
}

void followPowerText(juce::TextButton& button)
{
    const juce::String text = button.getToggleState() ? "ON" : "OFF";
    if (button.getButtonText() != text)
        button.setButtonText(text);
}

void styleAccentToggle(juce::TextButton& button)
{
    // A click alone must not flip the state here, unlike on a power button.
    button.setClickingTogglesState(false);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    button.setColour(juce::TextButton::buttonOnColourId, uiColours.accent.withAlpha((juce::uint8)0x4c));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, uiColours.accent);
    button.getProperties().set("suppressOnBorder", true);
}

void setSliderTextFunctions(juce::Slider& knob, std::function<juce::String(double)> textFromValue,
                            std::function<double(const juce::String&)> valueFromText)
{
    knob.textFromValueFunction = std::move(textFromValue);
    knob.valueFromTextFunction = std::move(valueFromText);
    // Assigning the functions does not refresh the text already shown.
    knob.updateText();
}

// The fallback is in the knob's own units, so a caller whose text shows another unit must not
// convert it like a typed number.
double typedNumber(const juce::Slider& knob, const juce::String& text)
{
    return leadingNumber(text).value_or(knob.getValue());
}

// The graphics context must be that of the knob's parent, since the knob's bounds are in its
// coordinates.
void drawCaption(juce::Graphics& g, const juce::Component& knob, const juce::String& text)
{
    g.setColour(uiColours.textDim);
    g.setFont(juce::Font(juce::FontOptions(9.5f)));
    g.drawText(text, knob.getX(), knob.getBottom() - 2, knob.getWidth(), 12, juce::Justification::centred,
               false);
}
} // namespace vrl::master
