// Painting: a list of layers from the background up to the readout of a held band. Paint only
// reads; the curve and the spectrum were brought up to date by the timer.
#include "core/BandSlots.h"

#include "core/NumberText.h"
#include "core/PluginProcessor.h"
#include "panels/display/ColumnPolyline.h"
#include "panels/display/EQDisplay.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

using vrl::dsp::BandType;

namespace
{
constexpr float pi = 3.14159265358979f;
constexpr float gridStepDb = 3.0f;
constexpr std::array<float, 14> gridFrequencies{30,  50,   70,   100,  200,  300,  500,
                                                700, 1000, 2000, 3000, 5000, 7000, 10000};
const juce::Colour highPassColour{0xff3ddc84};
const juce::Colour lowPassColour{0xffffaa00};

juce::Font plainFont(float height)
{
    return juce::Font(juce::FontOptions(height));
}

// The integer alpha runs from 0 to 255, so 0x80 is about half. It selects the 8-bit overload of
// Colour::withAlpha, not the one that takes a float from 0 to 1.
juce::Colour withAlpha(juce::Colour c, juce::uint8 alpha)
{
    return c.withAlpha(alpha);
}

void fillCircle(juce::Graphics& g, float x, float y, float r)
{
    g.fillEllipse(x - r, y - r, 2.0f * r, 2.0f * r);
}

void strokeCircle(juce::Graphics& g, float x, float y, float r, float thickness)
{
    g.drawEllipse(x - r, y - r, 2.0f * r, 2.0f * r, thickness);
}

// Exact comparison works because the values come straight from gridFrequencies and whole numbers
// of this size have an exact float form.
bool isMajor(float hz)
{
    return hz == 100.0f || hz == 1000.0f || hz == 10000.0f;
}

// The cast drops any fraction, so entries from 1000 up need to be whole thousands: 3000 becomes
// "3k", but 1500 would read "1k".
juce::String frequencyLabel(float hz)
{
    return hz >= 1000.0f ? juce::String(static_cast<int>(hz / 1000.0f)) + "k"
                         : juce::String(static_cast<int>(hz));
}

} // namespace

juce::String EQDisplay::readoutText(float hz, float gainDb, float q)
{
    const juce::String f =
        hz >= 1000.0f ? juce::String(hz / 1000.0f, 2) + " kHz" : juce::String(static_cast<int>(hz)) + " Hz";
    const juce::String g = NumberText::signedDecimals(gainDb, 1) + " dB";
    return f + "  " + g + "  Q " + juce::String(q, 2);
}
// Picks one view. The gate view wins over the others, and the stereo view over the limiter view;
// those two count only in zone mode.
void EQDisplay::paint(juce::Graphics& g)
{
    // The gate view fills its own background; under the window's scaling the cached gradient would
    // be resampled for nothing.
    // The gate, stereo and limiter views fill their own background.
    if (gateView)
    {
        drawGateView(g);
        return;
    }
    if (zoneMode && stereoView)
    {
        drawStereoView(g);
        return;
    }
    if (zoneMode && limiterView)
    {
        drawLimiterView(g);
        return;
    }
    // The order is the stacking order: the static layers are opaque and must come first, and the
    // readout comes last so that no handle covers it.
    drawStaticLayers(g);
    drawSpectrum(g);
    drawTargetCorridor(g);
    drawCurve(g);
    drawDynamicCurves(g);
    drawSpecCurves(g);
    drawBandHandles(g);
    drawFilterHandles(g);
    drawDragReadout(g);
}

// Everything the cached drawing depends on has to be among the values compared below; a new input
// to the grid or its labels that is left out would stay stale on screen until the size or the
// range changes.
void EQDisplay::drawStaticLayers(juce::Graphics& g)
{
    // Background, grid and scale labels change only with the size, the range and the choice of a
    // target, so they are drawn once into an image of the device's own pixels: copied back at its
    // whole-pixel position it gives the very pixels that drawing them here would.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool labels = static_cast<int>(read(globals.tonalBalance)) <= 0;
    // At least one pixel each way, so a display without an area still gets a valid image.
    const int pixelsW = std::max(1, juce::roundToInt((float)getWidth() * scale));
    const int pixelsH = std::max(1, juce::roundToInt((float)getHeight() * scale));
    if (staticLayers.getWidth() != pixelsW || staticLayers.getHeight() != pixelsH || staticScale != scale ||
        staticRangeDb != dbRange || staticLabels != labels)
    {
        // Cleared: where the scaled background covers its last column only in part, that column
        // would otherwise show whatever the memory held.
        staticLayers = juce::Image(juce::Image::RGB, pixelsW, pixelsH, true);
        staticScale = scale;
        staticRangeDb = dbRange;
        staticLabels = labels;
        juce::Graphics layers(staticLayers);
        // Lets the drawing functions keep working in component units: at a scale of 1.5 a display
        // 800 wide fills an image 1200 wide.
        layers.addTransform(juce::AffineTransform::scale(scale));
        drawBackground(layers);
        drawGainGrid(layers);
        drawFrequencyGrid(layers);
    }
    // The inverse scale cancels the one already in g, so one image pixel lands on one device
    // pixel.
    g.drawImageTransformed(staticLayers, juce::AffineTransform::scale(1.0f / scale));
}

