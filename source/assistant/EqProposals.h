#pragma once

#include "assistant/AssistantRecords.h"
#include "assistant/ToneDeviation.h"
#include "assistant/TrialRenderer.h"
#include "engine/bands/BandStyles.h"

#include <functional>
#include <set>
#include <vector>

// From a region over or short of the target to an equaliser band: a pre-EQ dynamic bell that only
// cuts when the region pokes out, or a static cut or boost in one of the four fixed EQ slots, and
// the bounded searches that size them. The small function objects are named like the calls they
// stand for; they refer to the run's state (never copy it) and each call works on a copy of the
// proposal, so a trial leaves the proposal as it was.

namespace Assistant
{
// The band "_type" values the proposals use: bell, highShelf, lowShelf.
using BandType = vrl::dsp::BandType;

// Both searches judge a trial by its corridor deviation inside the region: within this much of it.
inline constexpr float corridorTolerance = 0.15f;

// A trial that renders the proposal with the band (or bell) at a gain or depth in dB.
using ToneTrial = std::function<Tones(float db)>;
// Measures a render that already exists, the same way the matching trial does.
using RenderMeasure = std::function<Tones(const Render& render)>;

// Writes one pre-EQ dynamic bell at the region's peak (Q 3) into a map, with its ratio and
// threshold; also sets "active_bands".
struct writeDynamicCut
{
    float activeBands;
    juce::String prefix;
    Excursion region;
    TrialRenderer::Clamp clamp;

    void operator()(ParameterMap& params, float ratio, float thresholdDb) const;
};

// The ratio-2 threshold that cuts about |depthDb| when the band sits at the reference level.
struct dynamicCutThreshold
{
    TrialRenderer::Clamp clamp;
    float referenceDb;

    float operator()(float depthDb) const;
};

// The shallowest depth in -9..0 dB that keeps the region (lo..hi) within the tolerance over the
// corridor: one trial at -9 and 7 halvings. notEnough when even -9 dB does not.
float searchDynamicCutDepth(const ToneTrial& trial, float lo, float hi, bool& notEnough);

// The band for a region: slot 3 as a high shelf at lo for a top end from 4 kHz past 9 kHz, slot 0
// as a low shelf at hi for a low end under 200 Hz reaching 70 Hz, else a bell at the peak in slot
// 1, slot 2 or, when both are taken, nextFreeBand. Slots in use and the next free band are read
// at each call; marking the slot is the caller's.
struct chooseEqBand
{
    const std::set<int>& usedEqSlots;
    const int& nextFreeBand;

    int operator()(const Excursion& region, int& shape, float& hz) const;
};

// The Q of a static band: with the flag (boosts that end low) at least 1.4, rising 0.2 per dB of
// gain over 6 dB; else the base Q.
struct eqBandQ
{
    bool lowBoost;
    float baseQ;

    float operator()(float gainDb) const;
};

// Renders a copy of the base map with one static main-zone band at a gain and measures it: zone
// and corridor deviation, or with corridorOnly the corridor deviation in both members.
struct eqBandTones
{
    const ParameterMap& base;
    float activeBands;
    juce::String prefix;
    int type;
    float frequencyHz;
    eqBandQ q;
    const TrialRenderer& renderer;
    bool corridorOnly = false;

    // The map the trial renders.
    ParameterMap withBand(float gainDb) const;
    Tones operator()(float gainDb) const;
};

// Whether a boost of gainDb lifts the corridor deviation between 30 Hz and topHz over the
// reference by more than its allowance (0.1 dB up to 1.5 x the region's top, 10 % of the gain
// beyond) and over the tolerance.
struct eqBoostOvershoots
{
    eqBandTones tones;
    const ToneDeviation& reference;
    Excursion region;
    float topHz;

    bool operator()(float gainDb) const;
    // The same test on a measurement already made.
    bool overshoots(const ToneDeviation& corridor, float gainDb) const;
};

// The gain (sign -1: a cut, +1: a boost) in 0..±9 dB that brings the region lo..hi within the
// tolerance of the corridor: full gain first (notEnough and ±9 when it does not fit), then a
// bisection on a spectrum model interpolated between gain 0 and full gain, refined by at most 3
// real trials and at most 6 real halvings: 11 renders at most. lastSpectrum gives the spectrum
// of the trial just rendered.
float searchEqGain(const TrialRenderer::Spectrum& lastSpectrum, int sign, const ToneTrial& gainTrial,
                   const RenderMeasure& measureTrial, float lo, float hi, bool& notEnough);
float searchEqGain(Engine& engine, int sign, const ToneTrial& gainTrial, const RenderMeasure& measureTrial,
                   float lo, float hi, bool& notEnough);

// Whether a low-end shortfall is worth treating: yes from a 300 Hz centre up, or when it overlaps
// a shortfall of the corridor; otherwise it lies inside the corridor, and a note says so once per
// low edge, unless it overlaps a region the run has treated (a cut, a dynamic cut or a boost),
// where a note that it was left alone would contradict what was done.
struct lowEndShortfallCheck
{
    std::set<int>& reportedLowEdges;
    Outcome& outcome;

    bool operator()(const Excursion& region, const std::vector<Excursion>& corridorShortfalls,
                    const std::vector<Excursion>& treatedRegions = {}) const;
};
} // namespace Assistant
