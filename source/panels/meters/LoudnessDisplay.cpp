/*
 * Shows loudness and true peak as text, read from values in the processor, and repaints when one
 * of the formatted texts has changed. A 100 ms timer joins the four texts into one string and
 * compares it with the last one; paint then loads the values again, so a frame can be newer than
 * the string that asked for it. The timer stops itself while the window is out of sight and runs
 * again after catchUpOnSight. A click stores a floor value and raises a request flag.
 */
#include "panels/meters/LoudnessDisplay.h"

#include "core/NumberText.h"
#include "core/PluginProcessor.h"
#include "panels/Showing.h"
#include "ui/UiColours.h"

#include <cmath>

namespace
{
juce::Font font(float height, bool bold = false)
{
    return juce::Font(juce::FontOptions(height, bold ? juce::Font::bold : juce::Font::plain));
}

// Cuts a row of at most `height` from the top of the area.
juce::Rectangle<int> takeRow(juce::Rectangle<int>& area, int height)
{
    // In a component too low for all rows the later ones come back shorter or empty, so nothing is
    // laid out below the area.
    return area.removeFromTop(std::min(height, area.getHeight()));
}
} // namespace

LoudnessDisplay::LoudnessDisplay(VorelundAudioProcessor& owner) : processor(owner)
{
    startTimer(100);
}

LoudnessDisplay::~LoudnessDisplay()
{
    stopTimer();
}

juce::String LoudnessDisplay::loudnessText(float lufs)
{
    // The negated comparison also sends a NaN to "-inf".
    if (!(lufs > -69.5f))
        return "-inf";
    return NumberText::decimals(lufs, 1);
}

float LoudnessDisplay::roundedTruePeakDb(float linear)
{
    // Zero, negative and NaN input fail the test and give -100 dB instead of reaching the
    // logarithm; 1.0 gives 0 dB.
    const float db = linear > 0.00001f ? 20.0f * std::log10(linear) : -100.0f;
    // Rounded before it is compared, so text and colour agree: 0.04 dB becomes 0.0 and stays in
    // the text colour, 0.06 dB becomes 0.1 and turns red.
    return (float)std::round(10.0 * db) / 10.0f;
}

juce::String LoudnessDisplay::truePeakText(float linear)
{
    const float db = roundedTruePeakDb(linear);
    return db <= -99.0f ? juce::String("-inf") : NumberText::decimals(db, 1);
}

juce::String LoudnessDisplay::shownReadings() const
{
    return loudnessText(processor.loudnessMeter.integratedLufs.load()) + " " +
           loudnessText(processor.loudnessMeter.shortTermLufs.load()) + " " +
           loudnessText(processor.loudnessMeter.momentaryLufs.load()) + " " +
           truePeakText(processor.outputTruePeakMax.load());
}

void LoudnessDisplay::catchUpOnSight()
{
    // Starting a running timer would reset its countdown, so repeated calls could hold back the
    // next tick.
    if (!isTimerRunning())
        startTimer(100);
}

void LoudnessDisplay::timerCallback()
{
    // The readings are taken at the paint, so nothing needs keeping while no paint can be seen.
    if (isInWindowOutOfSight(*this))
    {
        stopTimer();
        return;
    }
    auto readings = shownReadings();
    // The stored string starts empty while the readings contain spaces, so the first tick in sight
    // repaints.
    if (readings == paintedReadings)
        return;
    paintedReadings = std::move(readings);
    repaint();
}

void LoudnessDisplay::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour(uiColours.background);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
    g.setColour(uiColours.outline);
    g.drawRoundedRectangle(0.5f, 0.5f, (float)std::max(w - 1, 0), (float)std::max(h - 1, 0), 4.0f, 0.5f);

    const float integrated = processor.loudnessMeter.integratedLufs.load();
    const float shortTerm = processor.loudnessMeter.shortTermLufs.load();
    const float momentary = processor.loudnessMeter.momentaryLufs.load();
    const float truePeak = processor.outputTruePeakMax.load();

    // The rows and gaps add up to 84 pixels and the margins to 8, so a height of 92 shows them
    // all.
    juce::Rectangle<int> area(3, 4, std::max(w - 6, 0), std::max(h - 8, 0));
    const auto header = takeRow(area, 10);
    const auto iRow = takeRow(area, 26);
    takeRow(area, 2);
    const auto sRow = takeRow(area, 14);
    const auto mRow = takeRow(area, 14);
    takeRow(area, 4);
    const auto tpRow = takeRow(area, 14);

    g.setFont(font(9.0f));
    g.setColour(uiColours.textDim);
    g.drawText("LUFS", header, juce::Justification::centred);

    auto iArea = iRow;
    g.setFont(font(9.0f, true));
    g.drawText("I", iArea.removeFromLeft(10), juce::Justification::centredLeft);
    g.setFont(font(13.0f, true));
    g.setColour(uiColours.accent);
    g.drawText(loudnessText(integrated), iArea, juce::Justification::centred);

    const auto valueRow = [&g](juce::Rectangle<int> row, int labelWidth, const char* label,
                               const juce::String& value, juce::Colour valueColour)
    {
        g.setFont(font(9.5f, true));
        g.setColour(uiColours.textDim);
        g.drawText(label, row.removeFromLeft(labelWidth), juce::Justification::centredLeft);
        g.setFont(font(11.0f));
        g.setColour(valueColour);
        g.drawText(value, row, juce::Justification::centredRight);
    };
    valueRow(sRow, 12, "S", loudnessText(shortTerm), uiColours.text);
    valueRow(mRow, 12, "M", loudnessText(momentary), uiColours.text);
    valueRow(tpRow, 16, "TP", truePeakText(truePeak),
             roundedTruePeakDb(truePeak) > 0.0f ? uiColours.red : uiColours.text);
}

void LoudnessDisplay::mouseDown(const juce::MouseEvent&)
{
    // The audio thread empties the block history when it sees the request; the value shows at once.
    processor.loudnessMeter.integratedLufs.store(-70.0f);
    // The -70 stored above lies under the -69.5 limit of loudnessText, so the reading turns to
    // "-inf" unless a newer value arrives before the paint.
    processor.loudnessResetRequested.store(true);
    repaint();
}
