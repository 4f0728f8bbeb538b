// Regions still short of the corridor after the cuts get static main-zone bells or shelves: never
// in the presence range, never right next to a cut, never so much that the low end goes over the
// curve, and only a little where the shortfall is too large to be the song's tone.
#include "assistant/EqProposals.h"
#include "assistant/Explanation.h"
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
// Equals corridorTolerance, the margin searchEqGain sizes with, so regions are found and treated
// by one measure.
constexpr float toleranceDb = 0.15f;
constexpr float presenceLoHz = 1250.0f, presenceHiHz = 2500.0f;
constexpr float lowRegionHz = 120.0f; // a region ending below this is boosted with a bell
constexpr float lowBoostHz = 300.0f;  // below this the boost is judged on the corridor alone
constexpr float largeShortDb = 2.0f;
constexpr float loudSectionBoostDb = 1.5f;
constexpr float largestLowBoostDb = 9.0f;
constexpr float smallestLowBoostDb = 0.45f;
// Five halvings of a 9 dB gain leave steps of about 0.28 dB.
constexpr int lowGuardTrials = 5;
constexpr float lowestLowBoostQ = 1.4f;

juce::String shortBy(const Excursion& r)
{
    return formatOneDecimal(-r.peakDb);
}

// Nothing is written to the proposal before takeTrialBand: the trials work on copies, so an
// earlier return leaves the settings as they were and at most adds a detail line.
void boostRegion(RunState& run, const TrialRenderer& renderer, const Excursion& r)
{
    if (presenceLoHz <= r.peakHz && r.peakHz <= presenceHiHz)
        return run.addDetail("EQ: " + regionSpan(r) + " Hz is " + shortBy(r) +
                             " dB short -- left alone (no static EQ in 1.25-2.5 kHz).");
    // cutStage fills cutFrequencies with its static cuts, so it has to run first. The dynamic cuts
    // are not in that list and do not block a boost.
    if (const auto cut = neighbouringCut(run.cutFrequencies, r.lo, r.hi))
        return run.addDetail("EQ: " + regionSpan(r) + " Hz is " + shortBy(r) +
                             " dB short, but it sits next to the cut at " + formatWhole(*cut) +
                             " Hz -- left alone (no cut-and-repair).");

    const BoostBand choice = chooseBoostBand(r, run.usedEqSlots, run.nextFreeBand);
    const int band = choice.band, shape = choice.shape;
    const float hz = choice.hz;
    // The limit matters only when the choice fell back to nextFreeBand; a fixed slot stays usable
    // after the run's own bands are used up.
    if (band == run.nextFreeBand && run.nextFreeBand > RunBands::lastOwnBand)
        return run.addDetail("EQ: no free band left for " + regionSpan(r) + " Hz -- left for you.");

    // The two low limits differ: a region of 150-250 Hz centred at 200 is judged on the corridor
    // alone, yet keeps its base Q because it ends above 120 Hz.
    const eqBandQ q{r.hi < lowRegionHz, choice.baseQ};
    const bool lowBoost = r.centreHz < lowBoostHz;
    const eqBandTones trial{run.proposal, run.activeBandsWith(band), bandPrefix(band), shape, hz, q, renderer,
                            lowBoost};
    // Has to read a render the same way as trial does, or the search's spectrum model and its real
    // trials would aim at different edges.
    const RenderMeasure measure = [&run, lowBoost](const Render& render)
    { return run.regionTones(render, lowBoost); };
    bool notEnough = false;
    float gain = searchEqGain(run.engine, +1, trial, measure, r.lo, r.hi, notEnough);
    if (run.cancelled())
        return; // the renders were cut short: what they read is no measure of the region

    const auto clampGain = [&](float g) { return renderer.clamp(bandKey(band, "gain"), g); };
    if (lowBoost)
    {
        // The reference has the band switched on at 0 dB, so the comparison shows the effect of
        // the gain alone. It is a named local because overshoots keeps a reference to it.
        const ToneDeviation ref = trial(0.0f).corridor;
        // The check reaches an octave past the region, but at least to 120 Hz and to just under
        // 250: a region ending at 50 Hz gives 120, at 90 gives 180, at 200 the cap.
        const float topHz = std::min(249.99998f, std::max(2.0f * r.hi, 120.0f));
        const eqBoostOvershoots overshoots{trial, ref, r, topHz};
        if (gain > largestLowBoostDb)
        {
            gain = clampGain(largestLowBoostDb);
            notEnough = true;
        }
        gain = guardLowBoost(gain, overshoots, clampGain);
        if (run.cancelled())
            return;
        // guardLowBoost returns 0 when every gain it tries overshoots, and that case ends here
        // without using a band.
        if (gain <= smallestLowBoostDb)
            return run.addDetail(
                "EQ: " + regionSpan(r) +
                " Hz is short, but any boost there pushes the low end over your curve -- left "
                "alone.");
    }
    // A region at 4 kHz that is 3 dB short gets at most 1.5 dB, even if the search asked for 2.8;
    // a smaller search result stays as it is.
    const bool large = !lowBoost && -r.peakDb > largeShortDb;
    if (large)
        gain = std::min(gain, loudSectionBoostDb);

    takeTrialBand(run, band, trial.withBand(gain), gain);

    // Read back from the proposal, so the text quotes the stored settings and not the requested
    // ones.
    const juce::String boostText = formatOneDecimal(run.proposal[bandKey(band, "gain")]) + " dB at " +
                                   formatWhole(run.proposal[bandKey(band, "freq")]) + " Hz (Q " +
                                   formatOneDecimal(run.proposal[bandKey(band, "q")]) + ")";
    if (large)
    {
        run.addDetail("EQ BOOST: " + regionSpan(r) + " Hz is " + shortBy(r) +
                      " dB short in this section -- too much to be the song's tone; boost only +" +
                      boostText + ". If the whole song sounds like this, fix it in the mix.");
        run.fixes.push_back({r.lo, r.hi, r.centreHz, r.peakDb, 1, true, false});
        return;
    }
    run.addDetail("EQ BOOST: " + regionSpan(r) + " Hz was " + shortBy(r) + " dB short -- boost +" +
                  boostText + (notEnough ? " (cap; the rest is a mix issue)." : "."));
    // The fifth value is 0 when the region fits, 1 when the gain ran into its limit, and 2 when it
    // did so with more than 6 dB short.
    run.fixes.push_back(
        {r.lo, r.hi, r.centreHz, r.peakDb, notEnough ? (-r.peakDb > 6.0f ? 2 : 1) : 0, false, false});
}
} // namespace

