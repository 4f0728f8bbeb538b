// The first stage: the input gain that feeds the passage in just under the goal, the style and
// target lines, and where the untreated passage is already thin.
#include "assistant/Explanation.h"
#include "assistant/RunState.h"
#include "core/ParameterIds.h"
#include "engine/metering/LoudnessMeter.h"

#include <algorithm>

namespace Assistant
{
namespace
{
// The passage goes in this far under the loudness the run works to.
constexpr float inputBelowTargetLu = 2.0f;
constexpr float thinThresholdDb = 0.15f;
} // namespace

bool measureInputStage(RunState& run)
{
    const float goal = std::min(run.settings.inputLufsCap, run.workingTarget - inputBelowTargetLu);
    run.inputLufs = measureIntegratedLoudness(run.input, run.engine.getSampleRate());
    const float gain = run.set(ParamIds::inputGain, goal - run.inputLufs);

    run.addDetail("INPUT: " + formatOneDecimal(gain) + " dB so the loudest section goes in at " +
                  formatOneDecimal(goal) + " LUFS.");
    if (run.settings.style == Style::analog)
        run.addDetail("STYLE: Analog -- TAPE does the low lift and adds tape character (switch to Clean in "
                      "Settings for a transparent master).");
    else
        run.addDetail(
            "STYLE: Clean -- transparent; WARMTH does any low lift (Analog in Settings adds TAPE).");
    if (run.engine.isVorelundTarget())
        run.addDetail(
            "TARGET: Vorelund -- only what sits outside the Vorelund corridor gets fixed: EQ brings it "
            "to the corridor edge.");

    const Render untreated = run.renderProposal();
    run.thinRegions = findExcursions(run.engine.wideZoneDeviation(untreated), -1, thinThresholdDb);
    return !run.cancelled();
}
} // namespace Assistant
