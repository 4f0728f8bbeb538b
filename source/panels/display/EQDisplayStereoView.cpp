// The display's stereo view: a goniometer of the output (mid upwards, side sideways, scaled to the
// signal) and beside it the correlation, the side level against mid and a warning that stays up for
// a while after the side has outweighed the mid.
#include "panels/display/EQDisplay.h"

#include "core/NumberText.h"
#include "core/PluginProcessor.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
// followScale and drawPoints both read ages 0 to 2047, so the scale is measured over the same
// points that are drawn.
constexpr int scopePoints = 2048;
// 1 / sqrt(2): the horizontal and the vertical share of a radius at 45 degrees.
constexpr float diagonal = 0.70710677f;
// Floor of the scale: drawPoints divides by it, and near silence must not be blown up to the full
// circle.
constexpr float smallestScale = 0.02f;
constexpr float scaleFallback = 0.05f; // of the difference per paint, once the signal drops
constexpr float monoSideDb = -59.0f;   // side this far under mid reads as mono
constexpr float warningCorrelation = -0.2f;
constexpr double warningMs = 2500.0, flashMs = 120.0;

// The goniometer's square and the readout panel beside it, for a display of w x h.
struct StereoGeometry
{
    // Each member is built from earlier ones, so the declaration order below has to match. For
    // 1000 x 336: side 300, radius 150, left 150, cx 300, cy 168, panelX 506, panelW 446. A narrow
    // display can make panelW negative; drawStereoView then leaves the panel out.
    StereoGeometry(float w, float h)
        : side(std::max(h - 36.0f, 60.0f)), radius(side * 0.5f), left(std::max(0.3f * w - radius, 18.0f)),
          cx(left + radius), cy(18.0f + radius), d(radius * diagonal), panelX(left + side + 56.0f),
          panelW(std::min(460.0f, w - panelX - 48.0f))
    {
    }

    float side, radius, left, cx, cy, d, panelX, panelW;
};

// The newest points of the scope ring as one paint reads them, its index taken once.
struct ScopeView
{
    using Ring = decltype(VorelundAudioProcessor::scopeRing);
    const Ring& ring;
    int next;
    // Every age counts from the same index, so points arriving during the paint do not shift the
    // ages.
    VorelundAudioProcessor::ScopePoint at(int age) const noexcept { return ring.read(next, age); }
};

juce::Font viewFont(float height)
{
    return juce::Font(juce::FontOptions(height));
}

void drawFrame(juce::Graphics& g, const StereoGeometry& s)
{
    const float inner = std::max(s.side - 2.0f, 0.0f);
    g.setColour(uiColours.outline.withAlpha(0.55f));
    g.drawEllipse(s.left + 1.0f, 19.0f, inner, inner, 1.0f);

    g.setColour(uiColours.outline.withAlpha(0.3f));
    g.drawLine(s.cx, 18.0f, s.cx, 18.0f + s.side, 1.0f);
    g.drawLine(s.left, s.cy, s.left + s.side, s.cy, 1.0f);
    // The diagonals end on the circle, as d is the radius times diagonal. A left-only signal falls
    // on this first one, a right-only signal on the second.
    g.drawLine(s.cx - s.d, s.cy - s.d, s.cx + s.d, s.cy + s.d, 1.0f);
    g.drawLine(s.cx + s.d, s.cy - s.d, s.cx - s.d, s.cy + s.d, 1.0f);

    g.setColour(uiColours.textMuted);
    g.setFont(viewFont(11.0f));
    g.drawText("M", juce::Rectangle<float>(s.cx - 12.0f, 2.0f, 24.0f, 14.0f), juce::Justification::centred);
    g.drawText("L", juce::Rectangle<float>(s.cx - s.d - 18.0f, s.cy - s.d - 18.0f, 14.0f, 14.0f),
               juce::Justification::centred);
    g.drawText("R", juce::Rectangle<float>(s.cx + s.d + 4.0f, s.cy - s.d - 18.0f, 14.0f, 14.0f),
               juce::Justification::centred);
}

// The largest radius among the newest points: the scale jumps up to it and eases back down.
float followScale(const ScopeView& points, float scale)
{
    float largest = 0.0f;
    for (int j = 0; j < scopePoints; ++j)
    {
        const auto p = points.at(j);
        largest = std::max(largest, p.left * p.left + p.right * p.right);
    }
    const float peak = std::max(smallestScale, std::sqrt(largest));
    // From scale 1.0 with a steady peak of 0.5 the next paints give 0.975, then 0.95125.
    return peak > scale ? peak : scale + (peak - scale) * scaleFallback;
}

void drawPoints(juce::Graphics& g, const StereoGeometry& s, const ScopeView& points, float scale)
{
    // The point of largest radius reaches 92 % of the circle once the scale has settled.
    const float k = s.radius * 0.92f * diagonal / scale;
    g.setColour(uiColours.blue.withAlpha(0.55f));
    for (int j = 0; j < scopePoints; ++j)
    {
        const auto p = points.at(j);
        // Equal channels give x = cx and a vertical trace, opposite ones y = cy and a horizontal
        // trace. The sum is subtracted because y grows downwards.
        const float x = s.cx + (p.right - p.left) * k, y = s.cy - (p.left + p.right) * k;
        g.fillRect(x - 0.75f, y - 0.75f, 1.5f, 1.5f);
    }
}

juce::Colour correlationColour(bool signal, float c)
{
    if (!signal)
        return uiColours.textMuted;
    if (c < 0.0f)
        return uiColours.red;
    return c < 0.3f ? uiColours.accent : uiColours.green;
}

