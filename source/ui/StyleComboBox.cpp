/*
 * Replaces the combo box's own popup: a press builds a menu from the items, and its result comes
 * back later through applyMenuResult, which selects the item and then tells the owner.
 */
#include "ui/StyleComboBox.h"

StyleComboBox::StyleComboBox() : juce::ComboBox(juce::String()) {}

StyleComboBox::~StyleComboBox()
{
    onStyleChosen = nullptr;
}

juce::PopupMenu StyleComboBox::buildMenu() const
{
    juce::PopupMenu menu;
    const int selected = getSelectedId();
    for (int i = 0; i < getNumItems(); ++i)
    {
        const int id = getItemId(i);
        // Id 0 is also the result of a dismissal, so such an entry could never be picked.
        if (id == 0)
            continue;
        menu.addItem(id, getItemText(i), isItemEnabled(id), id == selected);
    }
    return menu;
}

void StyleComboBox::applyMenuResult(juce::Component::SafePointer<StyleComboBox> box, int result)
{
    if (result == 0 || box == nullptr)
        return;
    box->setSelectedId(result, juce::sendNotificationSync);
    // Checked again because a listener notified synchronously by the selection may have deleted
    // the box.
    if (box != nullptr && box->onStyleChosen)
        box->onStyleChosen();
}

void StyleComboBox::mouseDown(const juce::MouseEvent&)
{
    juce::Component::SafePointer<StyleComboBox> safe(this);
    showMenu(buildMenu(), [safe](int result) { applyMenuResult(safe, result); });
}

void StyleComboBox::showMenu(juce::PopupMenu menu, std::function<void(int)> onResult)
{
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this), std::move(onResult));
}
