/*
 * Sets up two filter groups of the same layout, high pass in the left half and low pass in the
 * right, and binds their controls to parameters. A 50 ms timer reads the toggle states that the
 * attachments keep up to date, and from them sets the ON and OFF captions, enables the delta
 * buttons and blinks an active one. A click that switches a filter off also ends its delta, while
 * a loaded state is left as it came. The timer stops when the panel is out of sight, and
 * catchUpOnSight() starts it again.
 */
#include "panels/HPLPPanel.h"

#include "core/PluginProcessor.h"
#include "panels/TypedNumbers.h"
#include "ui/UiColours.h"

namespace
{
constexpr int blinkTicks = 9; // the phase flips on the tenth tick: every 500 ms

struct GroupLayout
{
    int groupWidth, knobWidth, knobHeight, qOffset, slopeOffset;
};

GroupLayout groupLayoutFor(int h)
{
    // At h = 90 the formulas give the fixed numbers below (2 * 90 + 192 = 372, 90 + 72 = 162), so
    // the switch between them is seamless. In both, slopeOffset plus the slope box's 130 pixels
    // equals groupWidth: at h = 70 that is 202 + 130 = 332.
    if (h - 24 < 66)
        return {2 * h + 192, h - 24, h - 8, h + 72, 2 * h + 62};
    return {372, 66, 82, 162, 242};
}

juce::Colour withAlphaByte(juce::Colour colour, juce::uint8 alpha)
{
    // The parameter type picks the overload that takes alpha as 0..255, so 0x40 is about a
    // quarter. The overload for floats expects 0..1.
    return colour.withAlpha(alpha);
}
} // namespace

HPLPPanel::HPLPPanel(VorelundAudioProcessor& owner) : processor(owner), parameters(owner.apvts)
{
    setOpaque(true);
    // The text is not ASCII, which a juce::String built from a plain char pointer expects, so it
    // is decoded explicitly.
    hpDelta.setButtonText(juce::String::fromUTF8("\xce\x94"));
    lpDelta.setButtonText(juce::String::fromUTF8("\xce\x94"));

    setupPowerButton(hpPower, uiColours.green);
    setupPowerButton(lpPower, uiColours.accent);
    setupDeltaButton(hpDelta);
    setupDeltaButton(lpDelta);
    for (auto* knob : {&hpFreq, &hpQ, &lpFreq, &lpQ})
        styleKnob(*knob);
    // The boxes need their items before the attachments below are made, because a
    // ComboBoxAttachment selects the item for the current value at once.
    setupSlopeBox(hpSlope);
    setupSlopeBox(lpSlope);

    hpDeltaParameter = parameters.getParameter(ParamIds::hpDelta);
    lpDeltaParameter = parameters.getParameter(ParamIds::lpDelta);
    const auto power = [this](std::unique_ptr<UserClickButtonAttachment>& target, const juce::String& id,
                              juce::TextButton& button, juce::RangedAudioParameter* delta)
    {
        // The delta pointer is copied into the callback, so both delta parameters have to be
        // looked up before power() is called. A null pointer is fine, as endDelta() tests for it.
        const auto afterUserClick = [delta](bool nowOn)
        {
            if (!nowOn)
                endDelta(delta);
        };
        if (auto* enabled = parameters.getParameter(id))
            target = std::make_unique<UserClickButtonAttachment>(*enabled, button, afterUserClick);
    };
    power(hpEnabledAttachment, ParamIds::hpEnabled, hpPower, hpDeltaParameter);
    power(lpEnabledAttachment, ParamIds::lpEnabled, lpPower, lpDeltaParameter);
    hpDeltaAttachment = std::make_unique<ButtonAttachment>(parameters, ParamIds::hpDelta, hpDelta);
    lpDeltaAttachment = std::make_unique<ButtonAttachment>(parameters, ParamIds::lpDelta, lpDelta);
    hpFreqAttachment = std::make_unique<SliderAttachment>(parameters, ParamIds::hpFreq, hpFreq);
    lpFreqAttachment = std::make_unique<SliderAttachment>(parameters, ParamIds::lpFreq, lpFreq);
    hpQAttachment = std::make_unique<SliderAttachment>(parameters, ParamIds::hpQ, hpQ);
    lpQAttachment = std::make_unique<SliderAttachment>(parameters, ParamIds::lpQ, lpQ);
    hpSlopeAttachment = std::make_unique<ComboAttachment>(parameters, ParamIds::hpSlope, hpSlope);
    lpSlopeAttachment = std::make_unique<ComboAttachment>(parameters, ParamIds::lpSlope, lpSlope);
    for (auto* knob : {&hpFreq, &hpQ, &lpFreq, &lpQ})
        keepValueOnNotANumber(*knob);

    startTimer(50);
}

