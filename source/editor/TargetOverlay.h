#pragma once

#include "engine/bands/TargetCurves.h"

#include <vector>

// The long-term average spectrum on the scale of a target curve, placed on it the way the mastering
// assistant judges a passage: smoothed over a fraction of an octave, tilted, scaled into the curve's
// units and shifted by the median difference to the middle of the corridor. Pure functions.
namespace vrl::display
{
// Fractional-octave mean level of a dB spectrum (bins spread evenly from 0 Hz to half the rate)
// around hz, each bin weighted inversely to its frequency.
float smoothedSpectrumLevel(const std::vector<float>& spectrumDb, float sampleRate, float hz);

// The smoothed level with the analysis tilt, in the target curves' units.
float tiltedSpectrumLevel(const std::vector<float>& spectrumDb, float sampleRate, float hz);

// The shift that lays the tilted spectrum onto the curve: the median over the alignment points of
// the corridor's middle minus the tilted level.
float targetAlignmentOffset(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve);

// The aligned spectrum at the assistant's analysis frequencies (30 Hz to 16 kHz, log-spaced), in
// the curve's units. Both lists are emptied when the spectrum is.
void alignedSpectrum(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve,
                     std::vector<float>& hz, std::vector<float>& level);

// The corridor that the assistant holds a passage to: from the lower curve to the corridor top.
float corridorBottom(const TargetCurve& curve, float hz);
float corridorTopOf(const TargetCurve& curve, float hz);
} // namespace vrl::display
