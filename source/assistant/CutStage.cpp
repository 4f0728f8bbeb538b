// Regions over the target corridor. The presence range never gets a static cut, only a pre-EQ
// dynamic bell that acts when it pokes out; elsewhere a static main-zone cut sized over real
// renders, kept small where the excess is too large to be the song's tone, with the rest handed
// to a dynamic cut on the loud parts. Then what is still short is announced for the boosts.
#include "assistant/EqProposals.h"
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "assistant/TrialRenderer.h"
#include "core/ParameterIds.h"
#include "engine/bands/BandPath.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
namespace
{
constexpr float toleranceDb = 0.15f;
constexpr float presenceLoHz = 1250.0f, presenceHiHz = 2500.0f;
constexpr float lowCutHz = 300.0f;    // below this a cut is judged on the corridor alone
constexpr float lowMidCutHz = 150.0f; // from here to lowCutHz a cut stays gentle
constexpr float gentleLowMidCutDb = -2.0f;
constexpr float largeOverDb = 2.0f; // more than this over is a loud section, not the tone
constexpr float loudSectionCutDb = -1.5f;
constexpr float mostLoudSectionRestDb = 3.0f; // a dynamic cut takes no more than this of the rest
constexpr float shallowestDynamicCutDb = -0.3f, deepestDynamicCutDb = -6.0f;
constexpr float cutRatio = 2.0f;

void noFreeBand(RunState& run, const Excursion& r)
{
    run.addDetail("EQ: no free band left for " + regionSpan(r) + " Hz -- left for you.");
}

void presenceCut(RunState& run, const TrialRenderer& renderer, const Excursion& r)
{
    if (run.nextFreeBand > RunBands::lastOwnBand)
        return noFreeBand(run, r);
    const int band = run.nextFreeBand;
    const writeDynamicCut write{run.activeBandsWith(band), bandPrefix(band), r, renderer.clamp};

    ParameterMap probe = run.proposal;
    write(probe, meteringBellRatio, meteringBellThresholdDb);
    const auto levels = detectorLevelsDb(run.render(probe, Engine::withBandFrames).bandFrames, band);
    const dynamicCutThreshold thresholdFor{renderer.clamp, (float)percentile(levels, 90.0)};

    const ToneTrial trial = [&](float depthDb)
    {
        ParameterMap copy = run.proposal;
        write(copy, cutRatio, thresholdFor(depthDb));
        auto corridor = renderer.corridor(copy);
        return Tones{corridor, corridor};
    };
    bool notEnough = false;
    const float depth = std::max(searchDynamicCutDepth(trial, r.lo, r.hi, notEnough), deepestDynamicCutDb);
    if (run.cancelled())
        return; // the renders were cut short: what they read is no measure of the region

    if (depth > shallowestDynamicCutDb)
    {
        run.addDetail(
            regionSpan(r) + " Hz is " + formatOneDecimal(r.peakDb) +
            " dB over the Vorelund line but inside the zone -- left alone (no static EQ in 1.25-2.5 "
            "kHz).");
        return;
    }
    write(run.proposal, cutRatio, thresholdFor(depth));
    ++run.nextFreeBand;

    const float t = run.proposal[bandKey(band, "thresh")];
    const CutActivity a = dynamicCutActivity(levels, t);
    run.addDetail("DYN CUT (pre-EQ): " + regionSpan(r) + " Hz was " + formatOneDecimal(r.peakDb) +
                  " dB over -- dynamic bell at " + formatWhole(run.proposal[bandKey(band, "freq")]) +
                  " Hz (Q " + formatOneDecimal(run.proposal[bandKey(band, "q")]) + ", ratio 2, thresh " +
                  formatOneDecimal(t) +
                  "), no static cut in 1.25-2.5 kHz: " + formatOneDecimal((float)a.typicalDb) +
                  " dB when it pokes out, " + formatOneDecimal((float)a.maxDb) + " dB max, active " +
                  juce::String(a.sharePercent) + "% of the time.");
    run.fixes.push_back({r.lo, r.hi, r.centreHz, r.peakDb, notEnough ? 1 : 0, false, true});
}

// The part of a loud section's excess that the small static cut leaves: a dynamic cut at the same
// frequency that only works on the loud parts. Returns the sentence for the detail line.
juce::String loudPartsCut(RunState& run, float rest, float hz, float q)
{
    if (rest < -shallowestDynamicCutDb || run.nextFreeBand > RunBands::lastOwnBand)
        return " The rest is left (no free band for a dynamic cut).";

    const int band = run.nextFreeBand;
    ParameterMap probe = run.proposal;
    const auto put = [&](const char* suffix, float value)
    { probe[bandKey(band, suffix)] = run.engine.clampToParameter(bandKey(band, suffix), value); };
    probe[ParamIds::activeBands] = run.activeBandsWith(band);
    put("enabled", 1.0f);
    put("routing", (float)BandPath::Zone::pre);
    put("dynon", 1.0f);
    put("type", (float)BandType::bell);
    put("gain", 0.0f);
    put("freq", std::round(hz));
    put("q", q);
    put("ratio", meteringBellRatio);
    put("attack", 10.0f);
    put("release", 150.0f);
    put("thresh", meteringBellThresholdDb);

    const auto levels = detectorLevelsDb(run.render(probe, Engine::withBandFrames).bandFrames, band);
    const float threshold =
        run.engine.clampToParameter("band0_thresh", (float)percentile(levels, 90.0) - 2.0f * rest);
    for (const char* suffix :
         {"enabled", "routing", "dynon", "type", "gain", "freq", "q", "attack", "release"})
        run.proposal[bandKey(band, suffix)] = probe[bandKey(band, suffix)];
    run.set(bandKey(band, "ratio"), cutRatio);
    run.set(bandKey(band, "thresh"), threshold);
    run.proposal[ParamIds::activeBands] = probe[ParamIds::activeBands];
    ++run.nextFreeBand;

    const CutActivity a = dynamicCutActivity(levels, run.proposal[bandKey(band, "thresh")]);
    return " The rest goes to a PRE-EQ dynamic cut at " + formatWhole(run.proposal[bandKey(band, "freq")]) +
           " Hz that only works on the loud parts -- " + formatOneDecimal((float)a.typicalDb) +
           " dB on the loudest, " + formatOneDecimal((float)a.maxDb) + " dB max, active " +
           juce::String(a.sharePercent) + "% of this section.";
}

void staticCut(RunState& run, const TrialRenderer& renderer, const Excursion& r)
{
    int shape = BandType::bell;
    float hz = r.peakHz;
    const int band = chooseEqBand{run.usedEqSlots, run.nextFreeBand}(r, shape, hz);
    if (band == run.nextFreeBand && run.nextFreeBand > RunBands::lastOwnBand)
        return noFreeBand(run, r);

    const float q = staticBandQ(shape, r.peakHz, r.lo, r.hi);
    const bool large = isLoudSectionOver(r);
    const bool lowCut = r.centreHz < lowCutHz;
    const eqBandTones trial{run.proposal, run.activeBandsWith(band), bandPrefix(band), shape,
                            hz,           eqBandQ{false, q},         renderer,         lowCut};
    const RenderMeasure measure = [&run, lowCut](const Render& render)
    { return run.regionTones(render, lowCut); };
    bool notEnough = false;
    float gain = searchEqGain(run.engine, -1, trial, measure, r.lo, r.hi, notEnough);
    if (run.cancelled())
        return;
    gain = capStaticCut(r, gain, notEnough);

    takeTrialBand(run, band, trial.withBand(gain), gain);
    const float writtenHz = run.proposal[bandKey(band, "freq")];
    const float writtenGain = run.proposal[bandKey(band, "gain")];
    run.cutFrequencies.push_back(writtenHz);

    const juce::String cutText = formatOneDecimal(writtenGain) + " dB at " + formatWhole(writtenHz) +
                                 " Hz (Q " + formatOneDecimal(q) + ")";
    if (!large)
    {
        run.addDetail("EQ CUT: " + regionSpan(r) + " Hz was " + formatOneDecimal(r.peakDb) +
                      " dB over -- cut " + cutText + (notEnough ? " (cap; the rest is a mix issue)." : "."));
        run.fixes.push_back(
            {r.lo, r.hi, r.centreHz, r.peakDb, notEnough ? (r.peakDb > 6.0f ? 2 : 1) : 0, false, false});
        return;
    }
    const float rest = loudSectionRest(r, writtenGain);
    const juce::String restText = loudPartsCut(run, rest, writtenHz, q);
    if (run.cancelled())
        return;
    run.addDetail(
        "EQ CUT: " + regionSpan(r) + " Hz is " + formatOneDecimal(r.peakDb) +
        " dB over in this section -- too much to be the song's tone (a loud part: screams, a guitar "
        "stack?). Static cut only " +
        cutText + "." + restText + " If the whole song sounds like this, fix it in the mix.");
    run.fixes.push_back({r.lo, r.hi, r.centreHz, r.peakDb, 1, true, false});
}

// What is still short after the cuts goes to the boosts; under the curve but inside the corridor
// in the low end gets a note and stays.
bool announceShortfalls(RunState& run)
{
    const Tones tones = run.engine.measureTones(run.renderProposal());
    const auto shorts = findExcursions(tones.corridor, -1, toleranceDb);
    for (const auto& r : shorts)
    {
        if (run.cancelled())
            return false;
        run.addDetail(regionSpan(r) + " Hz is " + formatOneDecimal(-r.peakDb) + " dB short -- EQ will try.");
    }
    noteLowEndInsideCorridor(run, tones, shorts);
    return !run.cancelled();
}
} // namespace

