/*
 * Builds, lays out and paints one row of controls: a power and a delta button on the left, then
 * four equal zones of three knobs and a route box. Attachments tie the controls to their
 * parameters, and a 50 ms tick reads the buttons' toggle states rather than the parameters to set
 * the power caption, the tint and the delta's blink. The constructor, the visibility and parent
 * callbacks and catchUpOnSight lead to followShowing, which starts the ticks; a tick that finds
 * the panel out of view stops them. Controls are filled and styled before they are attached, and
 * attached before the first tick.
 */
#include "panels/InputHarmPanel.h"

#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "panels/TypedNumbers.h"
#include "ui/UiColours.h"

#include <algorithm>

namespace
{
constexpr int tickMs = 50;
constexpr int blinkTicks = 9; // the phase flips on the tenth tick: every 500 ms
// The same 52 is written out in zoneWidth() in the header; change both together, or the zones no
// longer fill the width beside the buttons.
constexpr int controlColumn = 52;
constexpr const char* zoneTitles[InputHarmPanel::zoneCount] = {"LOW WARMTH", "MID WARMTH", "HIGH EDGE",
                                                               "PRESENCE EDGE"};
} // namespace

InputHarmPanel::InputHarmPanel(VorelundAudioProcessor& owner) : processor(owner), parameters(owner.apvts)
{
    setOpaque(true);

    powerButton.setClickingTogglesState(true);
    powerButton.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    powerButton.setColour(juce::TextButton::buttonOnColourId, uiColours.accent.withAlpha((juce::uint8)0x40));
    powerButton.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    powerButton.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
    powerButton.getProperties().set("suppressOnBorder", true);
    addAndMakeVisible(powerButton);

    deltaButton.setButtonText(juce::String::fromUTF8("\xce\x94"));
    deltaButton.setClickingTogglesState(true);
    deltaButton.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    deltaButton.setColour(juce::TextButton::buttonOnColourId, uiColours.accent.withAlpha((juce::uint8)0x8c));
    deltaButton.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    deltaButton.setColour(juce::TextButton::textColourOnId, uiColours.accent);
    deltaButton.getProperties().set("coloredEdge", true);
    addAndMakeVisible(deltaButton);

    for (int zone = 0; zone < zoneCount; ++zone)
    {
        for (auto* knob : {&freqKnobs[(size_t)zone], &driveKnobs[(size_t)zone], &mixKnobs[(size_t)zone]})
            styleKnob(*knob);
        auto& box = routeBoxes[(size_t)zone];
        // Item ids start at 1 because a ComboBox keeps 0 for no selection. The items must be in
        // place before the attachment is made below, since that selects one by its index at once.
        box.addItemList({"Stereo", "Mid", "Side"}, 1);
        box.setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
        box.setColour(juce::ComboBox::textColourId, uiColours.text);
        box.setColour(juce::ComboBox::outlineColourId, uiColours.outline);
        addAndMakeVisible(box);
    }

    // Only the user's own click switches the listening aids off: a load or automation does not.
    if (auto* power = parameters.getParameter(ParamIds::ihOn))
        powerAttachment = std::make_unique<UserClickButtonAttachment>(*power, powerButton,
                                                                      [this](bool on) { userSwitched(on); });
    deltaAttachment = std::make_unique<ButtonAttachment>(parameters, ParamIds::ihDelta, deltaButton);

    for (int zone = 0; zone < zoneCount; ++zone)
    {
        const auto z = (size_t)zone;
        freqAttachments[z] = std::make_unique<SliderAttachment>(parameters, ihFreqId(zone), freqKnobs[z]);
        driveAttachments[z] = std::make_unique<SliderAttachment>(parameters, ihDriveId(zone), driveKnobs[z]);
        mixAttachments[z] = std::make_unique<SliderAttachment>(parameters, ihMixId(zone), mixKnobs[z]);
        routeAttachments[z] = std::make_unique<ComboAttachment>(parameters, ihMsId(zone), routeBoxes[z]);
        // The attachment sets the knob's text reader, so a wrapper put on any earlier would be
        // overwritten.
        for (auto* knob : {&freqKnobs[z], &driveKnobs[z], &mixKnobs[z]})
            keepValueOnNotANumber(*knob);
    }

    // A panel with no parent and no window yet counts as shown, so this starts the timer and runs
    // the first tick here, after the attachments have set the toggles. A stage loaded as on thus
    // reads ON from the start.
    followShowing();
}

// Listening to what the stage adds means silence while it is off: switching it off ends every delta.
void InputHarmPanel::userSwitched(bool on)
{
    if (on)
        return;
    if (auto* delta = parameters.getParameter(ParamIds::ihDelta);
        delta != nullptr && delta->getValue() > 0.5f)
        delta->setValueNotifyingHost(0.0f);
    // Runs even when this panel's own delta was already off, as others may still be on.
    if (onDeltaReset)
        onDeltaReset();
}

InputHarmPanel::~InputHarmPanel()
{
    stopTimer();
}

void InputHarmPanel::styleKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 56, 13);
    knob.setColour(juce::Slider::textBoxTextColourId, uiColours.text);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(knob);
}

