/*
 * Draws two level bars with held peak lines and, below them, a correlation bar. A 33 ms timer
 * compares the current levels with those of its last step and invalidates just the region that
 * would look different; paint then loads the levels afresh. The held peaks advance inside
 * paintChannel, one step per paint, so the timer has to keep asking for paints while a held line
 * is in sight, or the line would freeze. Timer and paint both give the bars 70 percent of the
 * height and must go on agreeing on it.
 */
#include "panels/meters/MeterBar.h"

#include "panels/Showing.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float floorDb = -80.0f;
constexpr float scaleBottomDb = -60.0f, scaleTopDb = 6.0f;
// At one paint per 33 ms a peak is held for about two seconds (60 * 33 ms) and then falls by about
// 15 dB a second. Paints asked for by anything else shorten both.
constexpr int holdPaints = 60;
constexpr float holdFallDbPerPaint = 0.5f;

float toDb(float linear)
{
    // Zero, negative and NaN levels fail the test and read as the floor, which lies 20 dB under
    // the visible scale.
    return linear > 0.0f ? std::max(20.0f * std::log10(linear), floorDb) : floorDb;
}

juce::Font plainFont(float height)
{
    return juce::Font(juce::FontOptions(height));
}
} // namespace

MeterBar::MeterBar()
{
    setOpaque(true);
    startTimer(33);
}

MeterBar::~MeterBar()
{
    stopTimer();
}

void MeterBar::catchUpOnSight()
{
    if (!isTimerRunning())
        startTimer(33);
}

void MeterBar::timerCallback()
{
    // The bars are drawn from the levels as they are at the paint, so nothing needs keeping.
    if (isInWindowOutOfSight(*this))
    {
        stopTimer();
        return;
    }
    // The order matters: RMS at 0 and 1, peaks at 2 and 3, correlation at 4. The loop below finds
    // a channel's peak at c + 2.
    const std::array<float, 5> now{levels.rmsLeft.load(), levels.rmsRight.load(), levels.peakLeft.load(),
                                   levels.peakRight.load(), levels.correlation.load()};
    // A held peak in sight moves with every paint, and so does one that a new peak lifts into
    // sight; below the scale's floor the hold changes nothing that shows.
    bool barsMove = false;
    for (size_t c = 0; c < 2; ++c)
        barsMove = barsMove || peakHoldDb[c] > scaleBottomDb || toDb(now[c + 2]) > scaleBottomDb;
    // A level under the scale's floor draws no bar, however it moves.
    const auto shown = [](float linear) { return std::max(toDb(linear), scaleBottomDb); };
    // Levels are compared after clamping to the scale's bottom: from -75 to -65 dB is no move,
    // from -65 to -50 dB is one.
    for (size_t k = 0; k < 2; ++k)
        barsMove = barsMove || shown(now[k]) != shown(paintedLevels[k]);
    // The stored correlation starts at -2, outside the range from -1 to 1, so the first step sees
    // a move for any value within it.
    const bool correlationMoved = now[4] != paintedLevels[4];
    paintedLevels = now;

    const int meterH = (int)(0.7 * getHeight());
    // A partial repaint clips the drawing but still runs the whole of paint, the steps of the held
    // peaks included.
    if (barsMove && correlationMoved)
        repaint();
    else if (barsMove)
        repaint(0, 0, getWidth(), meterH);
    else if (correlationMoved)
        repaint(0, meterH, getWidth(), getHeight() - meterH);
}

