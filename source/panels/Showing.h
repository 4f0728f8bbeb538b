#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether a component would be seen: it and every parent visible, and its window not minimised.
// Unlike Component::isShowing this also holds for an editor rendered without a window (a snapshot,
// whose top component sits on no desktop), so the picture shows the controls as they stand.
inline bool isShownInItsWindow(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible() && (c->getParentComponent() != nullptr || c->isOnDesktop()))
            return false;
    const auto* peer = component.getPeer();
    return peer == nullptr || !peer->isMinimised();
}
