/*
 * Drives the plug-in editor as a user or host would, with clicks, box choices, typed text and
 * parameter changes, then checks the window, the processor's state and the saved scale file. A
 * test usually sets up stored state first, calls openEditor, and reaches the window's parts
 * through `probe`; `processor` outlives closeEditor, so what closing left behind can still be
 * read. Changes that travel through the message queue or the editor's tick need runMessages or
 * probe->tick before the check. Calling a handler with mouseAt skips hit testing, while
 * clickCanvasAt reports which component took the click, which is how the stacking tests see what
 * lies on top.
 */
#include "EditorFixture.h"

#include "core/UserFiles.h"

using namespace editortest;

namespace
{
// Clears the maker folder on both sides of each test, so files left there by one test or an
// earlier run can't change the next one.
class EditorWindowTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // On a fresh account this directory may not exist yet; createDirectory does nothing
        // harmful when it does.
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).createDirectory();
        vrl::rel::getMakerFolder().deleteRecursively();
    }
    void TearDown() override
    {
        // The base teardown runs before the delete, so anything it still writes to the folder is
        // removed as well.
        EditorTest::TearDown();
        vrl::rel::getMakerFolder().deleteRecursively();
    }
};
} // namespace

TEST_F(EditorWindowTest, ScaleFileSetsWindowSizeAndBoxWhileDesignRectanglesStay)
{
    // Has to come before openEditor, because the scale is picked up as the window opens. The full
    // size is 1160 by 720, so 0.75 gives 870 by 540.
    saveUiScale(0.75f);
    auto& window = openEditor();
    EXPECT_EQ(window.getWidth(), 870);
    EXPECT_EQ(window.getHeight(), 540);
    EXPECT_EQ(probe->uiScaleBox().getText(), "75%");
    // These bounds are relative to each part's parent and stay in design units at any scale; a
    // layout that multiplied them itself would scale the parts twice.
    EXPECT_EQ(probe->eqDisplay().getBounds(), juce::Rectangle<int>(160, 52, 944, 480));
    EXPECT_EQ(probe->bandStrip().getBounds(), juce::Rectangle<int>(0, 560, 1104, 160));
    EXPECT_EQ(probe->abButtons()[1].getBounds(), juce::Rectangle<int>(268, 15, 28, 22));
    // On screen the display's corner lands scaled.
    const auto onScreen = window.getLocalArea(&probe->eqDisplay(), probe->eqDisplay().getLocalBounds());
    // Each design number times 0.75: 160 to 120, 52 to 39, 944 to 708 and 480 to 360.
    EXPECT_EQ(onScreen, juce::Rectangle<int>(120, 39, 708, 360));
}

TEST_F(EditorWindowTest, ChoosingAScaleResizesAndWritesTheFile)
{
    auto& window = openEditor();
    // No scale has been saved in this test, so the window opens at its full width.
    EXPECT_EQ(window.getWidth(), 1160);
    probe->uiScaleBox().setSelectedId(2); // "75%", as a user's pick
    // A ComboBox sends its change message asynchronously by default, so the resize and the file
    // write happen once the queue runs.
    runMessages(20);
    EXPECT_EQ(window.getWidth(), 870);
    EXPECT_EQ(window.getHeight(), 540);
    EXPECT_EQ(uiScaleFile().loadFileAsString(), "0.75");
    // 0.75 is exact in binary, so the trip through text can be compared for equality.
    EXPECT_EQ(loadUiScale(), 0.75f);

    // The fifth entry is 150%: 1160 becomes 1740 and 720 becomes 1080.
    probe->uiScaleBox().setSelectedId(5);
    runMessages(20);
    EXPECT_EQ(window.getWidth(), 1740);
    EXPECT_EQ(window.getHeight(), 1080);
}

