/*
 * Ties the clipper's power button and two knobs to their parameters and lays them out in the
 * column that pageGeometry gives. The attachments carry values both ways; the class itself only
 * keeps the button's text, the bounds and the captions up to date.
 */
#include "panels/master/ClipperGroup.h"

#include "core/PluginProcessor.h"
#include "panels/TypedNumbers.h"
#include "panels/master/MasterStyles.h"

#include <algorithm>

using namespace vrl::master;

ClipperGroup::ClipperGroup(VorelundAudioProcessor& processor)
{
    setInterceptsMouseClicks(false, true);
    stylePowerButton(clipPowerButton);
    clipPowerButton.onStateChange = [this] { followPowerText(clipPowerButton); };
    addAndMakeVisible(clipPowerButton);
    for (auto* knob : {&clipSoftKnob, &clipCeilingKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }
    clipSoftKnob.setTextValueSuffix(" %");

    auto& apvts = processor.apvts;
    powerAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::mclipOn, clipPowerButton);
    softAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mclipSoft, clipSoftKnob);
    ceilingAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mclipCeiling, clipCeilingKnob);
    // Slider attachments install text conversions of their own when built, so anything that
    // changes how typed text is read has to come after them.
    for (auto* knob : {&clipSoftKnob, &clipCeilingKnob})
        keepValueOnNotANumber(*knob);
    // An attachment that finds the button already in the parameter's state triggers no callback,
    // so the first text is set by hand.
    followPowerText(clipPowerButton);
}

ClipperGroup::~ClipperGroup()
{
    // The callback uses this object, so it is removed before the members are torn down.
    clipPowerButton.onStateChange = nullptr;
}

void ClipperGroup::resized()
{
    const auto p = pageGeometry(getWidth(), getHeight());
    const int h18 = std::min(p.innerH, 18);
    const int y = marginY + h18 + 30;
    // With an inner height of 30, 12 pixels remain below the heading and the button gets 8.
    const int j = std::max(p.innerH - h18 < 24 ? p.innerH - h18 - 4 : 20, 0);
    const int i = std::max(p.clipW - 2 * columnPad, 0);
    clipPowerButton.setBounds(p.clipX + columnPad + 2, y, std::max(std::min(i, 44) - 4, 0), j);
    clipSoftKnob.setBounds(p.clipX + columnPad, p.knobRowY, i / 2, knobHeight);
    clipCeilingKnob.setBounds(p.clipX + columnPad + i / 2, p.knobRowY, i / 2, knobHeight);
}

void ClipperGroup::paint(juce::Graphics& g)
{
    drawCaption(g, clipSoftKnob, "SOFT");
    drawCaption(g, clipCeilingKnob, "CEILING");
}
