/*
 * Opens the about overlay over a real processor and checks what its rows show, store and report.
 * open() builds an overlay on the fixture's parameters and collects the range callback's values in
 * a list. Two rows are backed by files in the per-user folder, which SetUp empties first; the
 * parameter rows are checked against the processor, with messages pumped after a change from
 * outside and before the boxes are read. Clicks and layout are checked in pixels of the 1160 by
 * 720 design area, and the logo is tested without the fixture.
 */
#include "ui/WidgetEvents.h"

#include "core/StateFixtures.h"

#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "core/UserFiles.h"
#include "editor/AboutOverlay.h"
#include "editor/Logo.h"

#include <gtest/gtest.h>

#include <memory>

using namespace widgetevents;

namespace
{
// Given as UTF-8 bytes through fromUTF8, because juce::String's plain char constructor expects
// ASCII.
const juce::String plusMinus = juce::String::fromUTF8("\xc2\xb1");

class AboutOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts with the per-user folder's parent in place but no files in it.
        const auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
        ASSERT_TRUE(base.createDirectory());
        const auto file = getAssistFadeFile();
        // A failed ASSERT returns from SetUp, so the recursive delete below can't run on a folder
        // outside the application data directory.
        ASSERT_TRUE(file.isAChildOf(base));
        file.getParentDirectory().deleteRecursively();
    }

    // The overlay as the editor sets it up, on the full design area.
    void open()
    {
        // Replaces the overlay of an earlier call, but ranges is not cleared, so it gathers the
        // reports of every overlay a test opens.
        overlay = std::make_unique<AboutOverlay>();
        overlay->setBounds(0, 0, 1160, 720);
        overlay->init(processor.apvts);
        overlay->onDbRangeChanged = [this](float v) { ranges.push_back(v); };
        overlay->setVisible(true);
    }

    // Takes the value in the parameter's own units and converts it, since setValueNotifyingHost
    // expects 0 to 1. The id must exist: getParameter returns null for an unknown one.
    void setPlain(const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Declared before the overlay, so it is destroyed after it; the overlay is tied to this
    // processor's parameters.
    VorelundAudioProcessor processor;
    std::unique_ptr<AboutOverlay> overlay;
    std::vector<float> ranges;
};
} // namespace

// Each case stores a range, opens a fresh overlay and compares both the box text and dbRange. The
// case without a file comes last, so the picks further down start from 18 dB.
TEST_F(AboutOverlayTest, RangeRowReadsTheFileAndReportsAPick)
{
    struct Case
    {
        float stored; // 0: no file
        const char* shown;
        float range;
    };
    for (const auto& c : {Case{12.0f, "12 dB", 12.0f}, Case{6.0f, "6 dB", 6.0f}, Case{0.0f, "18 dB", 18.0f}})
    {
        // Run again by hand to remove the file of the previous case; without it the 18 dB case
        // would find the stored 6.
        SetUp();
        if (c.stored > 0.0f)
            saveEqRange(c.stored);
        open();
        EXPECT_EQ(overlay->eqRangeBox.getText(), plusMinus + c.shown);
        EXPECT_EQ(overlay->dbRange, c.range);
    }
    ASSERT_TRUE(ranges.empty()); // opening reports nothing

    // Id 3 stands for 6 dB and id 2 for 12 dB. Picking 6 dB twice must report it once, so three
    // picks leave two entries in ranges.
    overlay->eqRangeBox.setSelectedId(3, juce::sendNotificationSync);
    overlay->eqRangeBox.setSelectedId(3, juce::sendNotificationSync);
    overlay->eqRangeBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(ranges, (std::vector<float>{6.0f, 12.0f}));
    EXPECT_EQ(overlay->dbRange, 12.0f);
}

