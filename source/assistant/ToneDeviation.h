#pragma once

#include <vector>

struct TargetCurve;

// The passage's tone against the chosen target curve: the smoothed, tilted level of a dB spectrum,
// its deviation from a zone around the middle of the corridor at 160 log-spaced frequencies, and
// the readers the run's decisions rest on. Pure functions, run on the assistant's thread.

namespace Assistant
{
// Per analysis frequency the dB above the top of the zone (positive), below its bottom (negative),
// or 0 inside it and outside 30 Hz .. 12 kHz. Both lists are empty when there was nothing to
// measure; they always have the same length.
struct ToneDeviation
{
    std::vector<float> hz;
    std::vector<float> overDb;
};

// One contiguous region outside the zone.
struct Excursion
{
    float lo = 0.0f;       // Hz of the first point
    float hi = 0.0f;       // Hz of the last point
    float peakHz = 0.0f;   // the point with the largest magnitude of deviation
    float peakDb = 0.0f;   // that deviation, signed
    float centreHz = 0.0f; // deviation-weighted geometric centre
};

// The analysis frequencies: toneFrequencyCount points from 30 Hz to 16 kHz, log-spaced.
inline constexpr int toneFrequencyCount = 160;

// Fractional-octave average of spectrumDb (bins spread evenly from 0 Hz to half the rate) around
// hz, each bin weighted inversely to its frequency; 1 octave wide in the bass, 0.7 in the middle,
// widening to 2 octaves at the top.
float smoothedLevelAt(const std::vector<float>& spectrumDb, float sampleRate, float hz);

// The smoothed level with the analysis tilt (+0.41 dB per octave about 1 kHz, -3 dB per octave
// above 10 kHz), scaled into the target curves' units.
float tiltedLevelAt(const std::vector<float>& spectrumDb, float sampleRate, float hz);

// The tilted level of a spectrum at the analysis frequencies, laid onto curve by the median
// difference to the middle of its corridor, in the curve's units: what the deviation is measured
// from, and what the display draws over the target. Both lists are emptied first and stay empty
// when there is nothing to measure.
void alignedToneLevels(const std::vector<float>& spectrumDb, float sampleRate, const TargetCurve& curve,
                       std::vector<float>& hz, std::vector<float>& level);

// The deviation of a spectrum from the zone of targetCurves[tonalBalance] (1..8), after aligning
// the measured curve to the target by the median difference. zoneHalfWidth is in measured dB; a
// large value (99) makes the zone the whole corridor.
ToneDeviation measureToneDeviation(const std::vector<float>& spectrumDb, float sampleRate, int tonalBalance,
                                   float zoneHalfWidth);

// Regions where sign x overDb exceeds threshold (sign -1: shortfalls, +1: excesses), with gaps of
// under a third of an octave merged, keeping regions at least a sixth of an octave wide or
// peaking beyond 0.5 dB. Ascending in frequency.
std::vector<Excursion> findExcursions(const ToneDeviation& deviation, int sign, float threshold);

// The smallest / largest overDb of the points between lo / 1.2 and hi x 1.2, ends included; 1e9
// / -1e9 when no point lies there.
float minDeviationIn(const ToneDeviation& deviation, float lo, float hi);
float maxDeviationIn(const ToneDeviation& deviation, float lo, float hi);
} // namespace Assistant
