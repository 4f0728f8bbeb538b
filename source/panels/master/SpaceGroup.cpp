/*
 * Builds the SPACE page over state that the processor owns. Attachments tie the power button and
 * the knobs to their parameters, while the three listen switches only mirror one mode held in the
 * processor. A click changes that mode and then sets the switches from it, and a 33 ms timer,
 * running while the component is visible, picks up changes made elsewhere. resized works out all
 * positions, and paint takes its captions and divider from the resulting bounds, so the two depend
 * on the same knob order.
 */
#include "panels/master/SpaceGroup.h"

#include "core/PluginProcessor.h"
#include "panels/master/MasterStyles.h"
#include "ui/UiColours.h"

#include <algorithm>

using namespace vrl::master;

SpaceGroup::SpaceGroup(VorelundAudioProcessor& owner) : processor(owner)
{
    // The component itself takes no clicks but its children do. With true as the first argument
    // the page would swallow presses beside its controls.
    setInterceptsMouseClicks(false, true);
    auto& apvts = processor.apvts;

    stylePowerButton(spacePowerButton);
    // Set before powerAttachment exists, so a state that the attachment pushes into the button
    // already updates the text.
    spacePowerButton.onStateChange = [this] { followPowerText(spacePowerButton); };
    addAndMakeVisible(spacePowerButton);
    for (auto* knob :
         {&spaceWidthKnob, &spaceMonoBelowKnob, &spaceWidthUpToKnob, &spaceStereoizeKnob, &spaceSizeKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }
    powerAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::spaceOn, spacePowerButton);
    widthAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::spaceWidth, spaceWidthKnob);
    monoBelowAttachment =
        std::make_unique<SliderAttachment>(apvts, ParamIds::spaceMonoHz, spaceMonoBelowKnob);
    stereoizeAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::spaceStz, spaceStereoizeKnob);
    sizeAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::spaceSize, spaceSizeKnob);
    widthUpToAttachment =
        std::make_unique<SliderAttachment>(apvts, ParamIds::spaceWidthHz, spaceWidthUpToKnob);
    // Must run after the slider attachments are made: each attachment installs its own text
    // functions on its slider and would replace these.
    installTextFunctions();
    spaceWidthKnob.setTooltip("Side level. 100% = untouched, 0% = mono, 200% = side +6 dB");
    spaceMonoBelowKnob.setTooltip(
        "Sums everything below this frequency to mono (side only). Fully left = Off");
    spaceStereoizeKnob.setTooltip(
        "Builds stereo from the mid -- works on mono sources; the mono fold-down is untouched");
    spaceSizeKnob.setTooltip("Stereoize diffusion time: tight .. roomy");
    spaceWidthUpToKnob.setTooltip("WIDTH fades out above this frequency -- widen the lows and mids, leave "
                                  "the top alone. Fully right = Full (whole spectrum)");

    for (auto* button : {&monoListenButton, &sideListenButton, &deltaListenButton})
    {
        styleAccentToggle(*button);
        addAndMakeVisible(*button);
    }
    monoListenButton.onClick = [this] { listenClicked(Listen::mono); };
    sideListenButton.onClick = [this] { listenClicked(Listen::side); };
    deltaListenButton.onClick = [this] { listenClicked(Listen::delta); };
    monoListenButton.setTooltip(
        "Listen: mono fold-down (L+R)/2 -- same as MID. Monitoring only, never printed");
    sideListenButton.setTooltip(
        "Listen: side only (L-R)/2 at its real level. Monitoring only, never printed");
    deltaListenButton.setTooltip(
        "Listen: only what SPACE changes (out minus in), before the dynamics. Silent "
        "at neutral. Monitoring only, never printed");

    // onStateChange fires only on a change, so a button that starts off and stays off gets its
    // text from this call.
    followPowerText(spacePowerButton);
    updateListenButtons();
    if (isVisible())
        startTimer(33);
}

