// What the EQ left short is offered to the four input-harmonics zones: the zone, frequency and
// drive that close the gap best without pushing anything over the corridor, one region per zone.
// Then the capped boosts are measured again, so the explanation knows what is really left.
#include "assistant/Bisection.h"
#include "assistant/Explanation.h"
#include "assistant/HarmonicTrials.h"
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "assistant/TrialRenderer.h"
#include "core/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
namespace
{
constexpr float toleranceDb = 0.15f;
constexpr float riseAllowanceDb = 0.1f; // as much as a tape or warmth trial may lift a point
constexpr float leastImprovementDb = 0.3f;
constexpr float probeDrive = 0.08f;
constexpr int frequencyProbes = 4;
constexpr int driveHalvings = 5;
constexpr float leastDrive = 0.01f;
constexpr float neverChosen = -1.0e9f;
constexpr float largeShortfallDb = -6.0f;

// Whether a fill lifts some point over the corridor that the proposal kept under it, or lifts an
// excess the proposal already had. Judged against the proposal itself: a region left over by a
// capped cut elsewhere is no reason to refuse a fill.
bool pushesOver(const Tones& t, const std::vector<float>& reference)
{
    const auto& over = t.corridor.overDb;
    for (size_t i = 0; i < over.size(); ++i)
    {
        const float before = i < reference.size() ? reference[i] : 0.0f;
        if (over[i] > std::max(before + riseAllowanceDb, toleranceDb))
            return true;
    }
    return false;
}

float filledTo(const Tones& t, const Excursion& r)
{
    return minDeviationIn(t.zone, r.lo, r.hi);
}

// The frequency in the zone where a light drive fills the region best without pushing over.
float bestFrequency(const HarmonicZone& z, const Excursion& r, const FillTrial& fill,
                    const std::vector<float>& reference)
{
    const float from = std::max(z.lowHz, r.lo), to = std::min(z.highHz, 1.8f * r.centreHz);
    float best = neverChosen, bestHz = std::clamp(std::round(from), z.lowHz, z.highHz);
    for (int k = 0; k < frequencyProbes; ++k)
    {
        const float f =
            std::clamp(std::round(from * std::pow(to / from, (float)k / 3.0f)), z.lowHz, z.highHz);
        const Tones t = fill(z.zone, f, probeDrive);
        const float score = pushesOver(t, reference) ? neverChosen : filledTo(t, r);
        if (score > best)
        {
            best = score;
            bestHz = f;
        }
    }
    return bestHz;
}
} // namespace

std::optional<HarmonicFill> chooseHarmonicFill(const Excursion& region, const std::set<int>& usedZones,
                                               const std::vector<float>& reference, const FillTrial& fill,
                                               const std::function<float(float)>& clampDrive)
{
    std::optional<HarmonicFill> chosen;
    float best = leastImprovementDb;
    for (const auto& z : harmonicZones)
    {
        if (usedZones.count(z.zone) > 0 || region.centreHz < z.lowHz || region.centreHz > z.highHz)
            continue;
        const float hz = bestFrequency(z, region, fill, reference);

        // The most drive that pushes nothing over...
        float drive = 1.0f;
        if (pushesOver(fill(z.zone, hz, 1.0f), reference))
            drive = bisect(0.0f, 1.0f, driveHalvings,
                           [&](float d) { return !pushesOver(fill(z.zone, hz, d), reference); });
        drive = clampDrive(drive);
        if (drive < leastDrive)
            continue;
        // ...and the least of it that still fills the region.
        if (filledTo(fill(z.zone, hz, drive), region) >= -toleranceDb)
            drive = clampDrive(bisect(drive, 0.0f, driveHalvings,
                                      [&](float d)
                                      { return filledTo(fill(z.zone, hz, d), region) >= -toleranceDb; }));

        const Tones t = fill(z.zone, hz, drive);
        if (t.zone.hz.empty())
            continue;
        const float closes = filledTo(t, region) - region.peakDb;
        if (closes > best)
        {
            best = closes;
            chosen = HarmonicFill{z.zone, hz, drive, closes};
        }
    }
    return chosen;
}

void recheckCappedBoosts(std::vector<ToneFix>& fixes, const ToneDeviation& zone)
{
    for (auto& f : fixes)
    {
        if (f.overDb >= 0.0f || f.severity <= 0 || f.loudSection)
            continue;
        const float m = minDeviationIn(zone, f.lo, f.hi);
        if (m > -toleranceDb)
            f.severity = 0;
        else
        {
            f.overDb = m;
            f.severity = m < largeShortfallDb ? 2 : 1;
        }
    }
}

bool harmonicFillStage(RunState& run)
{
    const TrialRenderer renderer = TrialRenderer::of(run.engine, run.input);
    const Tones tones = run.engine.measureTones(run.renderProposal());
    const auto shorts = findExcursions(tones.corridor, -1, toleranceDb);
    noteLowEndInsideCorridor(run, tones, shorts);
    std::vector<float> reference = tones.corridor.overDb;

    const auto clampDrive = [&run](float d) { return run.engine.clampToParameter(ihDriveId(0), d); };
    for (const auto& r : shorts)
    {
        if (run.cancelled())
            return false;
        const writeHarmonicsFill fill{run.proposal, renderer};
        const auto chosen = chooseHarmonicFill(r, run.usedHarmonicZones, reference, fill, clampDrive);
        if (run.cancelled())
            return false;
        if (!chosen)
            continue;
        run.usedHarmonicZones.insert(chosen->zone);
        run.set(ParamIds::ihOn, 1.0f);
        const float hz = run.set(ihFreqId(chosen->zone), chosen->hz);
        const float drive = run.set(ihDriveId(chosen->zone), chosen->drive);
        run.addDetail("HARMONICS (fill): " + juce::String((int)r.lo) + "-" + juce::String((int)r.hi) +
                      " Hz still " + formatOneDecimal(-r.peakDb) + " dB short after EQ -- " +
                      harmonicZones[(size_t)chosen->zone].name + " at " + formatWhole(hz) + " Hz, drive " +
                      formatDecimals(drive, 3) + ", closes " + formatOneDecimal(chosen->closesDb) + " dB.");
        reference = renderer.corridor(run.proposal).overDb; // the next region sees this fill
    }
    if (run.cancelled())
        return false;

    recheckCappedBoosts(run.fixes, run.engine.zoneDeviation(run.renderProposal()));
    return !run.cancelled();
}
} // namespace Assistant
