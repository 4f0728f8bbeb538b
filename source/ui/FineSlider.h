#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The band strip's knob: Shift makes drags and the wheel ten times finer, the first real change
// of a gesture is reported once, and the owner may take over the double-click.
class FineSlider : public juce::Slider
{
public:
    FineSlider() = default;
    ~FineSlider() override;

    std::function<void()> onUserChange;
    // Offered every double-click first; returning true means it was handled.
    std::function<bool()> onDoubleClick;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // Typed text that is no number (a NaN or an infinity) leaves the value as it was.
    double getValueFromText(const juce::String& text) override;

    // Pixels upwards that add a tenth of the full range under Shift.
    static constexpr double finePixelsPerTenth = 200.0;

private:
    double dragStartValue = 0.0;
    bool userChangeReported = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FineSlider)
};