// Starts from the choice shared with the cuts and changes it for regions ending below 120 Hz. It
// marks no slot as used.
BoostBand chooseBoostBand(const Excursion& r, const std::set<int>& usedEqSlots, int nextFreeBand)
{
    BoostBand b;
    b.band = chooseEqBand{usedEqSlots, nextFreeBand}(r, b.shape, b.hz);
    const bool low = r.hi < lowRegionHz;
    if (low)
    {
        // A shelf would lift everything below; a bell lifts the region alone.
        if (b.shape != BandType::bell)
        {
            // Slot 0 came with the shelf, so the bell looks for its own place in the order
            // chooseEqBand uses. A region of 40-90 Hz moves from a shelf in slot 0 to a bell in
            // slot 1 if that is free.
            b.band = usedEqSlots.count(1) == 0 ? 1 : usedEqSlots.count(2) == 0 ? 2 : nextFreeBand;
            b.shape = BandType::bell;
        }
        // Keeps the bell from sitting below the geometric middle: for 40-90 Hz that is 60, so a
        // centre of 55 is raised to 60.
        b.hz = std::max(r.centreHz, std::sqrt(r.lo * r.hi));
    }
    b.baseQ = staticBandQ(b.shape, low ? b.hz : r.peakHz, r.lo, r.hi);
    // Wide low regions would get a broad bell: 60 Hz over a 50 Hz span gives 0.84, raised here to
    // 1.4.
    if (low)
        b.baseQ = std::max(b.baseQ, lowestLowBoostQ);
    return b;
}

// Near means less than one octave from the region's edge: for 400-600 Hz a cut at 250 counts, one
// at exactly 200 does not. With several matches the last in the list is returned, not the nearest.
std::optional<float> neighbouringCut(const std::vector<float>& cutFrequencies, float lo, float hi)
{
    std::optional<float> last;
    for (float c : cutFrequencies)
    {
        const bool inside = lo <= c && c <= hi;
        const bool justBelow = c < lo && std::log2(lo / c) < 1.0f;
        const bool justAbove = c > hi && std::log2(c / hi) < 1.0f;
        if (inside || justBelow || justAbove)
            last = c;
    }
    return last;
}

// Keeps a as a gain that passes and b as one that overshoots, and returns a. Zero is taken to pass
// without a trial, as it is the reference itself. With 6 dB where only gains up to 2 pass, the
// middles 3, 1.5, 2.25, 1.875 and 2.06 end at 1.875, before clamping.
float guardLowBoost(float gainDb, const std::function<bool(float)>& overshoots,
                    const std::function<float(float)>& clampGain)
{
    if (!overshoots(gainDb))
        return gainDb;
    float a = 0.0f, b = gainDb;
    for (int i = 0; i < lowGuardTrials; ++i)
    {
        const float mid = clampGain(0.5f * (a + b));
        if (mid <= a || mid >= b)
            break; // the gain grid has no value left between them
        (overshoots(mid) ? b : a) = mid;
    }
    return a;
}

bool boostStage(RunState& run)
{
    const TrialRenderer renderer = TrialRenderer::of(run.engine, run.input);
    const Tones tones = run.engine.measureTones(run.renderProposal());
    // The list is made once, before the first boost. Each region's trials still render the current
    // proposal, so the skirts of earlier boosts are counted.
    const auto shorts = findExcursions(tones.corridor, -1, toleranceDb);
    noteLowEndInsideCorridor(run, tones, shorts);
    for (const auto& r : shorts)
    {
        if (run.cancelled())
            return false;
        boostRegion(run, renderer, r);
    }
    // Also catches a cancel during the last region, which the test at the top of the loop would
    // miss.
    return !run.cancelled();
}
} // namespace Assistant
