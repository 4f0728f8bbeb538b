// The frame of an assistant run: the working settings, the stages in order with their progress
// points, and the stop for a cancel or a passage too quiet to work on.
#include "assistant/AssistantEngine.h"
#include "assistant/RunState.h"
#include "core/ParameterIds.h"
#include "engine/metering/LoudnessMeter.h"

#include <algorithm>

#include <initializer_list>

namespace Assistant
{
namespace
{
// The passage is the loudest part of the song, so the run works it a little above the goal.
constexpr float loudestPartHeadroomLu = 1.0f;

using Stage = bool (*)(RunState&);

struct Step
{
    float fraction;
    const char* text;
    std::initializer_list<Stage> stages;
};

// A passage with no measurable loudness ends the run with a plain message; nothing is proposed.
bool refuseSilence(RunState& run)
{
    run.inputLufs = measureIntegratedLoudness(run.input, run.engine.getSampleRate());
    if (run.inputLufs > Engine::quietestPassageLufs)
        return true;
    run.outcome.message = "The passage was silent or nearly silent -- play the loudest part of your song and "
                          "press ASSISTANT again.";
    return false;
}

// The run's own bands are all in use from here on; the spectral hunter stays for the user.
bool finishBands(RunState& run)
{
    run.set(ParamIds::activeBands, (float)std::max(RunBands::firstOwnBand, run.nextFreeBand));
    run.addDetail("POST-EQ: spectral hunter left off -- switch it on by ear for resonances.");
    return true;
}
} // namespace

Outcome Engine::run(const juce::AudioBuffer<float>& input, const Settings& given, Progress progress,
                    const std::atomic<bool>& cancel)
{
    Settings working = given;
    working.targetLufs = given.targetLufs + loudestPartHeadroomLu;
    settings = working;
    watchCancel(&cancel);

    Outcome outcome;
    StageTracker tracker(std::move(progress), cancel);
    RunState run(*this, input, settings, given.targetLufs, outcome, tracker);

    const Step steps[] = {
        {0.02f, "Measuring input", {refuseSilence, measureInputStage}},
        {0.1f, "Finding frequencies that jump out", {jumpingFrequencyStage, lowEndStage}},
        {0.3f, "Fixing tone with harmonics", {cutStage}},
        {0.55f, "Checking EQ", {boostStage}},
        {0.6f, "Filling the rest with harmonics", {harmonicFillStage, finishBands}},
        {0.65f, "Setting the master chain", {masterChainStage}},
        {0.75f, "Compressor", {compressorStage}},
        {0.85f, "Limiter", {limiterStage}},
        {0.95f, "Verifying", {verifyStage}},
    };

    for (const auto& step : steps)
    {
        if (!tracker.advance(step.fraction, step.text))
            return outcome;
        for (const Stage stage : step.stages)
            if (!stage(run) || run.cancelled())
            {
                outcome.ok = false; // a stage cut short proposes nothing
                return outcome;
            }
    }
    tracker.advance(1.0f, "Done");
    return outcome;
}
} // namespace Assistant
