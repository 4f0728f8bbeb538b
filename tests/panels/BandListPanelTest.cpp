/*
 * Exercises BandListPanel against a real processor: how it formats and parses texts, which bands
 * it lists in which order, and what clicks, drags, typed texts and the style menu write. The panel
 * picks up parameter changes in timerCallback(), which the tests call by hand after each change.
 * Its labels are indexed by band while mouse points are worked out by row, so a test has to know
 * the current listedBands order to aim at a band.
 */
#include "PanelFixtures.h"

#include "engine/bands/BandStyles.h"
#include "panels/BandListPanel.h"

using namespace panelfixtures;
using vrl::dsp::BandType;

namespace
{
struct ListFixture : ::testing::Test
{
    VorelundAudioProcessor processor;
    Bands bands{processor};
    std::unique_ptr<BandListPanel> list;
    std::vector<int> selections;

    void SetUp() override
    {
        list = std::make_unique<BandListPanel>(processor);
        list->setBounds(0, 148, 160, 332);
        list->onBandSelected = [this](int band) { selections.push_back(band); };
        // The first tick fills the list, so each test starts with rows it can click.
        list->timerCallback();
    }

    // Rows start below a 24 pixel header and are 36 high, and 18 is half a row: row 1 has its
    // middle at y = 78. The default x of 40 keeps clear of the dot at 15.
    juce::Point<float> rowPoint(int row, float x = 40.0f) const
    {
        return {x, 24.0f + 36.0f * (float)row + 18.0f};
    }
    juce::Point<float> dotPoint(int row) const { return {15.0f, 24.0f + 36.0f * (float)row + 18.0f}; }
};
} // namespace

TEST(BandListTexts, FrequencyAndGainFormats)
{
    // Frequencies are cut off, not rounded: 999.9 stays "999", since rounding up would give 1000
    // without its "k".
    const std::pair<float, const char*> frequencies[] = {
        {999.9f, "999"}, {1000.0f, "1.0k"}, {12500.0f, "12.5k"}, {20.0f, "20"}};
    for (const auto& [hz, text] : frequencies)
        EXPECT_EQ(vrl::bandlist::frequencyText(hz), text);
    // Gains are rounded, 3.26 to 3.3, and a small negative that rounds to zero gets a plus sign so
    // that "-0.0dB" never appears.
    const std::pair<float, const char*> gains[] = {
        {0.0f, "+0.0dB"}, {-12.0f, "-12.0dB"}, {0.005f, "+0.0dB"}, {-0.02f, "+0.0dB"}, {3.26f, "+3.3dB"}};
    for (const auto& [db, text] : gains)
        EXPECT_EQ(vrl::bandlist::gainText(db), text) << db;
}

