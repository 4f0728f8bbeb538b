/*
 * Shrinks a font until a text fits its box, and keeps the result so that unchanged input is not
 * measured again. ReadoutLayout calls Readout::fitted on a change, which takes its font from
 * fontFittingWidth.
 */
#include "ui/Readout.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float heightStep = 0.25f;
constexpr float smallestHeight = 4.0f;
} // namespace

// A 20 high font with a text 80 wide and room for 50 starts at 20 * 50 / 80 = 12.5, then drops by
// 0.25 until the text fits.
juce::Font fontFittingWidth(const juce::Font& font, const juce::String& text, float width)
{
    const float full = juce::GlyphArrangement::getStringWidth(font, text);
    if (full <= width)
        return font;
    // Widths grow with the height, so the ratio lands close; the steps make sure of the last bit.
    for (float height = std::floor(font.getHeight() * width / full / heightStep) * heightStep;;
         height -= heightStep)
    {
        auto smaller = font.withHeight(std::max(height, smallestHeight));
        // Stopping at the smallest height ends the loop even for a zero width, where the text may
        // still be too wide.
        if (height <= smallestHeight || juce::GlyphArrangement::getStringWidth(smaller, text) <= width)
            return smaller;
    }
}

float Readout::textWidth() const
{
    return juce::GlyphArrangement::getStringWidth(font, text);
}

Readout Readout::fitted(juce::String text, float fontHeight, juce::Rectangle<int> box)
{
    // Measured before the text is moved into the record below.
    auto font = fontFittingWidth(juce::Font(juce::FontOptions(fontHeight)), text, (float)box.getWidth());
    return {std::move(text), std::move(font), box};
}

void Readout::draw(juce::Graphics& g, juce::Justification justification) const
{
    g.setFont(font);
    g.drawText(text, box, justification, false);
}

const Readout& ReadoutLayout::operator()(const juce::String& text, float fontHeight, juce::Rectangle<int> box)
{
    if (text != last.text || fontHeight != lastHeight || box != last.box)
    {
        last = Readout::fitted(text, fontHeight, box);
        lastHeight = fontHeight;
    }
    // The reference shows the latest layout only; the next call with other input overwrites it.
    return last;
}
