// The low end's character before any EQ: tape for the Analog style, at the deepest depth that
// keeps the tone in the zone; master-harmonics warmth for the Clean style when the bottom is
// short, as little as fills it and never so much that the low end goes over the curve.
#include "assistant/Bisection.h"
#include "assistant/Explanation.h"
#include "assistant/HarmonicTrials.h"
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "assistant/TrialRenderer.h"
#include "core/ParameterIds.h"

namespace Assistant
{
namespace
{
// Measures the tone of the current proposal, picks at most one kind of low-end lift from the style
// and the bottom's deviation, and searches its strength with trial renders. Both searches compare
// against the overshoot of the untreated tone, so that measurement has to come first. Trials run
// on copies of the proposal, and the chosen settings are written back after the cancel check. A
// stage returns false when cancelled; deciding to leave the lift off still counts as success.
constexpr float toleranceDb = 0.15f;
constexpr float bottomLoHz = 30.0f, bottomHiHz = 100.0f;
constexpr float fullDepth = 100.0f, shortBottomDepth = 200.0f;
constexpr float leastTapeDepth = 10.0f;
constexpr int tapeHalvings = 5;
constexpr float mostWarmth = 0.05f, leastWarmth = 0.01f;
constexpr int warmthHalvings = 4;

// Takes the lowest deviation in the range rather than an average, so one short spot is enough to
// call the bottom short. Negative values lie under the reference.
float bottomOf(const ToneDeviation& d)
{
    return minDeviationIn(d, bottomLoHz, bottomHiHz);
}

bool tapeStage(RunState& run, const ToneDeviation& ref, float low)
{
    // Starting from the whole proposal lets the trials include what earlier steps have already
    // decided.
    ParameterMap tapeParams = run.proposal;
    tapeParams[ParamIds::tapeOn] = 1.0f;
    tapeParams[ParamIds::tapeDrive] = 0.0f;
    tapeParams[ParamIds::tapeSpeed] = 0.0f; // 15 ips
    tapeParams[ParamIds::tapeMix] = 100.0f;
    tapeParams[ParamIds::tapeAuto] = 1.0f;

    // A short bottom may use up to 200 per cent depth, since the tape's low lift is wanted there;
    // otherwise the search stops at 100.
    const float maxDepth = low < -toleranceDb ? shortBottomDepth : fullDepth;
    const TrialRenderer renderer = TrialRenderer::of(run.engine, run.input);
    const fitsZone fits{tapeDepthTrial{tapeParams, renderer}, ref.overDb};
    const float depth = run.engine.clampToParameter(ParamIds::tapeDepth, searchTapeDepth(fits, maxDepth));
    if (run.cancelled())
        return false;

    // Too little depth to be worth switching on: none of the tape parameters reach the proposal.
    if (depth < leastTapeDepth)
    {
        run.addDetail(
            "ANALOG: TAPE left off -- even a little of its low lift pushes the tone outside the zone.");
        return true;
    }
    // The copy holds the entire proposal, so the prefix picks out the tape settings alone.
    for (const auto& [id, value] : tapeParams)
        if (id.startsWith("tape_"))
            run.set(id, value);
    // Written after the loop so that a depth already present in the copied proposal cannot replace
    // the one just found.
    run.set(ParamIds::tapeDepth, depth);
    const juce::String part = low < -toleranceDb
                                  ? "bottom sat " + formatOneDecimal(-low) + " dB under the zone; "
                                  : juce::String("bottom in the zone; ");
    // The half-point slack absorbs rounding from the clamp. A bisected result stays clear of it:
    // five halvings of 0 to 100 leave steps of about 3.1, so the deepest one is near 96.9.
    const juce::String tail = depth >= maxDepth - 0.5f ? "full DEPTH fits; EQ and harmonics work from here."
                                                       : "more would push the tone outside the zone.";
    run.addDetail("ANALOG: TAPE 15 ips, drive 0 dB, AUTO, DEPTH " + formatWhole(depth) + "% -- " + part +
                  tail);
    return true;
}

bool warmthStage(RunState& run, const ToneDeviation& ref, float low)
{
    ParameterMap warmParams = run.proposal;
    warmParams[ParamIds::mharmOn] = 1.0f;
    warmParams[ParamIds::mharmEdge] = 0.0f;
    warmParams[ParamIds::mharmMix] = 1.0f;

    const TrialRenderer renderer = TrialRenderer::of(run.engine, run.input);
    const warmthTrial trial{warmParams, renderer};
    const fitsZoneLowEnd keepsLowEndDown{ref.overDb};
    // Uses the same tolerance that made the bottom count as short, so the lift is enough once
    // chooseLowEndLift would no longer ask for warmth.
    const auto fillsBottom = [](const Tones& t) { return bottomOf(t.corridor) >= -toleranceDb; };
    const float w =
        run.engine.clampToParameter(ParamIds::mharmWarmth, searchWarmth(trial, keepsLowEndDown, fillsBottom));
    if (run.cancelled())
        return false;

    if (w < leastWarmth)
    {
        run.addDetail(
            "WARMTH left off -- even a little of its low lift would push the low end over your curve.");
        return true;
    }
    // As with tape, the prefix keeps the rest of the copied proposal out of the write-back, and
    // the warmth found goes in last.
    for (const auto& [id, value] : warmParams)
        if (id.startsWith("mharm_"))
            run.set(id, value);
    run.set(ParamIds::mharmWarmth, w);
    run.addDetail("WARMTH (low lift): master harmonics WARMTH " + formatDecimals(w, 2) +
                  " -- 120 Hz shelf + even harmonics; bottom sat " + formatOneDecimal(-low) +
                  " dB under the zone; EQ boosts only what is still short.");
    return true;
}
} // namespace

// Tries the deepest setting first, so a tone with room costs a single trial. Otherwise it halves
// the range, which relies on deeper tape fitting less and less. If depths up to 70 of 100 fit, the
// trials 50, 75, 62.5, 68.75 and 71.9 end at 68.75.
float searchTapeDepth(const std::function<bool(float depth)>& fits, float maxDepth)
{
    if (fits(maxDepth))
        return maxDepth;
    return bisect(0.0f, maxDepth, tapeHalvings, fits);
}

// Two bisections in opposite directions: up from 0 to the most warmth the low end allows, then
// from there back towards 0 for the least that fills the bottom. If up to 0.03 is allowed, the
// first ends near 0.028; if 0.01 fills the bottom, the second comes down to about 0.0105. When
// even the allowed maximum does not fill it, that maximum is kept.
float searchWarmth(const std::function<Tones(float warmth)>& trial,
                   const std::function<bool(const Tones&)>& keepsLowEndDown,
                   const std::function<bool(const Tones&)>& fillsBottom)
{
    // The most warmth that keeps the low end under the curve...
    float w = mostWarmth;
    std::optional<Tones> atW = trial(w);
    if (!keepsLowEndDown(*atW))
    {
        w = bisect(0.0f, mostWarmth, warmthHalvings, [&](float mid) { return keepsLowEndDown(trial(mid)); });
        // The stored tones belong to the full warmth that was just refused. They are measured
        // again for the new value, or left empty at 0, which skips the second search.
        atW.reset();
        if (w > 0.0f)
            atW = trial(w);
    }
    // ...then the least of it that still fills the bottom.
    if (atW && fillsBottom(*atW))
        w = bisect(w, 0.0f, warmthHalvings, [&](float mid) { return fillsBottom(trial(mid)); });
    return w;
}

bool lowEndStage(RunState& run)
{
    const Tones untreated = run.engine.measureTones(run.renderProposal());
    if (run.cancelled())
        return false;
    // The corridor deviation serves as reference for both lifts; the zone deviation matters just
    // for the choice between them.
    const ToneDeviation& ref = untreated.corridor;
    const float low = bottomOf(ref);

    switch (chooseLowEndLift(run.settings.style, untreated))
    {
    case LowEndLift::tape:
        return tapeStage(run, ref, low);
    case LowEndLift::warmth:
        return warmthStage(run, ref, low);
    case LowEndLift::noneInsideCorridor:
        run.addDetail(
            "WARMTH left off -- the bottom is a little under your curve but inside the corridor; low end "
            "varies between sections, so no lift.");
        return true;
    case LowEndLift::none:
        break;
    }
    return true;
}

// Analog takes tape whatever the tone is, since its depth search can still end in no tape.
// Otherwise the corridor is tested before the curve: -0.5 dB against the corridor gives warmth,
// while a bottom inside the corridor but 0.5 dB under the curve gets no lift, only an explanation.
LowEndLift chooseLowEndLift(int style, const Tones& untreated)
{
    if (style == Style::analog)
        return LowEndLift::tape;
    if (bottomOf(untreated.corridor) < -toleranceDb)
        return LowEndLift::warmth;
    // Inside the corridor but under the curve itself: the bottom of one section says little about
    // the song, so it stays as it is.
    return bottomOf(untreated.zone) < -toleranceDb ? LowEndLift::noneInsideCorridor : LowEndLift::none;
}
} // namespace Assistant