SpaceGroup::~SpaceGroup()
{
    stopTimer();
    // The handler captures this. Clearing it first keeps a state change during teardown from
    // calling into a partly destroyed object.
    spacePowerButton.onStateChange = nullptr;
}

void SpaceGroup::installTextFunctions()
{
    const auto percent = [](double v) { return juce::String(juce::roundToInt(v)) + " %"; };
    setSliderTextFunctions(spaceWidthKnob, percent,
                           [this](const juce::String& t) { return typedNumber(spaceWidthKnob, t); });
    setSliderTextFunctions(spaceStereoizeKnob, percent,
                           [this](const juce::String& t) { return typedNumber(spaceStereoizeKnob, t); });
    // Anything under 20 Hz reads "Off", even 19.6, which would otherwise round to "20 Hz". Typing
    // "off" in any case gives 19.0, a value that the display function turns back into "Off".
    setSliderTextFunctions(
        spaceMonoBelowKnob,
        [](double v) { return v < 20.0 ? juce::String("Off") : juce::String(juce::roundToInt(v)) + " Hz"; },
        [this](const juce::String& t)
        { return t.trim().equalsIgnoreCase("off") ? 19.0 : typedNumber(spaceMonoBelowKnob, t); });
    // Three display ranges: 440 reads "440 Hz", 2500 reads "2.5 kHz", and 19999 or more reads
    // "Full". Typing "full" gives 20000, which lands in the last range again.
    setSliderTextFunctions(
        spaceWidthUpToKnob,
        [](double v)
        {
            if (v >= 19999.0)
                return juce::String("Full");
            if (v >= 1000.0)
                return juce::String(v / 1000.0, 1) + " kHz";
            return juce::String(juce::roundToInt(v)) + " Hz";
        },
        [this](const juce::String& t)
        {
            const auto text = t.trim().toLowerCase();
            if (text == "full")
                return 20000.0;
            // The text is already in lower case, so "K" counts too. A "k" anywhere scales the
            // number: 2.5 with "kHz" becomes 2500, while a plain 2500 is taken as Hz.
            const double n = typedNumber(spaceWidthUpToKnob, text);
            return text.containsChar('k') ? n * 1000.0 : n;
        });
    setSliderTextFunctions(
        spaceSizeKnob, [](double v) { return juce::String(v, 1) + " ms"; },
        [this](const juce::String& t) { return typedNumber(spaceSizeKnob, t); });
}

// The timer runs only while the component is visible, so a mode changed in the meantime reaches
// the switches on the first tick after showing, or on a click.
void SpaceGroup::visibilityChanged()
{
    if (isVisible())
        startTimer(33);
    else
        stopTimer();
}

void SpaceGroup::listenClicked(int mode)
{
    // One mode at a time; pressing the one that is on switches listening off.
    const int current = processor.spaceListenMode.load();
    // With side on, pressing SIDE stores off and pressing MONO stores mono, so no separate step is
    // needed to release the previous switch.
    processor.spaceListenMode.exchange(current == mode ? Listen::off : mode);
    updateListenButtons();
}

// Derives all three toggle states from the one stored mode, overwriting whatever a click left on a
// button. With off, none is lit. Setting without notification keeps this from running the buttons'
// click handlers, which would change the mode again.
void SpaceGroup::updateListenButtons()
{
    const int m = processor.spaceListenMode.load();
    const std::pair<juce::TextButton*, int> buttons[] = {{&monoListenButton, Listen::mono},
                                                         {&sideListenButton, Listen::side},
                                                         {&deltaListenButton, Listen::delta}};
    for (const auto& [button, mode] : buttons)
        if (button->getToggleState() != (m == mode))
            button->setToggleState(m == mode, juce::dontSendNotification);
}

void SpaceGroup::timerCallback()
{
    updateListenButtons();
}

