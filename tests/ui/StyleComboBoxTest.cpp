/*
 * Checks the menu a combo box opens on a press and what happens when that menu closes.
 * CapturingBox replaces showMenu(), so nothing appears on screen: the test inspects the stored
 * menu and later calls closeMenu with the result a user would have caused. A press has to come
 * first, because closeMenu is empty until then.
 */
#include "ui/StyleComboBox.h"

#include "WidgetEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Keeps the menu a press would open and the callback it would be closed with.
class CapturingBox : public StyleComboBox
{
public:
    juce::PopupMenu shownMenu;
    std::function<void(int)> closeMenu;
    int opened = 0;

protected:
    void showMenu(juce::PopupMenu menu, std::function<void(int)> onResult) override
    {
        ++opened;
        shownMenu = std::move(menu);
        closeMenu = std::move(onResult);
    }
};

struct Entry
{
    int id;
    juce::String text;
    bool enabled, ticked;
};

// Flattens the menu for comparison. Separators and headings would show up as entries of their own,
// so the number of entries also proves their absence.
std::vector<Entry> entries(const juce::PopupMenu& menu)
{
    std::vector<Entry> found;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        found.push_back({item.itemID, item.text, item.isEnabled, item.isTicked});
    }
    return found;
}

struct Fixture
{
    CapturingBox box;
    int changes = 0, chosen = 0;

    Fixture()
    {
        // Ids start at 1 because 0 stands for no selection and for a dismissed menu. Index i
        // therefore has id i + 1: the selected id 3 is index 2, the disabled id 5 is index 4.
        box.addItemList({"One", "Two", "Three", "Four", "Five", "Six"}, 1);
        box.addSeparator();
        box.addSectionHeading("Heading");
        box.setItemEnabled(5, false);
        box.setSelectedId(3, juce::dontSendNotification);
        box.onChange = [this] { ++changes; };
        box.onStyleChosen = [this] { ++chosen; };
        box.setBounds(0, 0, 120, 24);
    }
};
} // namespace

TEST(StyleComboBox, PressOpensItsOwnMenuWithTheItemsTheCurrentOneTickedAndDisabledOnesGreyed)
{
    Fixture f;
    widgetevents::press(f.box, {10.0f, 10.0f});
    ASSERT_EQ(f.box.opened, 1);
    const auto shown = entries(f.box.shownMenu);
    ASSERT_EQ(shown.size(), 6u); // no separator, no heading
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(shown[(size_t)i].id, i + 1);
        EXPECT_EQ(shown[(size_t)i].text, f.box.getItemText(i));
        EXPECT_EQ(shown[(size_t)i].ticked, i == 2);
        EXPECT_EQ(shown[(size_t)i].enabled, i != 4);
    }
}

TEST(StyleComboBox, APickSelectsAndReportsEvenWhenUnchangedADismissalDoesNothing)
{
    struct Case
    {
        int result, selectedAfter, changes, chosen;
    };
    // Picking 4 changes the selection and fires both callbacks. Picking the current 3 fires
    // onStyleChosen alone, and 0 is a dismissal that fires neither.
    const Case cases[] = {{4, 4, 1, 1}, {3, 3, 0, 1}, {0, 3, 0, 0}};
    for (const auto& c : cases)
    {
        Fixture f;
        widgetevents::press(f.box, {10.0f, 10.0f});
        // No message loop runs here, so a change notification posted for later would not be
        // counted; the pick has to notify before this call returns.
        f.box.closeMenu(c.result);
        EXPECT_EQ(f.box.getSelectedId(), c.selectedAfter) << "result " << c.result;
        EXPECT_EQ(f.changes, c.changes) << "result " << c.result;
        EXPECT_EQ(f.chosen, c.chosen) << "result " << c.result;
    }
}

TEST(StyleComboBox, AttachedListenersHearThePickBeforeTheOwnerIsTold)
{
    Fixture f;
    juce::String order;
    // Reading the id inside the callback shows that the new selection is already in place when
    // listeners hear of it.
    f.box.onChange = [&] { order << "change(" << f.box.getSelectedId() << ") "; };
    f.box.onStyleChosen = [&] { order << "chosen"; };
    widgetevents::press(f.box, {10.0f, 10.0f});
    f.box.closeMenu(6);
    EXPECT_EQ(order, "change(6) chosen");
}

TEST(StyleComboBox, APickArrivingAfterTheBoxIsGoneIsIgnored)
{
    auto f = std::make_unique<Fixture>();
    widgetevents::press(f->box, {10.0f, 10.0f});
    // Copied out because the original is a member of the box and is destroyed with it. The later
    // result 2 is a valid pick, so the callback cannot pass merely by treating it as a dismissal.
    auto closeLater = f->box.closeMenu;
    f.reset();
    // A use of the deleted box would be reported by the address sanitiser.
    closeLater(2);
    SUCCEED();
}
