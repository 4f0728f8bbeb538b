#include "PanelFixtures.h"

#include "panels/InputHarmPanel.h"
#include "ui/UiColours.h"

using namespace panelfixtures;

namespace
{
class InputHarmPanelTest : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    InputHarmPanel panel{p};
    int resets = 0;

    void SetUp() override
    {
        panel.setBounds(0, 0, 1104, 160);
        panel.onDeltaReset = [this] { ++resets; };
    }

    void tick(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i)
        {
            pumpMessages(1);
            panel.timerCallback();
        }
    }
};

// The user's click off asks for every delta to go; a click on, automation or a load do not.
TEST_F(InputHarmPanelTest, OnlyAClickOffResetsTheDeltas)
{
    panel.powerButton.triggerClick();
    pumpMessages(10);
    EXPECT_EQ(plainOf(p, ParamIds::ihOn), 1.0f);
    EXPECT_EQ(resets, 0);
    tick();
    EXPECT_EQ(panel.powerButton.getButtonText(), "ON");

    setPlainOf(p, ParamIds::ihDelta, 1.0f);
    panel.powerButton.triggerClick();
    pumpMessages(10);
    EXPECT_EQ(plainOf(p, ParamIds::ihOn), 0.0f);
    EXPECT_EQ(plainOf(p, ParamIds::ihDelta), 0.0f);
    EXPECT_EQ(resets, 1);

    setPlainOf(p, ParamIds::ihOn, 1.0f);
    setPlainOf(p, ParamIds::ihOn, 0.0f);
    tick();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(panel.powerButton.getButtonText(), "OFF");
}

// The delta toggle works while the stage is on. A delta that automation or a load leaves on behind
// a stage that is off stays as it comes and stays switchable; once off, it waits for the stage.
TEST_F(InputHarmPanelTest, DeltaFollowsTheStage)
{
    const auto takesClicks = [this]
    {
        bool self = true, children = true;
        panel.deltaButton.getInterceptsMouseClicks(self, children);
        return self && panel.deltaButton.isEnabled();
    };
    tick();
    EXPECT_FALSE(takesClicks());
    setPlainOf(p, ParamIds::ihOn, 1.0f);
    tick();
    EXPECT_TRUE(takesClicks());
    panel.deltaButton.triggerClick();
    pumpMessages(10);
    EXPECT_EQ(plainOf(p, ParamIds::ihDelta), 1.0f);

    setPlainOf(p, ParamIds::ihOn, 0.0f); // automation
    tick(3);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(plainOf(p, ParamIds::ihDelta), 1.0f);
    EXPECT_TRUE(takesClicks());
    panel.deltaButton.triggerClick();
    pumpMessages(10);
    tick();
    EXPECT_EQ(plainOf(p, ParamIds::ihDelta), 0.0f);
    EXPECT_FALSE(takesClicks());

    VorelundAudioProcessor source;
    setPlainOf(source, ParamIds::ihOn, 0.0f);
    setPlainOf(source, ParamIds::ihDelta, 1.0f);
    statefixtures::restore(p, statefixtures::save(source));
    tick(3);
    EXPECT_EQ(plainOf(p, ParamIds::ihDelta), 1.0f);
}

// An active delta alternates every 500 ms between a bright and a faint look.
TEST_F(InputHarmPanelTest, ActiveDeltaBlinks)
{
    setPlainOf(p, ParamIds::ihOn, 1.0f);
    setPlainOf(p, ParamIds::ihDelta, 1.0f);
    std::vector<juce::uint8> alphas;
    for (int i = 0; i < 40; ++i)
    {
        tick();
        const auto colour = panel.deltaButton.findColour(juce::TextButton::buttonOnColourId);
        if (alphas.empty() || alphas.back() != colour.getAlpha())
            alphas.push_back(colour.getAlpha());
        const auto text = panel.deltaButton.findColour(juce::TextButton::textColourOnId);
        EXPECT_EQ(text, colour.getAlpha() == 0xe6 ? juce::Colour(0xffffffff)
                                                  : uiColours.accent.withAlpha((juce::uint8)0x26));
    }
    // Phases of ten ticks each: at least three changes over forty ticks.
    ASSERT_GE(alphas.size(), 4u);
    for (auto alpha : alphas)
        EXPECT_TRUE(alpha == 0xe6 || alpha == 0x0d) << (int)alpha;
}

// Four zones of 263 px after the 52 px control column; the knobs shrink with a low panel.
TEST_F(InputHarmPanelTest, LayoutOfTheZones)
{
    tick();
    EXPECT_EQ(panel.powerButton.getBounds(), juce::Rectangle<int>(6, 56, 40, 22));
    EXPECT_EQ(panel.deltaButton.getBounds(), juce::Rectangle<int>(6, 82, 40, 22));
    for (int zone = 0; zone < 4; ++zone)
    {
        const int dx = 263 * zone;
        EXPECT_EQ(panel.freqKnobs[(size_t)zone].getBounds(), juce::Rectangle<int>(68 + dx, 20, 66, 82));
        EXPECT_EQ(panel.driveKnobs[(size_t)zone].getBounds(), juce::Rectangle<int>(150 + dx, 20, 66, 82));
        EXPECT_EQ(panel.mixKnobs[(size_t)zone].getBounds(), juce::Rectangle<int>(232 + dx, 20, 66, 82));
        EXPECT_EQ(panel.routeBoxes[(size_t)zone].getBounds(), juce::Rectangle<int>(138 + dx, 136, 90, 20));
    }
    panel.setBounds(0, 0, 1104, 80);
    EXPECT_EQ(panel.freqKnobs[0].getWidth(), 56);
}

// Each zone's controls move that zone's own parameters.
TEST_F(InputHarmPanelTest, ZoneControlsMoveTheirParameters)
{
    for (int zone = 0; zone < 4; ++zone)
    {
        SCOPED_TRACE(zone);
        const auto z = (size_t)zone;
        for (auto [knob, id] :
             {std::pair{&panel.freqKnobs[z], ihFreqId(zone)},
              std::pair{&panel.driveKnobs[z], ihDriveId(zone)}, std::pair{&panel.mixKnobs[z], ihMixId(zone)}})
        {
            const float before = plainOf(p, id);
            drag(*knob, knob->getLocalBounds().getCentre().toFloat(), before > 0.0f ? 30.0f : -30.0f);
            EXPECT_NE(plainOf(p, id), before) << id;
        }
        panel.routeBoxes[z].setSelectedId(3, juce::sendNotificationSync);
        EXPECT_EQ(plainOf(p, ihMsId(zone)), 2.0f);
    }
}
} // namespace
