/*
 * Drives the window through its views and checks which parts are visible, which band is selected
 * and what the processor stores about the view. Bands fall into three groups by routing: main
 * bands get tabs, while pre and post bands appear in a zone strip on the master screen's first two
 * pages. Most tests set up bands, open the window, click or change parameters, then read the parts
 * through the probe. The last two run tables of cases against one rule: the band strip shows a
 * band that exists in the zone on screen, or it hides.
 */
#include "EditorFixture.h"
#include "ui/UiColours.h"

#include <functional>

using namespace editortest;

namespace
{
class EditorViewsTest : public EditorTest
{
protected:
    // Sets bands 0.. to the given routings (0 pre, 1 main, 2 post) and frequencies.
    void setBands(std::initializer_list<std::pair<int, float>> routingAndHz)
    {
        // Bands beyond the count keep their old settings. Zone order follows the list order, so
        // tests that need another order set it after this call.
        setPlain(*processor, ParamIds::activeBands, (float)routingAndHz.size());
        int band = 0;
        for (const auto& [routing, hz] : routingAndHz)
        {
            setPlain(*processor, bandRoutingId(band), (float)routing);
            setPlain(*processor, bandFreqId(band), hz);
            setPlain(*processor, bandZoneOrderId(band), (float)band);
            ++band;
        }
    }
};
} // namespace

TEST_F(EditorViewsTest, TabsRunByFrequencyWithTheirLabels)
{
    // Band 3 is a pre band, so it gets no tab; the other three are listed out of frequency order
    // to show that the tabs are sorted.
    setBands({{1, 8000.0f}, {1, 120.0f}, {1, 1000.0f}, {0, 50.0f}});
    openEditor();
    EXPECT_EQ(probe->tabTexts().joinIntoString(" "), "120 1.0k 8.0k");
    EXPECT_EQ(probe->tabBands(), (std::vector<int>{1, 2, 0}));
    // Tabs are 70 wide and start at x = 232, so the third one begins at 232 + 2 * 70 = 372.
    EXPECT_EQ(probe->bandTabs()[0]->getBounds(), juce::Rectangle<int>(232, 532, 70, 28));
    EXPECT_EQ(probe->bandTabs()[2]->getBounds(), juce::Rectangle<int>(372, 532, 70, 28));

    // A frequency change relabels and reorders the same tabs on the next tick.
    setPlain(*processor, bandFreqId(1), 999.6f);
    // Either side of the rounding edge: 999.6 Hz must read 1.0k, not 1000, while 999.4 Hz stays
    // 999. Band 2 is now the lower of the two, so it moves in front of band 1.
    setPlain(*processor, bandFreqId(2), 999.4f);
    // Kept to show by its address that the tick reuses the button instead of building a new one.
    auto* firstTab = probe->bandTabs()[0];
    probe->tick();
    EXPECT_EQ(probe->bandTabs()[0], firstTab);
    EXPECT_EQ(probe->tabTexts().joinIntoString(" "), "999 1.0k 8.0k");
    EXPECT_EQ(probe->tabBands(), (std::vector<int>{2, 1, 0}));
    clickButton(*probe->bandTabs()[0]);
    EXPECT_EQ(probe->currentBand(), 2);
    EXPECT_TRUE(probe->bandTabs()[0]->getToggleState());

    // A switched-off band's tab loses its colour and its coloured edge, and gets them back.
    auto* eightK = probe->bandTabs()[2];
    // Band 0 sits at 8 kHz, so its tab is the last one; the first tab serves as the unchanged
    // control.
    setPlain(*processor, bandEnabledId(0), 0.0f);
    probe->tick();
    EXPECT_EQ(eightK->findColour(juce::TextButton::buttonOnColourId), uiColours.panel);
    EXPECT_FALSE((bool)eightK->getProperties()["coloredEdge"]);
    EXPECT_TRUE((bool)probe->bandTabs()[0]->getProperties()["coloredEdge"]);
    setPlain(*processor, bandEnabledId(0), 1.0f);
    probe->tick();
    EXPECT_EQ(eightK->findColour(juce::TextButton::buttonOnColourId),
              bandColour(0).withAlpha((juce::uint8)0x26));
    EXPECT_TRUE((bool)eightK->getProperties()["coloredEdge"]);

    // A host change of the band count rebuilds them.
    setPlain(*processor, ParamIds::activeBands, 2.0f);
    probe->tick();
    // Bands 2 and 3 drop out, which leaves band 1 at 999.6 Hz and band 0 at 8 kHz.
    EXPECT_EQ(probe->tabTexts().joinIntoString(" "), "1.0k 8.0k");
}

