/*
 * Turns a region outside the corridor into the settings of one equaliser band and finds how strong
 * that band must be. A caller picks a slot and shape, builds a trial object that copies the
 * proposal, adds the band and measures the render, and hands it to a search that returns a depth
 * or gain. The dynamic search halves over real renders, while the static one predicts most gains
 * from two rendered spectra and confirms them with a few real trials. The searches do not test for
 * a cancel, so callers must do that before using a result. Low-end shortfalls are also sorted here
 * into those worth treating and those that only get a note.
 */
#include "assistant/EqProposals.h"

#include "assistant/AssistantEngine.h"
#include "assistant/Bisection.h"
#include "assistant/Explanation.h"
#include "engine/bands/BandPath.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
namespace
{
// The search limit; presenceCut afterwards holds the result to -6 dB.
constexpr float deepestDynamicCutDb = -9.0f;
// Seven halvings of 9 dB end within about 0.07 dB.
constexpr int dynamicCutHalvings = 7;
constexpr float dynamicBellQ = 3.0f;

constexpr float largestEqGainDb = 9.0f;
// These cost no render, so they can go down to about 0.002 dB.
constexpr int modelHalvings = 12;
constexpr int refinementPasses = 3;
constexpr int finalHalvings = 6;
constexpr float closeEnoughDb = 0.06f; // inside the edge by less than this: done
constexpr float aimInsideDb = 0.02f;   // the Newton step aims this far inside the edge
constexpr float slopeStepDb = 0.25f;
constexpr float flatSlope = 1.0e-4f;
constexpr float smallestMoveDb = 0.04f;
constexpr float nudgeDb = 0.1f;

// One-sided: a region pushed too low by the cut still counts as fitting.
bool cutFits(const Tones& t, float lo, float hi)
{
    return maxDeviationIn(t.corridor, lo, hi) <= corridorTolerance;
}

// How far the region still lies outside the corridor's tolerance, in dB; at most 0 when it fits.
float outside(int sign, const Tones& t, float lo, float hi)
{
    // A boost is judged by the lowest point with its sign turned: a minimum of -1.2 dB gives 1.05
    // outside, one of -0.1 gives -0.05 and fits.
    const float beyond = sign < 0 ? maxDeviationIn(t.corridor, lo, hi) : -minDeviationIn(t.corridor, lo, hi);
    return beyond - corridorTolerance;
}

// Stores the value as given; clamping is left to the caller.
void setBand(ParameterMap& params, const juce::String& prefix, const char* suffix, float value)
{
    params[prefix + suffix] = value;
}
} // namespace

// The metering probe and the final cut are written by this same call and differ only in ratio and
// threshold, so levels measured with the probe apply to the cut.
void writeDynamicCut::operator()(ParameterMap& params, float ratio, float thresholdDb) const
{
    params["active_bands"] = activeBands;
    setBand(params, prefix, "enabled", 1.0f);
    setBand(params, prefix, "routing", static_cast<float>(BandPath::Zone::pre));
    setBand(params, prefix, "dynon", 1.0f);
    setBand(params, prefix, "type", static_cast<float>(BandType::bell));
    // With no static gain the bell acts through its dynamics alone.
    setBand(params, prefix, "gain", 0.0f);
    setBand(params, prefix, "freq", std::round(region.peakHz));
    setBand(params, prefix, "q", clamp(prefix + "q", dynamicBellQ));
    setBand(params, prefix, "ratio", ratio);
    setBand(params, prefix, "attack", 10.0f);
    setBand(params, prefix, "release", 100.0f);
    setBand(params, prefix, "thresh", thresholdDb);
}

// With a reference of -20 dB and a depth of -3 the threshold is -26: a level of -20 is 6 dB over
// it and is cut by 3. The range of band 0's threshold is used whatever band is written.
float dynamicCutThreshold::operator()(float depthDb) const
{
    // Ratio 2 halves the excess over the threshold, so a threshold 2 x depth under the reference
    // cuts by the depth there.
    return clamp("band0_thresh", 2.0f * depthDb + referenceDb);
}

float searchDynamicCutDepth(const ToneTrial& trial, float lo, float hi, bool& notEnough)
{
    notEnough = !cutFits(trial(deepestDynamicCutDb), lo, hi);
    if (notEnough)
        return deepestDynamicCutDb;
    // The 0 dB end is taken as failing without a render. If a depth near 0 would do, the result is
    // about -0.07 dB, which presenceCut treats as no cut needed.
    return bisect(deepestDynamicCutDb, 0.0f, dynamicCutHalvings,
                  [&](float depth) { return cutFits(trial(depth), lo, hi); });
}