// A caption on the left of a row and its value on the right.
void drawReadout(juce::Graphics& g, const StereoGeometry& s, float y, const char* caption,
                 const juce::String& value, bool signal)
{
    g.setFont(viewFont(11.0f));
    g.setColour(uiColours.textDim);
    g.drawText(caption, juce::Rectangle<float>(s.panelX, y + 2.0f, s.panelW, 14.0f),
               juce::Justification::centredLeft);
    g.setFont(viewFont(13.0f));
    g.setColour(signal ? uiColours.text : uiColours.textMuted);
    // Without a signal the value gives way to dashes, so callers may format it in any case.
    g.drawText(signal ? value : juce::String("--"), juce::Rectangle<float>(s.panelX, y, s.panelW, 16.0f),
               juce::Justification::centredRight);
}

void drawCorrelation(juce::Graphics& g, const StereoGeometry& s, bool signal, float c)
{
    drawReadout(g, s, s.cy - 66.0f, "CORRELATION", NumberText::decimals(c, 2), signal);

    const juce::Rectangle<float> bar(s.panelX, s.cy - 44.0f, s.panelW, 16.0f);
    g.setColour(uiColours.panel);
    g.fillRect(bar);
    if (signal)
    {
        // Maps -1 .. 1 onto the bar, with 0 in the middle at m. With panelX 500 and panelW 400, c
        // = 0.5 gives m = 700 and v = 800.
        const float m = s.panelX + s.panelW * 0.5f, v = s.panelX + (c + 1.0f) * 0.5f * s.panelW;
        g.setColour(correlationColour(signal, c).withAlpha(0.85f));
        g.fillRect(std::min(v, m), s.cy - 42.0f, std::max(std::abs(v - m), 1.0f), 12.0f);
    }
    g.setColour(uiColours.outline);
    g.drawRect(bar, 1.0f);

    static const char* const tickLabels[] = {"-1", "-0.5", "0", "+0.5", "+1"};
    g.setFont(viewFont(10.0f));
    for (int t = 0; t < 5; ++t)
    {
        const float x = s.panelX + (float)t * 0.25f * s.panelW;
        g.setColour(uiColours.outline);
        g.drawLine(x, s.cy - 28.0f, x, s.cy - 24.0f, 1.0f);
        g.setColour(uiColours.textMuted);
        g.drawText(tickLabels[t], juce::Rectangle<float>(x - 20.0f, s.cy - 23.0f, 40.0f, 12.0f),
                   juce::Justification::centred);
    }
}

void drawSideToMid(juce::Graphics& g, const StereoGeometry& s, bool signal, float sideToMidDb)
{
    const auto value =
        sideToMidDb <= monoSideDb ? juce::String("mono") : NumberText::decimals(sideToMidDb, 1) + " dB";
    drawReadout(g, s, s.cy + 12.0f, "SIDE / MID", value, signal);
}

void drawSideWarning(juce::Graphics& g, const StereoGeometry& s, bool flashing)
{
    const float yw = s.cy + 41.0f;
    const juce::Rectangle<float> dot(s.panelX, yw, 12.0f, 12.0f);
    if (flashing)
    {
        g.setColour(uiColours.red.withAlpha(0.25f));
        g.fillEllipse(dot.expanded(3.0f));
        g.setColour(uiColours.red);
        g.fillEllipse(dot);
    }
    else
    {
        g.setColour(uiColours.red.withAlpha(0.15f));
        g.fillEllipse(dot);
    }
    g.setColour(uiColours.red.withAlpha(0.8f));
    g.drawEllipse(dot, 1.0f);

    g.setFont(viewFont(11.0f));
    g.setColour(uiColours.red);
    g.drawText("Side louder than mid -- mono will sound smaller than this",
               juce::Rectangle<float>(s.panelX + 18.0f, s.cy + 40.0f, s.panelW - 18.0f, 14.0f),
               juce::Justification::centredLeft);
}
} // namespace

void EQDisplay::drawStereoView(juce::Graphics& g)
{
    const StereoGeometry s((float)getWidth(), (float)getHeight());
    const ScopeView points{processor.scopeRing, processor.scopeRing.nextIndex()};
    const double now = juce::Time::getMillisecondCounterHiRes();

    g.fillAll(uiColours.background);
    drawFrame(g, s);
    // Stored before the points are drawn, so a sudden peak fits the circle in the same paint.
    scopeScale = followScale(points, scopeScale);
    drawPoints(g, s, points, scopeScale);
    // Too narrow for the readouts: the goniometer stands alone, and the warning times are not
    // renewed either.
    if (s.panelW < 120.0f)
        return;

    const bool signal = !processor.scopeNoSignal.load();
    const float c = processor.scopeCorrelation.load();
    drawCorrelation(g, s, signal, c);
    drawSideToMid(g, s, signal, processor.scopeSideToMidDb.load());

    // Both times are pushed on by every paint below the threshold, so the dot stays lit until 120
    // ms after the last of them and the text stays until 2500 ms after it.
    if (signal && c < warningCorrelation)
    {
        sideWarningUntilMs = now + warningMs;
        sideWarningFlashUntilMs = now + flashMs;
    }
    // Tests the time alone, so the warning outlasts both the low correlation and the signal.
    if (sideWarningUntilMs > now)
        drawSideWarning(g, s, sideWarningFlashUntilMs > now);
}

// Tells whether another paint of these points would still change the scale, without storing
// anything. With the peak equal to the scale the step is zero; otherwise easing ends once the step
// is too small to change the float. Each call reads all 2048 points.
bool EQDisplay::scopeScaleEasing() const
{
    const ScopeView points{processor.scopeRing, processor.scopeRing.nextIndex()};
    return followScale(points, scopeScale) != scopeScale;
}