// Called while drawStaticLayers renders its image, not directly from paint. This cache is kept in
// component units, so a change of scale, range or labels reuses it.
void EQDisplay::drawBackground(juce::Graphics& g)
{
    // The gradient covers the whole display on every frame, so it is drawn once per size.
    if (backgroundCache.getWidth() != getWidth() || backgroundCache.getHeight() != getHeight())
    {
        backgroundCache =
            juce::Image(juce::Image::RGB, std::max(1, getWidth()), std::max(1, getHeight()), false);
        juce::Graphics cache(backgroundCache);
        // The image is created uncleared and the gradient starts at 40 % opacity, so an opaque
        // fill has to go underneath.
        cache.fillAll(uiColours.background);
        cache.setGradientFill(juce::ColourGradient(withAlpha(uiColours.panelDark, 0x66), 0.0f, 0.0f,
                                                   uiColours.background, 0.0f,
                                                   static_cast<float>(getHeight()), false));
        cache.fillAll();
    }
    g.drawImageAt(backgroundCache, 0, 0);
    if (getHeight() > 0)
    {
        g.setColour(uiColours.outline);
        g.fillRect(0, 0, 1, getHeight());
    }
}

// Draws one line every 3 dB from -dbRange to +dbRange. A range of 12 gives nine lines, the middle
// one being the heavier 0 dB line.
void EQDisplay::drawGainGrid(juce::Graphics& g)
{
    const float w = static_cast<float>(getWidth());
    // With a target chosen the axis carries the target's units, so its numbers would mislead.
    const bool labels = static_cast<int>(read(globals.tonalBalance)) <= 0;
    const int plotBottom = getHeight() - labelStripHeight;
    g.setFont(plainFont(11.0f));
    // The margin of 0.01 keeps the line at +dbRange even if rounding in the repeated addition
    // carries v slightly past it.
    for (float v = -dbRange; v <= dbRange + 0.01f; v += gridStepDb)
    {
        const float y = gainToY(v);
        // Compared with a tolerance because v is a running sum and need not be exactly zero.
        if (std::fabs(v) < 0.01f)
        {
            juce::Path zero;
            zero.startNewSubPath(0.0f, y);
            zero.lineTo(w, y);
            g.setColour(withAlpha(uiColours.slate, 0x80));
            g.strokePath(zero, juce::PathStrokeType(0.8f));
        }
        else if (getWidth() > 0)
        {
            g.setColour(withAlpha(uiColours.outline, 0x59));
            g.fillRect(0, static_cast<int>(y), getWidth(), 1);
        }
        if (labels)
        {
            const int whole = static_cast<int>(v);
            g.setColour(uiColours.textMuted);
            // Kept inside the plot, so the end labels are neither cut off nor over the frequency labels.
            const int top = std::clamp(static_cast<int>(y - 7.0f), 0, std::max(0, plotBottom - 14));
            // Only the plus sign is added by hand, since a negative number brings its own minus.
            g.drawText((v > 0.0f ? "+" : "") + juce::String(whole), static_cast<int>(w - 32.0f), top, 28, 14,
                       juce::Justification::right, false);
        }
    }
}

// The vertical lines stop where the plot ends; the labels stand in the strip below it, each
// centred on its line in a box 32 wide.
void EQDisplay::drawFrequencyGrid(juce::Graphics& g)
{
    const int plot = getHeight() - labelStripHeight;
    g.setFont(plainFont(11.0f));
    for (const float hz : gridFrequencies)
    {
        const float x = frequencyToX(hz);
        const bool major = isMajor(hz);
        if (plot > 0)
        {
            g.setColour(major ? withAlpha(uiColours.slate, 0x66) : withAlpha(uiColours.outline, 0x40));
            g.fillRect(static_cast<int>(x), 0, 1, plot);
        }
        g.setColour(major ? uiColours.textDim : uiColours.textMuted);
        g.drawText(frequencyLabel(hz), static_cast<int>(x - 16.0f), plot, 32, labelStripHeight,
                   juce::Justification::centred, false);
    }
}

