#pragma once

#include "panels/master/ClipperGroup.h"
#include "panels/master/CompressorGroup.h"
#include "panels/master/HarmonicsGroup.h"
#include "panels/master/LimiterGroup.h"
#include "panels/master/SpaceGroup.h"
#include "panels/master/TapeGroup.h"
#include "panels/master/WowSwitch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class VorelundAudioProcessor;

// The master screen: a thin frame around one component per module group. The pre-EQ and post-EQ
// pages leave the area to the window's zone bands; the master page holds the clipper, harmonics,
// compressor and limiter columns; the space and tape pages one group each. The page tabs are the
// window's row of zone tabs above the screen.
class FafoScreen : public juce::Component, private juce::Timer
{
public:
    static constexpr int prePage = 0, postPage = 1, masterPage = 2, spacePage = 3, tapePage = 4;

    explicit FafoScreen(VorelundAudioProcessor& owner);
    ~FafoScreen() override;

    // Shows a page and reports it.
    void setPage(int page);
    int getPage() const noexcept { return currentPage; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void visibilityChanged() override;

    // One 33 ms step; public so that a test can run it without waiting.
    void timerCallback() override;
    bool isTicking() const noexcept { return isTimerRunning(); }

    std::function<void(int)> onPageSelected;
    std::function<void()> onDeltaReset;

    VorelundAudioProcessor& processor;

    // Declared in the order of their columns; each covers the whole screen.
    ClipperGroup clipper;
    HarmonicsGroup harmonics;
    CompressorGroup compressor;
    LimiterGroup limiter;
    SpaceGroup space;
    TapeGroup tape;

private:
    std::array<juce::Component*, 6> groups();
    bool onScreen() const;
    void showGroups();
    void paintSectionTitles(juce::Graphics& g) const;

    int currentPage = masterPage;
    WowSwitch wow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FafoScreen)
};
