// The master chain from the equalised passage without master processing: a clipper ceiling that
// shaves the loudest hits and not the body, mono lows when the low end is out of phase, and a
// width toward the side-to-mid balance of finished masters.
#include "assistant/AnalysisFilters.h"
#include "assistant/Bisection.h"
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "assistant/StageRules.h"
#include "assistant/TruePeakAndLimiter.h"
#include "core/ParameterIds.h"

#include <algorithm>
#include <cmath>

namespace Assistant
{
namespace
{
// Renders the proposal once without master processing and makes the clipper and stereo decisions
// from that audio. The render stays in RunState as preRender, which the limiter stage later runs
// through the chosen master settings. Both decisions measure the same untouched audio, so neither
// sees the effect of the other. The choose functions are pure calculations on envelopes and
// ratios; the decision functions around them clamp the results, write the proposal and explain it.
constexpr double peakSpacingSeconds = 0.1;
constexpr double bodyPercentile = 0.999;
constexpr double bodyMarginDb = 0.2;
constexpr double deepestStartBelowLoudestDb = 4.0;
constexpr double ceilingStepDb = 0.1;
constexpr double mostWorkRatio = 4.0;   // the ceiling may do this many times the starting work
constexpr double bodyClearanceDb = 0.1; // a ceiling must stand this far above the body line

constexpr double lowBandHz = 150.0;
constexpr float monoBelowHz = 120.0f, monoOffHz = 19.0f;
constexpr double narrowBelowDb = -8.5, wideAboveDb = -4.0;
constexpr double narrowGoalDb = -8.0, wideGoalDb = -5.5;
constexpr double widestPercent = 160.0, leastWidenedPercent = 100.0;
constexpr int widthHalvings = 8;
constexpr float narrowUpToHz = 2000.0f;

// The tiny offset keeps digital silence finite, at -240 dB.
double levelDb(double v)
{
    return 20.0 * std::log10(v + 1e-12);
}

void clipperDecision(RunState& run, const juce::AudioBuffer<float>& pre)
{
    const int n = pre.getNumSamples();
    std::vector<double> env((size_t)n);
    const float* l = pre.getReadPointer(0);
    // A mono buffer reads its one channel as both left and right, here and in spaceDecision.
    const float* r = pre.getReadPointer(std::min(1, pre.getNumChannels() - 1));
    for (int i = 0; i < n; ++i)
        env[(size_t)i] = std::max(std::abs((double)l[i]), std::abs((double)r[i]));

    const auto choice = chooseClipperCeiling(env, run.engine.getSampleRate());
    if (!choice)
        return;
    // A ceiling that is not clear of the body line (a body above full scale, with the ceiling
    // clamped to 0 dBFS) would clip the music itself rather than its loudest hits: no clipper.
    const float c = run.engine.clampToParameter(ParamIds::mclipCeiling, (float)choice->ceilingDb);
    if ((double)c < choice->bodyLineDb + bodyClearanceDb)
        return;
    run.set(ParamIds::mclipOn, 1.0f);
    run.set(ParamIds::mclipCeiling, c);
    run.set(ParamIds::mclipSoft, 50.0f);
    // Counted against the clamped ceiling, so the figure matches what is written to the proposal.
    // The peak list is sorted loudest first and not empty once a choice exists, which makes
    // front() below the loudest hit.
    const auto hits =
        std::count_if(choice->peaksDb.begin(), choice->peaksDb.end(), [c](double p) { return p > c; });
    run.addDetail("CLIPPER: ceiling " + formatOneDecimal(c) + " dBFS -- " +
                  formatOneDecimal((float)choice->workRatio) + "x the old rule's work, catches " +
                  juce::String((int)hits) + " hits, " +
                  formatOneDecimal((float)(choice->peaksDb.front() - c)) + " dB off the loudest, body line " +
                  formatOneDecimal((float)choice->bodyLineDb) + " dBFS.");
}

// Measures the side-to-mid ratio and the low-band correlation, then decides on mono lows and on
// width independently. Either one switches the space section on.
void spaceDecision(RunState& run, const juce::AudioBuffer<float>& pre)
{
    const int n = pre.getNumSamples();
    const float* l = pre.getReadPointer(0);
    const float* r = pre.getReadPointer(std::min(1, pre.getNumChannels() - 1));
    std::vector<double> mid((size_t)n), side((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        mid[(size_t)i] = ((double)l[i] + (double)r[i]) * 0.5;
        side[(size_t)i] = ((double)l[i] - (double)r[i]) * 0.5;
    }
    // The floors keep the ratio finite: a purely mono passage gives -200 dB instead of minus
    // infinity.
    const double midEnergy = std::max(sumOfSquares(mid), 1e-20);
    const double sideToMid = 10.0 * std::log10(sumOfSquares(side) / midEnergy + 1e-20);

    const double correlation = lowBandCorrelation(mid, side, run.engine.getSampleRate());
    if (correlation < 0.0)
    {
        run.set(ParamIds::spaceOn, 1.0f);
        run.set(ParamIds::spaceMonoHz, monoBelowHz);
        run.addDetail("SPACE: the low end is out of phase (correlation " +
                      formatDecimals((float)correlation, 2) + " under 150 Hz) -- mono below 120 Hz.");
    }

    // Filtered once here, so the widths tried in the search can share the result.
    const std::vector<double> lowSide = lowPassedSide(side, run.engine.getSampleRate());
    const sideToMidDb sideToMidAt{side, lowSide, midEnergy};
    if (const auto width = chooseWidth(sideToMid, sideToMidAt))
    {
        // The returned value is the one reported, so the text follows what was really set.
        const float w = run.set(ParamIds::spaceWidth, (float)width->widthPercent);
        run.set(ParamIds::spaceOn, 1.0f);
        if (width->narrow)
        {
            run.set(ParamIds::spaceWidthHz, narrowUpToHz);
            run.addDetail("SPACE: narrower than your masters (side " + formatOneDecimal((float)sideToMid) +
                          " dB vs mid) -- width " + formatWhole(w) +
                          "% up to 2.0 kHz (lows and mids wider, top left alone) toward -8.0 dB.");
        }
        else
            run.addDetail("SPACE: wider than your masters (side " + formatOneDecimal((float)sideToMid) +
                          " dB vs mid) -- width " + formatWhole(w) + "% toward -5.5 dB.");
    }
    // When width alone switched the section on, the mono frequency still gets an explicit value,
    // so the proposal states that mono lows are not in use.
    if (run.proposal.count(ParamIds::spaceOn) > 0 && run.proposal.count(ParamIds::spaceMonoHz) == 0)
        run.set(ParamIds::spaceMonoHz, monoOffHz);
}
} // namespace

// Starts at the level of a loud but not extreme peak and lowers the ceiling while it stays above
// the body and does less than four times the starting work. Returns nothing for an empty envelope
// or too few peaks. The caller still has to clamp the ceiling and check its distance from the body
// line.
std::optional<ClipperChoice> chooseClipperCeiling(const std::vector<double>& env, double sampleRate)
{
    if (env.empty())
        return std::nullopt;
    const double duration = (double)env.size() / sampleRate;
    // The number of peaks allowed to stand above the start, growing with length and at least one:
    // 60 seconds give max(1, 9, 8) = 9, so the start is the tenth loudest peak.
    const size_t k =
        (size_t)std::max({1L, std::lround(duration * 3.0 / 20.0), std::lround(duration * 4.0 / 30.0)});

    ClipperChoice c;
    for (int i : findLocalPeaks(env, (int)(sampleRate * peakSpacingSeconds)))
        c.peaksDb.push_back(levelDb(env[(size_t)i]));
    // peaksDb[k] is read below, so at least k + 1 peaks are needed.
    if (c.peaksDb.size() <= k)
        return std::nullopt;
    std::sort(c.peaksDb.begin(), c.peaksDb.end(), std::greater<>());

    std::vector<double> sorted = env;
    // The body line is the level that about 99.9 per cent of the samples do not exceed. For 480000
    // samples that is sorted index 479519, with 480 samples after it. A partial sort is enough to
    // find it.
    const auto at = sorted.begin() + (std::ptrdiff_t)std::floor((double)(sorted.size() - 1) * bodyPercentile);
    std::nth_element(sorted.begin(), at, sorted.end());
    c.bodyLineDb = levelDb(*at);

    // Samples under the body line add nothing to the work of a ceiling at or above it, so keeping
    // just the top makes the repeated sums in the loop cheap.
    std::vector<double> body;
    for (double v : env)
        if (const double db = levelDb(v); db > c.bodyLineDb - bodyMarginDb)
            body.push_back(db);
    const auto work = [&body](double ceiling) { return sumOfExcess(body, ceiling); };

    // One outlier cannot drag the start far from the other peaks' level, but it does limit the
    // depth: with the loudest at 0 dB and peaksDb[k] at -7, the start is -4. A start that already
    // lies below the body line is not lowered further, and clipperDecision's clearance check turns
    // it down.
    c.ceilingDb = std::max(c.peaksDb[k], c.peaksDb.front() - deepestStartBelowLoudestDb);
    const double work0 = work(c.ceilingDb);
    // With no starting work there is nothing to multiply, so the ceiling stays put and the ratio
    // is reported as 0.
    if (work0 > 0.0)
        while (c.ceilingDb - ceilingStepDb >= c.bodyLineDb && work(c.ceilingDb) < mostWorkRatio * work0)
            c.ceilingDb -= ceilingStepDb;
    c.workRatio = work0 > 0.0 ? work(c.ceilingDb) / work0 : 0.0;
    return c;
}

// Ratios from -8.5 to -4 dB are left alone. Both goals, -8 and -5.5, lie inside that range, so a
// passage that reaches its goal would not be corrected again.
std::optional<WidthChoice> chooseWidth(double ratioDb, const std::function<double(double)>& sideToMidAt)
{
    if (ratioDb < narrowBelowDb)
    {
        double width = widestPercent;
        // At 160 per cent the goal is overshot, so the search moves down towards 100 for the
        // smallest width that still reaches -8 dB. Eight halvings of the 60-point range leave
        // steps of about 0.23. If 160 falls short of the goal, it is used as it is.
        if (sideToMidAt(widestPercent) > narrowGoalDb)
            width = (double)bisect((float)widestPercent, (float)leastWidenedPercent, widthHalvings,
                                   [&](float w) { return sideToMidAt((double)w) >= narrowGoalDb; });
        return WidthChoice{width, true};
    }
    if (ratioDb > wideAboveDb)
        return WidthChoice{percentFromDb(ratioDb, wideGoalDb, 80.0, 100.0), false};
    return std::nullopt;
}

// Filters mid and side and rebuilds left and right from them, which equals filtering the channels
// themselves because the filter is linear. Opposite channels give -1, identical ones 1, and
// silence gives 0, so silence does not trigger mono lows.
double lowBandCorrelation(const std::vector<double>& mid, const std::vector<double>& side, double sampleRate)
{
    const auto sections = designButterworth(4, false, lowBandHz, 0.0, sampleRate);
    std::vector<double> lowMid = mid, lowSide = side;
    // A fresh cascade for each signal keeps the filter state of mid from leaking into side.
    SectionCascade{sections}.process(lowMid);
    SectionCascade{sections}.process(lowSide);
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = 0; i < lowMid.size(); ++i)
    {
        const double l = lowMid[i] + lowSide[i], r = lowMid[i] - lowSide[i];
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    return lr / std::max(std::sqrt(rr * ll), 1e-20);
}

bool masterChainStage(RunState& run)
{
    Render pre = run.engine.render(run.input, run.proposal, true, false, Engine::withAudio);
    if (run.cancelled())
        return false;
    // Stored after the cancel check, so a cancelled render does not replace the earlier preRender.
    run.preRender = std::move(pre.audio);
    clipperDecision(run, run.preRender);
    spaceDecision(run, run.preRender);
    return true;
}
} // namespace Assistant
