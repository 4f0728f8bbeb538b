// Editing with the mouse: a band handle moves its band's frequency and gain, a filter handle its
// corner, Shift makes a drag ten times finer, a double-click resets a band or asks for a new one and
// the wheel sets a band's Q. Every change is one host-notified write.
#include "core/BandSlots.h"
#include "core/PluginProcessor.h"
#include "panels/display/EQDisplay.h"

#include <algorithm>

using vrl::dsp::BandType;

namespace
{
constexpr float fineDragScale = 0.1f;
constexpr float wheelQStep = 0.3f;
constexpr float minQ = 0.1f, maxQ = 10.0f;
constexpr float minHz = 20.0f, maxHz = 20000.0f;
} // namespace

void EQDisplay::mouseDown(const juce::MouseEvent& e)
{
    // The gate view's threshold lines take the press there; the master views take none.
    if (gateView)
    {
        gateMouseDown(e.position);
        return;
    }
    if (showsMasterView())
        return;

    const auto p = e.position;
    const float y0 = gainToY(0.0f);
    const auto grabbed = [&](std::atomic<float>* enabled, std::atomic<float>* frequency)
    {
        return read(enabled) > 0.5f &&
               juce::Point<float>(frequencyToX(read(frequency)), y0).getDistanceFrom(p) <= handleHitRadius;
    };

    hpDrag = lpDrag = false;
    dragBand = -1;
    if (grabbed(globals.hpEnabled, globals.hpFreq))
        hpDrag = true;
    else if (grabbed(globals.lpEnabled, globals.lpFreq))
        lpDrag = true;

    if (hpDrag || lpDrag)
    {
        if (onFilterHandleGrabbed)
            onFilterHandleGrabbed();
    }
    else
    {
        dragBand = findBandAt(p);
        if (dragBand < 0)
            return;
        selectedBand = dragBand;
        if (onBandSelected)
            onBandSelected(dragBand);
    }
    mouseDownPos = p;
    repaint();
}

void EQDisplay::mouseDrag(const juce::MouseEvent& e)
{
    if (gateView)
    {
        if (gateOpenDrag || gateCloseDrag)
            gateMouseDrag(e.position);
        return;
    }
    if (!hpDrag && !lpDrag && dragBand < 0)
        return;

    // The travel from the press point counts in full, or a tenth of it with Shift.
    const float k = e.mods.isShiftDown() ? fineDragScale : 1.0f;
    const auto moved = mouseDownPos + (e.position - mouseDownPos) * k;
    const float hz = std::clamp(xToFrequency(moved.x), minHz, maxHz);

    if (hpDrag)
        writeParameter(hpFreqParam, hz);
    else if (lpDrag)
        writeParameter(lpFreqParam, hz);
    else if (dragBand < shownBandLimit()) // a band removed mid-drag is let go
    {
        writeParameter(freqParams[(size_t)dragBand], hz);
        if (bandChoice(BandSlot::type, dragBand) != BandType::full)
            writeParameter(gainParams[(size_t)dragBand], std::clamp(yToGain(moved.y), -dbRange, dbRange));
    }
}

void EQDisplay::mouseUp(const juce::MouseEvent&)
{
    dragBand = -1;
    hpDrag = lpDrag = gateOpenDrag = gateCloseDrag = false;
    repaint();
}

void EQDisplay::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The band handles are not drawn in the other views, so they are not there to reset or add to.
    if (gateView || showsMasterView())
        return;
    const int band = findBandAt(e.position);
    if (band >= 0)
    {
        // The gain that plays goes back to 0 dB: a Full band's level is its make-up.
        writeParameter(bandGainParameter(band), 0.0f);
        repaint();
        return;
    }
    if (onAddBandRequested)
        onAddBandRequested(xToFrequency(e.position.x));
}

void EQDisplay::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (gateView || showsMasterView())
        return;
    const int band = findBandAt(e.position);
    if (band < 0)
        return;
    const float q = bandValue(BandSlot::q, band) + wheelQStep * wheel.deltaY;
    writeParameter(qParams[(size_t)band], std::clamp(q, minQ, maxQ));
}