void MeterBar::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(uiColours.background);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
    g.setColour(uiColours.outline);
    g.drawRoundedRectangle(0.5f, 0.5f, (float)(w - 1), (float)(h - 1), 4.0f, 0.5f);

    const int meterH = (int)(0.7 * h);
    // Six pixels go to the margins and the gap: at a width of 46 each bar is 20 wide, from 2 to 22
    // and from 24 to 44.
    const int barW = (w - 6) / 2;
    paintChannel(g, 2, barW, meterH, levels.rmsLeft.load(), levels.peakLeft.load(), 0);
    paintChannel(g, barW + 4, barW, meterH, levels.rmsRight.load(), levels.peakRight.load(), 1);

    g.setFont(plainFont(8.0f));
    g.setColour(uiColours.textMuted);
    g.drawText("L", 2, meterH + 1, barW, 10, juce::Justification::centred);
    g.drawText("R", barW + 4, meterH + 1, barW, 10, juce::Justification::centred);

    // Correlation: from the centre towards -1 (left) or +1 (right).
    const int rest = h - meterH;
    const int barH = std::max(rest - 20, 8);
    const juce::Rectangle<float> track(2.0f, (float)(meterH + 11), (float)(w - 4), (float)barH);
    g.setColour(uiColours.outline);
    g.fillRoundedRectangle(track, 2.0f);
    const float c = std::clamp(levels.correlation.load(), -1.0f, 1.0f);
    const auto colour = c > 0.3f ? uiColours.green : (c > -0.3f ? uiColours.accent : uiColours.red);
    // With a width of 44 the track runs from 2 to 42 and its centre is 22. A correlation of 0.5
    // ends at 32, one of -0.5 at 12, hence the minimum and the absolute width below.
    const float x0 = 2.0f + (float)(w - 4) / 2.0f;
    const float x1 = 2.0f + (c + 1.0f) / 2.0f * (float)(w - 4);
    g.setColour(colour.withMultipliedAlpha(0.8f));
    g.fillRoundedRectangle(std::min(x0, x1), track.getY(), std::abs(x1 - x0), track.getHeight(), 2.0f);

    g.setFont(plainFont(7.5f));
    g.setColour(uiColours.textDim);
    // The caption sits at the bottom edge, or right under the bar once that has shrunk to its
    // least height of 8.
    const int captionY = rest - 20 > 8 ? meterH + rest - 8 : meterH + 20;
    g.drawText("CORR", 2, captionY, w - 4, 9, juce::Justification::centred);
    g.setColour(uiColours.textMuted);
    g.drawText("-", 2, meterH + 10, 8, 8, juce::Justification::centred);
    g.drawText("+", w - 10, meterH + 10, 8, 8, juce::Justification::centred);
}

void MeterBar::paintChannel(juce::Graphics& g, int x, int width, int height, float rms, float peak,
                            int channel)
{
    const float rmsDb = toDb(rms);
    const float peakDb = toDb(peak);
    auto& hold = peakHoldDb[(size_t)channel];
    auto& frames = peakHoldFrames[(size_t)channel];
    // A peak equal to the held one does not renew the hold. Under a steady level the line waits 60
    // paints, drops half a dB, and is lifted again by the next paint.
    if (peakDb > hold)
    {
        hold = peakDb;
        frames = holdPaints;
    }
    else if (frames > 0)
        --frames;
    else
        hold -= holdFallDbPerPaint;

    g.setColour(uiColours.background);
    g.fillRect(x, 0, width, height);

    const auto yOf = [height](float db)
    {
        // The scale spans 66 dB, so at a height of 66 each dB is one pixel: 0 dB lies at 6 and -6
        // dB at 12.
        const float f = std::clamp((db - scaleBottomDb) / (scaleTopDb - scaleBottomDb), 0.0f, 1.0f);
        return (1.0f - f) * (float)height;
    };
    const float fx = (float)x, fw = (float)width, bottom = (float)height;
    const float yTop = yOf(rmsDb);
    if (yTop < bottom)
    {
        // Y grows downwards, so the larger value is the lower edge. At +3 dB and a height of 66,
        // green fills 12 to 66, accent 6 to 12 and red 3 to 6.
        const float top = std::max(yOf(-6.0f), yTop);
        g.setColour(uiColours.green.withMultipliedAlpha(0.75f));
        g.fillRect(fx, top, fw, bottom - top);
    }
    if (rmsDb > -6.0f)
    {
        const float top = std::max(yOf(0.0f), yTop);
        g.setColour(uiColours.accent.withMultipliedAlpha(0.8f));
        g.fillRect(fx, top, fw, yOf(-6.0f) - top);
    }
    if (rmsDb > 0.0f)
    {
        g.setColour(uiColours.red.withMultipliedAlpha(0.9f));
        g.fillRect(fx, yTop, fw, yOf(0.0f) - yTop);
    }

    // Without this test yOf would clamp a lower hold to the bottom edge and leave a line there.
    if (hold > scaleBottomDb)
    {
        g.setColour(hold > 0.0f ? uiColours.red : (hold > -6.0f ? uiColours.accent : uiColours.green));
        g.fillRect(fx, yOf(hold), fw, 2.0f);
    }
    if (width > 0)
    {
        g.setColour(uiColours.slate.withMultipliedAlpha(0.5f));
        // The 0 dB mark, 6 of the scale's 66 dB below the top, the same place as yOf(0.0f).
        g.fillRect(x, (int)(height * 6 / 66.0), width, 1);
    }
}