HPLPPanel::~HPLPPanel()
{
    stopTimer();
}

void HPLPPanel::setupPowerButton(juce::TextButton& button, juce::Colour accent)
{
    button.setButtonText("OFF");
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    button.setColour(juce::TextButton::buttonOnColourId, withAlphaByte(accent, 0x40));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, accent);
    button.getProperties().set("suppressOnBorder", true);
    addAndMakeVisible(button);
}

void HPLPPanel::setupDeltaButton(juce::TextButton& button)
{
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    // This colour lasts until the first tick in sight, when blinkDelta() puts its steady or
    // blinking colour in its place.
    button.setColour(juce::TextButton::buttonOnColourId, withAlphaByte(uiColours.accent, 0x8c));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, uiColours.accent);
    button.getProperties().set("coloredEdge", true);
    addAndMakeVisible(button);
}

void HPLPPanel::styleKnob(juce::Slider& knob)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 14);
    knob.setColour(juce::Slider::textBoxTextColourId, uiColours.text);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(knob);
}

void HPLPPanel::setupSlopeBox(juce::ComboBox& box)
{
    // Item IDs start at 1 because a ComboBox uses 0 for no selection. The attachment goes by
    // position, so the items have to keep the order of the parameter's choices.
    box.addItemList({"6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct"}, 1);
    box.setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
    box.setColour(juce::ComboBox::textColourId, uiColours.text);
    box.setColour(juce::ComboBox::outlineColourId, uiColours.outline);
    addAndMakeVisible(box);
}

void HPLPPanel::resized()
{
    const int h = getHeight();
    const int half = getWidth() / 2;
    const auto layout = groupLayoutFor(h);
    // Centres a group in its half: at a width of 1000 and full size, c is (500 - 372) / 2 = 64, so
    // the high pass starts at x = 64 and the low pass at 564.
    const int c = (half - layout.groupWidth) / 2;
    const int rowY = (h - 22) / 2;
    const int knobY = (h - layout.knobHeight) / 2;

    // Power and delta keep their size at any height while the knobs scale. The gap after each knob
    // stays at 14 pixels: at h = 70 the frequency knob covers 82 to 128 and Q starts at 142.
    const auto placeGroup = [&](int x0, juce::TextButton& power, juce::TextButton& delta, juce::Slider& freq,
                                juce::Slider& q, juce::ComboBox& slope)
    {
        power.setBounds(x0, rowY, 32, 22);
        delta.setBounds(x0 + 46, rowY, 22, 22);
        freq.setBounds(x0 + 82, knobY, layout.knobWidth, layout.knobHeight);
        q.setBounds(x0 + layout.qOffset, knobY, layout.knobWidth, layout.knobHeight);
        slope.setBounds(x0 + layout.slopeOffset, rowY, 130, 22);
    };
    placeGroup(c, hpPower, hpDelta, hpFreq, hpQ, hpSlope);
    placeGroup(half + c, lpPower, lpDelta, lpFreq, lpQ, lpSlope);
}

