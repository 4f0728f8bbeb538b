/*
 * Lays out the gate's controls and binds each knob to its parameter, with rules of its own for the
 * text of CLOSE and TIME and for dragging OPEN. A 50 ms timer does what the attachments do not:
 * the power caption, the CLOSE text when the threshold moves, the layout when DRUMS changes and
 * the analysis of a finding pass. drumsClicked() answers the user's clicks, so a loaded DRUMS
 * state reaches the layout through the timer. followShowing() starts that timer when the panel is
 * in sight or a pass runs, and the timer stops itself when neither holds.
 */
#include "panels/GatePanel.h"

#include "core/NumberText.h"
#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "panels/TypedNumbers.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int tickMs = 50;
// Upper end of the hysteresis for typed closing levels and for OPEN drags.
constexpr float maxHysteresisDb = 20.0f;
constexpr float firstDrumsTimeMs = 250.0f;
// Mouse travel in pixels for the knob's full range, so a larger number makes the drag finer.
constexpr int drumThreshDragPixels = 900;

// The second row of fields holds x offsets from the left end of the row of controls. main and
// drums are widths used for centring, and drums is 0 while its controls are hidden.
struct Layout
{
    int knobWidth, knobHeight, main, drums;
    int close, power, ratio, attack, hold, release, range, drumsButton, find, drumThresh, time;
};

Layout layoutFor(int h, bool drumsOn)
{
    // Both sets meet at h = 90, where the formulas give the fixed numbers (90 - 24 = 66, 7 * 90 -
    // 168 = 462), so nothing jumps when the height crosses it. At h = 80 a knob is 56 wide and
    // main is 392. A change to one set needs the same change in the other.
    if (h - 24 < 66) // too low for the full-size knobs: everything scales with the height
        return {h - 24,     h - 8,      7 * h - 168, drumsOn ? 2 * h + 4 : 0,
                h - 20,     2 * h - 40, 2 * h - 4,   3 * h - 24,
                4 * h - 44, 5 * h - 64, 6 * h - 84,  7 * h - 104,
                7 * h - 50, 7 * h - 6,  8 * h - 26};
    return {66, 82, 462, drumsOn ? 184 : 0, 70, 140, 176, 246, 316, 386, 456, 526, 580, 624, 694};
}

float plainOf(const juce::RangedAudioParameter* parameter, float fallback)
{
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : fallback;
}

void writePlain(juce::RangedAudioParameter* parameter, float value)
{
    // NaN and infinity are dropped here, before the range arithmetic could pass them on to the
    // host.
    if (parameter == nullptr || !std::isfinite(value))
        return;
    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost(range.convertTo0to1(range.snapToLegalValue(value)));
}
} // namespace

