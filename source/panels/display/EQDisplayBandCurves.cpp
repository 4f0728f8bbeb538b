// What the band processors do right now, over the static curve: a dynamic band's shape with its
// current dynamic gain against the same shape without it, and a spectral band's applied cuts.
#include "core/BandSlots.h"
#include "core/PluginProcessor.h"
#include "panels/display/ColumnPolyline.h"
#include "panels/display/EQDisplay.h"
#include "ui/UiColours.h"

#include <algorithm>
#include <cmath>

namespace
{
// A deepening cut is followed at once, a recovering one slowly, as the balancer itself releases.
constexpr int specAverageHalfWidth = 4;
} // namespace

// Each audible gain change is drawn as the area between two curves of one band, its shape at 0 dB
// dynamic gain and its shape at the current gain, with a line along the second.
void EQDisplay::drawDynamicCurves(juce::Graphics& g)
{
    const int width = getWidth();
    if (width <= 0)
        return;
    // Must run before the loop: levelDb indexes bandRateTrig by pixel column, so the table has to
    // match this width and band rate.
    updateColumnTrig(width, bandRate(), hostRate());
    const double fsBands = bandRate();

    for (int i = 0; i < shownBandLimit(); ++i)
    {
        // A band with both dynamic and spectral on is left to drawSpecCurves.
        if (!bandEnabled(i) || !isBandShown(i) || !bandOn(BandSlot::dynamicOn, i) ||
            bandOn(BandSlot::spectral, i))
            continue;
        const float gd = processor.dynamicBands[(size_t)i].currentGainDb.load();
        // Written as a negated >= so that a NaN gain is skipped as well as one below the visible
        // limit; -0.04 dB draws nothing, -0.05 dB or deeper does.
        if (!(std::fabs(gd) >= dynamicVisibleDb))
            continue;

        const auto shape = bandShape(i);
        dynamicScratch.clear();
        vrl::display::appendBandSections(shape, 0.0f, fsBands, dynamicScratch);
        // Both versions share one scratch list: sections before this index are the shape without
        // dynamic gain, those from it on include gd.
        const size_t staticCount = dynamicScratch.size();
        vrl::display::appendBandSections(shape, gd, fsBands, dynamicScratch);
        const auto levelDb = [this](size_t from, size_t to, int x)
        {
            const auto& t = bandRateTrig[(size_t)x];
            // Cascaded sections multiply. The product is a squared magnitude, hence 10 * log10
            // rather than 20, and the 1e-30 floor keeps the logarithm finite at -300 dB.
            double m = 1.0;
            for (size_t k = from; k < to; ++k)
                m *= vrl::dsp::magnitudeSquared(dynamicScratch[k].coefficients, t.cosW, t.sinW);
            return static_cast<float>(10.0 * std::log10(std::max(m, 1.0e-30)));
        };

        juce::Path area, dynamicLine;
        ColumnPolyline staticPoints(area), dynamicPoints(dynamicLine);
        columnScratch.resize((size_t)width);
        for (int x = 0; x < width; ++x)
        {
            const float ys = gainToY(levelDb(0, staticCount, x));
            const float yd = gainToY(levelDb(staticCount, dynamicScratch.size(), x));
            columnScratch[(size_t)x] = yd;
            staticPoints.add(static_cast<float>(x), ys);
            dynamicPoints.add(static_cast<float>(x), yd);
        }
        staticPoints.finish();
        dynamicPoints.finish();
        // The dynamic edge is walked right to left after the static edge ran left to right, so the
        // two enclose one area. The heights come from columnScratch, which saves evaluating the
        // sections again.
        ColumnPolyline back(area, true);
        for (int x = width - 1; x >= 0; --x)
            back.add(static_cast<float>(x), columnScratch[(size_t)x]);
        back.finish();
        area.closeSubPath();

        const bool cutting = gd < 0.0f;
        const auto colour = cutting ? bandColour(i) : uiColours.green;
        g.setColour(colour.withAlpha(cutting ? 0.25f : 0.2f));
        g.fillPath(area);
        g.setColour(colour.withAlpha(0.85f));
        g.strokePath(dynamicLine,
                     juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

// Painting also advances the easing state in smoothedSpecCurves, so the speed of the motion
// follows the number of paints.
void EQDisplay::drawSpecCurves(juce::Graphics& g)
{
    const int width = getWidth();
    if (shownBandLimit() <= 0 || width <= 0)
        return;

    for (int i = 0; i < shownBandLimit(); ++i)
    {
        if (!bandEnabled(i) || !isBandShown(i) || !bandOn(BandSlot::spectral, i))
            continue;
        const auto& balancer = processor.spectralBalancers[(size_t)i];
        // The copy receives a bare pointer, so the buffer must have its full size first.
        specSource.resize(SpectralBalancer::displayPoints);
        balancer.copyDisplayCurve(specSource.data());

        if (smoothedSpecCurves.size() < (size_t)i + 1)
            smoothedSpecCurves.resize((size_t)i + 1);
        auto& cur = smoothedSpecCurves[(size_t)i];
        // A new curve starts at 0 dB and eases in from the zero line.
        if (cur.size() != specSource.size())
            cur.resize(specSource.size(), 0.0f);
        // With a source of -6 dB, a curve at 0 goes to -3, then -4.5; once the source returns to
        // 0, a curve at -6 rises only to -5.52 in one paint.
        for (size_t k = 0; k < cur.size(); ++k)
            cur[k] += (specSource[k] - cur[k]) * (specSource[k] < cur[k] ? specFallRate : specRiseRate);

        const int n = static_cast<int>(cur.size());
        const double displayRate = balancer.getDisplaySampleRate();
        const float nyquist = 0.5f * static_cast<float>(displayRate > 0.0 ? displayRate : hostRate());
        columnScratch.assign((size_t)width, 0.0f);
        specValid.assign((size_t)width, 0);
        const auto& hz = columnFrequencies();
        for (int x = 0; x < width; ++x)
        {
            // Points are spaced evenly from 0 Hz to Nyquist: at a 48 kHz rate, 12 kHz lands
            // halfway, at (n - 1) / 2.
            const float p = std::max(1.0f, hz[(size_t)x]) / nyquist * static_cast<float>(n - 1);
            const int k = static_cast<int>(p);
            // Interpolation reads point k + 1, so columns at or above Nyquist stay invalid and the
            // line leaves them out.
            if (k >= 0 && k < n - 1)
            {
                const float t = p - static_cast<float>(k);
                columnScratch[(size_t)x] = (1.0f - t) * cur[(size_t)k] + t * cur[(size_t)k + 1];
                specValid[(size_t)x] = 1;
            }
        }

        juce::Path curve;
        ColumnPolyline points(curve);
        bool started = false;
        for (int x = 0; x < width; ++x)
        {
            if (!specValid[(size_t)x])
                continue;
            float sum = 0.0f;
            int terms = 0;
            // The average covers up to nine columns but counts only valid ones, so column 0 uses
            // at most five. Column x itself is valid, so terms is at least 1.
            for (int j = -specAverageHalfWidth; j <= specAverageHalfWidth; ++j)
            {
                const int c = x + j;
                if (c >= 0 && c < width && specValid[(size_t)c])
                {
                    sum += columnScratch[(size_t)c];
                    ++terms;
                }
            }
            points.add(static_cast<float>(x), gainToY(sum / static_cast<float>(terms)));
            started = true;
        }
        if (!started)
            continue;
        points.finish();

        const float y0 = gainToY(0.0f);
        // The fill closes along the zero line on a copy, which keeps that edge out of the stroked
        // curve.
        juce::Path fill(curve);
        fill.lineTo(static_cast<float>(width), y0);
        fill.lineTo(0.0f, y0);
        fill.closeSubPath();
        const auto colour = bandColour(i);
        g.setColour(colour.withAlpha(0.6f));
        g.fillPath(fill);
        g.setColour(colour.withAlpha(0.9f));
        g.strokePath(curve, juce::PathStrokeType(1.5f));
    }
}