CutActivity dynamicCutActivity(const std::vector<double>& levelsDb, float thresholdDb)
{
    std::vector<double> reductions;
    reductions.reserve(levelsDb.size());
    int working = 0;
    for (double level : levelsDb)
    {
        reductions.push_back(std::max(level - (double)thresholdDb, 0.0) * 0.5);
        working += reductions.back() > 0.1 ? 1 : 0;
    }
    CutActivity a;
    a.typicalDb = percentile(reductions, 90.0);
    a.maxDb = percentile(reductions, 99.5);
    a.sharePercent = (int)std::lround(100.0 * working / (double)std::max<size_t>(1, levelsDb.size()));
    return a;
}

bool isLoudSectionOver(const Excursion& r)
{
    return r.centreHz >= lowCutHz && r.peakDb > largeOverDb;
}

float capStaticCut(const Excursion& r, float gainDb, bool& notEnough)
{
    if (r.centreHz >= lowMidCutHz && r.centreHz < lowCutHz && gainDb < gentleLowMidCutDb)
    {
        gainDb = gentleLowMidCutDb;
        notEnough = false;
    }
    if (isLoudSectionOver(r))
        gainDb = std::max(gainDb, loudSectionCutDb);
    return gainDb;
}

float loudSectionRest(const Excursion& r, float writtenGainDb)
{
    return std::min(mostLoudSectionRestDb, std::max(0.0f, r.peakDb + writtenGainDb));
}

