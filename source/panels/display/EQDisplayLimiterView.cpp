// The display's limiter and clipper view: the master section's output envelope scrolling from right
// to left, orange marks where the clipper took peaks off, the limiter's reduction on a 0..24 dB scale
// and readouts of both modules' settings and recent work.
#include "panels/display/EQDisplay.h"

#include "core/NumberText.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "panels/display/ColumnPolyline.h"
#include "ui/UiColours.h"

#include <algorithm>

namespace
{
const juce::Colour clipOrange{0xffffc21a};
constexpr float grScaleDb = 24.0f;
constexpr float markThresholdDb = 0.05f; // reductions at or below this count as none
constexpr int clipReadoutEntries = 8, grReadoutEntries = 12;

// Where a sample value and a gain reduction lie on a display of height h.
struct LimiterGeometry
{
    explicit LimiterGeometry(float h) : height(h), centre(0.51f * h), half(0.39f * h), scale(0.95f * half) {}

    float sampleY(float v) const noexcept { return centre - std::clamp(v * scale, -half, half); }
    float reductionY(float db) const noexcept { return db / grScaleDb * (height - 4.0f) + 2.0f; }

    float height, centre, half, scale;
};

bool isOn(const std::atomic<float>* value) noexcept
{
    return value != nullptr && value->load(std::memory_order_relaxed) > 0.5f;
}

float valueOf(const std::atomic<float>* value) noexcept
{
    return value != nullptr ? value->load(std::memory_order_relaxed) : 0.0f;
}

// One stretch of the history as the view reads it: the ring at one moment, newest first.
struct HistoryView
{
    const LimiterHistory& ring;
    int next, count;
    LimiterHistoryEntry at(int age) const noexcept { return ring.read(next, age); }
};

// The largest of a reduction over the newest entries, 0 when none is larger.
template <typename Field> float recentMaximum(const HistoryView& history, int entries, Field field)
{
    float largest = 0.0f;
    for (int i = 0; i < std::min(entries, history.count); ++i)
        largest = std::max(largest, field(history.at(i)));
    return largest;
}

juce::String reductionText(const char* label, float db)
{
    return db < markThresholdDb ? juce::String(label) + " 0.0"
                                : juce::String(label) + " -" + juce::String(db, 1);
}

// A readout on a patch of the background, painted after the trace, so the trace cannot run between
// its letters.
void drawReadout(juce::Graphics& g, const juce::String& text, juce::Colour colour, juce::Rectangle<int> box,
                 juce::Justification justification)
{
    constexpr int pad = 2;
    const int width = juce::GlyphArrangement::getStringWidthInt(g.getCurrentFont(), text) + 2 * pad;
    const auto patch = justification.testFlags(juce::Justification::right)
                           ? box.withLeft(box.getRight() + pad - width).withWidth(width)
                           : box.withX(box.getX() - pad).withWidth(width);
    g.setColour(uiColours.background);
    g.fillRect(patch);
    g.setColour(colour);
    g.drawText(text, box, justification);
}

void drawCentreLine(juce::Graphics& g, const LimiterGeometry& geo, float w)
{
    g.fillAll(uiColours.background);
    if (w > 0.0f)
    {
        g.setColour(uiColours.outline.withAlpha(0.35f));
        g.fillRect(0.0f, (float)(int)geo.centre, w, 1.0f);
    }
}

// Column by column: the renderer fills small rectangles one at a time far faster than as one list.
void drawEnvelope(juce::Graphics& g, const HistoryView& history, const LimiterGeometry& geo, float w)
{
    g.setColour(uiColours.blue.withAlpha(0.85f));
    for (int i = 0; i < history.count; ++i)
    {
        const auto e = history.at(i);
        const float a = geo.sampleY(e.maxSample), b = geo.sampleY(e.minSample);
        float top = std::min(a, b), bottom = std::max(a, b);
        if (bottom - top < 1.0f)
        {
            top = geo.centre - 0.5f;
            bottom = geo.centre + 0.5f;
        }
        if (bottom > top)
            g.fillRect((float)(int)(w - 1.0f - (float)i), top, 1.0f, bottom - top);
    }
}

// From what the clipper took off to what it let through, at least 3 px so a light clip still shows.
void drawClipMarks(juce::Graphics& g, const HistoryView& history, const LimiterGeometry& geo, float w)
{
    g.setColour(clipOrange);
    for (int i = 0; i < history.count; ++i)
    {
        const auto e = history.at(i);
        if (!(e.clipperGrDb > markThresholdDb))
            continue;
        const float x = w - 2.0f - (float)i;
        const float mx = geo.sampleY(e.maxSample), px = geo.sampleY(e.preClipMaxSample);
        const float mn = geo.sampleY(e.minSample), pn = geo.sampleY(e.preClipMinSample);
        if (px < mx - 0.5f)
        {
            const float t = std::min(mx - 3.0f, px);
            g.fillRect(x, t, 2.0f, mx - t);
        }
        if (pn > mn + 0.5f)
            g.fillRect(x, mn, 2.0f, std::max(mn + 3.0f, pn) - mn);
    }
}

void drawLimiterSection(juce::Graphics& g, const HistoryView& history, const LimiterGeometry& geo, float w,
                        float ceilingDb, float thresholdDb, juce::Path& trace)
{
    for (const int d : {6, 12, 18})
    {
        const float y = geo.reductionY((float)d);
        if (w - 24.0f > 0.0f)
        {
            g.setColour(uiColours.outline.withAlpha(0.25f));
            g.fillRect(0.0f, (float)(int)y, w - 24.0f, 1.0f);
        }
        g.setColour(uiColours.textMuted);
        g.drawText("-" + juce::String(d), (int)(w - 22.0f), (int)(y - 6.0f), 18, 12,
                   juce::Justification::centredRight);
    }

    trace.clear();
    trace.preallocateSpace(3 * history.count + 3);
    {
        // A limiter at rest draws a flat line: its run of equal points needs one segment.
        ColumnPolyline points(trace, false, 0.0f);
        for (int i = 0; i < history.count; ++i)
        {
            const float gr = std::clamp(history.at(i).limiterGrDb, 0.0f, grScaleDb);
            points.add(w - 1.0f - (float)i, geo.reductionY(gr));
        }
        points.finish();
    }
    g.setColour(uiColours.red);
    g.strokePath(trace,
                 juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    drawReadout(g, "CEIL " + NumberText::decimals(ceilingDb, 1), uiColours.accent, {4, 4, 90, 12},
                juce::Justification::centredLeft);
    drawReadout(g, "THR " + NumberText::decimals(thresholdDb, 1), uiColours.textDim, {4, 16, 90, 12},
                juce::Justification::centredLeft);
}

void drawClipperSection(juce::Graphics& g, const HistoryView& history, float w, float ceilingDb,
                        float softPercent)
{
    drawReadout(g, "CLIP " + NumberText::decimals(ceilingDb, 1), clipOrange, {4, 28, 90, 12},
                juce::Justification::centredLeft);
    drawReadout(g, "SOFT " + juce::String((int)softPercent) + " %", uiColours.textDim, {4, 40, 100, 12},
                juce::Justification::centredLeft);

    const float m = recentMaximum(history, clipReadoutEntries,
                                  [](const LimiterHistoryEntry& e) { return e.clipperGrDb; });
    drawReadout(g, reductionText("CLIP", m), m > markThresholdDb ? clipOrange : uiColours.textDim,
                {(int)(w - 74.0f), 16, 68, 12}, juce::Justification::centredRight);
}

void drawRecentReduction(juce::Graphics& g, const HistoryView& history, float w)
{
    const float gr =
        recentMaximum(history, grReadoutEntries, [](const LimiterHistoryEntry& e) { return e.limiterGrDb; });
    drawReadout(g, reductionText("GR", gr), uiColours.textDim, {(int)(w - 74.0f), 4, 68, 12},
                juce::Justification::centredRight);
}
} // namespace

EQDisplay::LimiterViewParameters::LimiterViewParameters(VorelundAudioProcessor& owner)
    : limiterOn(owner.apvts.getRawParameterValue(ParamIds::mlimOn)),
      limiterCeiling(owner.apvts.getRawParameterValue(ParamIds::mlimCeiling)),
      limiterThreshold(owner.apvts.getRawParameterValue(ParamIds::mlimThresh)),
      clipperOn(owner.apvts.getRawParameterValue(ParamIds::mclipOn)),
      clipperCeiling(owner.apvts.getRawParameterValue(ParamIds::mclipCeiling)),
      clipperSoft(owner.apvts.getRawParameterValue(ParamIds::mclipSoft))
{
}

void EQDisplay::drawLimiterView(juce::Graphics& g)
{
    const float w = (float)getWidth();
    const LimiterGeometry geo((float)getHeight());
    const auto& ring = processor.limiterHistory;
    const HistoryView history{ring, ring.nextIndex(), std::min(getWidth(), LimiterHistory::size - 1)};
    const auto& params = limiterViewParameters;
    const bool clipperOn = isOn(params.clipperOn);

    drawCentreLine(g, geo, w);
    drawEnvelope(g, history, geo, w);
    if (clipperOn)
        drawClipMarks(g, history, geo, w);
    g.setFont(juce::Font(juce::FontOptions(10.0f)));
    if (isOn(params.limiterOn))
        drawLimiterSection(g, history, geo, w, valueOf(params.limiterCeiling),
                           valueOf(params.limiterThreshold), limiterTrace);
    if (clipperOn)
        drawClipperSection(g, history, w, valueOf(params.clipperCeiling), valueOf(params.clipperSoft));
    drawRecentReduction(g, history, w);

    g.setColour(uiColours.outline);
    g.drawRect(getLocalBounds().toFloat(), 1.0f);
}
