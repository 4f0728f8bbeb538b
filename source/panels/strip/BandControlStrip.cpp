/*
 * Builds the strip's controls, lays them out around twelve equal knob columns and paints the
 * background, section tints and captions behind them. The constructor fills and styles the
 * controls first, then installs the handlers, binds the selected band's parameters and starts the
 * 50 ms timer. resized stores the column width that knobBox and paint also use, which keeps the
 * painted sections in line with the knobs. paint changes no state; the handlers and the periodic
 * refresh, which decide when it runs again, are in BandStripBinding.cpp.
 */
#include "panels/strip/BandControlStrip.h"
#include "panels/strip/BandStripAttachments.h"

#include "engine/bands/BandStyles.h"
#include "ui/UiColours.h"

using vrl::dsp::BandType;

namespace
{
// A column is 36 pixels at a strip width of 357 + 12 * 36 = 789 and does not shrink further. Above
// 66 pixels, from a width of about 1149, the columns still grow but the knobs do not.
constexpr int minimumColumn = 36, widestKnob = 66;
constexpr int fixedWidth = 357; // everything of the strip that is not one of its twelve columns
constexpr int comboX = 44, comboWidth = 100, comboHeight = 20;

juce::Font boldFont(float height)
{
    return juce::Font(juce::FontOptions(height, juce::Font::bold));
}
} // namespace

BandControlStrip::BandControlStrip(VorelundAudioProcessor& owner)
    : processor(owner), apvts(owner.apvts), bands(owner), stateWatcher(owner)
{
    // Kept as a pointer so that each tick can read the global style without looking up the
    // parameter by name; globalStyleIndex takes a null pointer as style 0.
    globalStyle = apvts.getRawParameterValue(ParamIds::globalEqStyle);

    styleModeButton(onButton, uiColours.accent);
    styleModeButton(soloButton, uiColours.accent2);
    styleModeButton(sidechainButton, uiColours.accent);
    styleModeButton(specButton, uiColours.accent);
    styleModeButton(mixTargetButton, uiColours.accent);
    styleModeButton(vocalTargetButton, uiColours.accent);
    // Both targets share one parameter, so a click must not flip the button itself: the handler
    // writes the parameter and refreshControls then lights the button that matches. This has to
    // follow styleModeButton, which switches toggling on.
    mixTargetButton.setClickingTogglesState(false);
    vocalTargetButton.setClickingTogglesState(false);
    styleModeButton(dynButton, uiColours.red);
    styleModeButton(boostButton, uiColours.accent);
    styleModeButton(compButton, uiColours.accent);
    // COMP shows the opposite of BOOST. A click on it writes BOOST off, and a second click leaves
    // it lit.
    compButton.setClickingTogglesState(false);
    mixTargetButton.setTooltip(
        "SPEC compares the spectrum with the Tonal Balance target picked in the main menu");
    vocalTargetButton.setTooltip("SPEC compares the spectrum with a built-in finished-vocal target");

    // A combo box attachment spreads the parameter's range over the number of items, so a bound
    // list must be filled before it is bound and hold one item per choice.
    compModelBox.addItemList({"Standard", "FET", "Opto", "VCA", "Vari-Mu"}, 1);
    compModelBox.setColour(juce::ComboBox::backgroundColourId, uiColours.panel);
    compModelBox.setColour(juce::ComboBox::textColourId, uiColours.text);
    compModelBox.setColour(juce::ComboBox::outlineColourId, uiColours.outline);
    compModelBox.setTooltip("Compressor type: Standard / FET / Opto / VCA / Vari-Mu");
    addAndMakeVisible(compModelBox);

    // Nothing is bound yet, so the list is filled as for the main zone, with Full disabled;
    // rebuildAttachments fills it again for the band's real zone.
    fillTypeCombo();
    msBox.addItemList({"Stereo", "Mid", "Side"}, 1);
    characterBox.addItemList(
        {"Clean", "Tube", "British", "American", "Console E", "Console G", "Hybrid", "Auto-Q"}, 1);
    characterBox.setTooltip("EQ character for this band");
    zoneBox.addItemList({"Pre", "Std", "Post"}, 1);
    zoneBox.setTooltip("Signal-chain zone for this band: Pre / Std / Post");
    addAndMakeVisible(typeBox);
    addAndMakeVisible(msBox);
    addAndMakeVisible(characterBox);
    // The zone box stays hidden but is bound like the others: its selection tells fillTypeCombo
    // whether Full may be picked.
    addChildComponent(zoneBox);

    styleKnob(freqKnob, "Frequency");
    styleKnob(gainKnob, "Gain / Slope / Depth");
    styleKnob(qKnob, "Q / Bandwidth");
    styleKnob(specDepthKnob, "Most SPEC may cut at any frequency (dB)");
    styleKnob(specSharpKnob, "Left: slow, broad build-ups. Right: fast, narrow resonances");
    styleKnob(specSelKnob, "How far a frequency must stick out before SPEC cuts it (dB)");
    styleKnob(specDensityKnob, "Left: full range. Right: narrow, around the band frequency");
    styleKnob(threshKnob, "Threshold (dBFS)");
    styleKnob(ratioKnob, "Ratio");
    styleKnob(attackKnob, "Attack (ms)");
    styleKnob(releaseKnob, "Release (ms)");
    styleKnob(makeupKnob, "Makeup gain for a Full-band comp (dB)");

    // The handlers exist before the bindings announce their first values, and the rebuilding flag
    // keeps the type and zone handlers quiet meanwhile.
    installCallbacks();
    rebuildAttachments();
    startTimer(50);
}