GatePanel::GatePanel(VorelundAudioProcessor& owner) : processor(owner), parameters(owner.apvts)
{
    setOpaque(true);
    thresholdParameter = parameters.getParameter(ParamIds::mgateThresh);
    hysteresisParameter = parameters.getParameter(ParamIds::mgateHysteresis);
    timeParameter = parameters.getParameter(ParamIds::mgateDbAtk);

    styleButton(powerButton, uiColours.green);
    powerButton.getProperties().set("suppressOnBorder", true);
    styleButton(drumsButton, uiColours.accent);
    styleButton(findButton, uiColours.accent);
    // The button has already toggled when onClick runs, so its state is the wanted one. The timer
    // sets it back when the pass ends in another way.
    findButton.onClick = [this] { processor.setDrumLearning(findButton.getToggleState()); };

    styleKnob(openKnob, "dB");
    styleKnob(closeKnob, "dB");
    styleKnob(ratioKnob, ":1");
    styleKnob(attackKnob, "ms");
    styleKnob(holdKnob, "ms");
    styleKnob(releaseKnob, "ms");
    styleKnob(rangeKnob, "dB");
    styleKnob(drumThreshKnob, "dB");
    styleKnob(timeKnob, "");
    drumThreshKnob.setMouseDragSensitivity(drumThreshDragPixels);

    const auto bind =
        [this](std::unique_ptr<SliderAttachment>& attachment, const juce::String& id, juce::Slider& knob)
    { attachment = std::make_unique<SliderAttachment>(parameters, id, knob); };
    bind(openAttachment, ParamIds::mgateThresh, openKnob);
    bind(closeAttachment, ParamIds::mgateHysteresis, closeKnob);
    bind(ratioAttachment, ParamIds::mgateRatio, ratioKnob);
    bind(attackAttachment, ParamIds::mgateAttack, attackKnob);
    bind(holdAttachment, ParamIds::mgateHold, holdKnob);
    bind(releaseAttachment, ParamIds::mgateRelease, releaseKnob);
    bind(rangeAttachment, ParamIds::mgateRange, rangeKnob);
    bind(drumThreshAttachment, ParamIds::mgateDbThresh, drumThreshKnob);
    bind(timeAttachment, ParamIds::mgateDbAtk, timeKnob);
    powerAttachment = std::make_unique<ButtonAttachment>(parameters, ParamIds::mgateOn, powerButton);
    // A click of the user's, never a load, is what the first switch-on of DRUMS answers.
    if (auto* drumsParameter = parameters.getParameter(ParamIds::mgateDbOn))
        drumsAttachment = std::make_unique<UserClickButtonAttachment>(*drumsParameter, drumsButton,
                                                                      [this](bool on) { drumsClicked(on); });

    // These follow the attachments because a SliderAttachment puts its own text functions on the
    // knob and would replace the ones installed here.
    installCloseText();
    installTimeText();
    installOpenDrag();
    // Kept out of the loop below because a HeldKnob pointer and Slider pointers do not deduce to
    // one list type.
    keepValueOnNotANumber(openKnob);
    // CLOSE and TIME are left out, as their own text functions already keep the current value when
    // the text holds no number.
    for (auto* knob : {&ratioKnob, &attackKnob, &holdKnob, &releaseKnob, &rangeKnob, &drumThreshKnob})
        keepValueOnNotANumber(*knob);

    followShowing();
}

GatePanel::~GatePanel()
{
    stopTimer();
}

void GatePanel::styleKnob(juce::Slider& knob, const char* unitSuffix)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 64, 14);
    knob.setTextValueSuffix(juce::String(" ") + unitSuffix);
    knob.setColour(juce::Slider::textBoxTextColourId, uiColours.text);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(knob);
}

void GatePanel::styleButton(juce::TextButton& button, juce::Colour onColour)
{
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    button.setColour(juce::TextButton::buttonOnColourId, onColour.withAlpha(0.25f));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, onColour);
    addAndMakeVisible(button);
}

float GatePanel::thresholdDb() const
{
    return plainOf(thresholdParameter, -43.0f);
}

float GatePanel::hysteresisDb() const
{
    return plainOf(hysteresisParameter, 3.0f);
}

// CLOSE holds the hysteresis but shows and takes the level at which the gate closes.
void GatePanel::installCloseText()
{
    // A threshold of -43 dB with a hysteresis of 3 dB reads "-46.0", if decimals() writes one
    // place. The text depends on two parameters, so the timer refreshes it when the threshold
    // moves.
    closeKnob.textFromValueFunction = [this](double hysteresis)
    { return NumberText::decimals(thresholdDb() - (float)hysteresis, 1); };
    closeKnob.valueFromTextFunction = [this](const juce::String& text)
    {
        const auto typed = leadingNumber(text);
        if (!typed || std::isnan(*typed))
            return closeKnob.getValue();
        // With the threshold at -43, typing -50 stores 7. Typing -40 would give -3 and is held at
        // 0, and typing -70 would give 27 and is held at 20.
        return (double)std::clamp(thresholdDb() - (float)*typed, 0.0f, maxHysteresisDb);
    };
    // The attachment has already filled the text box through its own function, so the text is made
    // anew.
    closeKnob.updateText();
}