TEST_F(EditorWindowTest, LogoAreaFollowsTheScaleAndToggleNeedsAPlainLeftClick)
{
    saveUiScale(1.5f);
    auto& window = openEditor();
    // Window pixels at scale 1.5. The area runs from x 0 to 240 and y 90 to 210, which is 160 by
    // 80 design units starting at y 60. The right and bottom edges are exclusive: 239.9 is inside,
    // 240 is not.
    const struct
    {
        float x, y;
        bool inside;
    } points[] = {{0, 90, true},     {239, 209, true}, {239.9f, 150, true},
                  {240, 150, false}, {100, 89, false}, {100, 210, false}};
    for (const auto& p : points)
    {
        window.mouseMove(mouseAt(window, {p.x, p.y}, juce::ModifierKeys()));
        EXPECT_EQ(probe->logoHover(), p.inside) << p.x << ", " << p.y;
    }
    window.mouseExit(mouseAt(window, {0, 0}, juce::ModifierKeys()));
    EXPECT_FALSE(probe->logoHover());

    auto& overlay = probe->aboutOverlay();
    const juce::Point<float> logo{120, 150};
    // Each modifier is held together with the left button, so a failure here means the modifier
    // was ignored, not that the button was missing.
    for (const auto modifier : {juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier,
                                juce::ModifierKeys::altModifier})
    {
        window.mouseDown(
            mouseAt(window, logo, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | modifier)));
        EXPECT_FALSE(overlay.isVisible());
    }
    window.mouseDown(mouseAt(window, {300, 150})); // outside the logo area at this scale
    EXPECT_FALSE(overlay.isVisible());
    // The same click opens the overlay and then closes it. Both go straight to the window's
    // handler, so the open overlay doesn't intercept the second one.
    window.mouseDown(mouseAt(window, logo));
    EXPECT_TRUE(overlay.isVisible());
    window.mouseDown(mouseAt(window, logo));
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(EditorWindowTest, CopyMenuOffersTheOtherSlotOnly)
{
    for (int slot = 0; slot < 2; ++slot)
    {
        auto menu = VorelundAudioProcessorEditor::makeCopyMenu(slot);
        // The iterator starts before the first item: the first next() must succeed, and the one at
        // the end must fail, which proves the menu holds a single entry.
        juce::PopupMenu::MenuItemIterator items(menu);
        ASSERT_TRUE(items.next());
        EXPECT_EQ(items.getItem().itemID, 1);
        EXPECT_EQ(items.getItem().text, slot == 0 ? "Copy B into A" : "Copy A into B");
        EXPECT_TRUE(items.getItem().isEnabled);
        EXPECT_FALSE(items.next());
    }
}

TEST_F(EditorWindowTest, OpeningSwitchesTheAnalyserOnAndMarksTheProcessor)
{
    // Switched off beforehand, so the 1 read after opening must come from the opening itself.
    setPlain(*processor, ParamIds::analyzerOn, 0.0f);
    openEditor();
    EXPECT_EQ(plain(*processor, ParamIds::analyzerOn), 1.0f);
    EXPECT_TRUE(processor->editorAttached.load());
    closeEditor();
    EXPECT_FALSE(processor->editorAttached.load());
}

