// The limiter brings the passage to the working loudness: a secant search of its threshold over
// master-chain renders of the passage as it reaches the limiter. The curve of thresholds tried is
// kept for later re-targets, and an output trim catches a chain that is too loud at rest.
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
constexpr float lowestThresholdDb = -20.0f, highestThresholdDb = 0.0f;
constexpr float trimAboveLu = 0.3f; // louder than this over the target at rest: trim the output
} // namespace

float limiterStartThreshold(float ceilingDb, float workingTarget, float preLufs)
{
    // One dB under what the missing loudness alone would ask for, since the limiter's release
    // gives back a little of what it takes.
    return std::clamp(ceilingDb - (workingTarget - preLufs) - 1.0f, lowestThresholdDb, highestThresholdDb);
}

LimiterPoint nearestToTarget(const std::vector<LimiterPoint>& curve, float targetLufs)
{
    LimiterPoint best = curve.empty() ? LimiterPoint{} : curve.front();
    for (const auto& p : curve)
        if (std::abs(p.lufs - targetLufs) < std::abs(best.lufs - targetLufs))
            best = p;
    return best;
}

bool limiterStage(RunState& run)
{
    Engine& engine = run.engine;
    const double rate = engine.getSampleRate();
    run.outcome.preLimiter = engine.renderMasterChain(run.preRender, run.proposal);
    if (run.cancelled())
        return false;
    const float preLufs = measureIntegratedLoudness(run.outcome.preLimiter, rate);

    const auto clampThreshold = [&engine](float t)
    { return engine.clampToParameter(ParamIds::mlimThresh, t); };
    const float t0 =
        clampThreshold(limiterStartThreshold(run.settings.ceilingDb, run.workingTarget, preLufs));
    const float t1 = clampThreshold(t0 - 1.0f);
    const juce::AudioBuffer<float>& preLimiter = run.outcome.preLimiter;
    const float ceilingDb = run.settings.ceilingDb;
    const auto loudnessAt = [&engine, &preLimiter, ceilingDb, rate](float t)
    {
        const ParameterMap limiterOnly{
            {ParamIds::mlimOn, 1.0f}, {ParamIds::mlimCeiling, ceilingDb}, {ParamIds::mlimThresh, t}};
        return measureIntegratedLoudness(engine.renderMasterChain(preLimiter, limiterOnly), rate);
    };
    auto curve = searchLimiterThreshold(loudnessAt, clampThreshold, t0, t1, run.workingTarget,
                                        lowestThresholdDb, highestThresholdDb, run.cancelFlag());
    if (run.cancelled() || curve.empty())
        return false;

    const LimiterPoint best = nearestToTarget(curve, run.workingTarget);
    run.set(ParamIds::mlimOn, 1.0f);
    run.set(ParamIds::mlimCeiling, ceilingDb);
    run.set(ParamIds::mlimThresh, best.threshold);
    if (best.lufs > run.workingTarget + trimAboveLu)
    {
        const float trim = run.set(ParamIds::outputGain, run.workingTarget - best.lufs);
        run.addDetail("OUTPUT: " + formatOneDecimal(trim) +
                      " dB trim -- the chain came out above the target with the limiter at rest.");
    }
    run.outcome.limiterCurve = std::move(curve);
    run.addDetail("LIMITER: THRESH " + formatOneDecimal(best.threshold) + ", ceiling " +
                  formatOneDecimal(ceilingDb) + " dBTP -- the loudest part at " +
                  formatOneDecimal(run.workingTarget) + " LUFS so the whole song lands near " +
                  formatOneDecimal(run.givenTargetLufs) + ".");
    return true;
}
} // namespace Assistant
