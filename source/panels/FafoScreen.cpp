#include "panels/FafoScreen.h"

#include "core/PluginProcessor.h"

#include <algorithm>

FafoScreen::FafoScreen(VorelundAudioProcessor& owner) : processor(owner)
{
    setOpaque(true);
    setPage(2);
}

void FafoScreen::setPage(int page)
{
    currentPage = std::clamp(page, 0, 4);
    repaint();
    if (onPageSelected)
        onPageSelected(currentPage);
}

void FafoScreen::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff13161f));
}