// Writes shape and hz to match the slot it returns. A shelf sits at the region's inner edge; if
// its slot is taken, the region falls through to a bell at the peak. The returned nextFreeBand may
// lie past the last usable band, which the caller has to check.
int chooseEqBand::operator()(const Excursion& region, int& shape, float& hz) const
{
    const auto taken = [this](int slot) { return usedEqSlots.count(slot) > 0; };
    if (region.lo >= 4000.0f && region.hi >= 9000.0f && !taken(3))
    {
        shape = BandType::highShelf;
        hz = region.lo;
        return 3;
    }
    if (region.hi <= 200.0f && region.lo <= 70.0f && !taken(0))
    {
        shape = BandType::lowShelf;
        hz = region.hi;
        return 0;
    }
    shape = BandType::bell;
    hz = region.peakHz;
    for (int slot : {1, 2})
        if (!taken(slot))
            return slot;
    return nextFreeBand;
}

float eqBandQ::operator()(float gainDb) const
{
    if (!lowBoost)
        return baseQ;
    // With a base Q of 1.4, a 6 dB boost keeps 1.4 and a 9 dB boost gets 2.0, so stronger boosts
    // spread less.
    return std::max(baseQ, 1.4f + 0.2f * std::max(gainDb - 6.0f, 0.0f));
}

// Every setting of the static band is written, so leftovers in the base map, such as dynamics
// switched on, do not reach the trial.
ParameterMap eqBandTones::withBand(float gainDb) const
{
    ParameterMap trial = base;
    trial["active_bands"] = activeBands;
    setBand(trial, prefix, "enabled", 1.0f);
    setBand(trial, prefix, "routing", static_cast<float>(BandPath::Zone::main));
    setBand(trial, prefix, "dynon", 0.0f);
    setBand(trial, prefix, "type", static_cast<float>(type));
    setBand(trial, prefix, "freq", std::round(frequencyHz));
    setBand(trial, prefix, "q", q(gainDb));
    setBand(trial, prefix, "gain", renderer.clamp(prefix + "gain", gainDb));
    return trial;
}

Tones eqBandTones::operator()(float gainDb) const
{
    if (corridorOnly)
    {
        auto corridor = renderer.corridor(withBand(gainDb));
        // Both members hold the corridor reading, so code that reads either one works unchanged.
        return {corridor, corridor};
    }
    return renderer.tones(withBand(gainDb));
}

bool eqBoostOvershoots::operator()(float gainDb) const
{
    return overshoots(tones(gainDb).corridor, gainDb);
}

bool eqBoostOvershoots::overshoots(const ToneDeviation& corridor, float gainDb) const
{
    // Points are compared by index, so both measurements must share one frequency grid; the
    // shortest list sets the end.
    const std::size_t n = std::min({corridor.hz.size(), corridor.overDb.size(), reference.overDb.size()});
    for (std::size_t i = 0; i < n; ++i)
    {
        const float hz = corridor.hz[i];
        if (hz < 30.0f || hz > topHz)
            continue;
        // Right at the region a boost may only lift the corridor a little; further up its skirt
        // may lift it in proportion to the gain.
        const float allowance = hz <= 1.5f * region.hi ? 0.1f : std::max(0.1f * gainDb, 0.1f);
        // Both limits must be passed. From a reference of -1 dB a point may rise to 0.15; from a
        // reference of 0.3 beside the region, only to 0.4.
        if (corridor.overDb[i] > std::max(reference.overDb[i] + allowance, corridorTolerance))
            return true;
    }
    return false;
}

