#pragma once

#include "panels/FafoScreen.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// A band's frequency as its tab shows it: whole hertz below 1 kHz, else kilohertz with one decimal.
juce::String frequencyLabel(float hz);

// The row of tabs over the master screen: PRE-EQ and POST-EQ, the bands of the chosen zone in zone
// order, the MASTER, SPACE and TAPE pages, and MAIN EQ at the right end, which leaves the master
// screen. It is the screen's only tab row, so every page is one click away.
class ZoneStrip : public juce::Component
{
public:
    struct ZoneBand
    {
        int band = 0;
        juce::Colour colour;
        juce::String label;
    };

    static constexpr int zoneTabWidth = 80;
    static constexpr int preTabX = 160;
    static constexpr int postTabX = 240;
    static constexpr int firstBandX = 336;
    static constexpr int bandWidth = 70;
    static constexpr int maxBandButtons = 6;
    static constexpr int masterTabX = 784; // MASTER, SPACE and TAPE side by side, before MAIN EQ
    static constexpr int noZone = -1;

    ZoneStrip() = default;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;

    std::function<void(int zone)> onZoneClicked;
    std::function<void(int band)> onBandClicked;
    std::function<void()> onMainClicked;
    // MASTER, SPACE or TAPE: the master screen's page of that name.
    std::function<void(int page)> onPageClicked;

    int zone = noZone; // the master screen's pre-EQ or post-EQ page; anything else lists no bands
    int page = -1;     // the master screen's page; its master, space and tape pages light their tab
    int selectedBand = -1;
    std::vector<ZoneBand> preBands, postBands;

private:
    const std::vector<ZoneBand>* listedBands() const;
    size_t shownBandCount(const std::vector<ZoneBand>& bands) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZoneStrip)
};
