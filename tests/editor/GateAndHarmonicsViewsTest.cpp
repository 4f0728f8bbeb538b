#include "EditorFixture.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>
#include <functional>

using namespace editortest;

namespace
{
class GateAndHarmonicsViews : public EditorTest
{
protected:
    // The control the canvas gives a click at the centre of `control`: it or one of its parts.
    bool isOnTop(juce::Component& control)
    {
        auto& canvas = probe->canvas();
        const auto centre = canvas.getLocalPoint(&control, control.getLocalBounds().getCentre());
        auto* hit = canvas.getComponentAt(centre);
        return hit == &control || (hit != nullptr && control.isParentOf(hit));
    }

    static void dragKnob(juce::Slider& knob, float dy)
    {
        const auto from = knob.getLocalBounds().getCentre().toFloat();
        knob.mouseDown(mouseAt(knob, from));
        const auto to = from + juce::Point<float>(0.0f, dy);
        auto event = mouseAt(knob, to);
        knob.mouseDrag(juce::MouseEvent(event.source, to, event.mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &knob,
                                        &knob, event.eventTime, from, event.mouseDownTime, 1, true));
        knob.mouseUp(mouseAt(knob, to, juce::ModifierKeys()));
    }

    // Every knob lies on top where it is drawn and moves its own parameter when dragged.
    void expectKnobsWork(std::initializer_list<std::pair<juce::Slider*, juce::String>> knobs)
    {
        for (auto [knob, id] : knobs)
        {
            SCOPED_TRACE(id.toStdString());
            EXPECT_TRUE(knob->isShowing() || probe->canvas().isParentOf(knob));
            EXPECT_TRUE(isOnTop(*knob));
            const float before = plain(*processor, id);
            dragKnob(*knob, -25.0f);
            if (plain(*processor, id) == before)
                dragKnob(*knob, 50.0f); // it stood at the top of its range
            EXPECT_NE(plain(*processor, id), before);
        }
    }
};

// From the band view, the GATE button brings the gate panel and its view; every control there is on
// top and works, and the display's threshold tags drag the gate's thresholds while audio plays.
TEST_F(GateAndHarmonicsViews, GateViewControlsWork)
{
    openEditor();
    setPlain(*processor, ParamIds::mgateOn, 1.0f);
    EXPECT_FALSE(isOnTop(probe->gatePanel().openKnob)); // the band strip holds its place
    clickButton(probe->gateButton());
    ASSERT_TRUE(probe->gatePanel().isVisible());
    ASSERT_TRUE(probe->eqDisplay().gateView);
    auto& gate = probe->gatePanel();
    gate.timerCallback();

    for (auto* button : {&gate.powerButton, &gate.drumsButton})
        EXPECT_TRUE(isOnTop(*button));
    clickButton(gate.drumsButton);
    EXPECT_EQ(plain(*processor, ParamIds::mgateDbOn), 1.0f);
    ASSERT_TRUE(gate.findButton.isVisible());
    EXPECT_TRUE(isOnTop(gate.findButton));
    expectKnobsWork({{&gate.openKnob, ParamIds::mgateThresh},
                     {&gate.closeKnob, ParamIds::mgateHysteresis},
                     {&gate.ratioKnob, ParamIds::mgateRatio},
                     {&gate.attackKnob, ParamIds::mgateAttack},
                     {&gate.holdKnob, ParamIds::mgateHold},
                     {&gate.releaseKnob, ParamIds::mgateRelease},
                     {&gate.rangeKnob, ParamIds::mgateRange},
                     {&gate.drumThreshKnob, ParamIds::mgateDbThresh},
                     {&gate.timeKnob, ParamIds::mgateDbAtk}});
    clickButton(gate.drumsButton);
    clickButton(gate.powerButton);
    EXPECT_EQ(plain(*processor, ParamIds::mgateOn), 0.0f);
    clickButton(gate.powerButton);

    // The display's Open tag, dragged while the gate runs on a tone.
    setPlain(*processor, ParamIds::mgateThresh, -30.0f);
    setPlain(*processor, ParamIds::mgateHysteresis, 3.0f);
    playBlocks(60);
    auto& display = probe->eqDisplay();
    EXPECT_TRUE(isOnTop(display));
    const float h = (float)display.getHeight();
    const juce::Point<float> openTag{((float)display.getWidth() - 10.0f) * 0.5f - 52.0f, h * 30.0f / 48.0f};
    display.mouseDown(mouseAt(display, openTag));
    display.mouseDrag(mouseAt(display, {openTag.x, h * 20.0f / 48.0f}));
    playBlocks(5);
    display.mouseUp(mouseAt(display, {openTag.x, h * 20.0f / 48.0f}));
    EXPECT_NEAR(plain(*processor, ParamIds::mgateThresh), -20.0f, 0.11f);
    EXPECT_NEAR(plain(*processor, ParamIds::mgateHysteresis), 13.0f, 0.11f);

    // The Close tag, at the right of the middle.
    const float closeY = h * 33.0f / 48.0f;
    const juce::Point<float> closeTag{((float)display.getWidth() + 10.0f) * 0.5f + 52.0f, closeY};
    display.mouseDown(mouseAt(display, closeTag));
    display.mouseDrag(mouseAt(display, {closeTag.x, h * 40.0f / 48.0f}));
    display.mouseUp(mouseAt(display, {closeTag.x, h * 40.0f / 48.0f}));
    EXPECT_NEAR(plain(*processor, ParamIds::mgateHysteresis), 20.0f, 0.11f);
}

// The HARMONICS button brings the input harmonics panel; each of its controls is on top and works.
TEST_F(GateAndHarmonicsViews, HarmonicsViewControlsWork)
{
    openEditor();
    clickButton(probe->harmonicsButton());
    auto& panel = probe->inputHarmPanel();
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(isOnTop(panel.powerButton));
    clickButton(panel.powerButton);
    EXPECT_EQ(plain(*processor, ParamIds::ihOn), 1.0f);
    panel.timerCallback();
    EXPECT_TRUE(isOnTop(panel.deltaButton));
    clickButton(panel.deltaButton);
    EXPECT_EQ(plain(*processor, ParamIds::ihDelta), 1.0f);
    for (int zone = 0; zone < 4; ++zone)
    {
        const auto z = (size_t)zone;
        expectKnobsWork({{&panel.freqKnobs[z], ihFreqId(zone)},
                         {&panel.driveKnobs[z], ihDriveId(zone)},
                         {&panel.mixKnobs[z], ihMixId(zone)}});
        EXPECT_TRUE(isOnTop(panel.routeBoxes[z]));
    }

    // Switching the stage off by its button ends every delta listen, the filters' too.
    setPlain(*processor, ParamIds::hpDelta, 1.0f);
    clickButton(panel.powerButton);
    EXPECT_EQ(plain(*processor, ParamIds::ihDelta), 0.0f);
    EXPECT_EQ(plain(*processor, ParamIds::hpDelta), 0.0f);
}

// Hidden, the gate and input harmonics panels do no work; shown, they tick.
TEST_F(GateAndHarmonicsViews, HiddenPanelsDoNotTick)
{
    openEditor();
    clickButton(*probe->bandTabs()[0]);
    EXPECT_FALSE(probe->gatePanel().isTicking());
    EXPECT_FALSE(probe->inputHarmPanel().isTicking());
    clickButton(probe->gateButton());
    EXPECT_TRUE(probe->gatePanel().isTicking());
    EXPECT_FALSE(probe->inputHarmPanel().isTicking());
    clickButton(probe->harmonicsButton());
    EXPECT_FALSE(probe->gatePanel().isTicking());
    EXPECT_TRUE(probe->inputHarmPanel().isTicking());
}
// With the gate off, its view still shows the music's level to set the thresholds against: the
// history moves and is drawn while the view shows, the audio is what it is without the window, the
// gate switched on carries on from it, and once the view or the window is closed nothing is recorded.
TEST_F(GateAndHarmonicsViews, TheGateViewShowsTheLevelWithTheGateOff)
{
    openEditor();
    ASSERT_EQ(plain(*processor, ParamIds::mgateOn), 0.0f);
    ASSERT_EQ(plain(*processor, ParamIds::mgateDbOn), 0.0f);
    clickButton(probe->gateButton());
    ASSERT_TRUE(probe->eqDisplay().gateView);

    VorelundAudioProcessor windowless;
    windowless.prepareToPlay(48000.0, 512);
    const auto& history = processor->drumGate.history;
    const int before = history.nextIndex();
    juce::AudioBuffer<float> viewed(2, 512), plainCopy(2, 512);
    juce::MidiBuffer midi;
    constexpr int blocks = 40;
    bool same = true;
    for (int block = 0; block < blocks; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                viewed.setSample(ch, i, 0.25f * std::sin(0.05f * (float)(block * 512 + i) + (float)ch));
        plainCopy.makeCopyOf(viewed);
        processor->processBlock(viewed, midi);
        windowless.processBlock(plainCopy, midi);
        for (int ch = 0; ch < 2; ++ch)
            same = same && std::equal(viewed.getReadPointer(ch), viewed.getReadPointer(ch) + 512,
                                      plainCopy.getReadPointer(ch));
    }
    EXPECT_TRUE(same);

    // One record a millisecond, each with the stretch's peak and the gate's 0 dB.
    const int records = (history.nextIndex() - before) & (DrumGate::historySize - 1);
    EXPECT_NEAR(records, blocks * 512 / 48, 1);
    const auto newest = history.read(history.nextIndex(), 0);
    EXPECT_NEAR(std::max(newest.levelLeft, newest.levelRight), 0.25f, 0.02f);
    EXPECT_EQ(newest.gainDb, 0.0f);

    // The newest columns stand up to -12 dB, a quarter of the way down.
    auto& display = probe->eqDisplay();
    juce::Image shot(juce::Image::ARGB, display.getWidth(), display.getHeight(), true);
    {
        juce::Graphics g(shot);
        display.paint(g);
    }
    const auto column = uiColours.background.overlaidWith(uiColours.textDim.withAlpha(0.55f));
    const auto near = [](juce::Colour a, juce::Colour b)
    {
        return std::abs(a.getRed() - b.getRed()) <= 2 && std::abs(a.getGreen() - b.getGreen()) <= 2 &&
               std::abs(a.getBlue() - b.getBlue()) <= 2;
    };
    const int x = display.getWidth() - 3, quarter = display.getHeight() / 4;
    EXPECT_TRUE(near(shot.getPixelAt(x, quarter + 10), column));
    EXPECT_TRUE(near(shot.getPixelAt(x, quarter - 10), uiColours.background));

    // Switched on, the gate goes on with the same history: what the view showed stays.
    clickButton(probe->gatePanel().powerButton);
    ASSERT_EQ(plain(*processor, ParamIds::mgateOn), 1.0f);
    playBlocks(5);
    const auto earlier = history.read(history.nextIndex(), 5 * 512 / 48 + 20);
    EXPECT_NEAR(std::max(earlier.levelLeft, earlier.levelRight), 0.25f, 0.02f);
    clickButton(probe->gatePanel().powerButton);

    const auto recorded = [&](const std::function<void()>& close)
    {
        close();
        const int next = history.nextIndex();
        playBlocks(10);
        return history.nextIndex() != next;
    };
    EXPECT_FALSE(recorded([&] { clickButton(*probe->bandTabs()[0]); }));
    clickButton(probe->gateButton());
    EXPECT_FALSE(recorded([&] { closeEditor(); }));
}
} // namespace