// Works in one direction from 0 to 9 dB times the sign, and looks for the smallest gain that fits.
// A region corrected too far still counts as fitting.
float searchEqGain(const TrialRenderer::Spectrum& lastSpectrum, int sign, const ToneTrial& gainTrial,
                   const RenderMeasure& measureTrial, float lo, float hi, bool& notEnough)
{
    const float s = sign < 0 ? -1.0f : 1.0f;
    const float full = largestEqGainDb * s;
    const float lowest = std::min(full, 0.0f), highest = std::max(full, 0.0f);
    const auto fits = [&](const Tones& t) { return outside(sign, t, lo, hi) <= 0.0f; };
    const auto magnitude = [](float g) { return std::fabs(g); };

    notEnough = !fits(gainTrial(full));
    if (notEnough)
        return full;
    // Has to be read straight after the full-gain trial, before the next render replaces it.
    const std::vector<float> spectrumFull = lastSpectrum();
    // Rendered for its spectrum alone; the reading is dropped.
    gainTrial(0.0f);
    const std::vector<float> spectrumZero = lastSpectrum();

    // A band's effect on the long-term spectrum is close to linear in its dB gain, so the
    // spectra at 0 and at full gain predict every gain between them without a render.
    Render modelRender;
    const std::size_t bins = std::min(spectrumFull.size(), spectrumZero.size());
    modelRender.spectrumDb.resize(bins);
    const auto model = [&](float g)
    {
        // A bin at -40 dB with no gain and -34 at +9 is predicted at -38 for +3.
        for (std::size_t i = 0; i < bins; ++i)
            modelRender.spectrumDb[i] = spectrumZero[i] + (spectrumFull[i] - spectrumZero[i]) * g / full;
        return measureTrial(modelRender);
    };

    float g = bisect(full, 0.0f, modelHalvings, [&](float gain) { return fits(model(gain)); });
    // These hold the smallest real trial that fits and the largest that does not; gains judged
    // only by the model never enter them.
    float bestFit = full, bestOver = 0.0f;
    for (int pass = 0; pass < refinementPasses; ++pass)
    {
        const float e = outside(sign, gainTrial(g), lo, hi);
        if (e > 0.0f && magnitude(g) > magnitude(bestOver))
            bestOver = g;
        if (e <= 0.0f)
        {
            if (magnitude(g) < magnitude(bestFit))
                bestFit = g;
            if (e > -closeEnoughDb)
                break;
        }
        const float step = slopeStepDb * s;
        // The slope comes from the model, which saves a render; the error e is from a real trial.
        const float slope = (outside(sign, model(g + step), lo, hi) - outside(sign, model(g), lo, hi)) / step;
        // Written as a negated comparison so that a slope that is not a number also stops the
        // loop.
        if (!(std::fabs(slope) >= flatSlope))
            break;
        // For a boost 0.4 dB outside with a slope of -0.8, the step is 0.42 / 0.8, about 0.53 dB
        // more gain. For a cut the slope is positive and the gain moves down.
        const float next = std::clamp(g - (e + aimInsideDb) / slope, lowest, highest);
        // A smaller move is not worth a render: a gain that fits is kept, one still outside is
        // pushed on by 0.1 dB.
        if (std::fabs(next - g) >= smallestMoveDb)
            g = next;
        else if (e > 0.0f)
            g = std::clamp(g + nudgeDb * s, lowest, highest);
        else
            break;
    }

    // The model misled the refinement: halve between the real trials on either side of the edge.
    if (bestFit == full && std::fabs(bestFit - bestOver) > corridorTolerance)
        bestFit = bisect(bestFit, bestOver, finalHalvings, [&](float gain) { return fits(gainTrial(gain)); });
    // The returned gain passed a real trial; a step computed in the last pass is neither rendered
    // nor returned.
    return bestFit;
}

// Reads the spectrum from the engine at each call, so gainTrial must render through this same
// engine.
float searchEqGain(Engine& engine, int sign, const ToneTrial& gainTrial, const RenderMeasure& measureTrial,
                   float lo, float hi, bool& notEnough)
{
    return searchEqGain([&engine] { return engine.lastSpectrum(); }, sign, gainTrial, measureTrial, lo, hi,
                        notEnough);
}

bool lowEndShortfallCheck::operator()(const Excursion& region,
                                      const std::vector<Excursion>& corridorShortfalls,
                                      const std::vector<Excursion>& treatedRegions) const
{
    if (region.centreHz >= 300.0f)
        return true;
    const auto overlapsAny = [&region](const std::vector<Excursion>& regions)
    {
        // Regions that only touch count as overlapping: 40-80 and 80-120 Hz do.
        return std::any_of(regions.begin(), regions.end(),
                           [&](const Excursion& c)
                           { return std::max(region.lo, c.lo) <= std::min(region.hi, c.hi); });
    };
    if (overlapsAny(corridorShortfalls) || overlapsAny(treatedRegions))
        return true;

    // Edges are keyed in whole Hz, so a region starting at 39.8 in one stage and 40.2 in the next
    // is noted once.
    const int key = static_cast<int>(std::lround(region.lo));
    if (reportedLowEdges.insert(key).second)
        outcome.details.add(
            juce::String(static_cast<int>(region.lo)) + "-" + juce::String(static_cast<int>(region.hi)) +
            " Hz is " + formatOneDecimal(-region.peakDb) +
            " dB under your curve but inside the corridor -- left alone (low end varies between "
            "sections; extra bass turns to mush).");
    // The answer is the same whether the note was added now or earlier.
    return false;
}
} // namespace Assistant
