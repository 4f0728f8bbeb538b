/*
 * Runs the limiter's power switch and two knobs through attachments and draws a smoothed
 * gain-reduction meter with a number beneath it. Each timer tick reads the processor's reduction,
 * moves limGrSmoothed towards it and repaints the meter; paint takes the bar, its colour and the
 * number from that one value. The timer stops when the group is hidden or its window is out of
 * sight, and visibilityChanged or catchUpOnSight starts it again. The geometry that painting uses
 * is set in resized.
 */
#include "panels/master/LimiterGroup.h"

#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "panels/TypedNumbers.h"
#include "panels/master/MasterStyles.h"
#include "panels/meters/GrMeterScale.h"
#include "panels/meters/ReductionText.h"
#include "ui/UiColours.h"

#include <algorithm>

using namespace vrl::master;

LimiterGroup::LimiterGroup(VorelundAudioProcessor& owner) : processor(owner)
{
    setInterceptsMouseClicks(false, true);
    stylePowerButton(limPowerButton);
    limPowerButton.onStateChange = [this] { followPowerText(limPowerButton); };
    addAndMakeVisible(limPowerButton);
    for (auto* knob : {&limCeilingKnob, &limThreshKnob})
    {
        styleKnob(*knob);
        addAndMakeVisible(*knob);
    }

    auto& apvts = processor.apvts;
    powerAttachment = std::make_unique<ButtonAttachment>(apvts, ParamIds::mlimOn, limPowerButton);
    ceilingAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mlimCeiling, limCeilingKnob);
    threshAttachment = std::make_unique<SliderAttachment>(apvts, ParamIds::mlimThresh, limThreshKnob);
    for (auto* knob : {&limCeilingKnob, &limThreshKnob})
        keepValueOnNotANumber(*knob);
    followPowerText(limPowerButton);
    if (isVisible())
        startTimer(33);
}

LimiterGroup::~LimiterGroup()
{
    stopTimer();
    limPowerButton.onStateChange = nullptr;
}

void LimiterGroup::visibilityChanged()
{
    if (isVisible())
        startTimer(33);
    else
        stopTimer();
}

// The meter takes its place at the right edge first, and the switch and knobs share what is left
// of it. At a screen height of 232, innerH is 200: the bar runs from y = 48 to 208 and the number
// starts at 212.
void LimiterGroup::resized()
{
    const auto p = pageGeometry(getWidth(), getHeight());
    const int h18 = std::min(p.innerH, 18);
    const int y = marginY + h18 + 30;
    const int j = std::max(p.innerH - h18 < 24 ? p.innerH - h18 - 4 : 20, 0);
    limMeterArea = {p.rightEdge - limMeterInset - limMeterWidth, marginY + h18 + 28, limMeterWidth,
                    p.innerH - h18 - 22};
    const int mx = limMeterArea.getX();
    const int left = std::min(mx - 6, p.limX + columnPad);
    const int k = std::max(mx - p.limX - columnPad - 6, 0);
    limPowerButton.setBounds(left + 2, y, std::max(std::min(k, 44) - 4, 0), j);
    limCeilingKnob.setBounds(left, p.knobRowY, k / 2, knobHeight);
    limThreshKnob.setBounds(left + k / 2, p.knobRowY, k / 2, knobHeight);
    valueY = p.contentArea.getBottom() - 20;
}

// Must cover all that changes with the reading. The scale's figures may reach outside it because
// they stay put.
juce::Rectangle<int> LimiterGroup::meterAndValueArea() const
{
    const int bw = limMeterArea.getWidth() - std::min(limMeterArea.getWidth(), 16);
    return limMeterArea.getUnion({limMeterArea.getX(), valueY, bw, 14}).expanded(1);
}

void LimiterGroup::timerCallback()
{
    if (isInWindowOutOfSight(*this))
    {
        // From here only visibilityChanged or catchUpOnSight restarts the ticks; the return below
        // leaves them running.
        stopTimer();
        return;
    }

    if (!isShownInItsWindow(*this))
        return;
    const float target = std::max(processor.limiterGrDb.load(), 0.0f);
    // Rises faster than it falls: each tick covers 42% of the gap upwards, 12.4% downwards. From 0
    // towards 6 dB it reads 2.52 and then about 3.98; from 6 towards 0 the first step gives about
    // 5.26.
    limGrSmoothed += (target - limGrSmoothed) * (target > limGrSmoothed ? 0.42f : 0.124f);
    repaint(meterAndValueArea());
}

void LimiterGroup::catchUpOnSight()
{
    // The meter's fall took its ticks while nobody saw it; it shows where it would have come to.
    limGrSmoothed = std::max(processor.limiterGrDb.load(), 0.0f);
    if (isVisible() && !isTimerRunning())
        startTimer(33);
}

// The limits belong to the milder colour: exactly 3 dB is green and exactly 6 dB is still accent.
juce::Colour LimiterGroup::meterColour(float gainReductionDb)
{
    if (gainReductionDb <= 3.0f)
        return uiColours.green;
    return gainReductionDb <= 6.0f ? uiColours.accent : uiColours.red;
}

void LimiterGroup::paint(juce::Graphics& g)
{
    drawCaption(g, limCeilingKnob, "CEILING");
    drawCaption(g, limThreshKnob, "THRESH");

    const int x = limMeterArea.getX(), y = limMeterArea.getY();
    const int w = limMeterArea.getWidth(), h = limMeterArea.getHeight();
    const int lw = std::min(w, 16), bw = w - lw;
    const float v = limGrSmoothed;

    g.setColour(uiColours.panel);
    g.fillRect(x, y, bw, h);
    const int n = juce::roundToInt(grMeterScale(v) * (float)h);
    if (n > 0)
    {
        g.setColour(meterColour(v));
        g.fillRect(x, y, bw, n);
    }
    g.setColour(uiColours.outline);
    g.drawRect(x, y, bw, h, 1);

    // The scale: reductions of 0, 1, 2, 3, 6 and 12 dB, read downwards like the fill.
    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    for (int t : {0, 1, 2, 3, 6, 12})
    {
        // Uses the same scale as the fill, so a reading of 3 dB ends at the line marked 3. Lines
        // are drawn after the fill and stay visible across it.
        const int d = juce::roundToInt((float)h * grMeterScale((float)t));
        if (bw > 0)
        {
            g.setColour(uiColours.outline);
            g.fillRect(x, y + d, bw, 1);
        }
        g.setColour(uiColours.textDim);
        g.drawText(juce::String(t), x + bw, y + d - 6, lw, 12, juce::Justification::centredLeft, false);
    }

    g.setColour(uiColours.text);
    valueReadout().draw(g, juce::Justification::centred);
}

// Its box has to match the one in meterAndValueArea, or a changed number would not be fully
// repainted.
Readout LimiterGroup::valueReadout() const
{
    const int bw = limMeterArea.getWidth() - std::min(limMeterArea.getWidth(), 16);
    return valueLayout(reductionText(limGrSmoothed), 13.0f, {limMeterArea.getX(), valueY, bw, 14});
}
