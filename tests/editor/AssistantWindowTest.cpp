#include "EditorFixture.h"

#include "assistant/AssistantController.h"
#include "panels/meters/LoudnessDisplay.h"

#include <numbers>

using namespace editortest;
using State = AssistantController::State;

// The assistant's panel and the loudness beside it on the master pages of the window: each of the
// panel's controls is the topmost thing where it is drawn and does its work, and the loudness reads
// what the meter measured.
namespace
{
class AssistantWindowTest : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        setPlain(*processor, ParamIds::tonalBalance, 2.0f);
        openEditor();
        probe->canvas().setBounds(0, 0, 1160, 720);
        clickButton(probe->masterButton());
    }

    AssistantController& controller() { return *processor->assistantController; }

    // A result as a run leaves it: the proposal live in slot B and a curve of tried thresholds.
    void finish()
    {
        auto& c = controller();
        c.engine = std::make_unique<Assistant::Engine>(48000.0);
        c.settings.targetLufs = -10.0f;
        c.outcome.ok = true;
        c.outcome.params = {{"mlim_on", 1.0f}, {"mlim_ceiling", -0.5f}, {"mlim_thresh", -3.0f}};
        c.outcome.limiterCurve = {{-3.0f, -12.0f}, {-6.0f, -9.0f}};
        c.outcome.explanation =
            "Your mix was a little light in the top end compared with typical modern masters.";
        c.resultLufs.store(-11.0f);
        processor->storeABSlot(0);
        processor->applyAssistantOutcome(c.outcome.params, 2, 0.0f);
        c.state.store(State::done);
        probe->assistantPanel().timerCallback();
    }

    bool onTop(juce::Component& control)
    {
        auto* hit = probe->canvas().getComponentAt(
            probe->canvas().getLocalPoint(&control, control.getLocalBounds().getCentre()));
        return hit == &control || control.isParentOf(hit);
    }
};
} // namespace

TEST_F(AssistantWindowTest, OnEveryMasterPageThePanelsControlsAreOnTopAndAct)
{
    auto& panel = probe->assistantPanel();
    for (const int page : {2, 3, 4})
    {
        SCOPED_TRACE(page);
        probe->fafoScreen().setPage(page);
        ASSERT_TRUE(panel.isVisible());
        controller().cancel();
        processor->currentABSlot.store(0);

        EXPECT_TRUE(onTop(panel.bigButton));
        clickButton(panel.bigButton);
        EXPECT_EQ(controller().state.load(), State::waiting);
        clickButton(panel.bigButton);
        EXPECT_EQ(controller().state.load(), State::idle);

        finish();
        EXPECT_TRUE(onTop(panel.abButton));
        EXPECT_TRUE(onTop(panel.targetSlider));
        clickButton(panel.abButton);
        EXPECT_EQ(processor->currentABSlot.load(), 0);
        clickButton(panel.abButton);
        EXPECT_EQ(processor->currentABSlot.load(), 1);

        // The loudness control moves the live limiter threshold; it starts from the goal (-10), so
        // each page asks for another loudness.
        const float threshold = plain(*processor, ParamIds::mlimThresh);
        panel.targetSlider.setValue(-7.5 - 0.5 * page, juce::sendNotificationSync);
        EXPECT_NE(plain(*processor, ParamIds::mlimThresh), threshold);
        // The re-render ends before the next page's run, however slow the build.
        for (int i = 0; i < 3000 && controller().isThreadRunning(); ++i)
            runMessages(20);
        ASSERT_FALSE(controller().isThreadRunning());
    }
}

// A 997 Hz sine at -20 dBFS peak in both channels measures -20 LUFS; the display shows it so.
TEST_F(AssistantWindowTest, TheLoudnessBesideThePanelReadsWhatTheMeterMeasured)
{
    probe->fafoScreen().setPage(2);
    processor->prepareToPlay(48000.0, 512);
    const float gain = std::pow(10.0f, -20.0f / 20.0f);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int n0 = 0; n0 < 48000 * 4; n0 += 512)
    {
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample(ch, i,
                                 gain * (float)std::sin(2.0 * std::numbers::pi * 997.0 * (n0 + i) / 48000.0));
        processor->processBlock(buffer, midi);
    }
    auto& display = probe->loudnessDisplay();
    ASSERT_TRUE(display.isVisible());
    const float measured = processor->loudnessMeter.integratedLufs.load();
    ASSERT_NEAR(measured, -20.0f, 0.1f);

    // The integrated row as painted, against the same row painted with exactly -20.0.
    const auto integratedRow = [&]
    {
        auto shot = display.createComponentSnapshot(display.getLocalBounds(), true, 1.0f);
        return shot.getClippedImage({0, 14, display.getWidth(), 26}).createCopy();
    };
    const auto shown = integratedRow();
    processor->loudnessMeter.integratedLufs.store(-20.0f);
    const auto expected = integratedRow();
    bool same = true;
    for (int y = 0; y < shown.getHeight(); ++y)
        for (int x = 0; x < shown.getWidth(); ++x)
            same = same && shown.getPixelAt(x, y) == expected.getPixelAt(x, y);
    EXPECT_TRUE(same) << "shows " << LoudnessDisplay::loudnessText(measured);
    processor->loudnessMeter.integratedLufs.store(-30.0f);
    const auto other = integratedRow();
    bool differs = false;
    for (int y = 0; y < other.getHeight(); ++y)
        for (int x = 0; x < other.getWidth(); ++x)
            differs = differs || other.getPixelAt(x, y) != expected.getPixelAt(x, y);
    EXPECT_TRUE(differs) << "the row shows the integrated value";
}