void InputHarmPanel::resized()
{
    const int h = getHeight();
    powerButton.setBounds(6, h / 2 - 24, 40, 22);
    deltaButton.setBounds(6, h / 2 + 2, 40, 22);

    const int zw = zoneWidth();
    // Worked example for 852 by 140: zw is 200, d is the least of 45, 116 and 66, so 45, and e is
    // (200 - 135 - 32) / 2 = 16. The knobs then start 16, 77 and 138 px into the zone. The outer
    // max keeps d from going negative in a tiny panel.
    const int d = std::max(0, std::min({(zw - 64) / 3, h - 24, 66}));
    const int e = (zw - 3 * d - 32) / 2;
    for (int zone = 0; zone < zoneCount; ++zone)
    {
        const auto z = (size_t)zone;
        const int x0 = controlColumn + zone * zw;
        freqKnobs[z].setBounds(x0 + e, 20, d, d + 16);
        driveKnobs[z].setBounds(x0 + e + d + 16, 20, d, d + 16);
        mixKnobs[z].setBounds(x0 + e + 2 * d + 32, 20, d, d + 16);
        routeBoxes[z].setBounds(x0 + (zw - 90) / 2, h - 24, 90, 20);
    }
}

void InputHarmPanel::paint(juce::Graphics& g)
{
    const int h = getHeight(), zw = zoneWidth();
    const bool on = powerButton.getToggleState();
    g.fillAll(uiColours.panelDark);

    for (int zone = 0; zone < zoneCount; ++zone)
    {
        const auto z = (size_t)zone;
        const int x = controlColumn + zone * zw;
        if (on)
        {
            g.setColour(uiColours.accent.withAlpha((juce::uint8)0x0d));
            g.fillRect(x, 0, zw, h);
        }
        g.setColour(uiColours.outline);
        if (h - 4 > 4)
            g.fillRect(x, 4, 1, h - 8);

        g.setFont(juce::Font(juce::FontOptions(12.0f)));
        g.setColour(uiColours.accent.withAlpha(on ? 0.9f : 0.75f));
        g.drawText(zoneTitles[zone], x, 4, zw, 12, juce::Justification::centred);

        g.setFont(juce::Font(juce::FontOptions(11.0f)));
        g.setColour(uiColours.textDim);
        // The three knobs share one height, so the FREQ knob's bottom places the captions of all
        // three.
        const int captionY = freqKnobs[z].getBottom() + 2;
        const auto caption = [&](const juce::Slider& knob, const char* text)
        { g.drawText(text, knob.getX(), captionY, knob.getWidth(), 12, juce::Justification::centred); };
        caption(freqKnobs[z], "FREQ");
        caption(driveKnobs[z], "DRIVE");
        caption(mixKnobs[z], "MIX");
    }

    g.setColour(uiColours.textDim);
    g.fillRect(0, 0, getWidth(), 1);
}

void InputHarmPanel::timerCallback()
{
    const bool on = powerButton.getToggleState();
    if (on != lastOn)
    {
        lastOn = on;
        powerButton.setButtonText(on ? "ON" : "OFF");
        repaint();
    }

    if (++blinkCounter > blinkTicks)
    {
        blinkCounter = 0;
        blinkPhase = !blinkPhase;
    }

    followDelta(on);
    blinkDelta();
    // Hiding a parent or minimising the window does not call visibilityChanged() on this panel, so
    // the tick has to notice it.
    if (!isShownInItsWindow(*this))
        stopTimer();
}

// The delta toggle works while the stage is on. No tick switches it off: a load, a calibration or
// the host may leave it on behind a stage that is off, and that is played as it comes; the toggle
// then stays usable, so the user can end the silence it gives.
void InputHarmPanel::followDelta(bool on)
{
    // Example: stage off with delta left on gives usable = true; once the user clicks delta off,
    // the next tick gives false and the toggle lets clicks pass through.
    const bool usable = on || deltaButton.getToggleState();
    deltaButton.setEnabled(usable);
    deltaButton.setInterceptsMouseClicks(usable, usable);
}

void InputHarmPanel::blinkDelta()
{
    if (deltaButton.getToggleState())
    {
        deltaButton.setColour(juce::TextButton::buttonOnColourId,
                              uiColours.accent.withAlpha((juce::uint8)(blinkPhase ? 0xe6 : 0x0d)));
        deltaButton.setColour(juce::TextButton::textColourOnId,
                              blinkPhase ? juce::Colour(0xffffffff)
                                         : uiColours.accent.withAlpha((juce::uint8)0x26));
        deltaButton.repaint();
    }
    else
    {
        // Puts back steady colours, so a toggle just switched on does not start with the faint or
        // bright shade of its last blink.
        deltaButton.setColour(juce::TextButton::buttonOnColourId,
                              uiColours.accent.withAlpha((juce::uint8)0x40));
        deltaButton.setColour(juce::TextButton::textColourOnId, uiColours.accent);
    }
}

void InputHarmPanel::visibilityChanged()
{
    followShowing();
}

void InputHarmPanel::parentHierarchyChanged()
{
    followShowing();
}

void InputHarmPanel::catchUpOnSight()
{
    followShowing();
}

void InputHarmPanel::followShowing()
{
    if (isShownInItsWindow(*this))
    {
        // Without this check a repeated call would restart the 50 ms wait and add a tick, which
        // would upset the blink's pace.
        if (!isTimerRunning())
        {
            startTimer(tickMs);
            // Ticks at once, so caption and delta are right before the first 50 ms have passed.
            timerCallback();
        }
    }
    else
        stopTimer();
}