TEST_F(EditorViewsTest, SelectingABandClearsSolosAndDeltas)
{
    openEditor();
    // Includes 21, the last band index, to show that clearing covers the whole range checked below
    // and not just the first bands.
    for (const int band : {0, 3, 21})
        setPlain(*processor, bandSoloId(band), 1.0f);
    for (const auto* id : {"hp_delta", "lp_delta", "ih_delta", "mh_delta"})
        setPlain(*processor, id, 1.0f);
    editor->showBand(2);
    for (int band = 0; band < 22; ++band)
        EXPECT_EQ(plain(*processor, bandSoloId(band)), 0.0f) << band;
    for (const auto* id : {"hp_delta", "lp_delta", "ih_delta", "mh_delta"})
        EXPECT_EQ(plain(*processor, id), 0.0f) << id;
    // The display and the gain reduction meter hold their own copy of the band index, so both have
    // to follow the selection.
    EXPECT_EQ(probe->eqDisplay().selectedBand, 2);
    EXPECT_EQ(probe->bandGrMeter().bandIndex, 2);
    EXPECT_EQ(processor->lastView.load(), 0);
}

TEST_F(EditorViewsTest, SidePanelsReplaceTheStripOneAtATime)
{
    openEditor();
    struct View
    {
        juce::Button* button;
        juce::Component* panel;
        int lastView;
    };
    // The gate and harmonics views store no view of their own: the last stored one stays.
    const View views[] = {{&probe->filtersButton(), &probe->hplpPanel(), 1},
                          {&probe->gateButton(), &probe->gatePanel(), 1},
                          {&probe->harmonicsButton(), &probe->inputHarmPanel(), 1}};
    // The filters row has to stay first: its click is the one that stores view 1, which the other
    // two rows then expect to find unchanged.
    for (const auto& view : views)
    {
        clickButton(*view.button);
        for (const auto& other : views)
        {
            EXPECT_EQ(other.panel->isVisible(), other.panel == view.panel);
            EXPECT_EQ(other.button->getToggleState(), other.button == view.button);
        }
        EXPECT_FALSE(probe->bandStrip().isVisible());
        EXPECT_EQ(probe->eqDisplay().gateView, view.panel == &probe->gatePanel());
        for (auto* tab : probe->bandTabs())
            EXPECT_FALSE(tab->getToggleState());
        EXPECT_EQ(processor->lastView.load(), view.lastView);
    }
    // Picking a band tab is the way back: it brings the strip back and closes the last side panel.
    clickButton(*probe->bandTabs()[1]);
    EXPECT_TRUE(probe->bandStrip().isVisible());
    EXPECT_FALSE(probe->inputHarmPanel().isVisible());
    EXPECT_FALSE(probe->eqDisplay().gateView);
}

TEST_F(EditorViewsTest, TabRowButtonsSitClearOfEachOther)
{
    openEditor();
    const juce::Component* row[] = {&probe->gateButton(), &probe->harmonicsButton(), &probe->filtersButton(),
                                    probe->bandTabs()[0]};
    // The array lists the row from left to right. getRight() is the first x past a component, so
    // parts that touch still pass. Together with the check below, this keeps the whole row from
    // starting left of the window.
    for (size_t i = 0; i + 1 < std::size(row); ++i)
        EXPECT_LE(row[i]->getRight(), row[i + 1]->getX());
    EXPECT_GE(probe->gateButton().getX(), 0);
}

