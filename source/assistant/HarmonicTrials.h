#pragma once

#include "assistant/AssistantRecords.h"
#include "assistant/TrialRenderer.h"

#include <vector>

// Trials that fill shortfalls with harmonics instead of EQ: tape depth or master-harmonics warmth
// for the low end, and one zone of the input harmonics for what the EQ left short; and the fit
// tests that keep a trial within its tolerance. Function objects named like the calls they stand
// for; each renders a copy of the base map it refers to.

namespace Assistant
{
// Corridor deviation of the passage with "tape_depth" at a depth (clamped to its range).
struct tapeDepthTrial
{
    const ParameterMap& base;
    const TrialRenderer& renderer;

    ToneDeviation operator()(float depth) const;
};

// The passage with "mharm_warmth" at a value (clamped); both members hold the corridor deviation.
struct warmthTrial
{
    const ParameterMap& base;
    const TrialRenderer& renderer;

    Tones operator()(float warmth) const;
};

// The passage with the input harmonics on and one zone's frequency and drive set (clamped); the
// other zones stay as the base map has them. Zone, then corridor deviation.
struct writeHarmonicsFill
{
    const ParameterMap& base;
    const TrialRenderer& renderer;

    // The map the trial renders.
    ParameterMap withZone(int zone, float hz, float drive) const;
    Tones operator()(int zone, float hz, float drive) const;
};

// A tape depth fits when no point rises more than 0.1 dB over the reference (or beyond 0.15 dB
// over the corridor) nor falls more than 0.5 dB under it (or below 0.15 dB short).
struct fitsZone
{
    tapeDepthTrial trial;
    const std::vector<float>& reference;

    bool operator()(float depth) const;
};

// The same fit on a trial's zone member, with a strict low end: between 30 and 300 Hz nothing may
// rise above 0.15 dB over, whatever the reference was. Two empty lists fit.
struct fitsZoneLowEnd
{
    const std::vector<float>& reference;

    bool operator()(const Tones& trial) const;
};

// The point-wise fit of a deviation against a reference, shared by both tests.
bool fitsReference(const ToneDeviation& trial, const std::vector<float>& reference, bool strictLowEnd);

// The largest element of a list; -1e9 for an empty one.
float largestOf(const std::vector<float>& values);
} // namespace Assistant
