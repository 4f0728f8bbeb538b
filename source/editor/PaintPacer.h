#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Keeps one window's painting to about a third of the message thread, which it shares with the
// host and every other open window. After a paint that took t, what changes within the next 2 t is
// held and repainted together once that time has passed; a paint that is quick next to the
// panels' frame rate never holds anything back. Painting itself is the component's own.
class PaintPacer : public juce::CachedComponentImage, private juce::Timer
{
public:
    using Clock = std::function<double()>; // milliseconds

    explicit PaintPacer(juce::Component& paced, Clock clock = {});
    ~PaintPacer() override;

    void paint(juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate(const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    // Passes on what was held once its time has come; the pacer's timer calls it.
    void releaseHeldAreasIfDue();
    bool isHolding() const noexcept { return !held.isEmpty(); }

    // Out of sight, nothing the part asks for is painted; back in sight, it is repainted whole.
    void setInSight(bool shouldBeInSight);
    bool isInSight() const noexcept { return inSight; }

    // The share of the message thread that the paints may take, as the wait after each paint
    // relative to the time it took.
    static constexpr double waitPerPaintTime = 2.0;

private:
    void timerCallback() override;
    bool mayPassOn();

    juce::Component& component;
    Clock now;
    juce::RectangleList<int> held;
    double nextPaintFromMs = 0.0;
    bool releasing = false;
    bool inSight = true;
};
