/*
 * Builds the harmonics controls, binds them to the processor's parameters, lays them out and keeps
 * the power text and delta button in step with the switches. What the two buttons show is decided
 * from their toggle states, which the attachments keep current. While the group is visible, a 33
 * ms timer advances the blink clock and then refreshes both. A user's power-off runs through
 * powerClicked, which clears the delta parameter and then tells the owner.
 */
#include "panels/master/HarmonicsGroup.h"

#include "core/PluginProcessor.h"
#include "panels/TypedNumbers.h"
#include "panels/master/MasterStyles.h"
#include "ui/UiColours.h"

#include <algorithm>

using namespace vrl::master;

namespace
{
constexpr int blinkPhaseTicks = 10; // 330 ms a phase

void styleSwitch(juce::TextButton& button)
{
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff884400));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, juce::Colour(0xffffffff));
}

// findColour falls back to the look-and-feel, so a component that already inherits the wanted
// colour gets no override of its own.
void setColourIfChanged(juce::Component& c, int id, juce::Colour colour)
{
    if (c.findColour(id) != colour)
        c.setColour(id, colour);
}
} // namespace

HarmonicsGroup::HarmonicsGroup(VorelundAudioProcessor& processor)
{
    setInterceptsMouseClicks(false, true);
    auto& apvts = processor.apvts;

    stylePowerButton(harmPowerButton);
    addAndMakeVisible(harmPowerButton);
    harmDeltaButton.setButtonText(juce::String::fromUTF8("\xce\x94"));
    harmDeltaButton.setClickingTogglesState(true);
    harmDeltaButton.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    harmDeltaButton.setColour(juce::TextButton::buttonOnColourId,
                              uiColours.accent.withAlpha((juce::uint8)0x40));
    harmDeltaButton.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    harmDeltaButton.setColour(juce::TextButton::textColourOnId, uiColours.accent);
    harmDeltaButton.getProperties().set("coloredEdge", true);
    addAndMakeVisible(harmDeltaButton);

    // The items must be in place before the attachments are made: a JUCE combo attachment turns
    // the item's index into a share of the range, so "Low", index 1 of five, becomes 1 / 4 = 0.25.
    addComboBox(*this, warmthFilterBox, {"Full", "Low", "Mid", "HiMid", "High"});
    addComboBox(*this, warmthRouteBox, {"Stereo", "Mid", "Side"});
    addComboBox(*this, edgeFilterBox, {"Full", "Low", "Mid", "HiMid", "High"});
    addComboBox(*this, edgeRouteBox, {"Stereo", "Mid", "Side"});
    for (auto* knob : {&warmthKnob, &warmthThdKnob, &balanceKnob, &edgeThdKnob, &edgeKnob, &harmMixKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }

    for (auto* button : {&hardClipButton, &wowButton})
    {
        styleSwitch(*button);
        addAndMakeVisible(*button);
    }
    // Set before the attachment exists, so that a parameter that starts on also brings the text
    // "HARD". JUCE calls this for hover and press changes too, hence the comparison.
    hardClipButton.onStateChange = [this]
    {
        const juce::String text = hardClipButton.getToggleState() ? "HARD" : "SOFT";
        if (hardClipButton.getButtonText() != text)
            hardClipButton.setButtonText(text);
    };

    // Only the user's click on the power switch resets the deltas: a load that brings harmonics
    // off keeps the deltas it brings.
    if (auto* power = apvts.getParameter(ParamIds::mharmOn))
        powerAttachment = std::make_unique<UserClickButtonAttachment>(*power, harmPowerButton,
                                                                      [this](bool on) { powerClicked(on); });
    hardClipAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::mharmHardclip, hardClipButton);
    deltaAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::mhDelta, harmDeltaButton);
    warmthFilterAttachment =
        std::make_unique<ComboAttachment>(apvts, ParamIds::mharmWarmthFilter, warmthFilterBox);
    warmthRouteAttachment = std::make_unique<ComboAttachment>(apvts, ParamIds::mharmWarmthMs, warmthRouteBox);
    edgeFilterAttachment = std::make_unique<ComboAttachment>(apvts, ParamIds::mharmEdgeFilter, edgeFilterBox);
    edgeRouteAttachment = std::make_unique<ComboAttachment>(apvts, ParamIds::mharmEdgeMs, edgeRouteBox);
    warmthAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mharmWarmth, warmthKnob);
    warmthThdAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mharmWarmthThd, warmthThdKnob);
    balanceAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mharmBalance, balanceKnob);
    edgeThdAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mharmEdgeThd, edgeThdKnob);
    edgeAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mharmEdge, edgeKnob);
    mixAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mharmMix, harmMixKnob);
    // Has to follow the slider attachments, because each one installs its own text conversions on
    // its knob.
    for (auto* knob : {&warmthKnob, &warmthThdKnob, &balanceKnob, &edgeThdKnob, &edgeKnob, &harmMixKnob})
        keepValueOnNotANumber(*knob);
    harmMixKnob.setTooltip("Harmonics Mix -- dry/wet blend (parallel processing)");
    deltaParameter = apvts.getParameter(ParamIds::mhDelta);

    followPowerText(harmPowerButton);
    followDeltaButton();
    if (isVisible())
        startTimer(33);
}

