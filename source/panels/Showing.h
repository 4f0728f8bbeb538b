#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The mark that a window puts on itself while its native window cannot be seen, so that the parts
// inside it can skip what only the picture needs; the window system tells no component of it.
inline const juce::Identifier outOfSightProperty{"outOfSight"};

inline void markOutOfSight(juce::Component& window, bool outOfSight)
{
    if (outOfSight)
        window.getProperties().set(outOfSightProperty, true);
    else
        window.getProperties().remove(outOfSightProperty);
}

// Whether a component lies in a window that is marked out of sight.
inline bool isInWindowOutOfSight(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->getProperties().contains(outOfSightProperty))
            return true;
    return false;
}

// Whether a component would be seen: it and every parent visible, and its window not minimised or
// out of sight. Unlike Component::isShowing this also holds for an editor rendered without a window
// (a snapshot, whose top component sits on no desktop), so the picture shows the controls as they stand.
inline bool isShownInItsWindow(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if ((!c->isVisible() && (c->getParentComponent() != nullptr || c->isOnDesktop())) ||
            c->getProperties().contains(outOfSightProperty))
            return false;
    const auto* peer = component.getPeer();
    return peer == nullptr || !peer->isMinimised();
}