void HPLPPanel::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int half = w / 2;
    const bool hpOn = hpPower.getToggleState(), lpOn = lpPower.getToggleState();

    g.fillAll(uiColours.panelDark);
    if (hpOn)
    {
        g.setColour(withAlphaByte(uiColours.green, 0x08));
        g.fillRect(0, 0, half, h);
    }
    if (lpOn)
    {
        g.setColour(withAlphaByte(uiColours.accent, 0x08));
        g.fillRect(half, 0, half, h);
    }

    g.setColour(uiColours.outline);
    // The line keeps 4 pixels free at the top and bottom, so it needs a height above 8 to have any
    // length.
    if (h - 4 > 4)
        g.fillRect(half, 4, 1, h - 8);
    g.fillRect(0, 0, w, 1);

    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    g.setColour(withAlphaByte(uiColours.green, hpOn ? 0xe6 : 0xbf));
    g.drawText("HIGH PASS", 0, 4, half, 14, juce::Justification::centred);
    g.setColour(withAlphaByte(uiColours.accent, lpOn ? 0xe6 : 0xbf));
    g.drawText("LOW PASS", half, 4, half, 14, juce::Justification::centred);

    g.setFont(juce::Font(juce::FontOptions(11.5f, juce::Font::bold)));
    g.setColour(uiColours.textDim);
    // Position and width come from the control itself, so the captions follow whatever resized()
    // chose.
    const auto caption = [&g, h](const juce::Component& control, const char* text)
    { g.drawText(text, control.getX(), h - 16, control.getWidth(), 12, juce::Justification::centred); };
    caption(hpFreq, "FREQ");
    caption(hpQ, "Q");
    caption(hpSlope, "SLOPE");
    caption(lpFreq, "FREQ");
    caption(lpQ, "Q");
    caption(lpSlope, "SLOPE");
}

void HPLPPanel::catchUpOnSight()
{
    // Started before the step below, which stops the timer again if the panel turns out to be
    // still out of sight.
    if (!isTimerRunning())
        startTimer(50);
    timerCallback();
}

void HPLPPanel::timerCallback()
{
    // Out of sight the panel waits; the window catches it up when it shows again.
    if (isInWindowOutOfSight(*this))
    {
        stopTimer();
        return;
    }
    const bool hpOn = hpPower.getToggleState(), lpOn = lpPower.getToggleState();
    // The attachments change the toggle state but not the caption. The tints of both halves and
    // the titles depend on these states too, so the whole panel is repainted.
    if (hpOn != lastHpOn || lpOn != lastLpOn)
    {
        lastHpOn = hpOn;
        lastLpOn = lpOn;
        hpPower.setButtonText(hpOn ? "ON" : "OFF");
        lpPower.setButtonText(lpOn ? "ON" : "OFF");
        repaint();
    }

    // One counter serves both delta buttons, so they blink in step, and it runs on while neither
    // is active.
    if (++blinkCounter > blinkTicks)
    {
        blinkCounter = 0;
        blinkPhase = !blinkPhase;
    }

    followDelta(hpDelta, hpOn);
    followDelta(lpDelta, lpOn);
    blinkDelta(hpDelta, hpOn);
    blinkDelta(lpDelta, lpOn);
}

void HPLPPanel::followDelta(juce::TextButton& delta, bool filterOn)
{
    // Listening to what a filter removes means nothing while the filter is off, and is not played then.
    delta.setEnabled(filterOn);
    // A disabled component still catches the mouse, so this also lets a press go through to what
    // lies behind the button.
    delta.setInterceptsMouseClicks(filterOn, filterOn);
}

void HPLPPanel::endDelta(juce::RangedAudioParameter* deltaParameter)
{
    // Written only while the delta is on, so that switching off a filter without one sends the
    // host no extra change.
    if (deltaParameter != nullptr && deltaParameter->getValue() > 0.5f)
        deltaParameter->setValueNotifyingHost(0.0f);
}

void HPLPPanel::blinkDelta(juce::TextButton& delta, bool filterOn)
{
    if (filterOn && delta.getToggleState())
    {
        // The bright phase is at about 90 percent alpha with white text. In the dark phase fill
        // and text both drop to about 5 percent, so the button almost vanishes.
        delta.setColour(juce::TextButton::buttonOnColourId,
                        withAlphaByte(uiColours.accent, blinkPhase ? 0xe6 : 0x0d));
        delta.setColour(juce::TextButton::textColourOnId,
                        blinkPhase ? juce::Colour(0xffffffff) : withAlphaByte(uiColours.accent, 0x0f));
        delta.repaint();
    }
    else
    {
        // Restores the steady colours; a delta that ended in its dark phase would otherwise keep
        // the faint ones and be hard to see when it is next switched on.
        delta.setColour(juce::TextButton::buttonOnColourId, withAlphaByte(uiColours.accent, 0x40));
        delta.setColour(juce::TextButton::textColourOnId, uiColours.accent);
    }
}
