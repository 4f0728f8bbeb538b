/*
 * Runs the editor's band, A/B and preset commands, by button click or direct call, and reads the
 * outcome back from the processor's parameters and the editor's selection. The band tests lay out
 * their bands with one helper, as pairs of routing and order within a zone. Where a test changes
 * the processor directly or checks a button's enabled state, it calls probe->tick() first, because
 * the editor's timer carries such state into the widgets. Band counts and the current band are
 * checked straight after a command, with no tick between.
 */
#include "EditorFixture.h"

using namespace editortest;

namespace
{
class HeaderCommandsTest : public EditorTest
{
protected:
    // Band i gets the i-th pair and the frequency 100 * (i + 1) Hz, so a band can still be
    // recognised by its frequency after a removal shifts the indices. The list's length becomes
    // the active band count.
    void setBands(std::initializer_list<std::pair<int, float>> routingAndOrder)
    {
        setPlain(*processor, ParamIds::activeBands, (float)routingAndOrder.size());
        int band = 0;
        for (const auto& [routing, order] : routingAndOrder)
        {
            setPlain(*processor, bandRoutingId(band), (float)routing);
            setPlain(*processor, bandZoneOrderId(band), order);
            setPlain(*processor, bandFreqId(band), 100.0f * (float)(band + 1));
            ++band;
        }
    }
    int activeBands() { return (int)plain(*processor, ParamIds::activeBands); }
};
} // namespace

TEST_F(HeaderCommandsTest, AddSelectsTheNewBandAndRemoveTakesTheHighestMainIndex)
{
    setBands({{1, 0}});
    openEditor();
    for (int i = 0; i < 3; ++i)
    {
        clickButton(probe->addBandButton());
        // A new band is appended, so its index is the old count: the first click makes band 1 and
        // the third band 3.
        EXPECT_EQ(probe->currentBand(), activeBands() - 1);
    }
    ASSERT_EQ(activeBands(), 4);
    setPlain(*processor, bandFreqId(3), 30.0f); // leftmost tab, still the one removed
    probe->tick();
    EXPECT_EQ(probe->tabBands().front(), 3);
    float kept[3];
    for (int band = 0; band < 3; ++band)
        kept[band] = plain(*processor, bandFreqId(band));
    // The band shown is deliberately not the one to be removed: removal goes by index, and the
    // selection has to survive it.
    editor->showBand(1);
    clickButton(probe->removeBandButton());
    EXPECT_EQ(activeBands(), 3);
    EXPECT_EQ(probe->currentBand(), 1);
    EXPECT_EQ(probe->bandTabs().size(), 3);
    for (int band = 0; band < 3; ++band)
        EXPECT_EQ(plain(*processor, bandFreqId(band)), kept[band]);
}

TEST_F(HeaderCommandsTest, RemoveWithOneBandDoesNothingAndTheTimerDisablesIt)
{
    setBands({{1, 0}});
    openEditor();
    probe->tick();
    EXPECT_FALSE(probe->removeBandButton().isEnabled());
    // Called directly because the button is disabled; the command has to hold the one-band minimum
    // by itself.
    editor->removeBandCommand();
    EXPECT_EQ(activeBands(), 1);
}

TEST_F(HeaderCommandsTest, ZoneRemovalTakesTheLastInOrderLowestIndexOnTies)
{
    // Bands 1 to 3 share routing 2, and bands 2 and 3 tie at order 2. Band 4 has the highest
    // order, 9, but another routing, so it must not be picked.
    setBands({{1, 0}, {2, 0}, {2, 2}, {2, 2}, {0, 9}});
    openEditor();
    editor->openMasterScreen();
    probe->fafoScreen().setPage(1);
    editor->removeBandCommand();
    ASSERT_EQ(activeBands(), 4);
    // Band 2 went; the old band 3 moved down into its slot.
    EXPECT_EQ((int)plain(*processor, bandRoutingId(2)), 2);
    // Routing is 2 whichever of the tied bands went, so the frequency decides: 400 Hz is old band
    // 3, while 300 Hz would mean band 2 had stayed.
    EXPECT_NEAR(plain(*processor, bandFreqId(2)), 400.0f, 0.05f);
    EXPECT_EQ(probe->currentBand(), 1); // the zone's first band
}

