#include "PanelFixtures.h"

#include "../engine/SyntheticDrums.h"
#include "panels/GatePanel.h"

using namespace panelfixtures;

namespace
{
class GatePanelTest : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    GatePanel panel{p};

    void SetUp() override { panel.setBounds(0, 0, 1104, 160); }

    void tick(int ticks = 1)
    {
        for (int i = 0; i < ticks; ++i)
        {
            pumpMessages(1);
            panel.timerCallback();
        }
    }
};

// CLOSE holds the hysteresis but reads and takes the level at which the gate closes.
TEST_F(GatePanelTest, CloseKnobShowsAndTakesTheClosingLevel)
{
    setPlainOf(p, ParamIds::mgateThresh, -43.0f);
    setPlainOf(p, ParamIds::mgateHysteresis, 3.0f);
    tick();
    EXPECT_EQ(panel.closeKnob.getTextFromValue(panel.closeKnob.getValue()), "-46.0 dB");

    struct Case
    {
        const char* typed;
        float hysteresis;
    } cases[] = {{"-50", 7.0f}, {"-70", 20.0f}, {"-40 dB", 0.0f}, {"-44.5", 1.5f}};
    for (const auto& c : cases)
    {
        typeInto(panel.closeKnob, c.typed);
        EXPECT_NEAR(plainOf(p, ParamIds::mgateHysteresis), c.hysteresis, 0.051f) << c.typed;
    }

    // A moved threshold moves the closing level shown, on the next tick.
    setPlainOf(p, ParamIds::mgateThresh, -30.0f);
    tick();
    EXPECT_EQ(panel.closeKnob.getTextFromValue(panel.closeKnob.getValue()), "-31.5 dB");
}

// Dragging OPEN keeps the closing level until the hysteresis reaches 20 dB; a typed OPEN does not.
TEST_F(GatePanelTest, DraggingOpenKeepsTheClosingLevel)
{
    setPlainOf(p, ParamIds::mgateThresh, -43.0f);
    setPlainOf(p, ParamIds::mgateHysteresis, 3.0f);
    const auto centre = panel.openKnob.getLocalBounds().getCentre().toFloat();

    drag(panel.openKnob, centre, -40.0f);
    const float raised = plainOf(p, ParamIds::mgateThresh);
    ASSERT_GT(raised, -38.0f);
    ASSERT_LT(raised, -26.0f);
    EXPECT_NEAR(plainOf(p, ParamIds::mgateHysteresis), raised + 46.0f, 0.051f);
    EXPECT_FALSE(panel.draggingThreshold);

    drag(panel.openKnob, centre, -60.0f);
    EXPECT_GT(plainOf(p, ParamIds::mgateThresh), -26.0f);
    EXPECT_EQ(plainOf(p, ParamIds::mgateHysteresis), 20.0f);

    typeInto(panel.openKnob, "-50");
    EXPECT_NEAR(plainOf(p, ParamIds::mgateThresh), -50.0f, 0.051f);
    EXPECT_EQ(plainOf(p, ParamIds::mgateHysteresis), 20.0f);
    doubleClick(panel.openKnob); // back to the default, -43 dB
    EXPECT_NEAR(plainOf(p, ParamIds::mgateThresh), -43.0f, 0.051f);
    EXPECT_EQ(plainOf(p, ParamIds::mgateHysteresis), 20.0f);
}

// TIME reads 1 .. 1000 along its travel; typed numbers beyond either end give that end.
TEST_F(GatePanelTest, TimeKnobReadsItsTravel)
{
    auto& knob = panel.timeKnob;
    EXPECT_EQ(knob.getTextFromValue(knob.getMinimum()).trim(), "1");
    EXPECT_EQ(knob.getTextFromValue(knob.getMaximum()).trim(), "1000");
    struct Case
    {
        const char* typed;
        float proportion;
    } cases[] = {{"0", 0.0f}, {"5000", 1.0f}, {"500.5", 0.5f}, {"1", 0.0f}};
    auto* time = p.apvts.getParameter(ParamIds::mgateDbAtk);
    for (const auto& c : cases)
    {
        typeInto(knob, c.typed);
        EXPECT_NEAR(time->getValue(), c.proportion, 0.002f) << c.typed;
    }
}

