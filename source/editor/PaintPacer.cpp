/*
 * Times each paint of the component and turns that time into a pause before the next. JUCE asks
 * invalidate whether a repaint may go through; a false answer stops it, and the area is held until
 * the timer releases it.
 */
#include "editor/PaintPacer.h"

#include <cmath>

PaintPacer::PaintPacer(juce::Component& paced, Clock clock)
    : component(paced),
      now(clock ? std::move(clock) : Clock([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
}

PaintPacer::~PaintPacer()
{
    stopTimer();
}

void PaintPacer::paint(juce::Graphics& g)
{
    const double start = now();
    component.paintEntireComponent(g, false);
    const double end = now();
    // A paint that took 10 ms and ended at 110 sets the next time to 130.
    nextPaintFromMs = end + waitPerPaintTime * juce::jmax(0.0, end - start);
}

bool PaintPacer::invalidateAll()
{
    return invalidate(component.getLocalBounds());
}

bool PaintPacer::invalidate(const juce::Rectangle<int>& area)
{
    if (!inSight && !releasing)
        return false;
    if (releasing || mayPassOn())
        return true;
    held.add(area);
    if (!isTimerRunning())
        startTimer(juce::jmax(1, (int)std::ceil(nextPaintFromMs - now())));
    return false;
}

void PaintPacer::setInSight(bool shouldBeInSight)
{
    if (shouldBeInSight == inSight)
        return;
    inSight = shouldBeInSight;
    held.clear();
    stopTimer();
    if (!inSight)
        return;
    // What changed meanwhile was never asked for piece by piece.
    nextPaintFromMs = 0.0;
    // The repaint below comes back through invalidate, which lets it pass while this flag is set.
    const juce::ScopedValueSetter<bool> passing(releasing, true);
    component.repaint();
}

void PaintPacer::releaseResources()
{
    held.clear();
    stopTimer();
}

bool PaintPacer::mayPassOn()
{
    // While areas are held, new ones join them even after the time has come, so they go out
    // together.
    return held.isEmpty() && now() >= nextPaintFromMs;
}

void PaintPacer::releaseHeldAreasIfDue()
{
    if (held.isEmpty())
    {
        stopTimer();
        return;
    }
    if (const double waitMs = nextPaintFromMs - now(); waitMs > 0.0)
    {
        startTimer(juce::jmax(1, (int)std::ceil(waitMs)));
        return;
    }
    stopTimer();
    // Emptied before the repaints, so the loop walks a list that nothing else changes.
    const auto areas = std::exchange(held, {});
    const juce::ScopedValueSetter<bool> passing(releasing, true);
    for (const auto& area : areas)
        component.repaint(area);
}

void PaintPacer::timerCallback()
{
    releaseHeldAreasIfDue();
}