float staticBandQ(int shape, float hz, float lo, float hi)
{
    if (shape != BandType::bell)
        return 0.7f;
    return std::clamp(hz / std::max(1.0f, hi - lo) * 0.7f, 0.7f, 3.0f);
}

void noteLowEndInsideCorridor(RunState& run, const Tones& tones, const std::vector<Excursion>& corridorShorts)
{
    // Until the final check every fix is a region the run treated: a cut, a dynamic cut or a boost.
    std::vector<Excursion> treated;
    for (const auto& f : run.fixes)
        treated.push_back({f.lo, f.hi, f.centreHz, f.overDb, f.centreHz});
    const lowEndShortfallCheck check{run.reportedLowEdges, run.outcome};
    for (const auto& r : findExcursions(tones.zone, -1, toleranceDb))
        check(r, corridorShorts, treated);
}

bool cutStage(RunState& run)
{
    const TrialRenderer renderer = TrialRenderer::of(run.engine, run.input);
    const auto overs = findExcursions(run.engine.corridorDeviation(run.renderProposal()), +1, toleranceDb);
    for (const auto& r : overs)
    {
        if (run.cancelled())
            return false;
        if (presenceLoHz <= r.peakHz && r.peakHz <= presenceHiHz)
            presenceCut(run, renderer, r);
        else
            staticCut(run, renderer, r);
    }
    return announceShortfalls(run);
}
} // namespace Assistant
