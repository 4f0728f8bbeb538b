/*
 * Drives a rotary slider with synthetic drags, wheel turns, double clicks and typed text, then
 * checks the value it ends on and how often it reports a user change. Knob prepares the slider and
 * counts the reports, and the widgetevents helpers call the mouse handlers directly. A drag needs
 * a press before it, and its offset is measured from that press, so successive drags replace one
 * another and do not add up. Callbacks are expected to run inside the handler call, because the
 * counters are read straight afterwards.
 */
#include "WidgetEvents.h"

#include "ui/FineSlider.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace widgetevents;

namespace
{
const juce::Point<float> centre{20.0f, 20.0f};

// The callback captures this, so a Knob has to stay where it was built; a copy would still count
// into the original.
struct Knob
{
    FineSlider slider;
    int userChanges = 0;

    explicit Knob(double start = 1000.0, double skewMidpoint = 0.0)
    {
        slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
        slider.setBounds(0, 0, 40, 40);
        // The range comes before the skew and the value: the skew factor is worked out from the
        // current limits, and the value is clamped to them.
        slider.setRange(20.0, 20000.0);
        if (skewMidpoint > 0.0)
            slider.setSkewFactorFromMidPoint(skewMidpoint);
        // Set silently, and before onUserChange is attached, so userChanges starts at 0 for every
        // test.
        slider.setValue(start, juce::dontSendNotification);
        slider.setDoubleClickReturnValue(true, 500.0);
        slider.onUserChange = [this] { ++userChanges; };
    }
};
} // namespace

TEST(FineSlider, ShiftDragMovesATenthOfTheRangePer200PixelsLinearlyFromThePress)
{
    struct Case
    {
        double start, skewMidpoint;
        float dy;
        double expected;
    };
    // Skewed or not, the fine step is linear in the value.
    const Case cases[] = {{1000.0, 0.0, -200.0f, 2998.0},    {1000.0, 0.0, 200.0f, 20.0},
                          {5000.0, 0.0, 200.0f, 3002.0},     {19000.0, 0.0, -200.0f, 20000.0},
                          {1000.0, 1000.0, -200.0f, 2998.0}, {1000.0, 0.0, -100.4f, 1999.0}};
    // Upwards is negative y and raises the value. The range spans 19980, so 200 pixels with Shift
    // are worth 1998: 1000 becomes 2998, while 1000 - 1998 and 19000 + 1998 stop at the limits 20
    // and 20000. The offset -100.4 counts as 100 whole pixels, which gives 999 and not 1002.996.
    for (const auto& c : cases)
    {
        Knob knob(c.start, c.skewMidpoint);
        press(knob.slider, centre, leftButtonShift);
        dragTo(knob.slider, centre, {0.0f, c.dy}, leftButtonShift);
        EXPECT_NEAR(knob.slider.getValue(), c.expected, 1e-6) << "start " << c.start << " dy " << c.dy;
    }
}

TEST(FineSlider, ShiftMidDragTakesTheWholeDistanceSinceThePressAndReleasingItHandsBack)
{
    Knob knob;
    // A reference that never sees Shift, so the last check compares against an ordinary drag
    // without knowing its speed.
    Knob plain;
    press(knob.slider, centre);
    press(plain.slider, centre);

    dragTo(knob.slider, centre, {0.0f, -30.0f});
    // The value has to have moved here, otherwise the next check could not tell a fine drag based
    // on the press value from one based on the current value.
    const double ordinary = knob.slider.getValue();
    EXPECT_GT(ordinary, 1000.0);

    dragTo(knob.slider, centre, {0.0f, -60.0f}, leftButtonShift);
    // 60 pixels give 19980 * 0.3 * 0.1 = 599.4, added to the 1000 held at the press and not to the
    // ordinary value reached in between.
    EXPECT_NEAR(knob.slider.getValue(), 1000.0 + 19980.0 * (60.0 / 200.0) * 0.1, 1e-6);

    // Without Shift again the ordinary drag works from the press, as if Shift had never been held.
    dragTo(knob.slider, centre, {0.0f, -80.0f});
    dragTo(plain.slider, centre, {0.0f, -80.0f});
    EXPECT_NEAR(knob.slider.getValue(), plain.slider.getValue(), 1e-9);
}