// Draws one point per pixel column, interpolated between two spectrum bins, then fills the area
// beneath and strokes the line.
void EQDisplay::drawSpectrum(juce::Graphics& g)
{
    if (spectrumDb.empty())
        return;
    const int n = static_cast<int>(spectrumDb.size());
    const float nyquist = 0.5f * static_cast<float>(processor.spectrumAnalyzer.getSampleRate());
    // The range divides below, so it is held to at least 1 dB.
    const float range = std::max(1.0f, processor.spectrumAnalyzer.displayRangeDb.load());
    const float plot = static_cast<float>(getHeight() - labelStripHeight);
    const int width = getWidth();
    // Written as a negated comparison so that a NaN rate leaves here as well as zero.
    if (width <= 0 || !(nyquist > 0.0f))
        return;

    const auto& columns = spectrumColumnTable(n, nyquist);
    auto& line = spectrumLine;
    line.clear();
    // A line segment takes three floats in a juce::Path, a marker and two coordinates; the 12
    // extra leave room for the start.
    line.preallocateSpace(3 * width + 12);
    {
        // Where the level runs along the plot's floor or ceiling the points need no segment of their
        // own; elsewhere every column keeps its point, as dropping even near-straight ones moves
        // the edges of the fill by a level or two.
        ColumnPolyline points(line, false, 0.0f);
        for (int x = 0; x < width; ++x)
        {
            const auto& c = columns[(size_t)x];
            // The weight t leans toward the second bin: with t = 0.25 between -40 and -60 dB the
            // column reads -45 dB. Over a range of 90 dB that lies halfway up the plot, as 0 dB is
            // the top edge and -90 dB the floor.
            const float v = (1.0f - c.t) * spectrumDb[(size_t)c.i0] + c.t * spectrumDb[(size_t)c.i1];
            points.add(static_cast<float>(x), std::clamp(plot - (v + range) / range * plot, 0.0f, plot));
        }
        points.finish();
    }
    auto& fill = spectrumFill;
    // The fill works on a copy, so the line itself stays open and its stroke does not run along
    // the floor and sides.
    fill = line;
    fill.lineTo(static_cast<float>(width), plot);
    fill.lineTo(0.0f, plot);
    fill.closeSubPath();
    g.setColour(uiColours.blueWash);
    g.fillPath(fill);
    g.setColour(withAlpha(uiColours.blue, 0xD9));
    g.strokePath(line, juce::PathStrokeType(1.2f));
}

