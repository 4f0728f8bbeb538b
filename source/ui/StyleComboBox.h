#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A combo box that opens its own popup (drawn by the look-and-feel, with a tick on the current
// item) and tells its owner after every pick, also a pick of the item already selected.
class StyleComboBox : public juce::ComboBox
{
public:
    StyleComboBox();
    ~StyleComboBox() override;

    std::function<void()> onStyleChosen;

    void mouseDown(const juce::MouseEvent& event) override;

    // The popup as it would open now: one entry per item with an id, the selected one ticked.
    juce::PopupMenu buildMenu() const;

    // What a closed popup does: 0 is a dismissal; a box deleted meanwhile ignores the pick.
    static void applyMenuResult(juce::Component::SafePointer<StyleComboBox> box, int result);

protected:
    // Opens the menu; the default shows it asynchronously against this box.
    virtual void showMenu(juce::PopupMenu menu, std::function<void(int)> onResult);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StyleComboBox)
};