TEST_F(EditorWindowTest, StoredViewDecidesTheOpeningView)
{
    // View 1 opens the filters and 3 the master screen. The values 0, 2 and 7 all open the band
    // view, so a number with no view of its own still gives a usable window.
    const struct
    {
        int view;
        bool filters, master;
    } cases[] = {{1, true, false}, {2, false, false}, {0, false, false}, {7, false, false}, {3, false, true}};
    // A post-EQ band for the stored page to select: selecting it must not store the band view.
    setPlain(*processor, bandRoutingId(1), 2.0f);
    for (const auto& c : cases)
    {
        // Both values are stored before each opening, since the editor takes its view from them at
        // that moment.
        processor->lastView.store(c.view);
        processor->lastFafoTab.store(1);
        openEditor();
        EXPECT_EQ(probe->filtersShown(), c.filters) << "view " << c.view;
        EXPECT_EQ(probe->hplpPanel().isVisible(), c.filters) << "view " << c.view;
        EXPECT_EQ(probe->filtersButton().getToggleState(), c.filters) << "view " << c.view;
        EXPECT_EQ(probe->fafoOpen(), c.master) << "view " << c.view;
        if (c.master)
        {
            EXPECT_EQ(probe->fafoPage(), 1);
            EXPECT_EQ(probe->currentBand(), 1);
            // Opening the page also selected band 1; had that selection stored the band view, the
            // next opening would lose the master screen.
            EXPECT_EQ(processor->lastView.load(), 3);
            EXPECT_TRUE(probe->fafoScreen().isVisible());
            EXPECT_TRUE(probe->zoneStrip().isVisible());
        }
        else if (!c.filters)
        {
            EXPECT_EQ(probe->currentBand(), 0) << "view " << c.view;
            EXPECT_TRUE(probe->bandStrip().isVisible());
        }
        closeEditor();
    }
}

TEST_F(EditorWindowTest, ClosingDuringACalibrationBringsTheSettingsBack)
{
    processor->setCurrentProgram(8); // the vocal preset, which calibrates
    setPlain(*processor, "mcomp_on", 1.0f);
    openEditor();
    runMessages(50);
    // Taken after opening, because opening sets the analyser parameter itself and an earlier
    // snapshot could differ for that reason alone.
    const auto before = parameterValues(*processor);

    processor->startCalibration(7);
    ASSERT_TRUE(processor->calibrating.load());
    // Calibration turns this parameter off while it runs, so its return to 1 after closing shows a
    // real restore.
    EXPECT_EQ(plain(*processor, "mcomp_on"), 0.0f);
    // Far fewer blocks than the level phase needs, so the window closes in the middle of the run.
    playBlocks(20);
    closeEditor();

    EXPECT_FALSE(processor->calibrating.load());
    EXPECT_FALSE(processor->toneMatchActive.load());
    EXPECT_EQ(plain(*processor, "mcomp_on"), 1.0f);
    EXPECT_EQ(parameterValues(*processor), before);
}

// The vocal preset's run, picked and started by clicks: past its level phase the processor refreshes
// the window, which rebuilds its tabs; the overlay still takes every click, and one off its box
// (on the "1.2k" tab beneath it) cancels the run and selects nothing.
TEST_F(EditorWindowTest, ACalibrationRunTakesEveryClickAndOneOffItsBoxCancelsIt)
{
    openEditor();
    auto& canvas = probe->canvas();
    auto& overlay = probe->calibrationOverlay();
    probe->tick(); // the program current at opening is only shown
    probe->presetBox().setSelectedId(8);
    runMessages(50);
    probe->tick();
    ASSERT_TRUE(overlay.isVisible());
    ASSERT_EQ(clickCanvasAt(canvas, centreOn(canvas, overlay.startButton)), &overlay.startButton);
    ASSERT_TRUE(processor->calibrating.load());

    // Four seconds at 48 kHz in blocks of 512 is 375 blocks; two more carry the run past the end
    // of the level phase.
    playBlocks(4 * 48000 / 512 + 2);
    probe->tick(); // the level phase ends; tone matching goes on
    runMessages(50);
    probe->tick();
    ASSERT_TRUE(processor->toneMatchActive.load());
    ASSERT_TRUE(overlay.isVisible());
    ASSERT_TRUE(overlay.statusText().startsWith("Matching vocal tone"));

    // Looked up only now, since the refresh has rebuilt the tabs and a pointer taken earlier could
    // dangle.
    juce::TextButton* tab = nullptr;
    for (auto* t : probe->bandTabs())
        if (t->getButtonText() == "1.2k")
            tab = t;
    ASSERT_NE(tab, nullptr);
    const auto label = centreOn(canvas, probe->eqTypeLabel());
    EXPECT_EQ(canvas.getComponentAt(label), &overlay);

    // Read before the click, so the check below compares with the band that was really selected.
    const int shown = probe->currentBand();
    EXPECT_EQ(clickCanvasAt(canvas, centreOn(canvas, *tab)), &overlay);
    EXPECT_EQ(probe->currentBand(), shown);
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(overlay.runState, CalibrationOverlay::idle);
    EXPECT_FALSE(processor->calibrating.load());
    EXPECT_FALSE(processor->toneMatchActive.load());
}