// TIME reads 1 .. 1000 along the knob's travel, whatever the milliseconds behind it.
void GatePanel::installTimeText()
{
    timeKnob.textFromValueFunction = [this](double value)
    {
        // The start of the travel reads 1 and its end 1000; a quarter of the way gives 249.75,
        // rounded to 250, and reads 251.
        const double position = timeParameter != nullptr ? timeParameter->convertTo0to1((float)value) : 0.0;
        return juce::String((int)std::nearbyint(999.0 * position) + 1);
    };
    timeKnob.valueFromTextFunction = [this](const juce::String& text)
    {
        const auto typed = leadingNumber(text);
        if (!typed || std::isnan(*typed) || timeParameter == nullptr)
            return timeKnob.getValue();
        // The inverse of the text above: 1 maps to position 0, 1000 to position 1, and 251 to 250
        // / 999, about 0.25. Numbers outside 1..1000 go to the nearer end.
        const double position = (std::clamp(*typed, 1.0, 1000.0) - 1.0) / 999.0;
        return (double)timeParameter->convertFrom0to1((float)position);
    };
    timeKnob.updateText();
}

// Dragging OPEN keeps the closing level in place until the hysteresis reaches its ends.
void GatePanel::installOpenDrag()
{
    openKnob.onDragStart = [this]
    {
        // HeldKnob sets held before the slider handles the press, so a real drag gets past this
        // test while a typed value or a wheel step does not.
        if (!openKnob.held)
            return;
        closeThresholdDb = thresholdDb() - hysteresisDb();
        draggingThreshold = true;
    };
    openKnob.onDragEnd = [this] { draggingThreshold = false; };
    openKnob.onValueChange = [this]
    {
        // Computed from the level fixed at the start of the drag, not step by step. With that
        // level at -46, OPEN at -40 writes 6; below -46 the hysteresis stays at 0 and above -26 at
        // 20, and dragging back restores the old distance.
        if (draggingThreshold)
            writePlain(hysteresisParameter,
                       std::clamp((float)openKnob.getValue() - closeThresholdDb, 0.0f, maxHysteresisDb));
    };
}

void GatePanel::drumsClicked(bool nowOn)
{
    if (nowOn)
    {
        // A replacement of the state holds this lock too, so it cannot come between the test of
        // the flag and its setting; the time and the flag go into the same state.
        const juce::ScopedLock lock(processor.wholeStateLock);
        auto& state = processor.apvts.state;
        // A missing property counts as not initialised. Because the flag is part of the state, a
        // state that carries it keeps its own time when DRUMS is switched on again.
        if (!(bool)state.getProperty(StateKeys::drumsInitialized, false))
        {
            writePlain(timeParameter, firstDrumsTimeMs);
            state.setProperty(StateKeys::drumsInitialized, true, nullptr);
        }
    }
    else
        processor.setDrumLearning(false);
    // Noted here so that the next tick finds no change and does not lay the panel out a second
    // time.
    lastDrumsState = nowOn;
    resized();
    repaint();
}

void GatePanel::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool drumsOn = drumsButton.getToggleState();
    const auto l = layoutFor(h, drumsOn);
    // The drums width counts in the centring, so switching DRUMS moves the whole row: at a width
    // of 1000 and full-size knobs, x0 is 208 with DRUMS off and 116 with it on.
    const int x0 = (w - l.main - l.drums - 122) / 2;
    const int knobY = (h - l.knobHeight) / 2, buttonY = (h - 22) / 2;
    const auto knobAt = [&](juce::Slider& knob, int x)
    { knob.setBounds(x0 + x, knobY, l.knobWidth, l.knobHeight); };

    knobAt(openKnob, 0);
    knobAt(closeKnob, l.close);
    powerButton.setBounds(x0 + l.power, buttonY, 32, 22);
    knobAt(ratioKnob, l.ratio);
    knobAt(attackKnob, l.attack);
    knobAt(holdKnob, l.hold);
    knobAt(releaseKnob, l.release);
    knobAt(rangeKnob, l.range);
    drumsButton.setBounds(x0 + l.drumsButton, buttonY, 50, 22);

    // These three get their bounds even while hidden; DRUMS decides just their visibility.
    findButton.setBounds(x0 + l.find, buttonY, 40, 22);
    knobAt(drumThreshKnob, l.drumThresh);
    knobAt(timeKnob, l.time);
    for (auto* drumsOnly : std::initializer_list<juce::Component*>{&findButton, &drumThreshKnob, &timeKnob})
        drumsOnly->setVisible(drumsOn);
}

