// The gate view of the display: the gate's level history and gain scrolling from right to left, its
// open and close thresholds as lines with tags that the mouse drags, the drum finder's status and the
// gain reduction. The limiter and stereo views live in EQDisplayLimiterView.cpp and
// EQDisplayStereoView.cpp.
#include "core/NumberText.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/display/EQDisplay.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float floorDb = -48.0f; // the bottom edge; 0 dB is the top edge
constexpr float tagWidth = 104.0f, tagHeight = 24.0f;
constexpr float tagGrow = 4.0f;    // the tag's hit box reaches this far beyond it
constexpr float lineGrabPx = 8.0f; // a press this close to a line takes it
constexpr float maxHysteresisDb = 20.0f;
constexpr int historyColumns = DrumGate::historySize - 1;
constexpr float gridMarksDb[] = {-6.0f, -12.0f, -18.0f, -24.0f, -36.0f, -48.0f};

bool isOn(const juce::RangedAudioParameter* parameter)
{
    return parameter != nullptr && parameter->convertFrom0to1(parameter->getValue()) > 0.5f;
}

float plain(const juce::RangedAudioParameter* parameter, float fallback)
{
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue()) : fallback;
}

// Where a tag of a line at lineY sits: beside its line, within 2 .. h - 2.
float tagTop(float lineY, float h)
{
    const float top = lineY - tagHeight * 0.5f;
    return top < 2.0f ? 2.0f : std::min(top, h - tagHeight - 2.0f);
}

bool insideTag(juce::Point<float> p, float x, float lineY, float h)
{
    const float top = tagTop(lineY, h);
    return p.x >= x - tagGrow && p.x < x + tagWidth + tagGrow && p.y >= top - tagGrow &&
           p.y < top + tagHeight + tagGrow;
}

float openTagX(float w)
{
    return (w - 10.0f) * 0.5f - tagWidth;
}

float closeTagX(float w)
{
    return (w + 10.0f) * 0.5f;
}

// Drops the points of a left-running polyline that a straight segment passes within a tolerance of:
// the segment from the last kept point may take any slope that passes every skipped point, and a
// point is kept once no slope is left.
struct TraceSimplifier
{
    juce::Path& trace;
    juce::Path& area;
    juce::Point<float> anchor, previous;
    bool hasPrevious = false;
    float lowSlope = -1.0e9f, highSlope = 1.0e9f;
    static constexpr float tolerance = 0.25f;

    void add(juce::Point<float> p)
    {
        const float dx = anchor.x - p.x, dy = p.y - anchor.y;
        const float slope = dy / dx;
        if (hasPrevious && (slope < lowSlope || slope > highSlope))
        {
            emit(previous);
            add(p);
            return;
        }
        lowSlope = std::max(lowSlope, (dy - tolerance) / dx);
        highSlope = std::min(highSlope, (dy + tolerance) / dx);
        previous = p;
        hasPrevious = true;
    }

    void finish()
    {
        if (hasPrevious)
            emit(previous);
    }

    void emit(juce::Point<float> p)
    {
        trace.lineTo(p);
        area.lineTo(p);
        anchor = p;
        hasPrevious = false;
        lowSlope = -1.0e9f;
        highSlope = 1.0e9f;
    }
};
} // namespace

const EQDisplay::GateParameters& EQDisplay::gateParameters()
{
    if (gateParams.threshold == nullptr)
    {
        auto& state = processor.apvts;
        gateParams.gateOn = state.getParameter(ParamIds::mgateOn);
        gateParams.deBleedOn = state.getParameter(ParamIds::mgateDbOn);
        gateParams.threshold = state.getParameter(ParamIds::mgateThresh);
        gateParams.hysteresis = state.getParameter(ParamIds::mgateHysteresis);
        gateParams.deBleedThreshold = state.getParameter(ParamIds::mgateDbThresh);
    }
    return gateParams;
}

