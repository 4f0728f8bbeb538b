// Pre-EQ dynamic bells on the frequencies that jump out on hits, each with a threshold that lets
// it work only on the loud moments.
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "core/ParameterIds.h"
#include "engine/bands/BandPath.h"
#include "engine/bands/BandStyles.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
namespace
{
// Finds the frequencies that jump out of the input passage, screens them and turns the survivors
// into dynamic bells. One probe render runs the accepted bells with shared metering settings; the
// gain they apply there is converted back into detector levels, and each bell's final threshold is
// searched on those levels without another render. RunState carries the accepted bells, the detail
// lines, the proposal and the next free band. The proposal is written after the last cancel check,
// so a cancelled run leaves it as it was.
constexpr double minimumScoreDb = 6.0;
constexpr double lowestHz = 80.0, highestHz = 12000.0;
constexpr double lowEndHz = 300.0; // a bell below this would pump the low end
constexpr double narrowestQ = 2.0;
constexpr double thinMargin = 1.15; // how far around a thin region a bell stays away

// activityStats computes its cuts for ratio 2, so this ratio has to stay at 2 for the chosen
// thresholds and the reported figures to hold.
constexpr float bellRatio = 2.0f, bellAttackMs = 10.0f, bellReleaseMs = 100.0f;

bool nearThinRegion(double hz, const std::vector<Excursion>& thinRegions)
{
    // The margin is a factor, so it reaches equally far in pitch on both sides: a thin region from
    // 1000 to 2000 Hz keeps bells out from about 870 to 2300 Hz.
    return std::any_of(thinRegions.begin(), thinRegions.end(),
                       [hz](const Excursion& r)
                       { return r.lo / thinMargin <= hz && hz <= r.hi * thinMargin; });
}

// The bell entries of band N, with the metering ratio and threshold.
void writeMeteringBell(RunState& run, ParameterMap& probe, int band, const JumpCandidate& c)
{
    // Values are clamped here, but detectorLevelsDb inverts with the plain constants, so the
    // metering ratio and threshold must lie inside their parameter ranges or the levels come out
    // shifted.
    const auto put = [&](const char* suffix, float value)
    { probe[bandKey(band, suffix)] = run.engine.clampToParameter(bandKey(band, suffix), value); };
    put("enabled", 1.0f);
    put("routing", (float)BandPath::Zone::pre);
    put("dynon", 1.0f);
    put("type", (float)vrl::dsp::BandType::bell);
    put("gain", 0.0f);
    put("freq", (float)std::round(c.hz));
    put("q", (float)c.q);
    put("attack", bellAttackMs);
    put("release", bellReleaseMs);
    put("ratio", meteringBellRatio);
    put("thresh", meteringBellThresholdDb);
}

// Ratio and threshold are not in this list because their probe values serve metering alone; the
// stage writes working values for both.
constexpr const char* copiedBellSuffixes[] = {"enabled", "routing", "dynon",  "type",   "gain",
                                              "freq",    "q",       "attack", "release"};
} // namespace

std::vector<JumpCandidate> screenJumpCandidates(const std::vector<JumpCandidate>& candidates,
                                                const std::vector<Excursion>& thinRegions,
                                                juce::StringArray& details)
{
    std::vector<JumpCandidate> accepted;
    for (const auto& c : candidates)
    {
        // Weak or out-of-range candidates go without a detail line; the rejections further down
        // are explained to the user.
        if (c.score < minimumScoreDb || c.hz < lowestHz || c.hz > highestHz)
            continue;
        const juce::String hz = formatWhole((float)c.hz);
        // The low-end test comes first, so a candidate that is both below 300 Hz and too wide is
        // reported as below 300 Hz.
        const char* reason = c.hz < lowEndHz ? "below 300 Hz" : c.q < narrowestQ ? "too wide" : nullptr;
        if (reason != nullptr)
        {
            details.add("PRE-EQ DYN: " + hz + " Hz (Q " + formatOneDecimal((float)c.q) +
                        ") moves on hits -- left alone (" + reason +
                        ": it would pump the low end and flatten the big hits).");
            continue;
        }
        if (nearThinRegion(c.hz, thinRegions))
        {
            details.add("PRE-EQ DYN: " + hz +
                        " Hz moves on hits, but that range is already thin -- left alone.");
            continue;
        }
        accepted.push_back(c);
    }
    return accepted;
}