BandControlStrip::~BandControlStrip()
{
    // No step may run on a strip that is being taken down, and the bindings go while the controls
    // they listen to still exist.
    stopTimer();
    releaseAttachments();
}

void BandControlStrip::styleModeButton(juce::TextButton& button, juce::Colour colour)
{
    button.setClickingTogglesState(true);
    button.setColour(juce::TextButton::buttonColourId, uiColours.panel);
    // The cast picks the overload that runs from 0 to 255, where 0x40 is about a quarter; the
    // float overload runs from 0 to 1.
    button.setColour(juce::TextButton::buttonOnColourId, colour.withAlpha((juce::uint8)0x40));
    button.setColour(juce::TextButton::textColourOffId, uiColours.textDim);
    button.setColour(juce::TextButton::textColourOnId, colour);
    button.getProperties().set("suppressOnBorder", true);
    addAndMakeVisible(button);
}

void BandControlStrip::styleKnob(FineSlider& knob, const juce::String& tooltip)
{
    knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 60, 14);
    knob.setColour(juce::Slider::textBoxTextColourId, uiColours.text);
    knob.setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    knob.setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    setKnobTooltip(knob, tooltip);
    addAndMakeVisible(knob);
}

void BandControlStrip::setKnobTooltip(juce::Slider& knob, const juce::String& tooltip)
{
    // The value box takes its tip from the knob only when it is made, and the mouse over it asks the
    // box, so a later tip is handed to it as well.
    if (knob.getTooltip() == tooltip)
        return;
    // refreshControls passes its tips on every refresh, so the return above spares the search
    // through the children while the text stays the same.
    knob.setTooltip(tooltip);
    for (auto* child : knob.getChildren())
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(child))
            client->setTooltip(tooltip);
}

juce::Rectangle<int> BandControlStrip::knobBox(int x) const
{
    // The knob is centred in its column: a column of 80 gives a knob of 66 with 7 pixels on either
    // side. At a height of 124 and a column of 62 the box runs from 16 to 94, just where paint
    // starts the captions.
    const int knob = std::min(columnWidth, widestKnob);
    const int inset = (columnWidth - knob) / 2;
    return {x + inset, (getHeight() - knob - 30) / 2, knob, knob + 16};
}

