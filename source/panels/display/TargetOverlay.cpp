/*
 * Hands the spectrum fit and both corridor edges to the assistant's code and the curve's own
 * functions, so that the display adds no rule of its own to what they return.
 */
#include "panels/display/TargetOverlay.h"

#include "assistant/ToneDeviation.h"

namespace vrl::display
{
void alignedSpectrum(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve,
                     std::vector<float>& hz, std::vector<float>& level)
{
    Assistant::alignedToneLevels(spectrumDb, sampleRate, curve, hz, level);
}

float corridorBottom(const TargetCurve& curve, float hz)
{
    return interpolateCurvePoints(curve.lower, curve.count, hz);
}

float corridorTopOf(const TargetCurve& curve, float hz)
{
    return curve.corridorTop(hz);
}
} // namespace vrl::display