void SpaceGroup::resized()
{
    const auto p = pageGeometry(getWidth(), getHeight());
    // Five equal columns, at most 110 px each, centred as a block. With innerW 700, 140 is capped
    // to 110, q is 550 and sx is marginX + 75; with innerW 400 the pitch is 80 and the block fills
    // the width.
    const int pitch = std::min(p.innerW / 5, 110);
    const int q = 5 * pitch;
    const int sx = marginX + p.innerW / 2 - q / 2;
    const int y = marginY + 48;
    spaceArea = {sx, marginY + 28, q, p.innerH};

    // Below a pitch of 9 the block is at most 40 px wide, less than the 44 px power cell, so the
    // power button takes the whole row. From 9 up, q is at least 45 and q - u stays positive.
    const int u = pitch < 9 ? q : 44;
    spacePowerButton.setBounds(sx + 2, y, std::max(u - 4, 0), 20);
    // The leftover width is handed out from the right: DELTA first, then SIDE, then MONO, so MONO
    // shrinks first. All three fit in full from q = 192; at q = 190 MONO's cell gets 46 instead of
    // 48. Each button is 4 px narrower than its cell, which makes the gaps.
    const int d = std::min(q - u, 52);
    const int e = std::min(q - u - d, 48);
    const int f = std::min(q - u - d - e, 48);
    deltaListenButton.setBounds(sx + q - d + 2, y, std::max(d - 4, 0), 20);
    sideListenButton.setBounds(sx + q - d - e + 2, y, std::max(e - 4, 0), 20);
    monoListenButton.setBounds(sx + q - d - e - f + 2, y, std::max(f - 4, 0), 20);

    // List order is column order. STEREOIZE and SIZE must stay last, because paint puts the
    // divider and the second heading at the left edge of spaceStereoizeKnob.
    int k = 0;
    for (auto* knob :
         {&spaceWidthKnob, &spaceMonoBelowKnob, &spaceWidthUpToKnob, &spaceStereoizeKnob, &spaceSizeKnob})
        knob->setBounds(sx + pitch * k++, p.knobRowY, pitch, knobHeight);
}

void SpaceGroup::paint(juce::Graphics& g)
{
    const int sx = spaceArea.getX(), sy = spaceArea.getY(), sw = spaceArea.getWidth();
    g.setColour(uiColours.accent);
    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    g.drawText("SPACE", sx, sy, sw, 16, juce::Justification::centred, false);

    g.setColour(uiColours.textDim);
    g.setFont(juce::Font(juce::FontOptions(9.5f)));
    g.drawText("LISTEN", monoListenButton.getX() - 50, monoListenButton.getY(), 46,
               monoListenButton.getHeight(), juce::Justification::centredRight, false);

    // The headings sit 16 px above the knobs and split the block at the fourth column: at a pitch
    // of 110, IMAGE spans 330 px and STEREOIZE the remaining 220.
    const int ly = spaceWidthKnob.getY() - 16;
    const int ax = spaceStereoizeKnob.getX();
    g.setFont(juce::Font(juce::FontOptions(10.0f)));
    g.drawText("IMAGE", sx, ly, ax - sx, 12, juce::Justification::centred, false);
    g.drawText("STEREOIZE", ax, ly, sw - (ax - sx), 12, juce::Justification::centred, false);
    // On a very low page the heading line can reach the bottom of the area; the divider would then
    // have no height left.
    if (ly < spaceArea.getBottom())
    {
        g.setColour(uiColours.outline);
        g.fillRect(ax, ly, 1, spaceArea.getBottom() - ly);
    }

    drawCaption(g, spaceWidthKnob, "WIDTH");
    drawCaption(g, spaceWidthUpToKnob, "UP TO");
    drawCaption(g, spaceMonoBelowKnob, "MONO BELOW");
    drawCaption(g, spaceStereoizeKnob, "AMOUNT");
    drawCaption(g, spaceSizeKnob, "SIZE");
}
