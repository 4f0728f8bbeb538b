/*
 * Checks the band colour table and the button, knob, combo box, popup and slider drawing of the
 * look-and-feel. Static helpers are compared with exact numbers first, which pins down geometry
 * and colour without painting. Some tests then render a real component into an image and probe
 * single pixels, to show that the painting uses those numbers. Components that were given the
 * look-and-feel are detached from it before their test ends, since it is a local object that they
 * do not own.
 */
#include "ui/UiColours.h"
#include "ui/VorelundLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
// Gives eight lower-case digits with alpha first, the form of the expected strings, so a failure
// prints readable colours.
juce::String hex(juce::Colour colour)
{
    return colour.toDisplayString(true).toLowerCase();
}

// Paints a component through the look-and-feel into an image of its own size.
juce::Image render(juce::Component& component)
{
    // A scale of 1 makes image pixels match component coordinates, which the pixel probes below
    // rely on.
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// Channel-wise closeness, for anti-aliased and premultiplied pixels.
::testing::AssertionResult near(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const auto close = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (close(actual.getAlpha(), expected.getAlpha()) && close(actual.getRed(), expected.getRed()) &&
        close(actual.getGreen(), expected.getGreen()) && close(actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hex(actual) << " is not near " << hex(expected);
}
} // namespace

TEST(UiColours, BandColoursAreTheHsvHuesOfTheirSlots)
{
    const std::pair<float, float> hueAndSaturation[bandColourCount] = {
        {0.5745615f, 0.67256635f},   {0.11622807f, 0.67256635f}, {0.42666668f, 0.66964287f},
        {0.050438594f, 0.67256635f}, {0.52412283f, 0.67256635f}, {0.21710527f, 0.67256635f},
        {0.94736844f, 0.67256635f},  {0.70398015f, 0.59292036f}, {0.4700521f, 0.6701571f},
        {0.030303022f, 0.38938054f}, {0.81578946f, 0.67256635f}, {0.1491228f, 0.67256635f},
        {0.0f, 0.67256635f},         {0.6315789f, 0.67256635f},  {0.4644608f, 0.61538464f},
        {0.10606061f, 0.78571427f},  {0.5462963f, 0.6f},         {0.9230769f, 0.52f},
        {0.27083334f, 0.5714286f},   {0.035087716f, 0.6551724f}, {0.6944444f, 0.42857143f},
        {0.16666667f, 0.53846157f}};
    // Brightness and alpha are fixed at 1, so the saturation sets the lowest channel: 255 * (1 -
    // 0.67256635) is about 83, or 53 in hex, as in ff5353 for hue 0.
    for (int n = 0; n < bandColourCount; ++n)
    {
        const auto [h, s] = hueAndSaturation[n];
        EXPECT_EQ(hex(bandColours[(size_t)n]), hex(juce::Colour::fromHSV(h, s, 1.0f, 1.0f))) << "slot " << n;
    }
    EXPECT_EQ(hex(bandColour(0)), "ff53b2ff");
    EXPECT_EQ(hex(bandColour(12)), "ffff5353");
    EXPECT_EQ(hex(bandColour(21)), "ffffff76");
    // Indexes wrap in both directions over the 22 slots: 22 lands on 0, and -1 lands on 21, which
    // a plain remainder would leave negative.
    EXPECT_EQ(hex(bandColour(22)), hex(bandColour(0)));
    EXPECT_EQ(hex(bandColour(-1)), hex(bandColour(21)));
    EXPECT_EQ(uiColours.accent, uiColours.accent2);
}

TEST(LookAndFeel, ButtonFillEdgeAndTextFollowToggleEnablementAndColouredEdge)
{
    VorelundLookAndFeel laf;
    juce::Component parent;
    juce::TextButton button("B");
    parent.setLookAndFeel(&laf);
    parent.addAndMakeVisible(button);

    struct Case
    {
        bool toggled, enabled, colouredEdge, highlighted, down;
        const char *fill, *edge, *text;
        float thickness;
    };
    // Disabling multiplies each alpha by 0.35: ff becomes 59 (255 * 0.35 = 89), 40 becomes 16 (64
    // to 22) and 73 becomes 28 (115 to 40). A coloured edge takes the toggled edge colour and the
    // 1.8 width but leaves fill and text plain. Highlight and press change the fill alone.
    const Case cases[] = {
        {false, true, false, false, false, "ff1b1f2c", "ff323850", "ff8a95b8", 0.5f},
        {false, false, false, false, false, "591b1f2c", "59323850", "598a95b8", 0.5f},
        {true, true, false, false, false, "40e2b44a", "73e2b44a", "ffe2b44a", 1.8f},
        {true, false, false, false, false, "16e2b44a", "28e2b44a", "59e2b44a", 1.8f},
        {false, true, true, false, false, "ff1b1f2c", "73e2b44a", "ff8a95b8", 1.8f},
        {false, true, false, true, false, "ff272b37", "ff323850", "ff8a95b8", 0.5f},
        {false, true, false, false, true, "ff242838", "ff323850", "ff8a95b8", 0.5f},
    };
    for (const auto& c : cases)
    {
        // The button is shared by the cases, so each one sets all three states and inherits
        // nothing from the case before it.
        button.setToggleState(c.toggled, juce::dontSendNotification);
        button.setEnabled(c.enabled);
        button.getProperties().set("coloredEdge", c.colouredEdge);
        const auto look = VorelundLookAndFeel::buttonLook(button, c.highlighted, c.down);
        SCOPED_TRACE(juce::String("toggled ") + (c.toggled ? "1" : "0") + " enabled " +
                     (c.enabled ? "1" : "0"));
        EXPECT_EQ(hex(look.fill), c.fill);
        EXPECT_EQ(hex(look.edge), c.edge);
        EXPECT_FLOAT_EQ(look.edgeThickness, c.thickness);
        EXPECT_EQ(hex(VorelundLookAndFeel::buttonTextColour(button)), c.text);
    }

    // Disabling the parent disables the look too.
    button.setEnabled(true);
    // Reset explicitly, so this check does not depend on which case ran last.
    button.setToggleState(false, juce::dontSendNotification);
    button.getProperties().set("coloredEdge", false);
    parent.setEnabled(false);
    EXPECT_EQ(hex(VorelundLookAndFeel::buttonLook(button, false, false).fill), "591b1f2c");
    parent.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, ToggledButtonPaintsItsFillInsideAndItsEdgeAtTheBorder)
{
    VorelundLookAndFeel laf;
    juce::TextButton button;
    button.setLookAndFeel(&laf);
    button.setBounds(0, 0, 60, 24);
    button.setToggleState(true, juce::dontSendNotification);
    const auto image = render(button);
    // The button has no text, so its centre shows the bare fill. At alpha 0x40 one step of a
    // premultiplied channel is worth about 4 once divided back, which is why the comparison is not
    // exact.
    EXPECT_TRUE(near(image.getPixelAt(30, 12), juce::Colour(0x40e2b44a)));
    // The 1.8 stroke lies inside the bounds: the first column is mostly edge colour.
    EXPECT_GT(image.getPixelAt(0, 12).getAlpha(), 0x50);
    // This column is only partly covered by the stroke, so its alpha is set aside. Fill and edge
    // share one hue, so the colour holds whatever the coverage.
    EXPECT_TRUE(near(image.getPixelAt(1, 12).withAlpha(1.0f), juce::Colour(0xffe2b44a), 12));
    button.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, KnobProportionsAndThePointerWhereTheValueSays)
{
    // Half of 40 is 20, so the arc sits 4 pixels inside the bounds, or 1 for the big knob. The
    // pointer radius is 3 less than the body radius in both.
    const auto normal = VorelundLookAndFeel::knobGeometry(40, 40, false);
    EXPECT_FLOAT_EQ(normal.arcRadius, 16.0f);
    EXPECT_FLOAT_EQ(normal.bodyRadius, 11.0f);
    EXPECT_FLOAT_EQ(normal.pointerRadius, 8.0f);
    const auto big = VorelundLookAndFeel::knobGeometry(40, 40, true);
    EXPECT_FLOAT_EQ(big.arcRadius, 19.0f);
    EXPECT_FLOAT_EQ(big.bodyRadius, 17.0f);
    EXPECT_FLOAT_EQ(big.pointerRadius, 14.0f);

    VorelundLookAndFeel laf;
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&laf);
    knob.setBounds(0, 0, 40, 40);
    // A pure green pointer cannot be mistaken for the panel or accent colours when a pixel is
    // probed.
    knob.setColour(juce::Slider::thumbColourId, juce::Colour(0xff00ff00));
    knob.setRotaryParameters(0.0f, juce::MathConstants<float>::pi, true);
    knob.setRange(0.0, 1.0);

    // Half way round a half turn points at three o'clock.
    knob.setValue(0.5);
    auto image = render(knob);
    EXPECT_TRUE(near(image.getPixelAt(20 + 8, 20), juce::Colour(0xff00ff00), 40));
    // The centre must keep the body colour, so the pointer may not reach back to the middle.
    EXPECT_TRUE(near(image.getPixelAt(20, 20), uiColours.panel));

    knob.getProperties().set("bigKnob", true);
    image = render(knob);
    EXPECT_TRUE(near(image.getPixelAt(20 + 14, 20), juce::Colour(0xff00ff00), 40));
    // Radius 8 held the pointer on the normal knob. On the big one it moves out to 14 and leaves
    // body colour here.
    EXPECT_TRUE(near(image.getPixelAt(20 + 8, 20), uiColours.panel));
    knob.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, ComboArrowPopupLayoutAndHorizontalSlider)
{
    const auto arrow = VorelundLookAndFeel::comboArrowPoints(120, 24);
    EXPECT_EQ(arrow[0], juce::Point<float>(103.0f, 10.0f));
    EXPECT_EQ(arrow[1], juce::Point<float>(106.0f, 14.0f));
    EXPECT_EQ(arrow[2], juce::Point<float>(109.0f, 10.0f));

    // The column takes x from 7 to 25, and the box is inset by 4 at the sides and 5 at top and
    // bottom: 18 - 8 = 10 wide, 24 - 10 = 14 high. The text starts at 25 and stops 7 short of 200,
    // which leaves 168.
    const auto item = VorelundLookAndFeel::popupItemLayout({0, 0, 200, 24});
    EXPECT_EQ(item.tickColumn.getX(), 7);
    EXPECT_EQ(item.tickColumn.getRight(), 25);
    EXPECT_EQ(item.tickBox, juce::Rectangle<int>(11, 5, 10, 14));
    EXPECT_EQ(item.textArea.getX(), 25);
    EXPECT_EQ(item.textArea.getWidth(), 168);
    // Too narrow an item never yields negative sizes.
    const auto tiny = VorelundLookAndFeel::popupItemLayout({0, 0, 6, 1});
    EXPECT_GE(tiny.textArea.getWidth(), 0);
    EXPECT_GE(tiny.tickBox.getHeight(), 0);

    VorelundLookAndFeel laf;
    juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&laf);
    slider.setBounds(0, 0, 200, 20);
    slider.setRange(0.0, 1.0);
    slider.setValue(0.5);
    const auto image = render(slider);
    // Asked from the slider, because the ends of its travel depend on the layout. The probes then
    // fall halfway along the filled part, well inside the empty part, and 4 pixels above the
    // middle row at the thumb.
    const int thumbX = juce::roundToInt(slider.getPositionOfValue(0.5));
    EXPECT_TRUE(near(image.getPixelAt(thumbX / 2, 10), uiColours.accent, 8));
    EXPECT_TRUE(near(image.getPixelAt((thumbX + 200) / 2 + 10, 10), uiColours.knobTrack, 8));
    EXPECT_TRUE(near(image.getPixelAt(thumbX, 10 - 4), uiColours.accent, 8));
    slider.setLookAndFeel(nullptr);
}

TEST(LookAndFeel, ScaledAlphaRoundsAndSaturates)
{
    // 255 * 0.35 = 89.25 rounds to 89, and 128 * 3 = 384 is held at 255 where a byte would wrap
    // round to 128. The mask drops alpha to show that the colour channels stay untouched.
    EXPECT_EQ(VorelundLookAndFeel::scaleAlpha(juce::Colour(0xff123456), 0.35f).getAlpha(), 89);
    EXPECT_EQ(VorelundLookAndFeel::scaleAlpha(juce::Colour(0x80123456), 3.0f).getAlpha(), 255);
    EXPECT_EQ(VorelundLookAndFeel::scaleAlpha(juce::Colour(0x80123456), 0.5f).getARGB() & 0xffffffu,
              0x123456u);
}