TEST_F(EditorViewsTest, MasterScreenZonePagesAndBack)
{
    // Bands 0 and 3 are main, 1 and 4 are pre, and 2 is the only post band; the selections below
    // follow from this.
    setBands({{1, 100.0f}, {0, 200.0f}, {2, 300.0f}, {1, 400.0f}, {0, 500.0f}});
    openEditor();
    clickButton(probe->masterButton());
    EXPECT_TRUE(probe->fafoOpen());
    EXPECT_EQ(probe->fafoPage(), 0);
    EXPECT_EQ(processor->lastView.load(), 3);
    EXPECT_EQ(processor->lastFafoTab.load(), 0);
    EXPECT_TRUE(probe->eqDisplay().zoneMode);
    EXPECT_EQ(probe->eqDisplay().zoneFilter, 0);
    EXPECT_EQ(probe->currentBand(), 1); // the first pre-EQ band
    EXPECT_TRUE(probe->bandStrip().isVisible());
    for (auto* tab : probe->bandTabs())
        EXPECT_FALSE(tab->isVisible());
    EXPECT_FALSE(probe->filtersButton().isVisible());

    // The zone strip: pages by its tabs, bands by its buttons.
    auto& strip = probe->zoneStrip();
    // 240 is the first pixel of the second zone tab and 239, used below, is the last pixel of the
    // first one.
    strip.mouseDown(mouseAt(strip, {240, 10}));
    EXPECT_EQ(probe->fafoPage(), 1);
    EXPECT_EQ(probe->currentBand(), 2);
    strip.mouseDown(mouseAt(strip, {239, 10}));
    EXPECT_EQ(probe->fafoPage(), 0);
    // Two pre bands are needed for the next click, which aims at the second button.
    ASSERT_EQ(strip.preBands.size(), 2u);
    // Band buttons start at x = 336 and are 70 wide, so 406 is the first pixel of the second
    // button, band 4.
    strip.mouseDown(mouseAt(strip, {336 + 70, 10}));
    EXPECT_EQ(probe->currentBand(), 4);
    EXPECT_EQ(strip.selectedBand, 4);

    // A main band's strip hides under the master screen.
    editor->showBand(3);
    EXPECT_FALSE(probe->bandStrip().isVisible());

    // 40 from the right edge falls within the button that leads back to the main view, which takes
    // the last 80 pixels.
    strip.mouseDown(mouseAt(strip, {(float)strip.getWidth() - 40, 10}));
    EXPECT_FALSE(probe->fafoOpen());
    EXPECT_FALSE(probe->fafoScreen().isVisible());
    EXPECT_FALSE(probe->eqDisplay().zoneMode);
    EXPECT_EQ(probe->eqDisplay().zoneFilter, -1);
    // Band 3 was selected while the master screen was still open, and that choice survives the way
    // back.
    EXPECT_EQ(probe->currentBand(), 3);
    EXPECT_TRUE(probe->bandStrip().isVisible());
    EXPECT_TRUE(probe->eqTypeLabel().isVisible());
    EXPECT_TRUE(probe->bandList().eqStyleBox.isVisible());
    for (auto* tab : probe->bandTabs())
        EXPECT_TRUE(tab->isVisible());
}

// The high-pass handle shows on the zone pages too; grabbing it there opens the filter panel but
// must not store the filters view, or a saved project would reopen without the master screen.
TEST_F(EditorViewsTest, GrabbingAFilterHandleOnTheMasterScreenKeepsItTheStoredView)
{
    setBands({{1, 100.0f}, {0, 200.0f}});
    setPlain(*processor, ParamIds::hpEnabled, 1.0f);
    setPlain(*processor, ParamIds::hpFreq, 40.0f);
    openEditor();
    clickButton(probe->masterButton());
    ASSERT_EQ(processor->lastView.load(), 3);

    auto& display = probe->eqDisplay();
    // The handle is found through the display's own scales: the filter's 40 Hz across and 0 dB up.
    const juce::Point<float> handle(display.frequencyToX(40.0f), display.gainToY(0.0f));
    display.mouseDown(mouseAt(display, handle));
    EXPECT_TRUE(probe->hplpPanel().isVisible());
    EXPECT_EQ(processor->lastView.load(), 3);

    // The processor lives on while its window is replaced, so the new window can only learn the
    // view from what the processor stored.
    closeEditor();
    openEditor();
    EXPECT_TRUE(probe->fafoOpen());

    // Outside the master screen the same grab stores the filters view.
    editor->showMainView();
    // Fetched anew, because the earlier reference died with the closed window.
    auto& reopened = probe->eqDisplay();
    reopened.mouseDown(mouseAt(reopened, handle));
    EXPECT_EQ(processor->lastView.load(), 1);
}

