#pragma once

#include "engine/bands/TargetCurves.h"

#include <vector>

// The long-term average spectrum and the corridor as the display draws them over a target curve,
// placed the way the mastering assistant judges a passage. Pure functions.
namespace vrl::display
{
// The aligned spectrum at the assistant's analysis frequencies (30 Hz to 16 kHz, log-spaced), in
// the curve's units. Both lists are emptied when the spectrum is.
void alignedSpectrum(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve,
                     std::vector<float>& hz, std::vector<float>& level);

// The corridor that the assistant holds a passage to: from the lower curve to the corridor top.
float corridorBottom(const TargetCurve& curve, float hz);
float corridorTopOf(const TargetCurve& curve, float hz);
} // namespace vrl::display
