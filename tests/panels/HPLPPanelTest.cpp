/*
 * Exercises a two-filter panel against a live processor: layout, switch texts, the delta rules,
 * blinking and typed input. The fixture gives each test a fresh processor and panel. Clicks, drags
 * and typed text go in through the controls and are checked in the parameters. Changes set in the
 * parameters reach the controls through a timerCallback that the test calls itself, so a test
 * ticks before it expects new texts, colours or enabled states.
 */
#include "PanelFixtures.h"

#include "panels/HPLPPanel.h"

using namespace panelfixtures;
using statefixtures::plain;
using statefixtures::setPlain;

namespace
{
struct FilterFixture : ::testing::Test
{
    VorelundAudioProcessor processor;
    // Declared after the processor, so the panel is destroyed before the processor it was
    // constructed with.
    std::unique_ptr<HPLPPanel> panel;

    void SetUp() override
    {
        panel = std::make_unique<HPLPPanel>(processor);
        panel->setBounds(0, 0, 1104, 160);
    }
};
} // namespace

TEST_F(FilterFixture, LayoutNormalAndCompact)
{
    EXPECT_EQ(panel->hpPower.getBounds(), juce::Rectangle<int>(90, 69, 32, 22));
    EXPECT_EQ(panel->hpDelta.getBounds(), juce::Rectangle<int>(136, 69, 22, 22));
    EXPECT_EQ(panel->hpFreq.getBounds(), juce::Rectangle<int>(172, 39, 66, 82));
    EXPECT_EQ(panel->hpQ.getBounds(), juce::Rectangle<int>(252, 39, 66, 82));
    EXPECT_EQ(panel->hpSlope.getBounds(), juce::Rectangle<int>(332, 69, 130, 22));
    // The low-pass half repeats the high-pass layout, shifted by half the panel's width: 1104 / 2
    // = 552.
    EXPECT_EQ(panel->lpPower.getX(), 90 + 552);
    EXPECT_EQ(panel->lpSlope.getX(), 332 + 552);

    panel->setSize(1104, 80);
    EXPECT_EQ(panel->hpFreq.getWidth(), 56);
    EXPECT_EQ(panel->hpFreq.getHeight(), 72);
}

TEST_F(FilterFixture, PowerTextsFollowTheFilterAndDeltaNeedsItOn)
{
    panel->timerCallback();
    EXPECT_EQ(panel->hpPower.getButtonText(), "OFF");
    EXPECT_FALSE(panel->hpDelta.isEnabled());
    // The click lands on a disabled toggle and must leave the parameter at 0.
    click(panel->hpDelta);
    EXPECT_EQ(plain(processor, ParamIds::hpDelta), 0.0f);

    setPlain(processor, ParamIds::hpEnabled, 1.0f); // as automation does
    panel->timerCallback();
    EXPECT_EQ(panel->hpPower.getButtonText(), "ON");
    EXPECT_EQ(panel->lpPower.getButtonText(), "OFF");
    // Both sampled points lie at y 150, below the knobs, which end at 39 + 82 = 121, so the
    // comparison sees the background of the two halves.
    const auto image = panel->createComponentSnapshot(panel->getLocalBounds());
    EXPECT_NE(image.getPixelAt(20, 150), image.getPixelAt(1100, 150)); // the high-pass half is tinted

    // The user's switching the filter off ends its delta listening.
    click(panel->hpDelta);
    EXPECT_EQ(plain(processor, ParamIds::hpDelta), 1.0f);
    click(panel->hpPower);
    EXPECT_EQ(plain(processor, ParamIds::hpEnabled), 0.0f);
    EXPECT_EQ(plain(processor, ParamIds::hpDelta), 0.0f);
    panel->timerCallback();
    EXPECT_FALSE(panel->hpDelta.getToggleState());
    EXPECT_FALSE(panel->hpDelta.isEnabled());

    // Automation or a load that switches it off leaves the stored delta alone; it is not played
    // while the filter is off, so the toggle is disabled and does not blink.
    click(panel->hpPower);
    panel->timerCallback();
    click(panel->hpDelta);
    ASSERT_EQ(plain(processor, ParamIds::hpDelta), 1.0f);
    setPlain(processor, ParamIds::hpEnabled, 0.0f);
    // Twelve ticks outlast a blink phase of ten, so a toggle that still blinked would change
    // colour within the loop.
    for (int tick = 0; tick < 12; ++tick)
    {
        panel->timerCallback();
        EXPECT_EQ(panel->hpDelta.findColour(juce::TextButton::buttonOnColourId), juce::Colour(0x40e2b44a));
    }
    EXPECT_EQ(plain(processor, ParamIds::hpDelta), 1.0f);
    EXPECT_FALSE(panel->hpDelta.isEnabled());
}

TEST_F(FilterFixture, ActiveDeltaBlinksEveryHalfSecond)
{
    setPlain(processor, ParamIds::lpEnabled, 1.0f);
    setPlain(processor, ParamIds::lpDelta, 1.0f);
    std::vector<juce::Colour> fills, texts;
    for (int tick = 0; tick < 30; ++tick)
    {
        panel->timerCallback();
        fills.push_back(panel->lpDelta.findColour(juce::TextButton::buttonOnColourId));
        texts.push_back(panel->lpDelta.findColour(juce::TextButton::textColourOnId));
    }
    // Ten ticks of 50 ms per phase: faint, then bright, then faint again.
    for (int tick : {0, 8, 19, 28})
    {
        EXPECT_EQ(fills[(size_t)tick], juce::Colour(0x0de2b44a)) << tick;
        EXPECT_EQ(texts[(size_t)tick], juce::Colour(0x0fe2b44a)) << tick;
    }
    // The look changes on the tenth call, which is index 9: indices 0 to 8 are faint, 9 to 18
    // bright, 19 to 28 faint.
    for (int tick : {9, 18, 29})
    {
        EXPECT_EQ(fills[(size_t)tick], juce::Colour(0xe6e2b44a)) << tick;
        EXPECT_EQ(texts[(size_t)tick], juce::Colour(0xffffffff)) << tick;
    }
    EXPECT_EQ(panel->hpDelta.findColour(juce::TextButton::buttonOnColourId), juce::Colour(0x40e2b44a));
}

TEST_F(FilterFixture, KnobsTakeTypedValuesButNotNotANumber)
{
    typeInto(panel->hpFreq, "120");
    EXPECT_NEAR(plain(processor, ParamIds::hpFreq), 120.0f, 0.05f);
    typeInto(panel->hpFreq, "nan");
    EXPECT_NEAR(plain(processor, ParamIds::hpFreq), 120.0f, 0.05f);
    // Nothing has moved lpQ yet, so the value expected after the rejected text is the one it
    // starts with.
    typeInto(panel->lpQ, "nan");
    EXPECT_NEAR(plain(processor, ParamIds::lpQ), 0.7071f, 0.005f);

    drag(panel->lpFreq, panel->lpFreq.getLocalBounds().getCentre().toFloat(), 60.0f);
    EXPECT_LT(plain(processor, ParamIds::lpFreq), 20000.0f);
    // Item ids start at 1 and the parameter counts from 0, so id 4 gives 3.
    panel->hpSlope.setSelectedId(4, juce::sendNotificationSync);
    EXPECT_EQ(plain(processor, ParamIds::hpSlope), 3.0f);
}