// The last case stores 2.5, which has no item of its own, so the box falls back to the default
// text. That file stays in place for the checks after the loop, so the order of the cases matters.
TEST_F(AboutOverlayTest, FadeRowShowsTheStoredTimeAndWritesOnlyAChange)
{
    struct Case
    {
        float stored; // 0: no file
        const char* shown;
    };
    for (const auto& c : {Case{0.0f, "2 s (default)"}, Case{3.0f, "3 s"}, Case{0.5f, "0.5 s"},
                          Case{5.0f, "5 s"}, Case{2.5f, "2 s (default)"}})
    {
        SetUp();
        if (c.stored > 0.0f)
            saveAssistFadeSeconds(c.stored);
        open();
        EXPECT_EQ(overlay->assistFadeBox.getText(), juce::String(c.shown)) << c.stored;
    }

    // Still 2.5 on file: showing the default did not rewrite it, nor did picking the shown item.
    const auto file = getAssistFadeFile();
    // The raw text is compared, so even a rewrite of the same number in another format would show.
    const auto stored = file.loadFileAsString();
    overlay->assistFadeBox.setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(file.loadFileAsString(), stored);
    EXPECT_FLOAT_EQ(loadAssistFadeSeconds(), 2.5f);

    // A different item does write: id 5 replaces the stored 2.5 with 4 seconds.
    overlay->assistFadeBox.setSelectedId(5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(loadAssistFadeSeconds(), 4.0f);
}

// Goes from parameter to box first, then from box to parameter, then through a saved state.
TEST_F(AboutOverlayTest, ParameterRowsFollowTheParametersBothWays)
{
    open();
    setPlain(ParamIds::analyzerSpeed, 2.0f);
    // 78 lies between the listed ranges; the box is expected to show 90 dB for it.
    setPlain(ParamIds::analyzerRange, 78.0f);
    setPlain(ParamIds::masterChainOrder, 4.0f);
    statefixtures::pumpMessages(50);
    EXPECT_EQ(overlay->analyzerSpeedBox.getText(), "Fast");
    EXPECT_EQ(overlay->analyzerRangeBox.getText(), "90 dB");
    EXPECT_EQ(overlay->masterOrderBox.getText(), "Comp > Clipper > Harm");

    // Item ids start at 1 while the choice parameters start at 0, so id 2 gives style 1 and id 3
    // gives order 2. The analyzer range holds decibels instead: id 1 gives 60.
    overlay->assistStyleBox.setSelectedId(2, juce::sendNotificationSync);
    overlay->preOrderBox.setSelectedId(3, juce::sendNotificationSync);
    overlay->analyzerRangeBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(processor.parameterValue("assist_style", -1.0f), 1.0f);
    EXPECT_EQ(processor.parameterValue(ParamIds::preChainOrder, -1.0f), 2.0f);
    EXPECT_EQ(processor.parameterValue(ParamIds::analyzerRange, -1.0f), 60.0f);

    // A host reload while hidden: reopening shows the reloaded choices.
    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    overlay->setVisible(false);
    // Both parameters are moved away from the saved values 2 and 1, so the texts checked at the
    // end can't be left over from before the reload.
    setPlain(ParamIds::preChainOrder, 0.0f);
    setPlain("assist_style", 0.0f);
    processor.setStateInformation(saved.getData(), (int)saved.getSize());
    statefixtures::pumpMessages(50);
    overlay->setVisible(true);
    EXPECT_EQ(overlay->preOrderBox.getText(), "Filters > Pre-EQ > Harmonics");
    EXPECT_EQ(overlay->assistStyleBox.getText(), "Analog");
}

TEST_F(AboutOverlayTest, ClicksOutsideThePanelAndTheCloseButtonHideIt)
{
    open();
    // The right and bottom edges are exclusive: x runs from 330 to 829 and y from 102 to 617. The
    // presses below hit the first column and the last corner pixel inside, then 329 and 830, the
    // first columns outside.
    EXPECT_EQ(overlay->getPanelBounds(), juce::Rectangle<int>(330, 102, 500, 516));
    press(*overlay, {330.0f, 300.0f});
    EXPECT_TRUE(overlay->isVisible());
    press(*overlay, {829.0f, 617.0f});
    EXPECT_TRUE(overlay->isVisible());
    press(*overlay, {329.0f, 300.0f});
    EXPECT_FALSE(overlay->isVisible());

    overlay->setVisible(true);
    press(*overlay, {830.0f, 300.0f});
    EXPECT_FALSE(overlay->isVisible());

    overlay->setVisible(true);
    // The point is in the button's own coordinates, the middle of its 24 by 24 area.
    click(overlay->closeButton, {12.0f, 12.0f});
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(AboutOverlayTest, LayoutKeepsTheTitleClearOfTheRowsAndEveryChildInsideThePanel)
{
    open();
    const auto panel = overlay->getPanelBounds();
    // Rows are 34 pixels apart and the boxes 28 high, which leaves a gap of 6. This list and the
    // boxes below are in row order and hold seven entries each; the loop indexes both up to
    // numRows, so a new row needs an entry in each.
    const int rowY[] = {340, 374, 408, 442, 476, 510, 544};
    juce::ComboBox* boxes[] = {&overlay->eqRangeBox,   &overlay->analyzerRangeBox, &overlay->analyzerSpeedBox,
                               &overlay->preOrderBox,  &overlay->masterOrderBox,   &overlay->assistStyleBox,
                               &overlay->assistFadeBox};
    for (int i = 0; i < AboutOverlay::numRows; ++i)
    {
        EXPECT_EQ(boxes[i]->getBounds(), juce::Rectangle<int>(480, rowY[i], 330, 28));
        EXPECT_TRUE(panel.contains(boxes[i]->getBounds()));
        EXPECT_FALSE(overlay->getTitleBounds().intersects(overlay->getRowLabelBounds(i)));
    }
    EXPECT_FALSE(overlay->getTitleBounds().intersects(overlay->siteLink.getBounds()));
    EXPECT_FALSE(overlay->getLogoBounds().intersects(overlay->siteLink.getBounds()));
    EXPECT_TRUE(panel.contains(overlay->getTitleBounds()));
    // The button sits 8 pixels in from the panel's top and right edges: 102 + 8 = 110 and 830 - 8
    // - 24 = 798.
    EXPECT_EQ(overlay->closeButton.getBounds(), juce::Rectangle<int>(798, 110, 24, 24));
    EXPECT_EQ(overlay->siteLink.getButtonText(), juce::URL(VORELUND_MAKER_URL).getDomain());
    EXPECT_TRUE(overlay->eqRangeBox.getTooltip().isNotEmpty());
    EXPECT_TRUE(overlay->assistFadeBox.getTooltip().isNotEmpty());
}

TEST(Logo, BuiltInArtworkParsesAndBadDocumentsGiveNone)
{
    const auto logo = createLogoDrawable();
    ASSERT_NE(logo, nullptr);
    const auto bounds = logo->getDrawableBounds();
    // Compares the artwork's proportions with the logo box, 152 / 72 or about 2.11, with room for
    // artwork that doesn't fill the box exactly.
    EXPECT_NEAR(bounds.getWidth() / bounds.getHeight(), 152.0f / 72.0f, 0.4f);

    // Drawn into the editor's logo box, it covers a fair part of it in its one colour.
    juce::Image image(juce::Image::ARGB, 152, 72, true);
    {
        // The scope ends the Graphics object before the pixels are read.
        juce::Graphics g(image);
        logo->drawWithin(g, {0.0f, 0.0f, 152.0f, 72.0f}, juce::RectanglePlacement::centred, 1.0f);
    }
    // Counts fully opaque pixels, leaving out the blended edges, whose colour is less exact. The
    // image has 152 x 72 = 10944 pixels, so 600 asks for a little over 5 percent.
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto pixel = image.getPixelAt(x, y); pixel.getAlpha() == 255)
            {
                ++inked;
                EXPECT_EQ(pixel.getRed(), 0xff);
                EXPECT_NEAR(pixel.getGreen(), 0xdf, 1) << x << "," << y;
                EXPECT_NEAR(pixel.getBlue(), 0x5e, 1) << x << "," << y;
            }
    EXPECT_GT(inked, 600);

    // Well-formed XML with a root other than svg must be refused too, not just text that fails to
    // parse.
    EXPECT_EQ(createDrawableFromSvgText("<html><body/></html>"), nullptr);
    EXPECT_EQ(createDrawableFromSvgText("not a document"), nullptr);
    EXPECT_EQ(createDrawableFromSvgText(""), nullptr);
}