TEST_F(EditorViewsTest, LeavingTheMasterScreenFromAZoneBandSelectsTheLowestMainBand)
{
    // Band 0 is post, 1 and 3 are main, and 2 is pre. The main band with the lowest index is at 9
    // kHz and the one with the lowest frequency is band 3, so the two possible choices differ.
    setBands({{2, 100.0f}, {1, 9000.0f}, {0, 200.0f}, {1, 50.0f}});
    openEditor();
    clickButton(probe->masterButton());
    EXPECT_EQ(probe->currentBand(), 2);
    editor->showMainView();
    EXPECT_EQ(probe->currentBand(), 1); // the lowest index, not the lowest frequency
}

TEST_F(EditorViewsTest, WithNoMainBandLeavingTheMasterScreenHidesTheStrip)
{
    // One pre and one post band, so the master screen has a band to show but the main view has
    // none.
    setBands({{0, 100.0f}, {2, 200.0f}});
    openEditor();
    clickButton(probe->masterButton());
    EXPECT_TRUE(probe->bandStrip().isVisible());
    editor->showMainView();
    EXPECT_FALSE(probe->bandStrip().isVisible());
    EXPECT_TRUE(probe->bandTabs().isEmpty());
}

TEST_F(EditorViewsTest, ViewFlagsFollowThePage)
{
    openEditor();
    // Both listening modes are on before the master screen opens, so the page changes run with
    // them set.
    processor->spaceListenMode.store(2);
    processor->tapeDeltaListen.store(true);
    const struct
    {
        int page;
        bool dynamics, space, tape;
    } pages[] = {
        {2, true, false, false}, {3, false, true, false}, {4, true, false, true}, {0, false, false, false}};
    editor->openMasterScreen();
    for (const auto& p : pages)
    {
        // Goes through the screen's own page change, so the editor has to hear of it and update
        // the rest of the window.
        probe->fafoScreen().setPage(p.page);
        EXPECT_EQ(probe->fafoPage(), p.page);
        EXPECT_EQ(processor->lastFafoTab.load(), p.page);
        EXPECT_EQ(processor->dynamicsViewActive.load(), p.dynamics) << p.page;
        EXPECT_EQ(processor->spaceViewActive.load(), p.space) << p.page;
        EXPECT_EQ(processor->tapeViewActive.load(), p.tape) << p.page;
        // Pages 0 and 1 are the zone pages that edit bands; the pages above them show the
        // assistant and loudness parts instead of the band meter.
        const bool bandPage = p.page < 2;
        EXPECT_EQ(probe->assistantPanel().isVisible(), !bandPage);
        EXPECT_EQ(probe->loudnessDisplay().isVisible(), !bandPage);
        EXPECT_EQ(probe->bandGrMeter().isVisible(), bandPage);
        EXPECT_EQ(probe->eqDisplay().limiterView, p.page == 2 || p.page == 4);
        EXPECT_EQ(probe->eqDisplay().stereoView, p.page == 3);
        // "PRE / POST" is lit on the master page alone.
        probe->tick();
        EXPECT_EQ(probe->masterButton().getToggleState(), p.page == 2) << p.page;
    }
    // Set again just before leaving, so the zero and false checked below come from showMainView()
    // and not from an earlier page change.
    processor->spaceListenMode.store(2);
    processor->tapeDeltaListen.store(true);
    editor->showMainView();
    EXPECT_FALSE(processor->dynamicsViewActive.load());
    EXPECT_FALSE(processor->spaceViewActive.load());
    EXPECT_FALSE(processor->tapeViewActive.load());
    EXPECT_EQ(processor->spaceListenMode.load(), 0);
    EXPECT_FALSE(processor->tapeDeltaListen.load());
    EXPECT_FALSE(probe->assistantPanel().isVisible());
    EXPECT_FALSE(probe->loudnessDisplay().isVisible());
}

