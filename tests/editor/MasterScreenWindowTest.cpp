#include "EditorFixture.h"

#include "ui/WidgetEvents.h"

using namespace editortest;

// The master screen inside the window: every view and page is reached by clicks alone, and every
// control the screen shows is the topmost thing where it is drawn and moves its parameter.
namespace
{
class MasterScreenWindowTest : public EditorTest
{
protected:
    // What a press at a point of the canvas lands on.
    juce::Component* hitAt(juce::Point<int> canvasPoint)
    {
        return probe->canvas().getComponentAt(canvasPoint);
    }

    juce::Point<int> onCanvas(juce::Component& c, juce::Point<int> local)
    {
        return probe->canvas().getLocalPoint(&c, local);
    }

    // Clicks the zone strip at x, as a user does.
    void clickStrip(int x)
    {
        auto& strip = probe->zoneStrip();
        auto* hit = hitAt(onCanvas(strip, {x, 14}));
        ASSERT_EQ(hit, &strip) << "at x " << x;
        widgetevents::click(strip, {(float)x, 14.0f});
    }

    // Every control of the screen's groups that shows, with its centre on the canvas.
    std::vector<juce::Component*> shownControls()
    {
        std::vector<juce::Component*> controls;
        std::function<void(juce::Component&)> walk = [&](juce::Component& c)
        {
            for (auto* child : c.getChildren())
            {
                // A switched-off control lets presses through by design.
                if (!child->isVisible() || !child->isEnabled())
                    continue;
                if (dynamic_cast<juce::Button*>(child) != nullptr ||
                    dynamic_cast<juce::Slider*>(child) != nullptr ||
                    dynamic_cast<juce::ComboBox*>(child) != nullptr)
                    controls.push_back(child);
                else
                    walk(*child);
            }
        };
        walk(probe->fafoScreen());
        return controls;
    }

    void expectControlsOnTopAndMoving(int page)
    {
        const auto controls = shownControls();
        EXPECT_FALSE(controls.empty()) << "page " << page;
        for (auto* control : controls)
        {
            const auto centre = control->getLocalBounds().getCentre();
            auto* hit = hitAt(onCanvas(*control, centre));
            EXPECT_TRUE(hit == control || control->isParentOf(hit))
                << "page " << page << ": " << control->getName() << " at "
                << control->getScreenBounds().toString() << " is covered by "
                << (hit == nullptr ? std::string("nothing") : typeid(*hit).name()) << " "
                << (hit == nullptr ? juce::String() : hit->getBounds().toString());

            auto* slider = dynamic_cast<juce::Slider*>(control);
            if (slider == nullptr)
                continue;
            // A drag on the knob moves its parameter, up or, at the top of its range, down.
            const auto before = parameterValues(*processor);
            const auto from = juce::Point<float>((float)centre.x, 20.0f);
            for (const float dy : {-60.0f, 60.0f})
            {
                widgetevents::press(*slider, from);
                widgetevents::dragTo(*slider, from, {0.0f, dy});
                widgetevents::release(*slider, from, from + juce::Point<float>(0.0f, dy));
                if (parameterValues(*processor) != before)
                    break;
            }
            EXPECT_NE(parameterValues(*processor), before)
                << "page " << page << ": a knob at " << slider->getBounds().toString() << " moves nothing";
        }
    }
};
} // namespace

