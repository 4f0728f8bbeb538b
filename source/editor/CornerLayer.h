#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A transparent layer over the whole window that shows the "Update available" badge at the
// bottom-right corner of its anchor and takes clicks on the badge alone.
class CornerLayer : public juce::Component, private juce::Timer
{
public:
    CornerLayer();
    ~CornerLayer() override;

    void paint(juce::Graphics& g) override;
    bool hitTest(int x, int y) override;
    juce::MouseCursor getMouseCursor() override;
    void mouseUp(const juce::MouseEvent& e) override;

    // Whether the badge should show now: an update was found and this instance has not dismissed it.
    bool badgeDue() const;

    juce::Rectangle<int> anchorBounds;
    juce::Rectangle<int> badgeBounds;
    // The processor's flag, so a dismissal outlives this window; null counts as not dismissed.
    bool* dismissedFlag = nullptr;
    // Opens a web address; the default browser unless a test replaces it.
    std::function<void(const juce::String&)> openLink;

private:
    void timerCallback() override;

    bool lastShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CornerLayer)
};