// Keeps the filled area and the outline of the stroke between frames and rebuilds them only when
// the curve, the size, the range or the pixel scale changed.
void EQDisplay::drawCurve(juce::Graphics& g)
{
    if (curveDb.empty())
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    auto& c = curvePaths;
    if (c.curve != curveHash || c.width != (int)curveDb.size() || c.height != getHeight() ||
        c.rangeDb != dbRange || c.scale != scale)
    {
        c.curve = curveHash;
        c.width = (int)curveDb.size();
        c.height = getHeight();
        c.rangeDb = dbRange;
        c.scale = scale;
        const float plot = static_cast<float>(getHeight() - labelStripHeight);
        // The area closes along the 0 dB line, not the floor: a boost is filled from the curve
        // down to 0 dB, a cut from the curve up to it.
        const float y0 = gainToY(0.0f);
        juce::Path line;
        ColumnPolyline points(line);
        for (size_t i = 0; i < curveDb.size(); ++i)
            points.add(static_cast<float>(i), std::clamp(gainToY(curveDb[i]), 0.0f, plot));
        points.finish();
        c.area = line;
        c.area.lineTo(static_cast<float>(curveDb.size() - 1), y0);
        c.area.lineTo(0.0f, y0);
        c.area.closeSubPath();
        c.stroke.clear();
        // Stroking is done once here and the result kept as a shape, so later frames only fill it.
        // The outline is computed for the present pixel scale, which is why the scale is among the
        // compared values.
        juce::PathStrokeType(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath(c.stroke, line, {}, scale);
    }
    g.setColour(uiColours.textWash);
    g.fillPath(c.area);
    g.setColour(withAlpha(uiColours.textSoft, 0xD9));
    g.fillPath(c.stroke);
}

// Handles are painted in index order, so where two overlap the higher index lies on top, selected
// or not.
void EQDisplay::drawBandHandles(juce::Graphics& g)
{
    for (int i = 0; i < shownBandLimit(); ++i)
    {
        if (!bandEnabled(i) || !isBandShown(i))
            continue;
        const auto centre = handleCentre(i);
        const float x = centre.x, y = centre.y;
        const auto c = bandColour(i);
        const bool selected = i == selectedBand;
        const float r = selected ? 10.0f : 8.0f;

        if (selected)
        {
            g.setColour(withAlpha(c, 0x14));
            fillCircle(g, x, y, 20.0f);
            g.setColour(withAlpha(c, 0x26));
            fillCircle(g, x, y, 15.0f);
        }
        else
        {
            g.setColour(withAlpha(c, 0x14));
            fillCircle(g, x, y, 12.0f);
        }
        // Nearly opaque, so the curve and the halo beneath do not disturb the number inside the
        // handle.
        g.setColour(withAlpha(uiColours.panel, 0xEB));
        fillCircle(g, x, y, r);
        g.setColour(c);
        strokeCircle(g, x, y, r, selected ? 2.0f : 1.2f);
        if (selected)
        {
            g.setColour(withAlpha(c, 0x66));
            fillCircle(g, x, y, 3.0f);
        }
        g.setColour(selected ? c : withAlpha(c, 0xB2));
        g.setFont(plainFont(9.5f));
        g.drawText(juce::String(bandDisplayNumber(i)),
                   juce::Rectangle<float>(x - r, y - r, 2.0f * r, 2.0f * r), juce::Justification::centred,
                   false);

        // A soloed band gets an outer ring. If it is spectral and has grabbed no peaks yet, the
        // hint on lowering the range appears as well.
        if (bandOn(BandSlot::solo, i))
        {
            g.setColour(uiColours.accent2);
            strokeCircle(g, x, y, r + 3.0f, 1.5f);
            if (bandOn(BandSlot::spectral, i) &&
                processor.spectralBalancers[(size_t)i].getGrabbedPeakCount() == 0)
                drawRangeHint(g, x, y, r);
        }
        if (bandOn(BandSlot::dynamicOn, i))
            drawDynamicRing(g, i, x, y, r);
    }
}

// The box is centred under the handle, 115 to either side and 7 below its edge. It is not held
// inside the display, so near a border part of it is cut off.
void EQDisplay::drawRangeHint(juce::Graphics& g, float x, float y, float r)
{
    const juce::Rectangle<float> box(x - 115.0f, y + r + 7.0f, 230.0f, 26.0f);
    juce::ColourGradient shade(
        juce::Colours::black.withAlpha(static_cast<juce::uint8>(0xD1)), box.getCentreX(), box.getCentreY(),
        juce::Colours::white.withAlpha(static_cast<juce::uint8>(0xB2)), box.getX(), box.getY(), true);
    // The gradient is radial, from the centre to the top left corner. This stop keeps it dark over
    // 72 % of that distance, so the white text stays on a dark ground and only the outer part
    // turns light.
    shade.addColour(0.72, juce::Colours::black.withAlpha(static_cast<juce::uint8>(0xC7)));
    g.setGradientFill(shade);
    g.fillRoundedRectangle(box, 6.0f);
    g.setColour(juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x99)));
    g.drawRoundedRectangle(box, 6.0f, 1.2f);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(juce::FontOptions(15.0f, juce::Font::bold)));
    g.drawText("lower RANGE to grab peaks",
               juce::Rectangle<int>(juce::roundToInt(box.getX()), juce::roundToInt(box.getY()), 230, 26),
               juce::Justification::centred, false);
}