TEST(BandListTexts, TypedValues)
{
    struct Case
    {
        const char* text;
        // An empty optional means the text is refused and nothing is to be written; only
        // not-a-number gives that.
        std::optional<float> hz, db;
    };
    // Both parsers get each text. The "k" multiplies only frequencies and only directly after the
    // number, so "2 kHz" is 2 Hz, raised to the lower limit 20. Text without a number counts as 0,
    // which is 20 Hz or 0 dB after clamping.
    const Case cases[] = {
        {"2.5k", 2500.0f, 2.5f},
        {"2.5K", 2500.0f, 2.5f},
        {"25k", 20000.0f, 18.0f},
        {"letters", 20.0f, 0.0f},
        {"", 20.0f, 0.0f},
        {"-5", 20.0f, -5.0f},
        {"2 kHz", 20.0f, 2.0f},
        {"+3", 20.0f, 3.0f},
        {"-30", 20.0f, -18.0f},
        {"  1e3", 1000.0f, 18.0f},
        {"inf", 20000.0f, 18.0f},
        {"-inf", 20.0f, -18.0f},
        {"nan", std::nullopt, std::nullopt},
        {"-NaN", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(vrl::bandlist::typedFrequencyHz(c.text), c.hz) << c.text;
        EXPECT_EQ(vrl::bandlist::typedGainDb(c.text), c.db) << c.text;
    }
}

TEST_F(ListFixture, MainListRunsFromTheHighestFrequency)
{
    // Defaults: 100, 500, 3000 and 10000 Hz.
    EXPECT_EQ(list->listedBands, (std::vector<int>{3, 2, 1, 0}));
    // Index 3 is the band, not the row: band 3 is listed first, so its label sits at the top, 2
    // pixels below the header.
    EXPECT_EQ(list->freqLabels[3].getText(), "10.0k");
    EXPECT_TRUE(list->freqLabels[3].isVisible());
    EXPECT_EQ(list->freqLabels[3].getY(), 26);
    EXPECT_EQ(list->gainLabels[0].getBounds(), juce::Rectangle<int>(114, 26 + 36 * 3, 44, 32));

    // A band routed to a zone leaves the main list and its labels are hidden, while the
    // switched-off band 0 stays listed in a grey text colour.
    bands.set(BandSlot::routing, 1, (float)BandRouting::post);
    bands.set(BandSlot::gain, 2, -3.0f);
    bands.set(BandSlot::enabled, 0, 0.0f);
    list->timerCallback();
    EXPECT_EQ(list->listedBands, (std::vector<int>{3, 2, 0}));
    EXPECT_FALSE(list->freqLabels[1].isVisible());
    EXPECT_EQ(list->gainLabels[2].getText(), "-3.0dB");
    EXPECT_EQ(list->gainLabels[2].findColour(juce::Label::textColourId), juce::Colour(0xffe8943a));
    EXPECT_EQ(list->freqLabels[0].findColour(juce::Label::textColourId), juce::Colour(0xff5a6480));
}

TEST_F(ListFixture, ClicksSelectAndSwitchBands)
{
    click(*list, rowPoint(1)); // band 2
    EXPECT_EQ(list->selectedBand, 2);
    click(*list, rowPoint(1)); // its row area reports again
    EXPECT_EQ(selections, (std::vector<int>{2, 2}));

    // A press on a label of the selected band does not report; of another band it does.
    auto& label = list->freqLabels[2];
    // The point {5, 5} lies in the header, so a selection reported here can only come from the
    // label handed over with the event, not from the position.
    label.mouseDown(mouseEvent(label, {5, 5}, {5, 5}, leftButton));
    list->mouseDown(mouseEvent(*list, {5, 5}, {5, 5}, leftButton, 1, false, &label));
    EXPECT_EQ(selections.size(), 2u);
    list->mouseDown(mouseEvent(*list, {5, 5}, {5, 5}, leftButton, 1, false, &list->gainLabels[3]));
    EXPECT_EQ(selections.back(), 3);

    // The dot switches the band without reporting a selection, which is why the count below is
    // still 3.
    click(*list, dotPoint(0)); // band 3 off
    EXPECT_EQ(bands.get(BandSlot::enabled, 3), 0.0f);
    click(*list, dotPoint(0));
    EXPECT_EQ(bands.get(BandSlot::enabled, 3), 1.0f);
    click(*list, juce::Point<float>(40.0f, 10.0f)); // the header
    // With four bands listed, row 5 holds nothing and the click must be ignored.
    click(*list, rowPoint(5));                      // below the last row
    EXPECT_EQ(selections.size(), 3u);

    list->mouseMove(mouseEvent(*list, dotPoint(2), dotPoint(2), {}));
    EXPECT_EQ(list->hoverRow, 2);
    list->mouseExit(mouseEvent(*list, {}, {}, {}));
    EXPECT_EQ(list->hoverRow, -1);
}

TEST_F(ListFixture, TypedTextsSetTheBandAndFreezeTheListWhileOpen)
{
    auto& label = list->freqLabels[1];
    label.showEditor();
    ASSERT_TRUE(list->editing);
    EXPECT_EQ(selections, (std::vector<int>{1}));

    // While a text is open the parameters may change, the texts do not.
    bands.set(BandSlot::frequency, 2, 15000.0f);
    // At 15000 Hz band 2 would also move to the top of the list, so a tick that did not hold back
    // could shift rows under the open editor.
    list->timerCallback();
    EXPECT_EQ(list->freqLabels[2].getText(), "3.0k");

    label.getCurrentTextEditor()->setText("2.5k", true);
    // The argument false keeps the typed text instead of discarding it, so closing the editor
    // commits the value.
    label.hideEditor(false);
    EXPECT_FALSE(list->editing);
    EXPECT_NEAR(bands.get(BandSlot::frequency, 1), 2500.0f, 0.05f);

    auto& gain = list->gainLabels[1];
    gain.showEditor();
    gain.getCurrentTextEditor()->setText("+3", true);
    gain.hideEditor(false);
    EXPECT_NEAR(bands.get(BandSlot::gain, 1), 3.0f, 1e-4f);
    gain.showEditor();
    gain.getCurrentTextEditor()->setText("nan", true);
    gain.hideEditor(false);
    EXPECT_NEAR(bands.get(BandSlot::gain, 1), 3.0f, 1e-4f); // not-a-number leaves it
    list->timerCallback();
    EXPECT_EQ(gain.getText(), "+3.0dB");
}

TEST_F(ListFixture, AFullBandsGainTextIsTheMakeupItPlays)
{
    bands.set(BandSlot::routing, 1, (float)BandRouting::pre);
    bands.set(BandSlot::type, 1, (float)BandType::full);
    // Gain and makeup get different signs so that text and writes show clearly which of the two
    // parameters is used.
    bands.set(BandSlot::gain, 1, -6.0f);
    bands.set(BandSlot::dynMakeup, 1, 4.0f);
    list->zoneMode = true;
    list->timerCallback();
    auto& gain = list->gainLabels[1];
    EXPECT_EQ(gain.getText(), "+4.0dB");
    EXPECT_EQ(gain.findColour(juce::Label::textColourId), juce::Colour(0xe64ae080));

    gain.showEditor();
    gain.getCurrentTextEditor()->setText("-2", true);
    gain.hideEditor(false);
    EXPECT_NEAR(bands.get(BandSlot::dynMakeup, 1), -2.0f, 1e-4f);
    EXPECT_NEAR(bands.get(BandSlot::gain, 1), -6.0f, 1e-4f);
}

TEST_F(ListFixture, ZoneRowsReorderByDragging)
{
    for (int band : {0, 1, 2})
        bands.set(BandSlot::routing, band, (float)BandRouting::pre);
    list->timerCallback(); // each band moved into the zone joins its end, in slot order
    list->zoneMode = true;
    list->zoneFilter = BandRouting::pre;
    list->timerCallback();
    ASSERT_EQ(list->listedBands, (std::vector<int>{0, 1, 2}));

    // A press that moves less than 5 pixels is a click.
    const float order = bands.get(BandSlot::zoneOrder, 0);
    // Read before the short drag, because a press alone must not renumber the zone.
    drag(*list, rowPoint(0), 4.0f);
    EXPECT_EQ(bands.get(BandSlot::zoneOrder, 0), order);

    // 144 pixels down from y = 42 is 186, past the end of the third row at 132, so the band drops
    // to the last place.
    drag(*list, rowPoint(0), 36.0f * 4); // below the last row
    list->timerCallback();
    EXPECT_EQ(list->listedBands, (std::vector<int>{1, 2, 0}));
    // A drop renumbers the zone from 0 without gaps: band 1 gets 0, band 2 gets 1 and band 0 gets
    // 2.
    for (int band : {1, 2, 0})
        EXPECT_EQ(bands.get(BandSlot::zoneOrder, band), (float)(band == 0 ? 2 : band - 1));
}

TEST_F(ListFixture, BandsMovedIntoAZoneJoinItsEnd)
{
    processor.addBand(BandRouting::post);
    processor.addBand(BandRouting::post);
    processor.addBand(BandRouting::post);
    // The tick handles bands below the panel's own bandCount, which the test sets by hand: four
    // default bands plus three added.
    list->bandCount = 7;
    list->timerCallback();
    // The gap before 5 matters: the next band must get the highest order plus one, 6, and not the
    // number of bands in the zone, 3.
    const float orders[] = {0.0f, 1.0f, 5.0f};
    for (int i = 0; i < 3; ++i)
        bands.set(BandSlot::zoneOrder, 4 + i, orders[i]);

    bands.set(BandSlot::routing, 2, (float)BandRouting::post);
    list->timerCallback();
    EXPECT_EQ(bands.get(BandSlot::zoneOrder, 2), 6.0f);

    bands.set(BandSlot::routing, 1, (float)BandRouting::pre); // first band of an empty zone
    list->timerCallback();
    EXPECT_EQ(bands.get(BandSlot::zoneOrder, 1), 0.0f);

    // A band added into a zone is a move too.
    processor.addBand(BandRouting::pre);
    list->timerCallback();
    // Slot 7 lies outside a count of 7, so the new band is taken in only by the tick after this;
    // it follows band 1, whose order is 0.
    list->bandCount = 8;
    list->timerCallback();
    EXPECT_EQ(bands.get(BandSlot::zoneOrder, 7), 1.0f);
}

TEST_F(ListFixture, GlobalStyleResetsBandsAndMovesTheShelves)
{
    bands.set(BandSlot::eqStyle, 1, 3.0f);
    bands.set(BandSlot::qOverride, 2, 1.0f);
    bands.set(BandSlot::type, 1, (float)BandType::notch);
    bands.set(BandSlot::typeOverride, 1, 1.0f);
    bands.set(BandSlot::type, 5, (float)BandType::full);
    bands.set(BandSlot::typeOverride, 5, 1.0f);

    // The menu id is the style plus one, so 4 stores 3. Picking a style clears the bands' own
    // styles and overrides and turns the notch into a Bell, but a Full band keeps both type and
    // override.
    StyleComboBox::applyMenuResult(&list->eqStyleBox, 4); // American
    EXPECT_EQ(statefixtures::plain(processor, ParamIds::globalEqStyle), 3.0f);
    EXPECT_NEAR(bands.get(BandSlot::frequency, 0), 40.0f, 0.05f);
    EXPECT_NEAR(bands.get(BandSlot::frequency, 3), 15000.0f, 0.5f);
    EXPECT_EQ(bands.get(BandSlot::eqStyle, 1), 0.0f);
    EXPECT_EQ(bands.get(BandSlot::qOverride, 2), 0.0f);
    EXPECT_EQ(bands.get(BandSlot::type, 1), (float)BandType::bell);
    EXPECT_EQ(bands.get(BandSlot::typeOverride, 1), 0.0f);
    EXPECT_EQ(bands.get(BandSlot::type, 5), (float)BandType::full);
    EXPECT_EQ(bands.get(BandSlot::typeOverride, 5), 1.0f);

    StyleComboBox::applyMenuResult(&list->eqStyleBox, 1); // Clean
    EXPECT_NEAR(bands.get(BandSlot::frequency, 0), 100.0f, 0.05f);
    EXPECT_NEAR(bands.get(BandSlot::frequency, 3), 10000.0f, 0.5f);

    // Within 1 Hz the shelf moves; further off it stays. Picking the style shown runs the rule again.
    bands.set(BandSlot::frequency, 0, 100.5f);
    bands.set(BandSlot::frequency, 3, 10001.0f);
    bands.set(BandSlot::type, 2, (float)BandType::autoQ);
    StyleComboBox::applyMenuResult(&list->eqStyleBox, 4);
    StyleComboBox::applyMenuResult(&list->eqStyleBox, 4);
    EXPECT_NEAR(bands.get(BandSlot::frequency, 0), 40.0f, 0.05f);
    EXPECT_NEAR(bands.get(BandSlot::frequency, 3), 10001.0f, 0.5f);
    EXPECT_EQ(bands.get(BandSlot::type, 2), (float)BandType::bell);
}

TEST_F(ListFixture, PaintsEveryRowAndTheHint)
{
    const auto image = list->createComponentSnapshot(list->getLocalBounds());
    // The selected band 0 sits in the fourth row, marked by a bar in its colour.
    EXPECT_EQ(image.getPixelAt(1, 24 + 36 * 3 + 18), juce::Colour(0xff53b2ff));
    EXPECT_EQ(image.getPixelAt(1, 24 + 18), juce::Colour(0xff13161f));
}