// juce::Timer's own destructor would stop the ticks only after this class's members are gone, so
// they are stopped here. The cleared callback captures this.
HarmonicsGroup::~HarmonicsGroup()
{
    stopTimer();
    hardClipButton.onStateChange = nullptr;
}

// No ticks run while hidden, so both buttons are brought up to date at once instead of 33 ms after
// showing.
void HarmonicsGroup::visibilityChanged()
{
    if (isVisible())
    {
        followPowerText(harmPowerButton);
        followDeltaButton();
        startTimer(33);
    }
    else
        stopTimer();
}

void HarmonicsGroup::powerClicked(bool nowOn)
{
    if (nowOn)
        return;
    // Listening to the change of a stage that is off would be silence.
    if (deltaParameter != nullptr && deltaParameter->getValue() > 0.5f)
        deltaParameter->setValueNotifyingHost(0.0f);
    // Called even when this group's own delta was already off, since the owner may have others to
    // clear.
    if (onDeltaReset)
        onDeltaReset();
}

// The blink clock moves before the button is refreshed, so a new phase shows in the same tick. It
// also runs while delta is off, so the first phase after switching on can be shorter: with the
// counter at 7, the flip comes three ticks later.
void HarmonicsGroup::timerCallback()
{
    followPowerText(harmPowerButton);
    if (++blinkCounter >= blinkPhaseTicks)
    {
        blinkCounter = 0;
        blinkOn = !blinkOn;
    }
    followDeltaButton();
}

void HarmonicsGroup::followDeltaButton()
{
    const bool harmonicsOn = harmPowerButton.getToggleState();
    const bool deltaOn = harmDeltaButton.getToggleState();
    // A delta that a load or the host left on with harmonics off stays switchable, so that its
    // silence can be ended where it is shown.
    const bool usable = harmonicsOn || deltaOn;
    if (harmDeltaButton.isEnabled() != usable)
        harmDeltaButton.setEnabled(usable);
    // In JUCE a disabled button still swallows presses; this lets them through to what lies
    // beneath.
    harmDeltaButton.setInterceptsMouseClicks(usable, false);

    const auto accent = uiColours.accent;
    // The blink swings the fill between 0xe6, about 90% opaque, and 0x0d, about 5%. With delta
    // off, these "on" colours rest at their steady values.
    const auto fill = !deltaOn ? accent.withAlpha((juce::uint8)0x40)
                               : accent.withAlpha((juce::uint8)(blinkOn ? 0xe6 : 0x0d));
    const auto text =
        !deltaOn ? accent : (blinkOn ? juce::Colour(0xffffffff) : accent.withAlpha((juce::uint8)0x26));
    setColourIfChanged(harmDeltaButton, juce::TextButton::buttonOnColourId, fill);
    setColourIfChanged(harmDeltaButton, juce::TextButton::textColourOnId, text);
}

void HarmonicsGroup::resized()
{
    const auto p = pageGeometry(getWidth(), getHeight());
    const int g = p.harmX + columnPad;
    const int u = std::max(p.harmW - 2 * columnPad, 0);
    const int h10 = std::min(p.innerH, 10);
    const int a = std::min(p.innerH - h10, 22);
    const int y1 = marginY + h10 + 30;
    const int b = std::max(a - 4, 0);
    // Width is handed out in the order power, delta, HARD/SOFT, WOW, so WOW shrinks first. With u
    // = 100 they get 44, 36, 20 and 0.
    const int w1 = std::min(u, 44), w2 = std::min(u - w1, 36), c = std::min(u - w1 - w2, 48),
              w4 = std::min(u - w1 - w2 - c, 44);
    harmPowerButton.setBounds(g + 2, y1, std::max(w1 - 4, 0), b);
    harmDeltaButton.setBounds(g + w1 + 2, y1, w2 < 5 ? 0 : w2 - 4, b);
    hardClipButton.setBounds(g + u - c + 2, y1, std::max(c - 4, 0), b);
    wowButton.setBounds(g + u - c - w4 + 2, y1, std::max(w4 - 4, 0), b);

    const int y2 = a + marginY + h10 + 28;
    // Six equal knob columns, with each pair of boxes spanning three. For u = 300, s = 50, d = 150
    // and e = 73: the warmth boxes start at 0 and 77 and end at 150, where the edge boxes begin
    // above the fourth knob.
    const int s = u / 6, d = 3 * s, e = (d - 4) / 2;
    warmthFilterBox.setBounds(g, y2, e, 20);
    warmthRouteBox.setBounds(g + e + 4, y2, e, 20);
    edgeFilterBox.setBounds(g + d, y2, e, 20);
    edgeRouteBox.setBounds(g + d + e + 4, y2, e, 20);

    int k = 0;
    // The list order is the order on screen from left to right.
    for (auto* knob : {&warmthKnob, &warmthThdKnob, &balanceKnob, &edgeThdKnob, &edgeKnob, &harmMixKnob})
        knob->setBounds(g + s * k++, p.knobRowY, s, knobHeight);
}

void HarmonicsGroup::paint(juce::Graphics& g)
{
    drawCaption(g, warmthKnob, "WARMTH");
    drawCaption(g, warmthThdKnob, "W THD");
    drawCaption(g, balanceKnob, "BALANCE");
    drawCaption(g, edgeThdKnob, "E THD");
    drawCaption(g, edgeKnob, "EDGE");
    drawCaption(g, harmMixKnob, "MIX");
}
