/*
 * Shows one band's gain reduction as a bar that grows downwards, with a number below it. A 33 ms
 * timer moves smoothedGr towards the processor's current value and repaints only if the picture
 * would differ. The timer stops itself when the meter goes out of sight, and catchUpOnSight starts
 * it again.
 */
#include "panels/meters/BandGrMeter.h"

#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "panels/meters/GrMeterScale.h"
#include "panels/meters/ReductionText.h"
#include "ui/UiColours.h"

#include <cmath>

namespace
{
// Share of the remaining distance covered per tick. From 0 towards 6 dB the bar goes 2.52, 3.98;
// falling from 6 to 0 it goes 5.26, 4.60.
constexpr float riseFactor = 0.42f, fallFactor = 0.124f;
constexpr std::array<int, 6> tickDb{0, 1, 2, 3, 6, 12};

juce::Font font(float height)
{
    return juce::Font(juce::FontOptions(height));
}
} // namespace

BandGrMeter::BandGrMeter(VorelundAudioProcessor& owner) : processor(owner)
{
    startTimer(33);
}

BandGrMeter::~BandGrMeter()
{
    stopTimer();
}

void BandGrMeter::timerCallback()
{
    // Out of sight the meter waits; the window catches it up when it shows again.
    if (isInWindowOutOfSight(*this))
    {
        stopTimer();
        return;
    }
    // Here the tick is only skipped and the timer keeps running, unlike above, where it waits for
    // catchUpOnSight.
    if (!isShownInItsWindow(*this))
        return;
    // The reduction keeps creeping towards 0 for many seconds after the bar and its readout stopped
    // showing any of it; only what is drawn decides.
    const auto before = shownReduction();
    advance();
    if (shownReduction() != before)
        repaint();
}

void BandGrMeter::catchUpOnSight()
{
    // The meter's fall took its ticks while nobody saw it; it shows where it would have come to.
    smoothedGr = reduction();
    if (!isTimerRunning())
        startTimer(33);
}

// Has to use the same bar height, rounding and text as paint; otherwise a visible change could
// pass without a repaint.
std::pair<int, juce::String> BandGrMeter::shownReduction() const
{
    const int barH = std::max(getHeight() - 32, 0);
    return {juce::roundToInt(grMeterScale(smoothedGr) * (float)barH), reductionText(smoothedGr)};
}

float BandGrMeter::reduction() const
{
    float gain = 0.0f;
    if (bandIndex >= 0 && bandIndex < VorelundAudioProcessor::numBands)
        gain = processor.dynamicBands[(size_t)bandIndex].currentGainDb.load();
    // Reduction arrives as negative gain: -4.5 gives 4.5, while a boost of 2 gives 0. A bandIndex
    // outside the bands also reads 0.
    return std::max(-gain, 0.0f);
}

void BandGrMeter::advance()
{
    const float target = reduction();
    smoothedGr += (target - smoothedGr) * (target > smoothedGr ? riseFactor : fallFactor);
}

void BandGrMeter::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(juce::Colour(0xff1a1a1a));

    g.setFont(font(10.0f));
    g.setColour(uiColours.textDim);
    g.drawText("GR", 0, 0, w, std::min(h, 14), juce::Justification::centred);

    // The bar leaves 16 px above and below, and 22 px on the right, the last 18 of which hold the
    // tick labels.
    const int barW = std::max(w - 26, 0), barH = std::max(h - 32, 0);
    g.setColour(uiColours.panel);
    g.fillRect(4, 16, barW, barH);
    const int fill = juce::roundToInt(grMeterScale(smoothedGr) * (float)barH);
    if (fill > 0)
    {
        // C++ keeps the sign in %, so 22 is added before the second one: -1 picks colour 21 and 22
        // picks colour 0.
        g.setColour(bandColours[(size_t)(((bandIndex % 22) + 22) % 22)].withMultipliedAlpha(0.85f));
        g.fillRect(4, 16, barW, fill);
    }
    g.setColour(uiColours.outline);
    g.drawRect(4, 16, barW, barH, 1);

    g.setFont(font(9.0f));
    // Drawn after the fill, so the tick lines stay visible across the bar.
    for (const int t : tickDb)
    {
        const int y = 16 + juce::roundToInt(grMeterScale((float)t) * (float)barH);
        if (barW > 0)
        {
            g.setColour(uiColours.outline);
            g.fillRect(4, y, barW, 1);
        }
        g.setColour(uiColours.textDim);
        g.drawText(juce::String(t), w - 18, y - 6, 18, 12, juce::Justification::centredLeft);
    }

    g.setColour(uiColours.text);
    valueReadout().draw(g, juce::Justification::centred);
}

Readout BandGrMeter::valueReadout() const
{
    const int w = getWidth(), h = getHeight();
    return valueLayout(reductionText(smoothedGr), 11.0f, {0, h - 14, w, std::min(h - 14, 14)});
}
