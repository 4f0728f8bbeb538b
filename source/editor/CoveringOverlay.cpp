#include "editor/CoveringOverlay.h"

CoveringOverlay::CoveringOverlay()
{
    setMouseClickGrabsKeyboardFocus(false);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
}

void CoveringOverlay::visibilityChanged()
{
    if (!isVisible())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* window = getTopLevelComponent();
    // Another window's focus is not this window's to take.
    if (focused != nullptr && window->isParentOf(focused) && !isParentOf(focused))
        focused->giveAwayKeyboardFocus();
}