void GatePanel::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool on = powerButton.getToggleState();
    g.fillAll(uiColours.panelDark);
    // The cast picks the overload that takes alpha as 0..255, so 10 is a tint of about 4 percent
    // over the fill above.
    if (on)
        g.fillAll(uiColours.green.withAlpha((juce::uint8)10));
    g.setColour(uiColours.outline);
    g.fillRect(0, 0, w, 1);

    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    g.setColour(uiColours.green.withAlpha(on ? 0.9f : 0.75f));
    g.drawText("GATE", 0, 4, w, 12, juce::Justification::centred);

    g.setFont(juce::Font(juce::FontOptions(11.5f, juce::Font::bold)));
    g.setColour(uiColours.textDim);
    const auto caption = [&](const juce::Slider& knob, const char* text)
    { g.drawText(text, knob.getX(), h - 14, knob.getWidth(), 12, juce::Justification::centred); };
    caption(ratioKnob, "RATIO");
    caption(attackKnob, "ATTACK");
    caption(holdKnob, "HOLD");
    caption(releaseKnob, "RELEASE");
    caption(rangeKnob, "RANGE");
    // Captions are painted by the panel and not by the knobs, so they would stay behind when the
    // two drum knobs are hidden.
    if (drumsButton.getToggleState())
    {
        caption(drumThreshKnob, "THRESH");
        caption(timeKnob, "TIME");
    }
    caption(openKnob, "OPEN");
    caption(closeKnob, "CLOSE");
}

void GatePanel::timerCallback()
{
    const bool on = powerButton.getToggleState();
    if (on != lastPowerState)
    {
        lastPowerState = on;
        powerButton.setButtonText(on ? "ON" : "OFF");
        repaint();
    }

    const float threshold = thresholdDb();
    // lastThresholdDb starts as NaN, which is unequal to every number, so the first tick refreshes
    // the text in any case. Later the test catches threshold changes, which the attachment of
    // CLOSE does not see.
    if (threshold != lastThresholdDb)
    {
        lastThresholdDb = threshold;
        closeKnob.updateText();
    }

    // A pass that DRUMS no longer shows has no FIND button left to end it.
    if (!drumsButton.getToggleState() && processor.drumLearning.load())
        processor.setDrumLearning(false);
    // One captured hit per tick; outside a pass this lets a finished pass's status expire.
    processor.analyzeDrumHit();

    // Read after the calls above, so that a pass ended during this tick already shows on the
    // button and lets the timer stop below.
    const bool learning = processor.drumLearning.load();
    // Set without notification, since the button is following the processor here and must not
    // start or end a pass itself.
    if (findButton.getToggleState() != learning)
        findButton.setToggleState(learning, juce::dontSendNotification);

    const bool drumsOn = drumsButton.getToggleState();
    if (drumsOn != lastDrumsState)
    {
        lastDrumsState = drumsOn;
        resized();
        repaint();
    }

    // Tested at the end, so a hidden panel still finishes the tick in which its pass ended before
    // it goes quiet.
    if (!learning && !isShownInItsWindow(*this))
        stopTimer();
}

void GatePanel::catchUpOnSight()
{
    followShowing();
}

void GatePanel::visibilityChanged()
{
    followShowing();
}

void GatePanel::parentHierarchyChanged()
{
    followShowing();
}

// Hidden, the panel costs nothing, unless a finding pass still needs its hits analysed.
void GatePanel::followShowing()
{
    if (isShownInItsWindow(*this) || processor.drumLearning.load())
    {
        // A running timer is left alone, because starting it again would put off its next tick.
        if (!isTimerRunning())
        {
            startTimer(tickMs);
            // The first step runs at once, so captions and layout are right on sight and not 50 ms
            // later. It comes after startTimer() because it may itself decide to stop the timer.
            timerCallback();
        }
    }
    else
        stopTimer();
}