// Undoes the compressor's curve: above the threshold the cut is the excess times (1 - 1/ratio), so
// dividing the metered gain by that factor gives the excess back. With a ratio of 2, for instance,
// a gain of -3 dB means 6 dB above the threshold. Frames without a cut read as the metering
// threshold itself, however quiet they were. The ratio must be above 1, or the divisor is zero.
std::vector<double> detectorLevelsDb(const std::vector<Render::BandFrame>& frames, int band)
{
    const double divisor = 1.0 - 1.0 / (double)meteringBellRatio;
    std::vector<double> levels;
    levels.reserve(frames.size());
    for (const auto& frame : frames)
        levels.push_back((double)meteringBellThresholdDb - (double)frame[(size_t)band] / divisor);
    return levels;
}

// Starts just under a high percentile of the levels and climbs in 0.1 dB steps until the
// near-maximum cut fits the style's limit. For example, in a style other than Analog, a 95th
// percentile of -30 dB starts the search at -30.2; if the 99.5th percentile is -22 dB, the cut
// there is 4.1 dB, and about 22 steps later, near -28, it is down to 3 dB.
BellThreshold chooseBellThreshold(const std::vector<double>& levelsDb, int style,
                                  const std::function<float(float)>& clampThreshold)
{
    const bool analog = style == Style::analog;
    const double limitDb = analog ? 4.0 : 3.0;
    BellThreshold t;
    t.thresholdDb = clampThreshold((float)percentile(levelsDb, analog ? 90.0 : 95.0) - 0.2f);
    for (;;)
    {
        // Measured again after each raise and before any exit, so the returned statistics belong
        // to the returned threshold.
        activityStats(levelsDb, t.thresholdDb, t.share, t.maxDb, t.typicalDb);
        if (t.maxDb <= limitDb || t.thresholdDb >= 0.0f)
            break;
        const float raised = clampThreshold(t.thresholdDb + 0.1f);
        // Without this exit a threshold clamped at the top of its range would keep the loop
        // running forever.
        if (raised <= t.thresholdDb)
            break; // the range ends here
        t.thresholdDb = raised;
    }
    return t;
}

bool jumpingFrequencyStage(RunState& run)
{
    const auto candidates = findJumpingFrequencies(run.input, run.engine.getSampleRate(),
                                                   run.valueOr(ParamIds::inputGain, 0.0f), run.cancelFlag());
    if (run.cancelled())
        return false;
    run.jumpingBells = screenJumpCandidates(candidates, run.thinRegions, run.outcome.details);

    const int n = (int)run.jumpingBells.size();
    // Band indices start at 0 and skip 5, so n bells need n + 5 active bands: three bells sit on
    // 4, 6 and 7 and need 8. With few or no bells, firstOwnBand sets the minimum.
    const int activeBands = std::max(RunBands::firstOwnBand, n + 5);
    if (n > 0)
    {
        // One render meters every bell at once.
        ParameterMap probe = run.proposal;
        probe[ParamIds::activeBands] = (float)activeBands;
        for (int k = 0; k < n; ++k)
            writeMeteringBell(run, probe, dynamicCutBandIndex(k), run.jumpingBells[(size_t)k]);
        const Render metered = run.render(probe, Engine::withBandFrames);
        if (run.cancelled())
            return false;

        const auto clampThreshold = [&run](float t)
        { return run.engine.clampToParameter("band0_thresh", t); };
        for (int k = 0; k < n; ++k)
        {
            const int band = dynamicCutBandIndex(k);
            const auto levels = detectorLevelsDb(metered.bandFrames, band);
            const BellThreshold t = chooseBellThreshold(levels, run.settings.style, clampThreshold);

            // These values were already clamped when the probe was filled, so they can be copied
            // straight across.
            for (const char* suffix : copiedBellSuffixes)
                run.proposal[bandKey(band, suffix)] = probe[bandKey(band, suffix)];
            run.set(bandKey(band, "ratio"), bellRatio);
            run.set(bandKey(band, "thresh"), t.thresholdDb);

            run.addDetail("PRE-EQ DYN: " + formatWhole((float)run.jumpingBells[(size_t)k].hz) + " Hz (Q " +
                          formatOneDecimal(run.proposal[bandKey(band, "q")]) +
                          ") jumps out on hits -- catches " + formatWhole((float)(t.share * 100.0)) +
                          "% of the time, " + formatOneDecimal((float)t.typicalDb) + " dB typical, " +
                          formatOneDecimal((float)t.maxDb) + " dB max.");
        }
        run.set(ParamIds::activeBands, (float)activeBands);
    }
    // Also set when no bell was accepted, so that bands added afterwards start beyond the range
    // reserved here.
    run.nextFreeBand = activeBands;
    return true;
}
} // namespace Assistant
