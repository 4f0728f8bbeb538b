#include "EQDisplayFixture.h"

using namespace eqdisplay_test;
using vrl::dsp::BandType;

namespace
{
// Four main bands at their defaults (100 Hz, 500 Hz, 3 kHz, 10 kHz, all at 0 dB) on a display of the
// window's size, with every callback recorded.
class EQDisplayMouse : public ::testing::Test
{
protected:
    VorelundAudioProcessor p;
    EQDisplay display{p};
    std::vector<int> selected;
    int filterGrabs = 0;
    std::vector<float> addRequests;

    void SetUp() override
    {
        display.setBounds(0, 0, displayWidth, displayHeight);
        display.bandCount = 4;
        display.onBandSelected = [this](int b) { selected.push_back(b); };
        display.onFilterHandleGrabbed = [this] { ++filterGrabs; };
        display.onAddBandRequested = [this](float hz) { addRequests.push_back(hz); };
    }

    juce::Point<float> handleOf(int band)
    {
        return {display.frequencyToX(value(p, bandFreqId(band))),
                display.gainToY(value(p, bandGainId(band)))};
    }

    void press(juce::Point<float> at) { display.mouseDown(mouseAt(display, at)); }
    void drag(juce::Point<float> to, bool shift = false)
    {
        display.mouseDrag(
            mouseAt(display, to, shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys()));
    }
    void release(juce::Point<float> at) { display.mouseUp(mouseAt(display, at)); }
};

TEST_F(EQDisplayMouse, DragMovesTheBandToTheMouse)
{
    const auto start = handleOf(2) + juce::Point<float>(5.0f, -4.0f);
    press(start);
    EXPECT_EQ(selected, std::vector<int>{2});
    EXPECT_EQ(display.selectedBand, 2);
    EXPECT_EQ(display.getDragBand(), 2);

    const juce::Point<float> to{display.frequencyToX(1500.0f), display.gainToY(6.0f)};
    drag(to);
    EXPECT_NEAR(value(p, bandFreqId(2)), 1500.0f, 0.1f);
    EXPECT_NEAR(value(p, bandGainId(2)), 6.0f, 0.05f);

    release(to);
    EXPECT_EQ(display.getDragBand(), -1);
    drag({10.0f, 10.0f});
    EXPECT_NEAR(value(p, bandFreqId(2)), 1500.0f, 0.1f);
}

// With Shift the whole travel from the press point counts a tenth, so pressing or releasing Shift
// mid-drag makes the handle jump.
TEST_F(EQDisplayMouse, ShiftMakesTheDragTenTimesFiner)
{
    const auto start = handleOf(1);
    press(start);
    const auto far = start + juce::Point<float>(200.0f, -150.0f);
    drag(far, true);
    const auto fine = start + juce::Point<float>(20.0f, -15.0f);
    EXPECT_NEAR(value(p, bandFreqId(1)), display.xToFrequency(fine.x), 0.2f);
    EXPECT_NEAR(value(p, bandGainId(1)), display.yToGain(fine.y), 0.05f);

    drag(far, false);
    EXPECT_NEAR(value(p, bandFreqId(1)), display.xToFrequency(far.x), 1.0f);
}

TEST_F(EQDisplayMouse, DragStopsAtTheAxisEnds)
{
    display.setDbRange(12.0f);
    press(handleOf(3));
    drag({-500.0f, 2000.0f});
    EXPECT_NEAR(value(p, bandFreqId(3)), 20.0f, 0.01f);
    EXPECT_NEAR(value(p, bandGainId(3)), -12.0f, 0.01f);
    drag({5000.0f, -2000.0f});
    EXPECT_NEAR(value(p, bandFreqId(3)), 20000.0f, 0.5f);
    EXPECT_NEAR(value(p, bandGainId(3)), 12.0f, 0.01f);
}

TEST_F(EQDisplayMouse, PressOnNothingSelectsAndChangesNothing)
{
    const float before = value(p, bandFreqId(0));
    press({display.frequencyToX(50.0f), 30.0f});
    EXPECT_TRUE(selected.empty());
    EXPECT_EQ(filterGrabs, 0);
    drag({400.0f, 300.0f});
    EXPECT_EQ(value(p, bandFreqId(0)), before);
}

// A filter handle wins over a band handle at the same place, the high-pass over the low-pass; a
// disabled filter is not there to grab.
TEST_F(EQDisplayMouse, FilterHandlesComeFirst)
{
    set(p, ParamIds::hpFreq, 100.0f);
    const auto at100 = handleOf(0);
    press(at100);
    EXPECT_EQ(selected, std::vector<int>{0});

    set(p, ParamIds::hpEnabled, 1.0f);
    set(p, ParamIds::lpEnabled, 1.0f);
    set(p, ParamIds::lpFreq, 300.0f);
    press(at100);
    EXPECT_EQ(filterGrabs, 1);
    EXPECT_TRUE(display.isHighPassHeld());
    EXPECT_EQ(display.getDragBand(), -1);
    drag({display.frequencyToX(60.0f), 10.0f});
    EXPECT_NEAR(value(p, ParamIds::hpFreq), 60.0f, 0.1f);
    EXPECT_NEAR(value(p, bandFreqId(0)), 100.0f, 0.01f);
    release({});

    set(p, ParamIds::hpEnabled, 0.0f);
    press({display.frequencyToX(300.0f), display.gainToY(0.0f)});
    EXPECT_TRUE(display.isLowPassHeld());
    EXPECT_EQ(filterGrabs, 2);
}

TEST_F(EQDisplayMouse, OverlappingHandlesGiveTheLowerBand)
{
    set(p, bandFreqId(3), 3050.0f);
    press(handleOf(3));
    EXPECT_EQ(selected, std::vector<int>{2});
}

// Notch and Full handles sit on the zero line; a Full band only moves sideways, a notch's depth
// follows the mouse's height.
TEST_F(EQDisplayMouse, NotchAndFullHandlesOnTheZeroLine)
{
    set(p, bandTypeId(1), (float)BandType::full);
    set(p, bandGainId(1), 9.0f);
    set(p, bandTypeId(2), (float)BandType::notch);
    set(p, bandGainId(2), -9.0f);
    const float y0 = display.gainToY(0.0f);

    EXPECT_EQ(display.findBandAt({display.frequencyToX(500.0f), y0}), 1);
    EXPECT_EQ(display.findBandAt(handleOf(1)), -1);
    press({display.frequencyToX(500.0f), y0});
    drag({display.frequencyToX(800.0f), display.gainToY(-6.0f)});
    EXPECT_NEAR(value(p, bandFreqId(1)), 800.0f, 0.1f);
    EXPECT_EQ(value(p, bandGainId(1)), 9.0f);
    release({});

    press({display.frequencyToX(3000.0f), y0});
    drag({display.frequencyToX(3000.0f), display.gainToY(-12.0f)});
    EXPECT_NEAR(value(p, bandGainId(2)), -12.0f, 0.05f);
}

// A handle beyond the axis is hit where it is drawn, and the first drag brings it back in range.
TEST_F(EQDisplayMouse, BandBeyondTheRangeIsStillHit)
{
    set(p, bandGainId(0), 16.0f);
    display.setDbRange(6.0f);
    const auto at = handleOf(0);
    ASSERT_LT(at.y, 0.0f);
    ASSERT_GE(display.findBandAt(at), 0);
    press(at);
    drag(at);
    EXPECT_NEAR(value(p, bandGainId(0)), 6.0f, 0.01f);
}

// Double-click resets what plays (a Full band's level is its make-up) or asks for a new band.
TEST_F(EQDisplayMouse, DoubleClickResetsOrAddsABand)
{
    set(p, bandGainId(2), 5.0f);
    display.mouseDoubleClick(mouseAt(display, handleOf(2), {}, 2));
    EXPECT_EQ(value(p, bandGainId(2)), 0.0f);

    set(p, bandTypeId(1), (float)BandType::full);
    set(p, bandDynMakeupId(1), -7.0f);
    set(p, bandGainId(1), 4.0f);
    display.mouseDoubleClick(mouseAt(display, {display.frequencyToX(500.0f), display.gainToY(0.0f)}, {}, 2));
    EXPECT_EQ(value(p, bandDynMakeupId(1)), 0.0f);
    EXPECT_EQ(value(p, bandGainId(1)), 4.0f);
    EXPECT_TRUE(addRequests.empty());

    display.mouseDoubleClick(mouseAt(display, {0.0f, 40.0f}, {}, 2));
    ASSERT_EQ(addRequests.size(), 1u);
    EXPECT_NEAR(addRequests[0], 20.0f, 1e-3f);
    display.mouseDoubleClick(mouseAt(display, {display.frequencyToX(7000.0f), 40.0f}, {}, 2));
    ASSERT_EQ(addRequests.size(), 2u);
    EXPECT_NEAR(addRequests[1], 7000.0f, 1.0f);
}

TEST_F(EQDisplayMouse, WheelSetsQWithinItsRange)
{
    set(p, bandQId(1), 9.9f);
    display.mouseWheelMove(mouseAt(display, handleOf(1)), wheelBy(1.0f));
    EXPECT_FLOAT_EQ(value(p, bandQId(1)), 10.0f);
    display.mouseWheelMove(mouseAt(display, handleOf(1)), wheelBy(-0.5f));
    EXPECT_NEAR(value(p, bandQId(1)), 9.85f, 0.011f);
    display.mouseWheelMove(mouseAt(display, handleOf(1)), wheelBy(-100.0f));
    EXPECT_FLOAT_EQ(value(p, bandQId(1)), 0.1f);

    const float q0 = value(p, bandQId(0));
    display.mouseWheelMove(mouseAt(display, {5.0f, 5.0f}), wheelBy(1.0f));
    EXPECT_EQ(value(p, bandQId(0)), q0);
}

// Only the bands of the view take the mouse: main bands normally, the zone's bands in zone mode.
TEST_F(EQDisplayMouse, HiddenAndDisabledBandsAreNotHit)
{
    set(p, bandEnabledId(1), 0.0f);
    EXPECT_EQ(display.findBandAt(handleOf(1)), -1);
    set(p, bandRoutingId(2), 2.0f);
    EXPECT_EQ(display.findBandAt(handleOf(2)), -1);
    display.zoneMode = true;
    display.zoneFilter = 2;
    EXPECT_EQ(display.findBandAt(handleOf(2)), 2);
    EXPECT_EQ(display.findBandAt(handleOf(3)), -1);
}

// A band added by the processor is there to grab once the window counts it; a removed band leaves
// the display, and a drag that held it writes nothing more to its slot.
TEST_F(EQDisplayMouse, AddedAndRemovedBandsFollowTheCount)
{
    p.addBand(1);
    ASSERT_EQ((int)value(p, ParamIds::activeBands), 5);
    set(p, bandFreqId(4), 1500.0f);
    set(p, bandGainId(4), 4.0f);
    EXPECT_EQ(display.findBandAt(handleOf(4)), -1);
    display.bandCount = 5;
    EXPECT_EQ(display.findBandAt(handleOf(4)), 4);

    press(handleOf(4));
    p.removeBand(4);
    display.bandCount = 4;
    const float frequencyLeft = value(p, bandFreqId(4));
    drag({display.frequencyToX(200.0f), display.gainToY(-3.0f)});
    EXPECT_EQ(value(p, bandFreqId(4)), frequencyLeft);
    EXPECT_EQ(display.findBandAt(handleOf(4)), -1);
}
} // namespace