TEST_F(HeaderCommandsTest, ZoneButtonsFollowTheZoneLimits)
{
    // Six bands with routing 2 fill that zone while the total is only 7, so it is the zone's limit
    // that blocks adding here.
    setBands({{1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}});
    openEditor();
    editor->openMasterScreen();
    probe->fafoScreen().setPage(1);
    probe->tick();
    EXPECT_FALSE(probe->addBandButton().isEnabled());
    EXPECT_TRUE(probe->removeBandButton().isEnabled());
    editor->addBandCommand();
    EXPECT_EQ(activeBands(), 7);

    probe->fafoScreen().setPage(0);
    probe->tick();
    EXPECT_TRUE(probe->addBandButton().isEnabled());
    EXPECT_FALSE(probe->removeBandButton().isEnabled()); // no pre-EQ band, though others exist
    clickButton(probe->addBandButton());
    EXPECT_EQ(activeBands(), 8);
    EXPECT_EQ((int)plain(*processor, bandRoutingId(7)), 0);
    EXPECT_EQ(probe->currentBand(), 7);
}

TEST_F(HeaderCommandsTest, DoubleClickAddWritesTheFrequencyAndRespectsTheLimits)
{
    openEditor();
    const int before = activeBands();
    auto& display = probe->eqDisplay();
    const juce::Point<float> empty{display.frequencyToX(2500.0f), display.gainToY(-15.0f)};
    // A negative index means no band lies under the point, so the double click lands on empty
    // plot.
    ASSERT_LT(display.findBandAt(empty), 0);
    display.mouseDoubleClick(
        mouseAt(display, empty, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 2));
    ASSERT_EQ(activeBands(), before + 1);
    EXPECT_NEAR(plain(*processor, bandFreqId(before)), 2500.0f, 0.5f);
    EXPECT_EQ(probe->currentBand(), before);
    EXPECT_EQ(probe->tabBands().size(), (size_t)activeBands());

    // Full at 22 bands: nothing is added and nothing selected.
    processor->setCurrentProgram(0);
    setBands({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0},
              {1, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {1, 0}, {1, 0}, {1, 0}});
    editor->showBand(3);
    // Taken after showBand so that the comparison covers the double click alone.
    const auto values = parameterValues(*processor);
    display.mouseDoubleClick(
        mouseAt(display, empty, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 2));
    EXPECT_EQ(parameterValues(*processor), values);
    EXPECT_EQ(probe->currentBand(), 3);
}

TEST_F(HeaderCommandsTest, ABSwitchStoresTheSlotLeftAndCopyFollowsTheMenu)
{
    openEditor();
    setPlain(*processor, ParamIds::outputGain, 4.0f);
    clickButton(probe->abButtons()[1]); // A is stored with +4 dB, B comes in
    EXPECT_EQ(processor->currentABSlot.load(), 1);
    EXPECT_TRUE(probe->abButtons()[1].getToggleState());
    EXPECT_FALSE(probe->abButtons()[0].getToggleState());
    const float slotB = plain(*processor, ParamIds::outputGain);
    EXPECT_NE(slotB, 4.0f);

    setPlain(*processor, ParamIds::outputGain, -6.0f);
    clickButton(probe->abButtons()[0]);
    EXPECT_NEAR(plain(*processor, ParamIds::outputGain), 4.0f, 1e-4f);
    clickButton(probe->abButtons()[1]);
    EXPECT_NEAR(plain(*processor, ParamIds::outputGain), -6.0f, 1e-4f);

    // "Copy A into B" while A is current: A keeps its live edit, B gets it too and is current.
    clickButton(probe->abButtons()[0]);
    setPlain(*processor, ParamIds::outputGain, 7.0f);
    // The argument is the target slot. The last switch back to A must give 7 dB; the 4 dB stored
    // earlier would mean the copy had skipped A's live edit.
    editor->copyABSlot(1);
    EXPECT_EQ(processor->currentABSlot.load(), 1);
    EXPECT_NEAR(plain(*processor, ParamIds::outputGain), 7.0f, 1e-4f);
    EXPECT_TRUE(probe->abButtons()[1].getToggleState());
    clickButton(probe->abButtons()[0]);
    EXPECT_NEAR(plain(*processor, ParamIds::outputGain), 7.0f, 1e-4f);
}

TEST_F(HeaderCommandsTest, PresetBoxLoadsTheProgramAndFollowsTheHost)
{
    openEditor();
    auto& box = probe->presetBox();
    // Item ids equal program numbers and program 0 has no entry, hence one item fewer than
    // programs, with program 1 at index 0.
    ASSERT_EQ(box.getNumItems(), processor->getNumPrograms() - 1);
    EXPECT_EQ(box.getItemText(0), processor->getProgramName(1));
    probe->tick();
    EXPECT_EQ(box.getText(), "");
    box.setSelectedId(3);
    // The box posts its change notification asynchronously, so the program changes only once
    // messages have run.
    runMessages(20);
    EXPECT_EQ(processor->getCurrentProgram(), 3);
    processor->setCurrentProgram(5);
    probe->tick();
    EXPECT_EQ(box.getSelectedId(), 5);
    EXPECT_FALSE(probe->calibrationOverlay().isVisible());
}