TEST_F(MasterScreenWindowTest, ClicksReachEveryViewAndPageAndComeBack)
{
    openEditor();
    probe->canvas().setBounds(0, 0, 1160, 720);
    EXPECT_FALSE(probe->fafoOpen());

    // The side views by their buttons, and back to the band view by a band tab.
    const struct
    {
        juce::Button* button;
        bool (*shown)(EditorProbe&);
    } views[]{{&probe->filtersButton(), [](EditorProbe& p) { return p.hplpPanel().isVisible(); }},
              {&probe->gateButton(), [](EditorProbe& p) { return p.gatePanel().isVisible(); }},
              {&probe->harmonicsButton(), [](EditorProbe& p) { return p.inputHarmPanel().isVisible(); }}};
    for (const auto& view : views)
    {
        EXPECT_EQ(hitAt(onCanvas(*view.button, view.button->getLocalBounds().getCentre())), view.button);
        clickButton(*view.button);
        EXPECT_TRUE(view.shown(*probe));
        EXPECT_EQ(probe->eqDisplay().gateView, view.button == &probe->gateButton());
        ASSERT_FALSE(probe->bandTabs().isEmpty());
        clickButton(*probe->bandTabs()[0]);
        EXPECT_FALSE(view.shown(*probe));
        EXPECT_TRUE(probe->bandStrip().isVisible());
    }
    EXPECT_FALSE(probe->eqDisplay().gateView);

    // The master screen; then every page by the one row of tabs above it.
    clickButton(probe->masterButton());
    ASSERT_TRUE(probe->fafoOpen());
    const struct
    {
        int x, page;
    } tabs[]{{ZoneStrip::masterTabX + 10, 2},  {ZoneStrip::masterTabX + 90, 3},
             {ZoneStrip::masterTabX + 170, 4}, {ZoneStrip::postTabX + 10, 1},
             {ZoneStrip::preTabX + 10, 0},     {ZoneStrip::masterTabX + 10, 2}};
    for (const auto& tab : tabs)
    {
        clickStrip(tab.x);
        EXPECT_EQ(probe->fafoPage(), tab.page);
        EXPECT_EQ(probe->fafoScreen().getPage(), tab.page);
        EXPECT_EQ(probe->zoneStrip().page, tab.page);
        const bool masterPages = tab.page >= 2;
        EXPECT_EQ(probe->assistantPanel().isVisible(), masterPages);
        EXPECT_EQ(probe->loudnessDisplay().isVisible(), masterPages);
        EXPECT_EQ(probe->eqDisplay().limiterView, tab.page == 2 || tab.page == 4);
        EXPECT_EQ(probe->eqDisplay().stereoView, tab.page == 3);
        if (masterPages)
        {
            EXPECT_FALSE(probe->bandStrip().isVisible()) << tab.page;
        }
    }

    // MAIN EQ brings the band view back.
    clickStrip(probe->zoneStrip().getWidth() - 40);
    EXPECT_FALSE(probe->fafoOpen());
    EXPECT_TRUE(probe->bandStrip().isVisible());
    EXPECT_FALSE(probe->fafoScreen().isVisible());
}

TEST_F(MasterScreenWindowTest, EveryControlOfEveryPageIsOnTopAndMovesItsParameter)
{
    openEditor();
    probe->canvas().setBounds(0, 0, 1160, 720);
    clickButton(probe->masterButton());
    for (const int page : {2, 3, 4})
    {
        probe->fafoScreen().setPage(page);
        expectControlsOnTopAndMoving(page);
    }
    // The expanded compressor too.
    probe->fafoScreen().setPage(2);
    auto& comp = probe->fafoScreen().compressor;
    comp.compModelBox.setSelectedItemIndex(3, juce::sendNotificationSync);
    probe->fafoScreen().timerCallback();
    clickButton(comp.compMoreButton);
    ASSERT_TRUE(comp.isExpanded());
    expectControlsOnTopAndMoving(2);
}

TEST_F(MasterScreenWindowTest, TheSavedPageReturnsOnReopening)
{
    openEditor();
    clickButton(probe->masterButton());
    probe->zoneStrip().setBounds(0, 532, 1104, 28);
    widgetevents::click(probe->zoneStrip(), {(float)ZoneStrip::masterTabX + 100.0f, 14.0f});
    ASSERT_EQ(probe->fafoPage(), 3);
    closeEditor();

    openEditor();
    runMessages(20);
    EXPECT_TRUE(probe->fafoOpen());
    EXPECT_EQ(probe->fafoPage(), 3);
    EXPECT_TRUE(probe->fafoScreen().space.isVisible());
    EXPECT_TRUE(probe->eqDisplay().stereoView);
}

TEST(ZoneStripPages, OneRowOfTabsWithRoomForSixBands)
{
    ZoneStrip strip;
    strip.setSize(1104, 28);
    strip.zone = 0;
    for (int b = 0; b < 8; ++b)
        strip.preBands.push_back({b, juce::Colours::red, juce::String(b)});
    std::vector<int> pages, bands;
    strip.onPageClicked = [&](int p) { pages.push_back(p); };
    strip.onBandClicked = [&](int b) { bands.push_back(b); };
    for (const float x : {336.0f, 755.0f, 756.0f, 783.0f, 784.0f, 863.0f, 864.0f, 943.0f, 944.0f, 1023.0f})
        widgetevents::press(strip, {x, 10.0f});
    // Six band buttons, then MASTER, SPACE and TAPE; nothing in between.
    EXPECT_EQ(bands, (std::vector<int>{0, 5}));
    EXPECT_EQ(pages, (std::vector<int>{2, 2, 3, 3, 4, 4}));
}