// Uses a strip on its own, without a window, so each area of the strip can be tested at its first
// and last pixel.
TEST(ZoneStrip, ClicksByPosition)
{
    ZoneStrip strip;
    // The back button takes the last 80 pixels, so at this width it begins at 1104 - 80 = 1024.
    strip.setSize(1104, 28);
    strip.zone = 0;
    // The band numbers differ from the button positions, so the callback must report the band and
    // not the button's place in the row.
    strip.preBands = {{5, juce::Colours::red, "100"}, {2, juce::Colours::red, "200"}};
    std::vector<int> zones, bandsClicked;
    int mains = 0;
    strip.onZoneClicked = [&](int z) { zones.push_back(z); };
    strip.onBandClicked = [&](int b) { bandsClicked.push_back(b); };
    strip.onMainClicked = [&] { ++mains; };
    // The values go in pairs, first and last pixel of each area: a gap up to 159, zone 0, zone 1,
    // a gap up to 335, two band buttons, a gap up to 1023, and the back button. The gaps must call
    // nothing, which is why 16 clicks give only four zone, four band and two main calls.
    for (const float x : {0.0f, 159.0f, 160.0f, 239.0f, 240.0f, 319.0f, 320.0f, 335.0f, 336.0f, 405.0f,
                          406.0f, 475.0f, 476.0f, 1023.0f, 1024.0f, 1103.0f})
        strip.mouseDown(mouseAt(strip, {x, 10.0f}));
    EXPECT_EQ(zones, (std::vector<int>{0, 0, 1, 1}));
    EXPECT_EQ(bandsClicked, (std::vector<int>{5, 5, 2, 2}));
    EXPECT_EQ(mains, 2);

    // Band buttons answer only for the zone whose list is shown.
    strip.zone = 2;
    strip.mouseDown(mouseAt(strip, {340.0f, 10.0f}));
    // Position 340 reached band 5 while zone 0 was set, so a count that stays at four means this
    // click was ignored.
    EXPECT_EQ(bandsClicked.size(), 4u);
}

TEST_F(EditorViewsTest, ZoneStripListsEqualOrdersAndFollowsZoneOrder)
{
    setBands({{1, 100.0f}, {0, 200.0f}, {0, 300.0f}, {0, 400.0f}, {2, 1500.0f}});
    // Overrides the orders from setBands(): band 1 goes last although it has the lowest frequency
    // of the three pre bands, and bands 2 and 3 tie.
    setPlain(*processor, bandZoneOrderId(1), 5.0f);
    setPlain(*processor, bandZoneOrderId(2), 1.0f);
    setPlain(*processor, bandZoneOrderId(3), 1.0f);
    openEditor();
    const auto& pre = probe->zoneStrip().preBands;
    ASSERT_EQ(pre.size(), 3u);
    EXPECT_EQ(pre[2].band, 1);
    // Tied bands may come in either order, so only the set of the first two is checked; neither
    // may get lost.
    EXPECT_EQ(std::min(pre[0].band, pre[1].band), 2);
    EXPECT_EQ(std::max(pre[0].band, pre[1].band), 3);
    EXPECT_EQ(pre[2].label, "200");
    ASSERT_EQ(probe->zoneStrip().postBands.size(), 1u);
    EXPECT_EQ(probe->zoneStrip().postBands[0].label, "1.5k");
    EXPECT_EQ(probe->zoneStrip().postBands[0].colour.getARGB(), 0xff53e6ffu);
}