// The settings sheet, opened by the logo: tabs rebuilt for a band the host adds and the layout run
// again stay beneath it, and a click off its panel closes it without selecting the tab there.
TEST_F(EditorWindowTest, TheSettingsSheetStaysAboveTabsRebuiltBeneathIt)
{
    auto& window = openEditor();
    auto& canvas = probe->canvas();
    auto& sheet = probe->aboutOverlay();
    window.mouseDown(mouseAt(window, {80, 100}));
    ASSERT_TRUE(sheet.isVisible());

    // The new band is the lowest, so its tab is the leftmost, off the sheet's panel.
    setPlain(*processor, bandFreqId(4), 25.0f);
    setPlain(*processor, ParamIds::activeBands, 5.0f);
    probe->tick();
    // Runs the layout directly, so the stacking is checked after both a tab rebuild and a new
    // layout.
    window.resized();
    ASSERT_EQ(probe->bandTabs().size(), 5);
    ASSERT_EQ(probe->tabBands().front(), 4);
    // Over its panel the sheet's own rows take the click.
    const auto onSheet = [&](juce::Component& part)
    {
        auto* hit = canvas.getComponentAt(centreOn(canvas, part));
        return hit == &sheet || sheet.isParentOf(hit);
    };
    EXPECT_TRUE(onSheet(probe->eqTypeLabel()));
    for (auto* tab : probe->bandTabs())
        EXPECT_TRUE(onSheet(*tab)) << tab->getButtonText();

    const int shown = probe->currentBand();
    // If band 4 were already selected, the later check that the click changed nothing would prove
    // nothing.
    ASSERT_NE(shown, 4);
    auto& leftmost = *probe->bandTabs().getFirst();
    EXPECT_EQ(clickCanvasAt(canvas, centreOn(canvas, leftmost)), &sheet);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(probe->currentBand(), shown);
    // Closed, the sheet leaves the tabs their clicks.
    EXPECT_EQ(clickCanvasAt(canvas, centreOn(canvas, leftmost)), &leftmost);
    EXPECT_EQ(probe->currentBand(), 4);
}

namespace
{
// Types into a knob's value box as a user does: opens its editor, enters the text, commits it.
void typeInto(juce::Slider& knob, const juce::String& text)
{
    juce::Label* box = nullptr;
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            box = label;
    ASSERT_NE(box, nullptr);
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setText(text, true);
    // Passing false keeps the typed text; true would discard it and leave the knob as it was.
    box->hideEditor(false);
}
} // namespace

TEST_F(EditorWindowTest, TypedGainsReachTheParameterAndNotANumberLeavesThem)
{
    openEditor();
    const std::pair<juce::Slider*, juce::String> knobs[] = {
        {&probe->outputGainSlider(), ParamIds::outputGain}, {&probe->inputTrimSlider(), ParamIds::inputGain}};
    for (const auto& [knob, id] : knobs)
    {
        typeInto(*knob, "5.5");
        runMessages(20);
        EXPECT_NEAR(plain(*processor, id), 5.5f, 1e-4f) << id;
        EXPECT_TRUE(knob->getTextFromValue(knob->getValue()).endsWith("dB"));
        // Tried with a sign, a unit and mixed case. EXPECT_NEAR also fails if the value itself has
        // become NaN, as no comparison with NaN holds.
        for (const auto* text : {"nan", "-nan dB", "NaN"})
        {
            typeInto(*knob, text);
            runMessages(20);
            EXPECT_NEAR(plain(*processor, id), 5.5f, 1e-4f) << id << " after " << text;
            EXPECT_NEAR(knob->getValue(), 5.5, 1e-4) << id << " after " << text;
        }
    }
}

