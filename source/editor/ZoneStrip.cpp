/*
 * Draws a row of tabs and turns a press on one into a callback. Both paint and mouseDown work from
 * the same position constants, listedBands and shownBandCount, so a change of layout must reach
 * both or presses land on the wrong tab. The strip never changes its own zone, page or selection:
 * the owner sets those plain fields and has to call repaint for them to show.
 */
#include "editor/ZoneStrip.h"

#include "ui/UiColours.h"

#include <algorithm>

juce::String frequencyLabel(float hz)
{
    // Rounds before choosing the unit, so 999.6 Hz reads 1.0k and not 1000.
    const int rounded = static_cast<int>(hz + 0.5f);
    if (rounded >= 1000)
        return juce::String(rounded / 1000.0, 1) + "k";
    return juce::String(rounded);
}

// The pointer refers to the strip's own list, and null means there are no band tabs to draw or
// hit.
const std::vector<ZoneStrip::ZoneBand>* ZoneStrip::listedBands() const
{
    if (zone == FafoScreen::prePage)
        return &preBands;
    if (zone == FafoScreen::postPage)
        return &postBands;
    return nullptr;
}

// Six tabs of 70 from x = 336 end at 756, short of the page tabs at 784; a seventh would reach
// 826.
size_t ZoneStrip::shownBandCount(const std::vector<ZoneBand>& bands) const
{
    // Further bands of a zone are reached through the band list; they would run under the page tabs.
    return std::min(bands.size(), (size_t)maxBandButtons);
}

namespace
{
constexpr int firstPageTab = FafoScreen::masterPage;
// The order has to follow the page numbers upward from masterPage, as tab i stands for page
// firstPageTab + i.
const char* const pageTabTexts[]{"MASTER", "SPACE", "TAPE"};

void drawTab(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour fill, juce::Colour edge,
             const juce::String& text)
{
    g.setColour(fill);
    g.fillRect(area);
    g.setColour(edge);
    g.drawRoundedRectangle(area.toFloat().reduced(0.5f), 3.0f, 1.5f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::FontOptions(13.0f));
    g.drawText(text, area, juce::Justification::centred, true);
}
} // namespace

void ZoneStrip::paint(juce::Graphics& g)
{
    const auto zoneTab = [&](int x, bool active, juce::Colour c, const juce::String& text)
    {
        drawTab(g, {x, 0, zoneTabWidth, 28}, c.withAlpha(static_cast<juce::uint8>(active ? 0x4c : 0x14)),
                c.withAlpha(static_cast<juce::uint8>(active ? 0xcc : 0x40)), text);
    };
    zoneTab(preTabX, zone == FafoScreen::prePage, uiColours.red, "PRE-EQ");
    zoneTab(postTabX, zone == FafoScreen::postPage, uiColours.green, "POST-EQ");
    for (int i = 0; i < (int)std::size(pageTabTexts); ++i)
        zoneTab(masterTabX + zoneTabWidth * i, page == firstPageTab + i, uiColours.accent, pageTabTexts[i]);

    if (const auto* bands = listedBands())
        for (size_t i = 0; i < shownBandCount(*bands); ++i)
        {
            const auto& entry = (*bands)[i];
            const bool selected = entry.band == selectedBand;
            drawTab(g, {firstBandX + bandWidth * static_cast<int>(i), 0, bandWidth, 28},
                    selected ? entry.colour.withAlpha(static_cast<juce::uint8>(0x4c))
                             : juce::Colour(0xff1e1e1e),
                    entry.colour.withAlpha(static_cast<juce::uint8>(selected ? 0xcc : 0x59)), entry.label);
        }

    drawTab(g, {getWidth() - zoneTabWidth, 0, zoneTabWidth, 28}, juce::Colour(0x333388cc),
            juce::Colour(0xb23388cc), "MAIN EQ");
}

void ZoneStrip::mouseDown(const juce::MouseEvent& e)
{
    const int x = e.getPosition().x;
    // The two zone tabs touch, so one comparison at postTabX tells them apart; the gap from 320 to
    // 336 belongs to no tab.
    if (x >= preTabX && x < postTabX + zoneTabWidth)
    {
        if (onZoneClicked)
            onZoneClicked(x < postTabX ? FafoScreen::prePage : FafoScreen::postPage);
        return;
    }
    if (const auto* bands = listedBands())
        for (size_t i = 0; i < shownBandCount(*bands); ++i)
        {
            const int left = firstBandX + bandWidth * static_cast<int>(i);
            if (x >= left && x < left + bandWidth)
            {
                // The list may be rebuilt by the callback, so the band is taken first.
                const int band = (*bands)[i].band;
                if (onBandClicked)
                    onBandClicked(band);
                return;
            }
        }
    // At x = 870 the division gives (870 - 784) / 80 = 1, the SPACE tab.
    if (x >= masterTabX && x < masterTabX + (int)std::size(pageTabTexts) * zoneTabWidth)
    {
        if (onPageClicked)
            onPageClicked(firstPageTab + (x - masterTabX) / zoneTabWidth);
        return;
    }
    if (x >= getWidth() - zoneTabWidth && x < getWidth() && onMainClicked)
        onMainClicked();
}