// The first DRUMS switch-on of a state sets the DeBleed time to 250 ms; later ones keep the user's.
TEST_F(GatePanelTest, FirstDrumsSwitchOnOfAStateSetsTheTime)
{
    const auto fresh = statefixtures::save(p);
    for (int pass = 0; pass < 2; ++pass) // a fresh state again starts from scratch
    {
        SCOPED_TRACE(pass);
        setPlainOf(p, ParamIds::mgateDbAtk, 40.0f);
        panel.drumsButton.triggerClick();
        pumpMessages(10);
        EXPECT_EQ(plainOf(p, ParamIds::mgateDbOn), 1.0f);
        EXPECT_EQ(plainOf(p, ParamIds::mgateDbAtk), 250.0f);
        EXPECT_TRUE((bool)p.apvts.state.getProperty(StateKeys::drumsInitialized, false));

        panel.drumsButton.triggerClick();
        pumpMessages(10);
        setPlainOf(p, ParamIds::mgateDbAtk, 40.0f);
        panel.drumsButton.triggerClick();
        pumpMessages(10);
        EXPECT_EQ(plainOf(p, ParamIds::mgateDbAtk), 40.0f);

        // The switch travels with the state.
        VorelundAudioProcessor other;
        statefixtures::restore(other, statefixtures::save(p));
        EXPECT_TRUE((bool)other.apvts.state.getProperty(StateKeys::drumsInitialized, false));

        statefixtures::restore(p, fresh);
        tick();
        EXPECT_FALSE(panel.drumsButton.getToggleState());
    }

    // DRUMS on from a load or from automation is not the user's switch-on: the time stays.
    VorelundAudioProcessor saved;
    setPlainOf(saved, ParamIds::mgateDbAtk, 40.0f);
    setPlainOf(saved, ParamIds::mgateDbOn, 1.0f);
    statefixtures::restore(p, statefixtures::save(saved));
    pumpMessages(10);
    tick();
    EXPECT_TRUE(panel.drumsButton.getToggleState());
    setPlainOf(p, ParamIds::mgateDbOn, 0.0f);
    setPlainOf(p, ParamIds::mgateDbOn, 1.0f);
    pumpMessages(10);
    tick();
    EXPECT_EQ(plainOf(p, ParamIds::mgateDbAtk), 40.0f);
    EXPECT_FALSE(p.apvts.state.hasProperty(StateKeys::drumsInitialized));
}

// FIND on a looped drum: the processor's drum learning hears the hits the gate captures, recognises
// the second pass of the loop, stores the loudest hit and sets the DeBleed threshold from it.
TEST_F(GatePanelTest, FindLearnsALoopedDrum)
{
    constexpr double fs = 48000.0;
    constexpr int block = 480; // 10 ms: the panel ticks every fifth block
    constexpr float peak = 0.5f;
    p.prepareToPlay(fs, block);
    panel.drumsButton.triggerClick();
    pumpMessages(10);
    tick();
    ASSERT_TRUE(panel.findButton.isVisible());
    panel.findButton.triggerClick();
    pumpMessages(10);
    ASSERT_TRUE(p.drumLearning.load());
    EXPECT_TRUE(p.getDrumLearnStatus().isNotEmpty());

    const auto hit = testing_drums::tom(fs, 110.0, peak);
    const int loopLength = (int)(0.8 * fs);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    int n = 0;
    for (int b = 0; b < 600 && p.drumLearning.load(); ++b)
    {
        for (int i = 0; i < block; ++i, ++n)
        {
            const int at = n % loopLength;
            const float x = at < (int)hit.size() ? hit[(size_t)at] : 0.0f;
            buffer.setSample(0, i, x);
            buffer.setSample(1, i, x);
        }
        p.processBlock(buffer, midi);
        if (b % 5 == 4)
            tick();
    }
    tick();
    EXPECT_FALSE(p.drumLearning.load()) << "the loop was not recognised";
    EXPECT_FALSE(panel.findButton.getToggleState());
    EXPECT_LT(n, 3 * loopLength);
    EXPECT_EQ(p.getDrumLearnStatus(), "Found drum.");

    const float peakDb = (float)p.apvts.state.getProperty(StateKeys::drumsPeakDb, -999.0);
    EXPECT_NEAR(peakDb, 20.0f * std::log10(peak), 1.0f);
    EXPECT_NEAR((float)p.apvts.state.getProperty(StateKeys::drumsNoteHz, 0.0), 110.0f, 6.0f);
    EXPECT_TRUE(p.apvts.state.hasProperty(StateKeys::drumsLearnDb));
    EXPECT_NEAR(plainOf(p, ParamIds::mgateDbThresh), peakDb - 8.0f, 0.051f);
    EXPECT_GT(p.drumLearnGain.load(), 0.0f); // handed to the audio thread
}

