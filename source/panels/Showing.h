#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The mark that a window keeps on itself when it follows whether its native window can be seen:
// true while it cannot. The parts inside can skip what only the picture needs, and need not ask the
// window system themselves; it tells no component of it.
inline const juce::Identifier outOfSightProperty{"outOfSight"};

inline void markOutOfSight(juce::Component& window, bool outOfSight)
{
    window.getProperties().set(outOfSightProperty, outOfSight);
}

// Whether a component lies in a window that is marked out of sight.
inline bool isInWindowOutOfSight(const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (const auto* mark = c->getProperties().getVarPointer(outOfSightProperty))
            return (bool)*mark;
    return false;
}

// A part whose picture is kept up by its ticks, which stop or idle out of sight: when the window
// shows again it brings that picture up to date before the window paints whole.
struct CatchesUpOnSight
{
    virtual ~CatchesUpOnSight() = default;
    virtual void catchUpOnSight() = 0;
};

// Whether a component would be seen: it and every parent visible, and its window not minimised or
// out of sight. Unlike Component::isShowing this also holds for an editor rendered without a window
// (a snapshot, whose top component sits on no desktop), so the picture shows the controls as they stand.
inline bool isShownInItsWindow(const juce::Component& component)
{
    bool sightFollowed = false;
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        if (!c->isVisible() && (c->getParentComponent() != nullptr || c->isOnDesktop()))
            return false;
        if (const auto* mark = c->getProperties().getVarPointer(outOfSightProperty))
        {
            if ((bool)*mark)
                return false;
            sightFollowed = true;
        }
    }
    // Asking the peer costs a round trip to the window system, which a window that follows its
    // sight has already made on its own tick.
    const auto* peer = component.getPeer();
    return sightFollowed || peer == nullptr || !peer->isMinimised();
}