TEST_F(EditorWindowTest, HeaderTooltipsAreShownOnTheCanvas)
{
    openEditor();
    const std::pair<juce::Component*, juce::String> tips[] = {
        {&probe->presetBox(), "Load a factory preset"},
        {&probe->processingModeBox(), "Processing mode: Zero Latency / Natural Phase / Linear Phase"},
        {&probe->oversamplingBox(), "Oversampling (Zero Latency mode only)"},
        {&probe->targetBox(), "Tonal balance target curve overlay"},
        {&probe->uiScaleBox(), "UI Scale"},
        {&probe->outputGainSlider(), "Output Gain (-24 to +24 dB)"},
        {&probe->inputTrimSlider(), "Input Trim (-24 to +24 dB)"},
        {&probe->abButtons()[0],
         juce::String::fromUTF8("A: left-click to switch, right-click to copy B\u2192A")},
        {&probe->abButtons()[1],
         juce::String::fromUTF8("B: left-click to switch, right-click to copy A\u2192B")}};
    auto& tooltips = probe->tooltipWindow();
    EXPECT_EQ(tooltips.getParentComponent(), &probe->canvas());
    for (const auto& [control, text] : tips)
    {
        auto* client = dynamic_cast<juce::TooltipClient*>(control);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->getTooltip(), text);
        // Called directly, so the test needs no hovering mouse or tooltip delay. Hiding the tip
        // after each control makes the next visibility check count for that control.
        tooltips.displayTip(control->getScreenBounds().getCentre(), client->getTooltip());
        EXPECT_TRUE(tooltips.isVisible()) << text;
        tooltips.hideTip();
    }
}

TEST_F(EditorWindowTest, OnlyARightClickOnAnABButtonAsksForTheCopyMenuAndItSwitchesNothing)
{
    auto& window = openEditor();
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier);
    auto& a = probe->abButtons()[0];
    auto& b = probe->abButtons()[1];
    const auto centre = a.getLocalBounds().getCentre().toFloat();
    // The result is the slot of the button under a right click, 0 for A and 1 for B, or -1 when no
    // copy menu is due: for a left click, the bare window or another control.
    EXPECT_EQ(probe->copyMenuSlotFor(mouseAt(a, centre, right)), 0);
    EXPECT_EQ(probe->copyMenuSlotFor(mouseAt(b, centre, right)), 1);
    EXPECT_EQ(probe->copyMenuSlotFor(mouseAt(a, centre)), -1);
    EXPECT_EQ(probe->copyMenuSlotFor(mouseAt(window, {500, 300}, right)), -1);
    EXPECT_EQ(probe->copyMenuSlotFor(mouseAt(probe->presetBox(), {5, 5}, right)), -1);

    // The press and release of a right click on "B" switch nothing; a left click does.
    ASSERT_EQ(processor->currentABSlot.load(), 0);
    // Button declares its mouse handlers protected, while Component has them public, so the calls
    // go through a Component reference and still reach the button's overrides.
    juce::Component& bButton = b;
    bButton.mouseDown(mouseAt(b, centre, right));
    bButton.mouseUp(mouseAt(b, centre, right));
    runMessages(20);
    EXPECT_EQ(processor->currentABSlot.load(), 0);
    EXPECT_FALSE(b.getToggleState());
    bButton.mouseDown(mouseAt(b, centre));
    bButton.mouseUp(mouseAt(b, centre));
    runMessages(20);
    EXPECT_EQ(processor->currentABSlot.load(), 1);
    EXPECT_TRUE(b.getToggleState());
}