// Switching DRUMS off ends a pass, which then reports that it found nothing.
TEST_F(GatePanelTest, DrumsOffEndsAPass)
{
    p.prepareToPlay(48000.0, 512);
    panel.drumsButton.triggerClick();
    pumpMessages(10);
    panel.findButton.triggerClick();
    pumpMessages(10);
    ASSERT_TRUE(p.drumLearning.load());
    panel.drumsButton.triggerClick();
    pumpMessages(10);
    EXPECT_FALSE(p.drumLearning.load());
    EXPECT_EQ(p.getDrumLearnStatus(), "No drum found.");
    tick();
    EXPECT_FALSE(panel.findButton.getToggleState());
    EXPECT_FALSE(panel.findButton.isVisible());

    // DRUMS switched off by automation mid-pass ends it too: FIND is no longer there to do it.
    setPlainOf(p, ParamIds::mgateDbOn, 1.0f);
    tick();
    panel.findButton.triggerClick();
    pumpMessages(10);
    ASSERT_TRUE(p.drumLearning.load());
    setPlainOf(p, ParamIds::mgateDbOn, 0.0f);
    tick();
    EXPECT_FALSE(p.drumLearning.load());
}

// The group is centred and DRUMS widens it; below 90 px the knobs shrink with the height.
TEST_F(GatePanelTest, LayoutFollowsHeightAndDrums)
{
    struct Case
    {
        int height;
        bool drums;
        juce::Rectangle<int> open, close, time;
        juce::Rectangle<int> power, find;
    } cases[] = {
        {160, false, {260, 39, 66, 82}, {330, 39, 66, 82}, {}, {400, 69, 32, 22}, {}},
        {160,
         true,
         {168, 39, 66, 82},
         {238, 39, 66, 82},
         {862, 39, 66, 82},
         {308, 69, 32, 22},
         {748, 69, 40, 22}},
        {80,
         true,
         {213, 4, 56, 72},
         {273, 4, 56, 72},
         {827, 4, 56, 72},
         {333, 29, 32, 22},
         {723, 29, 40, 22}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.height);
        setPlainOf(p, ParamIds::mgateDbOn, c.drums ? 1.0f : 0.0f);
        panel.setBounds(0, 0, 1104, c.height);
        tick();
        EXPECT_EQ(panel.openKnob.getBounds(), c.open);
        EXPECT_EQ(panel.closeKnob.getBounds(), c.close);
        EXPECT_EQ(panel.powerButton.getBounds(), c.power);
        EXPECT_EQ(panel.findButton.isVisible(), c.drums);
        EXPECT_EQ(panel.timeKnob.isVisible(), c.drums);
        EXPECT_EQ(panel.drumThreshKnob.isVisible(), c.drums);
        if (c.drums)
        {
            EXPECT_EQ(panel.timeKnob.getBounds(), c.time);
            EXPECT_EQ(panel.findButton.getBounds(), c.find);
        }
    }
}

// Hidden, the panel's timer stops, unless a pass still needs its hits analysed.
TEST_F(GatePanelTest, HiddenPanelStopsTicking)
{
    juce::Component parent;
    parent.setVisible(true);
    parent.addAndMakeVisible(panel);
    EXPECT_TRUE(panel.isTicking());
    panel.setVisible(false);
    EXPECT_FALSE(panel.isTicking());

    panel.setVisible(true);
    p.prepareToPlay(48000.0, 512);
    setPlainOf(p, ParamIds::mgateDbOn, 1.0f);
    tick();
    panel.findButton.triggerClick();
    pumpMessages(10);
    panel.setVisible(false);
    EXPECT_TRUE(panel.isTicking());
    p.setDrumLearning(false);
    tick();
    EXPECT_FALSE(panel.isTicking());
}
} // namespace