void BandControlStrip::resized()
{
    const int W = getWidth(), H = getHeight();
    // At a height of 124 the rows are 26 high and start at 23, 49 and 75; below a height of 84
    // they shrink to share what there is.
    const int rowH = std::min((H - 6) / 3, 26);
    const int top = (H - 3 * rowH) / 2;
    const auto row = [top, rowH](int index) { return top + index * rowH; };
    const int c = std::max((W - fixedWidth) / 12, minimumColumn);
    // Stored before the first call of knobBox, which reads it.
    columnWidth = c;

    onButton.setBounds(3, row(0), 32, rowH - 1);
    soloButton.setBounds(3, row(1), 32, rowH - 1);
    sidechainButton.setBounds(3, row(2), 32, rowH - 1);

    // Centres a block 124 pixels high. paint uses the same sum, so its TYPE and M/S labels end
    // right where the boxes begin.
    const int by = std::max((H - 124) / 2, 0);
    typeBox.setBounds(comboX, by + 16, comboWidth, comboHeight);
    msBox.setBounds(comboX, by + 52, comboWidth, comboHeight);
    characterBox.setBounds(comboX, by + 88, comboWidth, comboHeight);

    freqKnob.setBounds(knobBox(163));
    gainKnob.setBounds(knobBox(163 + c));
    qKnob.setBounds(knobBox(163 + 2 * c));

    const int specX = 3 * c + 170;
    specButton.setBounds(specX, row(0), 82, rowH - 1);
    mixTargetButton.setBounds(specX, row(1), 82, rowH - 1);
    vocalTargetButton.setBounds(specX, row(2), 82, rowH - 1);
    FineSlider* specKnobs[] = {&specDepthKnob, &specSharpKnob, &specSelKnob, &specDensityKnob};
    for (int k = 0; k < 4; ++k)
        specKnobs[k]->setBounds(knobBox(3 * c + 255 + k * c));

    const int dynX = 7 * c + 262;
    dynButton.setBounds(dynX, row(0), 28, rowH - 1);
    compButton.setBounds(dynX, row(1), 44, rowH - 1);
    boostButton.setBounds(7 * c + 309, row(1), 44, rowH - 1);
    // Lies over COMP and BOOST on purpose: showDynamicsCell shows either this box or that pair.
    compModelBox.setBounds(dynX, row(1), 92, 20);
    // The last of these columns ends at 12 * c + 357, which is where fixedWidth comes from.
    FineSlider* dynKnobs[] = {&threshKnob, &ratioKnob, &attackKnob, &releaseKnob, &makeupKnob};
    for (int k = 0; k < 5; ++k)
        dynKnobs[k]->setBounds(knobBox(7 * c + 357 + k * c));
}

void BandControlStrip::paint(juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const int c = columnWidth;
    // Adding 22 before the second remainder keeps the index within 0 to 21 for a negative band
    // too: -1 gives 21.
    const auto bc = bandColours[(size_t)(((selectedBand % 22) + 22) % 22)];
    const bool on = onButton.getToggleState();
    const auto tint = bc.withAlpha((juce::uint8)0x0f);

    g.setColour(uiColours.panelDark);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);
    g.setColour(bc.withAlpha((juce::uint8)0xd9));
    g.fillRoundedRectangle(0.0f, 0.0f, (float)W, 3.0f, 1.5f);
    g.setColour(bc.withAlpha((juce::uint8)0x33));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 6.0f, 0.5f);

    // The sections of a band that is on are tinted in its colour.
    if (on)
    {
        g.setColour(tint);
        g.fillRect(163, 0, 3 * c + 3, H);
        if (specButton.getToggleState())
            g.fillRect(3 * c + 167, 3, 4 * c + 92, H - 4);
        if (dynButton.getToggleState())
            g.fillRect(7 * c + 258, 3, W - (7 * c + 258) - 1, H - 4);
    }
    // The divider is H - 12 high, so it needs a height above 12.
    if (H - 6 > 6)
    {
        g.setColour(bc.withAlpha((juce::uint8)0x66));
        g.fillRect(3 * c + 166, 6, 1, H - 12);
    }

    g.setFont(boldFont(10.5f));
    g.setColour(bc.withAlpha((juce::uint8)0xe6));
    g.drawText("EQ", 163, H - 14, 3 * c + 3, 12, juce::Justification::centredLeft);

    const int by = std::max((H - 124) / 2, 0);
    g.setFont(boldFont(9.5f));
    g.setColour(uiColours.text);
    g.drawText("TYPE", 38, by + 6, 100, 10, juce::Justification::centred);
    g.drawText("M/S", 38, by + 42, 100, 10, juce::Justification::centred);

    g.setFont(boldFont(11.5f));
    g.setColour(uiColours.textDim);
    // Captions take their place from the knobs' bounds and so follow resized without repeating its
    // sums.
    const auto caption = [&g, H](const juce::Component& knob, const char* text)
    { g.drawText(text, knob.getX(), H - 30, knob.getWidth(), 16, juce::Justification::centred); };
    caption(freqKnob, "FREQ");
    // The band type is part of the repaint key in refreshControls, so a change of type brings this
    // caption up to date.
    caption(gainKnob, bandType() == BandType::notch ? "DEPTH" : "GAIN");
    caption(qKnob, "Q");

    // Children are drawn after their parent, so this highlight lies beneath the button and shows
    // where the button is translucent.
    if (bands.isOn(BandSlot::solo, selectedBand) && blinkPhase)
    {
        const auto area = soloButton.getBounds().toFloat();
        g.setColour(uiColours.accent2.withAlpha((juce::uint8)0x80));
        g.fillRoundedRectangle(area, 4.0f);
        g.setColour(uiColours.accent2);
        g.drawRoundedRectangle(area.reduced(0.5f), 4.0f, 1.5f);
    }
}