TEST(FineSlider, UserChangeIsReportedOncePerGestureAndOnlyForARealChange)
{
    Knob knob;
    press(knob.slider, centre, leftButtonShift);
    dragTo(knob.slider, centre, {0.0f, 0.3f}, leftButtonShift); // rounds to no movement
    EXPECT_EQ(knob.userChanges, 0);
    dragTo(knob.slider, centre, {0.0f, -40.0f}, leftButtonShift);
    dragTo(knob.slider, centre, {0.0f, -80.0f}, leftButtonShift);
    dragTo(knob.slider, centre, {0.0f, 0.0f}, leftButtonShift); // back where it started
    // Three value changes, including the return to 1000, still count as one report because they
    // belong to the same press.
    EXPECT_EQ(knob.userChanges, 1);
    release(knob.slider, centre, centre, leftButtonShift);

    // A new press starts a new gesture, so the next real change is reported again.
    press(knob.slider, centre);
    dragTo(knob.slider, centre, {0.0f, -10.0f});
    EXPECT_EQ(knob.userChanges, 2);
}

TEST(FineSlider, EveryWheelEventReportsAndShiftMakesItTenTimesFiner)
{
    Knob coarse(1000.0, 1000.0), fine(1000.0, 1000.0);
    // The wheel steps are compared as slider travel, not as values: with the skew, equal travel
    // covers different value distances. The midpoint of 1000 puts the start at a proportion of
    // 0.5.
    const double before = coarse.slider.valueToProportionOfLength(1000.0);
    wheel(coarse.slider, 0.1f, false, 1);
    wheel(fine.slider, 0.1f, true, 1);
    const double coarseTravel = coarse.slider.valueToProportionOfLength(coarse.slider.getValue()) - before;
    const double fineTravel = fine.slider.valueToProportionOfLength(fine.slider.getValue()) - before;
    EXPECT_GT(coarseTravel, 0.0);
    EXPECT_NEAR(fineTravel, coarseTravel * 0.1, coarseTravel * 1e-3);

    Knob atTop(20000.0);
    // The value is pinned at the maximum, yet three events must give three reports, unlike a drag.
    // The sequence number i + 1 gives the events separate time stamps, so none is dropped as a
    // repeat.
    for (int i = 0; i < 3; ++i)
        wheel(atTop.slider, 0.5f, i % 2 == 0, i + 1);
    EXPECT_EQ(atTop.slider.getValue(), 20000.0);
    EXPECT_EQ(atTop.userChanges, 3);
}

TEST(FineSlider, DoubleClickIsOfferedToTheOwnerFirstAndADisabledKnobIgnoresGestures)
{
    Knob knob;
    int offered = 0;
    bool handled = true;
    knob.slider.onDoubleClick = [&]
    {
        ++offered;
        return handled;
    };
    // A true result from the owner suppresses the slider's own return to 500; a false result lets
    // it happen.
    doubleClick(knob.slider, centre);
    EXPECT_EQ(knob.slider.getValue(), 1000.0);
    handled = false;
    doubleClick(knob.slider, centre);
    EXPECT_EQ(knob.slider.getValue(), 500.0);
    EXPECT_EQ(offered, 2);

    Knob disabled;
    disabled.slider.setEnabled(false);
    int disabledOffers = 0;
    disabled.slider.onDoubleClick = [&]
    {
        ++disabledOffers;
        return false;
    };
    for (const auto mods : {leftButton, leftButtonShift})
    {
        press(disabled.slider, centre, mods);
        dragTo(disabled.slider, centre, {0.0f, -120.0f}, mods);
    }
    doubleClick(disabled.slider, centre);
    EXPECT_EQ(disabled.slider.getValue(), 1000.0);
    // The owner is still asked once on a disabled knob, but its false does not bring the value
    // back to 500.
    EXPECT_EQ(disabledOffers, 1);
    EXPECT_EQ(disabled.userChanges, 0);
}

TEST(FineSlider, TypedTextThatIsNoNumberLeavesTheValueAsItWas)
{
    struct Case
    {
        const char* typed;
        double expected;
    };
    const Case cases[] = {
        {"nan", 1000.0}, {"-nan", 1000.0}, {"inf", 1000.0}, {"1500", 1500.0}, {"99999", 20000.0}};
    for (const auto& c : cases)
    {
        Knob knob;
        // The owner's own text reading still comes first; a NaN it returns is caught as well.
        knob.slider.valueFromTextFunction = [](const juce::String& text) { return text.getDoubleValue(); };
        knob.slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 40, 14);
        knob.slider.setTextBoxIsEditable(true);
        // Looked up after the style change, because Knob starts without a text box and so has no
        // label to find before that.
        juce::Label* box = nullptr;
        for (auto* child : knob.slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*>(child))
                box = label;
        ASSERT_NE(box, nullptr);
        box->showEditor();
        ASSERT_NE(box->getCurrentTextEditor(), nullptr);
        box->getCurrentTextEditor()->setText(c.typed);
        // The argument false means the typed text is kept and not discarded, which is what sends
        // it to the slider.
        box->hideEditor(false); // as pressing return does
        EXPECT_EQ(knob.slider.getValue(), c.expected) << c.typed;
    }
}