// Shows the band's momentary gain change as an arc around its handle. The amount sets the length,
// the sign the colour: red for a cut, green for a boost.
void EQDisplay::drawDynamicRing(juce::Graphics& g, int band, float x, float y, float r)
{
    // A spectral band's cuts replace its dynamic gain, and its processor then reports the make-up.
    const float d =
        bandOn(BandSlot::spectral, band) ? 0.0f : processor.dynamicBands[(size_t)band].currentGainDb.load();
    // Changes beyond 12 dB count as 12, which fills the ring. A cut of 4.5 dB gives 0.55 + 0.5 *
    // 0.25 = 0.675 of it.
    const float a = std::clamp(std::fabs(d), 0.0f, 12.0f);
    // 3 dB fills 55 % of the ring and 6 dB 80 %, so small movements stay visible.
    const float fill = a <= 3.0f   ? a / 3.0f * 0.55f
                       : a <= 6.0f ? 0.55f + (a - 3.0f) / 3.0f * 0.25f
                                   : 0.8f + (a - 6.0f) / 6.0f * 0.2f;
    const float ring = r + 7.0f;
    // JUCE measures arc angles clockwise from the top, so a track from -0.75 pi to 0.75 pi leaves
    // a quarter circle open at the bottom.
    const float start = -0.75f * pi;

    juce::Path track;
    track.addCentredArc(x, y, ring, ring, 0.0f, start, 0.75f * pi, true);
    g.setColour(uiColours.outline);
    g.strokePath(track, juce::PathStrokeType(1.5f));

    // Below about 0.05 dB no arc is drawn, as its round caps alone would show as a dot.
    if (fill > 0.01f)
    {
        juce::Path arc;
        // 1.5 pi is the sweep of the whole track, so a fill of 0.675 covers about 182 of its 270
        // degrees.
        arc.addCentredArc(x, y, ring, ring, 0.0f, start, start + fill * 1.5f * pi, true);
        g.setColour(withAlpha(d < 0.0f ? uiColours.red : uiColours.green, 0xE6));
        g.strokePath(arc,
                     juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    // The dot at the upper right is painted whatever the gain does, so a dynamic band can be told
    // apart while it is at rest.
    g.setColour(withAlpha(uiColours.red, 0xCC));
    g.fillEllipse(x + r - 2.0f, y - r - 4.0f, 5.0f, 5.0f);
}

// The filters have no gain to show, so their handles sit on the 0 dB line. mouseDown looks for
// them at this same height and frequency; moving them here alone would part the drawn handle from
// the one that can be grabbed.
void EQDisplay::drawFilterHandles(juce::Graphics& g)
{
    const float y0 = gainToY(0.0f);
    const auto handle = [&](std::atomic<float>* enabled, std::atomic<float>* frequency, bool held,
                            juce::Colour c, const char* label)
    {
        if (read(enabled) <= 0.5f)
            return;
        const float x = frequencyToX(read(frequency));
        const float r = held ? 10.0f : 8.0f;
        g.setColour(withAlpha(c, 0x1A));
        fillCircle(g, x, y0, r + 4.0f);
        g.setColour(withAlpha(uiColours.panel, 0xEB));
        fillCircle(g, x, y0, r);
        g.setColour(c);
        strokeCircle(g, x, y0, r, held ? 2.0f : 1.2f);
        g.setFont(plainFont(8.0f));
        g.drawText(label, juce::Rectangle<float>(x - r, y0 - r, 2.0f * r, 2.0f * r),
                   juce::Justification::centred, false);
    };
    handle(globals.hpEnabled, globals.hpFreq, hpDrag, highPassColour, "HP");
    handle(globals.lpEnabled, globals.lpFreq, lpDrag, lowPassColour, "LP");
}

void EQDisplay::drawDragReadout(juce::Graphics& g)
{
    // dragBand is -1 when no band is held. The other two tests cover a band that is removed or
    // switched off during the drag.
    if (dragBand < 0 || dragBand >= shownBandLimit() || !bandEnabled(dragBand))
        return;
    const float hz = bandValue(BandSlot::frequency, dragBand);
    const float gainDb = handleGainDb(dragBand);
    const auto text = readoutText(hz, gainDb, bandValue(BandSlot::q, dragBand));

    const auto font = plainFont(10.0f);
    const float bw = juce::GlyphArrangement::getStringWidth(font, text) + 16.0f;
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Centred on the handle, then kept 4 px inside the edges: a box 120 wide at x = 30 would start
    // at -30 and is moved to 4.
    float bx = frequencyToX(hz) - bw / 2.0f;
    bx = bx < 4.0f ? 4.0f : std::min(bx, w - bw - 4.0f);
    // Starts 30 above the handle's centre; with a height of 20 that leaves a gap of 10. Near the
    // top edge it stops at 4 and may cover the handle.
    float by = gainToY(gainDb) - 30.0f;
    by = by < 4.0f ? 4.0f : std::min(by, h - 28.0f);

    g.setColour(withAlpha(uiColours.panel, 0xEB));
    g.fillRoundedRectangle(bx, by, bw, 20.0f, 4.0f);
    g.setColour(withAlpha(bandColour(dragBand), 0xCC));
    // Inset by half a pixel, so the 1 px border falls inside the filled box.
    g.drawRoundedRectangle(bx + 0.5f, by + 0.5f, bw - 1.0f, 19.0f, 4.0f, 1.0f);
    g.setColour(uiColours.text);
    g.setFont(font);
    g.drawText(text, juce::Rectangle<float>(bx, by, bw, 20.0f), juce::Justification::centred, false);
}
