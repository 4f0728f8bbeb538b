// The whole proposal once through the complete chain: its loudness and true peak, what is still
// outside the target, the explanation, the summary, and the outcome marked finished.
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "assistant/TruePeakAndLimiter.h"
#include "core/ParameterIds.h"
#include "engine/metering/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
namespace
{
// Deviations up to toleranceDb do not count as outside at all; only those beyond noteworthyDb
// become fixes of their own.
constexpr float toleranceDb = 0.15f;
constexpr float noteworthyDb = 3.0f;

// Ranges that merely touch count as overlapping: 100..200 Hz and 200..400 Hz do.
bool overlaps(const ToneFix& f, const Excursion& r)
{
    return std::max(f.lo, r.lo) <= std::min(f.hi, r.hi);
}

// A missing entry reads as 0, just like a stored 0; where the difference matters, buildSummary
// asks for the key itself.
float valueIn(const ParameterMap& map, const juce::String& id)
{
    const auto it = map.find(id);
    return it != map.end() ? it->second : 0.0f;
}

// The prefixes tie the summary to the wording of the detail lines: rewording a detail's opening
// changes the counts without any error.
int countStartingWith(const juce::StringArray& lines, const char* start)
{
    int n = 0;
    for (const auto& line : lines)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}
} // namespace

// Adds what is still off after the master chain to the fixes found earlier. A region is left out
// when its peak is within 3 dB either way, or when a fix flagged loudSection already overlaps it;
// overlap with other fixes does not hold it back. Shortfalls go in before excesses, and the
// existing entries keep their places.
void addPostChainFixes(std::vector<ToneFix>& fixes, const std::vector<Excursion>& shorts,
                       const std::vector<Excursion>& overs)
{
    const auto add = [&fixes](const Excursion& r)
    {
        if (std::abs(r.peakDb) <= noteworthyDb)
            return;
        const bool covered = std::any_of(fixes.begin(), fixes.end(),
                                         [&r](const ToneFix& f) { return f.loudSection && overlaps(f, r); });
        // The fifth value is 2 for a region wider than an octave: 100..250 Hz gets 2, 100..200 Hz
        // gets 1.
        if (!covered)
            fixes.push_back({r.lo, r.hi, r.centreHz, r.peakDb, r.hi > 2.0f * r.lo ? 2 : 1, false, false});
    };
    std::for_each(shorts.begin(), shorts.end(), add);
    std::for_each(overs.begin(), overs.end(), add);
}

