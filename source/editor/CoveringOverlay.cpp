#include "editor/CoveringOverlay.h"

namespace
{
// Whether a layer that shows lies above the component, at its level or at one of its parents'.
bool coveredByALayer(const juce::Component& component)
{
    for (auto* c = &component; c->getParentComponent() != nullptr; c = c->getParentComponent())
    {
        const auto& siblings = c->getParentComponent()->getChildren();
        for (int i = siblings.indexOf(const_cast<juce::Component*>(c)) + 1; i < siblings.size(); ++i)
            if (dynamic_cast<const CoveringOverlay*>(siblings[i]) != nullptr && siblings[i]->isVisible())
                return true;
    }
    return false;
}
} // namespace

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

void CoveringOverlay::focusOfChildComponentChanged(FocusChangeType)
{
    if (hasKeyboardFocus(true))
        return;
    // The framework hands the focus of a control that hides to the first control its parents find,
    // before that control hears of it; there the arrow keys would nudge a knob the user never chose.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && getTopLevelComponent()->isParentOf(focused) &&
        (!isVisible() || coveredByALayer(*focused)))
        focused->giveAwayKeyboardFocus();
}
