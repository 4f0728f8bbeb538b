#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

// A polyline of one point per pixel column that keeps only the points it needs: a segment from the
// last kept point may take any slope that passes every skipped point within the tolerance, and a
// point is kept once no slope is left. Smooth curves then stroke and fill with a fraction of the
// segments and, at a small tolerance, the same pixels. The columns must run one way.
class ColumnPolyline
{
public:
    // With continuing set the first point continues the path's current sub-path.
    explicit ColumnPolyline(juce::Path& target, bool continuing = false,
                            float toleranceY = defaultTolerance) noexcept
        : path(target), tolerance(toleranceY), continues(continuing)
    {
    }

    // Far below what anti-aliasing at 256 levels shows on an edge.
    static constexpr float defaultTolerance = 1.0f / 512.0f;

    // The first point starts a sub-path; each further one continues it.
    void add(float x, float y)
    {
        if (!started)
        {
            if (continues)
                path.lineTo(x, y);
            else
                path.startNewSubPath(x, y);
            anchor = {x, y};
            started = true;
            return;
        }
        const float dx = std::abs(x - anchor.x);
        const float dy = y - anchor.y;
        if (hasPending && (dy < lowSlope * dx || dy > highSlope * dx))
        {
            emit(pending);
            add(x, y);
            return;
        }
        lowSlope = std::max(lowSlope, (dy - tolerance) / dx);
        highSlope = std::min(highSlope, (dy + tolerance) / dx);
        pending = {x, y};
        hasPending = true;
    }

    // Ends the polyline at its last point; the path may then be continued by hand.
    void finish()
    {
        if (hasPending)
            emit(pending);
    }

private:
    void emit(juce::Point<float> p)
    {
        path.lineTo(p);
        anchor = p;
        hasPending = false;
        lowSlope = -1.0e9f;
        highSlope = 1.0e9f;
    }

    juce::Path& path;
    float tolerance;
    juce::Point<float> anchor, pending;
    bool continues, started = false, hasPending = false;
    float lowSlope = -1.0e9f, highSlope = 1.0e9f;
};
