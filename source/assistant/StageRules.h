#pragma once

#include "assistant/AssistantRecords.h"
#include "assistant/JumpingFrequencies.h"
#include "assistant/ToneDeviation.h"

#include <functional>
#include <optional>
#include <set>
#include <vector>

// The decisions inside the run's stages that need no render of their own: what the stages would
// otherwise bury in their loops, here as plain functions over callables and lists so that a test
// can drive them. Each is defined in the file of the stage that uses it.

namespace Assistant
{
struct RunState;

// A region's edges as the detail lines print them: whole Hz, truncated ("1000-1100").
inline juce::String regionSpan(const Excursion& r)
{
    return juce::String((int)r.lo) + "-" + juce::String((int)r.hi);
}

// ---- Jumping frequencies (JumpingStage.cpp)

// The candidates that get a dynamic bell, in order. A rejected candidate worth mentioning (one
// that moves but is too low, too wide, or sits where the passage is already thin) adds its line.
std::vector<JumpCandidate> screenJumpCandidates(const std::vector<JumpCandidate>& candidates,
                                                const std::vector<Excursion>& thinRegions,
                                                juce::StringArray& details);

// A bell this gentle and this low follows its detector, so its gain reads back as a level.
inline constexpr float meteringBellRatio = 1.1f, meteringBellThresholdDb = -40.0f;

// The detector level per block implied by a metering bell: its gain reduction read back as the
// level that caused it.
std::vector<double> detectorLevelsDb(const std::vector<Render::BandFrame>& frames, int band);

struct BellThreshold
{
    float thresholdDb = 0.0f;
    double share = 0.0, typicalDb = 0.0, maxDb = 0.0;
};

// The threshold at which a ratio-2 bell works only on the loud moments: a high percentile of the
// band's level (90th for Analog, 95th for Clean), raised until its largest cut stays within the
// style's limit (4 dB, 3 dB) or it reaches 0 dB. clampThreshold gives a legal threshold.
BellThreshold chooseBellThreshold(const std::vector<double>& levelsDb, int style,
                                  const std::function<float(float)>& clampThreshold);

// ---- Low end (LowEndStage.cpp)

// How the low end is lifted: tape for the Analog style; for Clean, warmth when the bottom is short
// of the corridor, else nothing, with a note when it lies under the curve but inside the corridor.
enum class LowEndLift
{
    tape,
    warmth,
    noneInsideCorridor,
    none
};
LowEndLift chooseLowEndLift(int style, const Tones& untreated);

// The deepest tape depth up to maxDepth that fits: maxDepth itself, or five halvings from 0.
float searchTapeDepth(const std::function<bool(float depth)>& fits, float maxDepth);

// The warmth that fills the bottom without pushing it over: the largest in 0..0.05 that keeps the
// low end down (four halvings), then, when that fills the bottom, the smallest that still does
// (four more). 0 when even a little pushes it over.
float searchWarmth(const std::function<Tones(float warmth)>& trial,
                   const std::function<bool(const Tones&)>& keepsLowEndDown,
                   const std::function<bool(const Tones&)>& fillsBottom);

// ---- Cuts and dynamic cuts (CutStage.cpp)

// How a ratio-2 dynamic cut at thresholdDb works on the band's levels: its cut at the 90th and
// 99.5th percentile and the share of blocks it works on, in whole per cent.
struct CutActivity
{
    double typicalDb = 0.0, maxDb = 0.0;
    int sharePercent = 0;
};
CutActivity dynamicCutActivity(const std::vector<double>& levelsDb, float thresholdDb);

// Q of a static band for a region: 0.7 for a shelf; for a bell, narrower for narrow regions,
// 0.7 .. 3.
float staticBandQ(int shape, float hz, float lo, float hi);

// An excess too large to be the song's tone: more than 2 dB over, centred from 300 Hz up.
bool isLoudSectionOver(const Excursion& r);

// The cut the gain search found, as written: centred from 150 to 300 Hz no deeper than 2 dB (which
// then counts as enough), and for a loud section no deeper than 1.5 dB.
float capStaticCut(const Excursion& r, float gainDb, bool& notEnough);

// What a loud section's small static cut leaves over, for a dynamic cut: 0 .. 3 dB.
float loudSectionRest(const Excursion& r, float writtenGainDb);

// Low-end regions short of the zone but inside the corridor get a note, once per low edge, and no
// treatment: one section's bass says little about the song's. Regions that overlap one the run
// has cut or boosted get no note.
void noteLowEndInsideCorridor(RunState& run, const Tones& tones,
                              const std::vector<Excursion>& corridorShorts);

// ---- Boosts (BoostStage.cpp)

// The band of a boost: as for any region, except that a region ending under 120 Hz takes a bell
// (slot 1, slot 2 or the next free band rather than a shelf) at the larger of its centre and its
// geometric middle, with a Q of at least 1.4.
struct BoostBand
{
    int band = 0, shape = 0;
    float hz = 0.0f, baseQ = 0.0f;
};
BoostBand chooseBoostBand(const Excursion& r, const std::set<int>& usedEqSlots, int nextFreeBand);

// The cut frequency that a short region lo..hi sits next to (inside, or within an octave): the
// last of them that does, or none.
std::optional<float> neighbouringCut(const std::vector<float>& cutFrequencies, float lo, float hi);

// The largest gain up to gainDb that does not push the low end over, by at most five halvings on
// the legal gain grid (clampGain).
float guardLowBoost(float gainDb, const std::function<bool(float)>& overshoots,
                    const std::function<float(float)>& clampGain);

// ---- Harmonic fill (HarmonicFillStage.cpp)

using FillTrial = std::function<Tones(int zone, float hz, float drive)>;

struct HarmonicFill
{
    int zone = -1;
    float hz = 0.0f, drive = 0.0f;
    float closesDb = 0.0f;
};

// The unused input-harmonics zone, frequency and drive that close the region's shortfall best
// (by more than 0.3 dB) without pushing anything over the corridor that the proposal (reference:
// its corridor deviation) kept under it; none when no zone helps.
std::optional<HarmonicFill> chooseHarmonicFill(const Excursion& region, const std::set<int>& usedZones,
                                               const std::vector<float>& reference,
                                               const FillTrial& fillTrial,
                                               const std::function<float(float)>& clampDrive);

// After the fill, what the capped boosts still lack against the zone deviation.
void recheckCappedBoosts(std::vector<ToneFix>& fixes, const ToneDeviation& zone);

// ---- Master chain (MasterChainStage.cpp)

struct ClipperChoice
{
    double ceilingDb = 0.0;      // before the parameter's range
    double workRatio = 0.0;      // work at the ceiling against the work at the starting ceiling
    double bodyLineDb = 0.0;     // 99.9th percentile of the sample level
    std::vector<double> peaksDb; // the hits, loudest first
};

// The clipper ceiling that shaves the loudest hits, not the body: from the (k+1)-th loudest hit
// (at most 4 dB under the loudest), lowered while it does under four times the starting work and
// stays above the body line. None when the passage has k hits or fewer. env is the per-sample
// larger magnitude of the two channels.
std::optional<ClipperChoice> chooseClipperCeiling(const std::vector<double>& env, double sampleRate);

// The stereo width toward finished masters, from the side-to-mid ratio in dB: a narrow image is
// widened below 2 kHz toward -8 dB, a wide one narrowed toward -5.5 dB; in between, none.
// sideToMidAt gives the ratio with the part below 2 kHz at a width in per cent.
struct WidthChoice
{
    double widthPercent = 100.0;
    bool narrow = false;
};
std::optional<WidthChoice> chooseWidth(double ratioDb, const std::function<double(double)>& sideToMidAt);

// Correlation of the two channels below 150 Hz, from mid and side.
double lowBandCorrelation(const std::vector<double>& mid, const std::vector<double>& side, double sampleRate);

// ---- Limiter and verification (LimiterStage.cpp, VerifyStage.cpp)

// The tried point whose loudness is nearest the goal, the earlier on a tie.
LimiterPoint nearestToTarget(const std::vector<LimiterPoint>& curve, float targetLufs);

// The first threshold of the search: the ceiling less the loudness still missing, a dB lower, in
// -20 .. 0 dB.
float limiterStartThreshold(float ceilingDb, float workingTarget, float preLufs);

// What the master chain leaves more than 3 dB outside the corridor becomes a fix, unless a
// loud-section fix already covers it.
void addPostChainFixes(std::vector<ToneFix>& fixes, const std::vector<Excursion>& shorts,
                       const std::vector<Excursion>& overs);

// The summary lines of a finished run.
juce::StringArray buildSummary(const ParameterMap& proposal, const juce::StringArray& details,
                               const std::vector<JumpCandidate>& jumpingBells,
                               const std::set<int>& usedHarmonicZones, float finalLufs);
} // namespace Assistant