// Builds the short lines shown for a proposal from three sources: the parameter map, the prefixes
// of the detail lines, and the bells and harmonic zones the run recorded. The order of the add
// calls is the order of the lines.
juce::StringArray buildSummary(const ParameterMap& proposal, const juce::StringArray& details,
                               const std::vector<JumpCandidate>& jumpingBells,
                               const std::set<int>& usedHarmonicZones, float finalLufs)
{
    // Presence decides, not the value: an entry holding 0 counts as held.
    const auto holds = [&proposal](const juce::String& id) { return proposal.count(id) > 0; };
    juce::StringArray summary;
    summary.add("Input " + formatOneDecimal(valueIn(proposal, ParamIds::inputGain)) + " dB");

    if (jumpingBells.empty())
        summary.add("Dyn EQ: none needed");
    else
    {
        juce::StringArray bells;
        for (const auto& b : jumpingBells)
            bells.add(formatHzShort((float)b.hz));
        summary.add("Dyn EQ " + bells.joinIntoString(juce::String::fromUTF8(" \xc2\xb7 ")));
    }

    juce::StringArray zones;
    // Walks the zone table rather than the set, so the names come out in the table's order.
    for (const auto& z : harmonicZones)
        if (usedHarmonicZones.count(z.zone) > 0)
            zones.add(juce::String(z.name) + " " + formatHzShort(valueIn(proposal, ihFreqId(z.zone))));
    summary.add(zones.isEmpty() ? juce::String("Harmonics: none needed")
                                : "Harm " + zones.joinIntoString(", "));

    const int cuts = countStartingWith(details, "EQ CUT:");
    const int boosts = countStartingWith(details, "EQ BOOST:");
    // Boosts alone also take the second branch: two of them give "EQ: 0 cut(s), 2 boost(s)".
    if (cuts + boosts == 0)
        summary.add("EQ: no cuts");
    else
        summary.add("EQ: " + juce::String(cuts) + " cut(s)" +
                    (boosts >= 1 ? ", " + juce::String(boosts) + " boost(s)" : juce::String()));
    if (const int dynCuts = countStartingWith(details, "DYN CUT"); dynCuts > 0)
        summary.add("Dyn cut (pre-EQ): " + juce::String(dynCuts));
    summary.add("Post spectral: off");

    summary.add((holds(ParamIds::mclipOn)
                     ? "Clipper " + formatOneDecimal(valueIn(proposal, ParamIds::mclipCeiling)) + "  "
                     : juce::String()) +
                "Comp off");
    if (holds(ParamIds::spaceOn))
        summary.add(valueIn(proposal, ParamIds::spaceMonoHz) >= 20.0f ? "Mono below 120 Hz"
                                                                      : "Width adjusted");
    if (holds(ParamIds::tapeOn))
        summary.add("Tape 15 ips, DEPTH " + formatWhole(valueIn(proposal, ParamIds::tapeDepth)) + "%");
    if (holds(ParamIds::mharmOn))
        summary.add("Warmth " + formatDecimals(valueIn(proposal, ParamIds::mharmWarmth), 2) + " (low lift)");
    summary.add("Limiter " + formatOneDecimal(valueIn(proposal, ParamIds::mlimThresh)) + " -> " +
                formatOneDecimal(finalLufs) + " LUFS");
    return summary;
}

// Returns false only on cancellation, which is checked once, right after the render and before the
// outcome is touched; by then the proposal has already been clamped.
bool verifyStage(RunState& run)
{
    Engine& engine = run.engine;
    // Clamped before the render, so that the values measured here are the same ones handed out in
    // the outcome.
    engine.clampParameters(run.proposal);
    // Unlike the trial renders, this one includes the master entries, and it keeps the audio
    // because loudness and true peak are read from the samples.
    const Render finished = engine.render(run.input, run.proposal, false, true, Engine::withAudio);
    if (run.cancelled())
        return false;

    Outcome& out = run.outcome;
    out.finalLufs = measureIntegratedLoudness(finished.audio, engine.getSampleRate());
    out.truePeakDb = measureTruePeakDb(finished.audio);

    const ToneDeviation corridor = engine.corridorDeviation(finished);
    const auto shorts = findExcursions(corridor, -1, toleranceDb);
    const auto overs = findExcursions(corridor, +1, toleranceDb);
    if (!shorts.empty() || !overs.empty())
        run.addDetail(
            "NOTE: after the master chain some of the tone sits outside the zone -- check the tonal line.");
    // Has to run before the fixes are copied into the outcome, or the explanation would miss the
    // regions added here.
    addPostChainFixes(run.fixes, shorts, overs);

    // The passage is worked 1 LU above the goal, so the song as a whole lands 1 LU lower.
    out.fixes = run.fixes;
    out.hasDynamicBells = !run.jumpingBells.empty();
    // With a working target of -13 and a given target of -14, a passage measured at -13.2 LUFS is
    // explained as -14.2.
    out.explanation =
        buildExplanation(run.settings.tonalBalance, out.fixes, out.hasDynamicBells,
                         out.finalLufs - (run.workingTarget - run.givenTargetLufs), out.verdict);
    out.params = run.proposal;
    out.ok = true;
    // The summary gets the passage's loudness as measured, without the shift used for the
    // explanation.
    out.summary.addArray(
        buildSummary(run.proposal, out.details, run.jumpingBells, run.usedHarmonicZones, out.finalLufs));
    return true;
}
} // namespace Assistant
