// The chosen target: its corridor and the long-term average spectrum laid onto it as the mastering
// assistant lays a passage onto it, so that what the display shows outside the corridor is what the
// assistant would treat. The gain axis then carries the target's units (its numbers are hidden).
#include "core/PluginProcessor.h"
#include "panels/display/ColumnPolyline.h"
#include "panels/display/EQDisplay.h"
#include "panels/display/TargetOverlay.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
// The average moves over seconds; a new alignment every half second is plenty.
constexpr int ticksPerAlignment = 15;
constexpr float corridorFromHz = 30.0f;

// Choice 0 and anything past the table mean no target, so entry 0 of targetCurves is never handed
// out.
const TargetCurve* chosenTarget(int choice)
{
    if (choice < 1 || choice >= static_cast<int>(targetCurves.size()))
        return nullptr;
    return &targetCurves[(size_t)choice];
}
} // namespace

// Runs the alignment on one call in ticksPerAlignment. Each change to targetHz and targetLevels
// also raises targetAlignments, the number by which updateCorridorPaths sees that its measured
// curve is out of date.
void EQDisplay::updateTargetOverlay()
{
    const int choice = static_cast<int>(read(globals.tonalBalance));
    const TargetCurve* target = chosenTarget(choice);
    if (target == nullptr)
    {
        targetHz.clear();
        targetLevels.clear();
        // With 0 here, the next target chosen counts as new and is aligned at once.
        targetShown = 0;
        ++targetAlignments;
        return;
    }
    // A new target sets the countdown to 0, the decrement below makes it -1 and the alignment runs
    // in this call. After that, 14 calls return early and the 15th aligns again.
    if (choice != targetShown)
        targetCountdown = 0;
    targetShown = choice;
    if (--targetCountdown > 0)
        return;
    targetCountdown = ticksPerAlignment;

    auto& analyser = processor.spectrumAnalyzer;
    // No average yet: a curve from earlier must not stay on screen. The countdown has already been
    // restarted, so the next look comes 15 calls later.
    if (analyser.getAverageFrames() <= 0)
    {
        targetHz.clear();
        targetLevels.clear();
        ++targetAlignments;
        return;
    }
    analyser.copyAverageSpectrum(averageSpectrum);
    vrl::display::alignedSpectrum(averageSpectrum, static_cast<float>(analyser.getSampleRate()), *target,
                                  targetHz, targetLevels);
    ++targetAlignments;
}

// Needs a chosen target and a width of at least 1, which drawTargetCorridor checks: target is
// dereferenced here and std::clamp needs width - 1 >= 0. The corridor is rebuilt when target,
// size, range or scale change, the measured curve also after each alignment.
void EQDisplay::updateCorridorPaths(float scale)
{
    const int choice = static_cast<int>(read(globals.tonalBalance));
    const TargetCurve* target = chosenTarget(choice);
    const int width = getWidth();
    auto& c = corridorPaths;
    const bool sameFrame = c.target == choice && c.width == width && c.height == getHeight() &&
                           c.rangeDb == dbRange && c.scale == scale;
    if (sameFrame && c.alignment == targetAlignments)
        return;
    const int first = std::clamp(static_cast<int>(std::ceil(frequencyToX(corridorFromHz))), 0, width - 1);
    if (!sameFrame)
    {
        c.target = choice;
        c.width = width;
        c.height = getHeight();
        c.rangeDb = dbRange;
        c.scale = scale;
        juce::Path top, bottom;
        c.area.clear();
        {
            ColumnPolyline topPoints(top), edge(c.area);
            for (int x = first; x < width; ++x)
            {
                const float y =
                    gainToY(vrl::display::corridorTopOf(*target, xToFrequency(static_cast<float>(x))));
                topPoints.add(static_cast<float>(x), y);
                edge.add(static_cast<float>(x), y);
            }
            topPoints.finish();
            edge.finish();
        }
        {
            // Right to left, so that the area's outline runs back from where the top edge ended
            // and closes at the first column.
            ColumnPolyline bottomPoints(bottom), edge(c.area, true);
            for (int x = width - 1; x >= first; --x)
            {
                const float y =
                    gainToY(vrl::display::corridorBottom(*target, xToFrequency(static_cast<float>(x))));
                bottomPoints.add(static_cast<float>(x), y);
                edge.add(static_cast<float>(x), y);
            }
            bottomPoints.finish();
            edge.finish();
        }
        c.area.closeSubPath();
        // What stroking does, done once: the outline the renderer would fill at this pixel scale.
        const juce::PathStrokeType edgeStroke(1.0f);
        c.topStroke.clear();
        c.bottomStroke.clear();
        edgeStroke.createStrokedPath(c.topStroke, top, {}, scale);
        edgeStroke.createStrokedPath(c.bottomStroke, bottom, {}, scale);
    }
    // Noted before the early return, so an empty spectrum is not worked through again on each
    // paint.
    c.alignment = targetAlignments;
    c.measuredStroke.clear();
    if (targetHz.size() < 2)
        return;
    // The aligned spectrum between its analysis frequencies, linear over log frequency.
    juce::Path measured;
    ColumnPolyline measuredPoints(measured);
    size_t k = 0;
    for (int x = first; x < width; ++x)
    {
        const float f = xToFrequency(static_cast<float>(x));
        if (f < targetHz.front() || f > targetHz.back())
            continue;
        // Frequencies rise with x, so k only moves forward; it stops at the last pair, which keeps
        // k + 1 a valid index.
        while (k + 2 < targetHz.size() && f > targetHz[k + 1])
            ++k;
        // With points at 100 and 200 Hz, 141.4 Hz gives t = 0.5; levels of -2 and 4 then give 1.
        const float t = std::log(f / targetHz[k]) / std::log(targetHz[k + 1] / targetHz[k]);
        const float level =
            targetLevels[k] + std::clamp(t, 0.0f, 1.0f) * (targetLevels[k + 1] - targetLevels[k]);
        measuredPoints.add(static_cast<float>(x), gainToY(level));
    }
    measuredPoints.finish();
    juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createStrokedPath(c.measuredStroke, measured, {}, scale);
}

void EQDisplay::drawTargetCorridor(juce::Graphics& g)
{
    if (chosenTarget(static_cast<int>(read(globals.tonalBalance))) == nullptr || getWidth() <= 0)
        return;
    updateCorridorPaths(g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto& c = corridorPaths;
    // The cast picks the 8-bit overload of withAlpha; a plain int would be ambiguous with the
    // float one. 0x1F is about 12 % opacity.
    g.setColour(uiColours.accent.withAlpha(static_cast<juce::uint8>(0x1F)));
    g.fillPath(c.area);
    g.setColour(uiColours.accent.withAlpha(static_cast<juce::uint8>(0x59)));
    g.fillPath(c.topStroke);
    g.fillPath(c.bottomStroke);
    if (!c.measuredStroke.isEmpty())
    {
        g.setColour(uiColours.accent.withAlpha(static_cast<juce::uint8>(0xE6)));
        g.fillPath(c.measuredStroke);
    }
}
