#pragma once

#include "panels/meters/GrMeterScale.h"
#include "ui/UiColours.h"

#include <juce_graphics/juce_graphics.h>

namespace vrl::master
{
// One gain-reduction bar of the master page: the panel colour, the filled share on the meter
// scale (from the top or from the bottom), then the outline.
inline void drawGrBar(juce::Graphics& g, juce::Rectangle<int> bar, float gainReductionDb, juce::Colour fill,
                      bool fromTop)
{
    g.setColour(uiColours.panel);
    g.fillRect(bar);
    const int n = juce::roundToInt(grMeterScale(gainReductionDb) * (float)bar.getHeight());
    if (n > 0)
    {
        g.setColour(fill);
        g.fillRect(bar.getX(), fromTop ? bar.getY() : bar.getBottom() - n, bar.getWidth(), n);
    }
    g.setColour(uiColours.outline);
    g.drawRect(bar, 1);
}
} // namespace vrl::master