// Whatever takes the shown band out of the zone on screen (a slot with fewer bands, a state with
// another zone at band 0, a removal, the host's band count), the strip moves to that zone's first
// band, or hides when the zone has none, so no edit goes to a band that is not there.
TEST_F(EditorViewsTest, TheStripFollowsItsZoneWhenItsBandGoes)
{
    const auto addFifthBand = [this]
    {
        // Looked up when the case runs, since the probe does not exist until that case has opened
        // its window.
        auto& display = probe->eqDisplay();
        const juce::Point<float> empty{display.frequencyToX(200.0f), display.gainToY(-15.0f)};
        display.mouseDoubleClick(
            mouseAt(display, empty, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 2));
        // A failed assertion leaves only this lambda; the case goes on with its next step.
        ASSERT_EQ(probe->currentBand(), 4);
    };
    struct Case
    {
        const char* name;
        std::function<void()> act;
        int expected; // the band shown; -1: the strip hidden
    };
    const Case cases[] = {
        {"\"B\" after a fifth band",
         [&]
         {
             openEditor();
             addFifthBand();
             // The new band index 4 does not exist in slot B, so the strip has to fall back to
             // band 0.
             clickButton(probe->abButtons()[1]);
         },
         0},
        {"copy B into A after a fifth band",
         [&]
         {
             openEditor();
             addFifthBand();
             // The argument is the slot that is written, so this replaces A, the slot on screen,
             // and its fifth band with it.
             editor->copyABSlot(0);
         },
         0},
        {"\"B\" on the pre-EQ page, B without a pre-EQ band",
         [&]
         {
             openEditor();
             editor->openMasterScreen();
             probe->fafoScreen().setPage(0);
             // Added on the pre page, so the new band joins that zone and is the only one there;
             // slot B then leaves the zone empty.
             clickButton(probe->addBandButton());
             ASSERT_EQ(probe->currentBand(), 4);
             clickButton(probe->abButtons()[1]);
         },
         -1},
        {"a state with a pre-EQ band 0",
         [&]
         {
             // The saved state has three bands with band 0 in the pre zone. Restoring it while
             // band 3 is on screen takes that band away, and the first main band left is 1, not 0.
             setBands({{0, 100.0f}, {1, 200.0f}, {1, 300.0f}});
             const auto blob = statefixtures::save(*processor);
             setBands({{1, 100.0f}, {1, 200.0f}, {1, 300.0f}, {1, 400.0f}});
             openEditor();
             editor->showBand(3);
             statefixtures::restore(*processor, blob);
             runMessages(50);
         },
         1},
        {"\"- Band\" with a zone band below",
         [&]
         {
             // After the removal only bands 0 and 1 remain. Stepping down by one would land on
             // band 1, which is a pre band, so the selection has to go on to band 0.
             setBands({{1, 100.0f}, {0, 200.0f}, {1, 300.0f}});
             openEditor();
             editor->showBand(2);
             clickButton(probe->removeBandButton());
         },
         0},
        {"the host lowers the band count",
         [&]
         {
             openEditor();
             editor->showBand(3);
             // The parameter changes without any click in the window, so the next tick has to
             // notice that band 3 is gone.
             setPlain(*processor, ParamIds::activeBands, 2.0f);
             probe->tick();
         },
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh processor, and the old window must close before the
        // processor it refers to is replaced.
        closeEditor();
        processor = std::make_unique<VorelundAudioProcessor>();
        processor->prepareToPlay(48000.0, 512);
        c.act();
        auto& strip = probe->bandStrip();
        // With the strip hidden no band is shown, so the selection checks below do not apply.
        if (c.expected < 0)
        {
            EXPECT_FALSE(strip.isVisible());
            continue;
        }
        EXPECT_TRUE(strip.isVisible());
        EXPECT_EQ(probe->currentBand(), c.expected);
        // The strip, the display and the list each keep their own selected band; one left behind
        // would send edits to a different band from the one on screen.
        EXPECT_EQ(strip.selectedBand, c.expected);
        EXPECT_EQ(probe->eqDisplay().selectedBand, c.expected);
        EXPECT_EQ(probe->bandList().selectedBand, c.expected);
    }
}

// On a zone page the band strip shows the band that the zone strip highlights, or hides with no
// highlight when the zone is empty, whichever route changed the slot, preset or state. Each route
// starts from slot B, which has no zone band, so the strip is hidden while band 1 is still the
// editor's band; slot A has band 1 at 800 Hz in the zone.
TEST_F(EditorViewsTest, OnAZonePageTheStripShowsTheHighlightedBandAfterEveryStateChange)
{
    // Checks the rule for whatever view a route ends in. Off the zone pages it only asks that the
    // strip and a highlight are not both there; on them the strip must match the zone's list.
    const auto expectStripFollowsZoneStrip = [this]
    {
        if (!probe->fafoOpen() || probe->fafoPage() > FafoScreen::postPage)
        {
            EXPECT_FALSE(probe->bandStrip().isVisible() && probe->zoneStrip().selectedBand >= 0);
            return;
        }
        const auto& zone = probe->fafoPage() == FafoScreen::prePage ? probe->zoneStrip().preBands
                                                                    : probe->zoneStrip().postBands;
        const int highlighted = probe->zoneStrip().selectedBand;
        if (zone.empty())
        {
            EXPECT_EQ(highlighted, -1);
            EXPECT_FALSE(probe->bandStrip().isVisible());
            return;
        }
        // The highlight must name a band that is really in this zone's list, not just the number
        // the editor last used.
        EXPECT_TRUE(
            std::any_of(zone.begin(), zone.end(), [&](const auto& b) { return b.band == highlighted; }));
        EXPECT_TRUE(probe->bandStrip().isVisible());
        EXPECT_EQ(probe->bandStrip().selectedBand, highlighted);
        EXPECT_EQ(probe->currentBand(), highlighted);
        // In front of the master screen, where a click lands.
        auto& canvas = probe->canvas();
        auto* hit = canvas.getComponentAt(centreOn(canvas, probe->bandStrip()));
        // Being visible is not enough: a strip behind the master screen would still report visible
        // but get no clicks. The hit may be the strip itself or one of its children.
        EXPECT_TRUE(hit == &probe->bandStrip() || probe->bandStrip().isParentOf(hit));
    };

    struct Route
    {
        const char* name;
        std::function<void(int routing)> run;
        bool zoneBandBack; // the route brings slot A's zone band back
    };
    // Declared ahead of the table because the restore route refers to it; each round fills it
    // before that route runs.
    juce::MemoryBlock slotAState;
    const Route routes[] = {
        {"\"A\" again", [&](int) { clickButton(probe->abButtons()[0]); }, true},
        {"copy A into B", [&](int) { editor->copyABSlot(1); }, true},
        {"state restore",
         [&](int)
         {
             statefixtures::restore(*processor, slotAState);
             runMessages(50);
         },
         true},
        {"a preset from the host",
         [&](int)
         {
             // A preset brings bands of its own, so nothing is said about band 1 afterwards; only
             // the general rule is checked.
             processor->setCurrentProgram(2);
             runMessages(50);
         },
         false},
        {"calibration cancelled",
         [&](int)
         {
             // Goes back to slot A first, so the state held when the calibration starts includes
             // the zone band.
             clickButton(probe->abButtons()[0]);
             processor->startCalibration(7);
             // Takes band 1 away during the run, and the tick makes the window act on that. Ending
             // the calibration then has to bring back both the band and the strip.
             setPlain(*processor, ParamIds::activeBands, 1.0f);
             probe->tick();
             processor->cancelCalibration();
             runMessages(50);
         },
         true},
        {"calibration ended",
         [&](int)
         {
             clickButton(probe->abButtons()[0]);
             processor->startCalibration(7);
             setPlain(*processor, ParamIds::activeBands, 1.0f);
             probe->tick();
             // Same steps as the cancelled run, but through the normal end, which must restore the
             // zone band as well.
             processor->finishCalibration();
             runMessages(50);
         },
         true},
        {"the assistant's proposal",
         [&](int routing)
         {
             // Works on slot B as it stands: the proposal raises the count to 2 and puts band 1
             // into the zone under test, so the band returns without a slot change.
             processor->applyAssistantOutcome(
                 {{ParamIds::activeBands, 2.0f}, {bandRoutingId(1), (float)routing}, {bandFreqId(1), 800.0f}},
                 0, 0.0f);
             probe->tick();
         },
         true},
    };
    // Two pages times seven routes make 14 rounds, each with its own processor and window.
    for (const int page : {FafoScreen::prePage, FafoScreen::postPage})
        for (const auto& route : routes)
        {
            SCOPED_TRACE(testing::Message() << route.name << ", page " << page);
            closeEditor();
            processor = std::make_unique<VorelundAudioProcessor>();
            processor->prepareToPlay(48000.0, 512); // both slots: one main band
            // Page and routing numbers differ: the post page is 1, but its bands have routing 2.
            const int routing = page == FafoScreen::prePage ? 0 : 2;
            setBands({{1, 100.0f}, {routing, 800.0f}});
            openEditor();
            editor->openMasterScreen();
            probe->fafoScreen().setPage(page);
            ASSERT_EQ(probe->currentBand(), 1);
            // Saved while slot A is live and before the switch to B, so it holds the zone band
            // that the restore route brings back.
            slotAState = statefixtures::save(*processor);

            clickButton(probe->abButtons()[1]);
            // Confirms the starting point; if the strip were already showing, a route that does
            // nothing could pass.
            ASSERT_FALSE(probe->bandStrip().isVisible());
            route.run(routing);
            expectStripFollowsZoneStrip();
            if (route.zoneBandBack)
            {
                // The general rule also accepts an empty zone with a hidden strip, so routes that
                // return band 1 are checked for it by number.
                EXPECT_EQ(probe->zoneStrip().selectedBand, 1);
            }
        }
}
