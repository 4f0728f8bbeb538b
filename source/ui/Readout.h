#pragma once

#include <juce_graphics/juce_graphics.h>

// The font at a smaller height, where needed, so that the text is no wider than the width; at most
// the font's own height, and never below a few pixels.
juce::Font fontFittingWidth(const juce::Font& font, const juce::String& text, float width);

// A value drawn in a box of its own that never grows: at the font's height when the text fits, else
// in the largest smaller font that shows it whole. Paint and tests use the same record.
struct Readout
{
    juce::String text;
    juce::Font font{juce::FontOptions{}};
    juce::Rectangle<int> box;

    // The text's width in the font, as the drawing lays it out.
    float textWidth() const;
    // The record with its font made small enough for the text to fit the box's width.
    static Readout fitted(juce::String text, float fontHeight, juce::Rectangle<int> box);

    void draw(juce::Graphics& g, juce::Justification justification) const;
};

// A readout laid out once per change of its text, height or box: measuring a text costs more than
// drawing it, and meters repaint thirty times a second.
class ReadoutLayout
{
public:
    const Readout& operator()(const juce::String& text, float fontHeight, juce::Rectangle<int> box);

private:
    Readout last;
    float lastHeight = -1.0f;
};