EQDisplay::GateLines EQDisplay::gateLines()
{
    const auto& params = gateParameters();
    GateLines lines;
    lines.deBleed = isOn(params.deBleedOn);
    if (lines.deBleed)
    {
        lines.openDb = plain(params.deBleedThreshold, -8.0f);
        lines.closeDb = lines.openDb;
    }
    else
    {
        lines.openDb = plain(params.threshold, -43.0f);
        lines.closeDb = lines.openDb - plain(params.hysteresis, 3.0f);
    }
    return lines;
}

float EQDisplay::gateY(float db) const noexcept
{
    return (float)getHeight() * std::clamp(db, floorDb, 0.0f) / floorDb;
}

void EQDisplay::drawGateView(juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const int wi = (int)w;
    const auto lines = gateLines();

    // Background and scale
    g.fillAll(uiColours.background);
    g.setFont(juce::Font(juce::FontOptions(10.0f)));
    for (const float mark : gridMarksDb)
    {
        const int ym = (int)gateY(mark);
        if (w > 0.0f)
        {
            g.setColour(uiColours.outline.withAlpha(0.2f));
            g.fillRect(0, ym, wi, 1);
        }
        g.setColour(uiColours.textDim.withAlpha(0.5f));
        g.drawText(juce::String((int)mark), 4, ym - 12, 30, 12, juce::Justification::centredLeft);
    }

    // Level columns and the gain trace, newest at the right; the ring's index is read once. The trace
    // keeps only the points it needs to stay within a quarter pixel of every entry: stroking and
    // filling 2047 nearly level segments would dominate the paint.
    const int n = std::min(wi, historyColumns);
    const auto& history = processor.drumGate.history;
    const int next = history.nextIndex();
    gateColumns.clear();
    gateTrace.clear();
    gateArea.clear();
    TraceSimplifier simplifier{gateTrace, gateArea};
    for (int i = 0; i < n; ++i)
    {
        const auto entry = history.read(next, i);
        const float magnitude = std::max({std::abs(entry.levelLeft), std::abs(entry.levelRight), 0.00001f});
        const float levelY = gateY(std::max(20.0f * std::log10(magnitude), -100.0f));
        const int x = (int)(w - 1.0f - (float)i);
        // The columns as one skyline outline: under the window's scaling, separate rectangles would
        // each become a shape of their own.
        const float top = levelY < h ? (float)(int)levelY : h;
        if (i == 0)
            gateColumns.startNewSubPath((float)x + 1.0f, h);
        gateColumns.lineTo((float)x + 1.0f, top);
        gateColumns.lineTo((float)x, top);

        const juce::Point<float> point{w - 1.0f - (float)i, gateY(entry.gainDb)};
        if (i == 0)
        {
            gateTrace.startNewSubPath(point);
            gateArea.startNewSubPath(w - 1.0f, 0.0f);
            gateArea.lineTo(point);
            simplifier.anchor = point;
        }
        else
            simplifier.add(point);
    }
    simplifier.finish();
    if (n >= 1)
    {
        gateColumns.lineTo((float)(int)(w - (float)n), h);
        gateColumns.closeSubPath();
        g.setColour(uiColours.textDim.withAlpha(0.55f));
        g.fillPath(gateColumns);
    }
    if (n >= 1)
    {
        gateArea.lineTo(w - 1.0f - (float)(n - 1), 0.0f);
        gateArea.closeSubPath();
        g.setColour(uiColours.accent.withAlpha(0.12f));
        g.fillPath(gateArea);
        g.setColour(uiColours.accent);
        g.strokePath(gateTrace,
                     juce::PathStrokeType(1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // Threshold lines and their tags
    if (w > 0.0f)
    {
        g.setColour(uiColours.text.withAlpha(0.3f));
        g.fillRect(0, (int)gateY(lines.openDb), wi, 1);
        if (!lines.deBleed)
        {
            g.setColour(uiColours.text.withAlpha(0.18f));
            g.fillRect(0, (int)gateY(lines.closeDb), wi, 1);
        }
    }
    drawThresholdTag(g, openTagX(w), gateY(lines.openDb), "Open", lines.openDb, gateOpenDrag,
                     uiColours.accent);
    if (!lines.deBleed)
        drawThresholdTag(g, closeTagX(w), gateY(lines.closeDb), "Close", lines.closeDb, gateCloseDrag,
                         uiColours.textDim);

    // The drum finder's status, or what to do first when DeBleed has nothing learned yet.
    auto status = processor.getDrumLearnStatus();
    if (status.isEmpty() && lines.deBleed && !(processor.drumLearnGain.load() > 0.0f))
        status = "Press FIND and loop one hit of this drum";
    if (status.isNotEmpty())
    {
        g.setColour(uiColours.accent);
        g.setFont(juce::Font(juce::FontOptions(15.0f, juce::Font::bold)));
        g.drawText(status, 0, 10, wi, 20, juce::Justification::centred);
    }

    const auto& params = gateParameters();
    const float reductionDb =
        isOn(params.gateOn) || isOn(params.deBleedOn) ? processor.drumGate.grDb.load() : 0.0f;
    g.setColour(uiColours.accent.withAlpha(0.9f));
    g.setFont(juce::Font(juce::FontOptions(11.0f)));
    g.drawText("GR " + NumberText::decimals(reductionDb, 1) + " dB", (int)(w - 92.0f), 4, 86, 14,
               juce::Justification::centredRight);
}

void EQDisplay::drawThresholdTag(juce::Graphics& g, float x, float lineY, const juce::String& label,
                                 float value, bool highlighted, juce::Colour colour)
{
    const float top = tagTop(lineY, (float)getHeight());
    g.setColour(colour.withAlpha(0.5f));
    g.drawLine(x + tagWidth * 0.5f, top + tagHeight * 0.5f, x + tagWidth * 0.5f, lineY, 1.0f);

    const juce::Rectangle<float> body{x, top, tagWidth, tagHeight};
    g.setColour(uiColours.panel);
    g.fillRoundedRectangle(body, 5.0f);
    g.setColour(highlighted ? colour : colour.withAlpha(0.85f));
    g.drawRoundedRectangle(body, 5.0f, highlighted ? 2.0f : 1.3f);

    g.setColour(uiColours.text);
    g.setFont(juce::Font(juce::FontOptions(13.0f)));
    g.drawText(label + "  " + NumberText::decimals(value, 1), body, juce::Justification::centred);
}

void EQDisplay::gateMouseDown(juce::Point<float> p)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const auto lines = gateLines();
    const float openY = gateY(lines.openDb), closeY = gateY(lines.closeDb);

    bool open = false, close = false;
    if (insideTag(p, openTagX(w), openY, h))
        open = true;
    else if (lines.deBleed)
        open = std::abs(p.y - openY) < lineGrabPx;
    else if (insideTag(p, closeTagX(w), closeY, h))
        close = true;
    else if (p.x < w * 0.5f) // each half of the width takes only its own tag's line
        open = std::abs(p.y - openY) < lineGrabPx;
    else
        close = std::abs(p.y - closeY) < lineGrabPx;

    if (!open && !close)
        return;
    gateOpenDrag = open;
    gateCloseDrag = close;
    mouseDownPos = p;
    repaint();
}

void EQDisplay::gateMouseDrag(juce::Point<float> p)
{
    const auto& params = gateParameters();
    const float h = (float)getHeight();
    if (h <= 0.0f)
        return;
    const float v = std::clamp(-(p.y * -floorDb / h), floorDb, 0.0f);

    if (gateOpenDrag && isOn(params.deBleedOn))
    {
        if (params.deBleedThreshold != nullptr)
        {
            const auto& range = params.deBleedThreshold->getNormalisableRange();
            writeParameter(params.deBleedThreshold, range.snapToLegalValue(std::clamp(v, -70.0f, 0.0f)));
        }
    }
    else if (gateOpenDrag)
    {
        // The close level stays where it was until the hysteresis runs out of range.
        const float closeDb = plain(params.threshold, -43.0f) - plain(params.hysteresis, 3.0f);
        writeParameter(params.threshold, v);
        writeParameter(params.hysteresis, std::clamp(v - closeDb, 0.0f, maxHysteresisDb));
    }
    else if (gateCloseDrag)
        writeParameter(params.hysteresis,
                       std::clamp(plain(params.threshold, -43.0f) - v, 0.0f, maxHysteresisDb));
    repaint();
}
