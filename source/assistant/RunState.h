#pragma once

#include "assistant/AssistantEngine.h"
#include "assistant/JumpingFrequencies.h"
#include "assistant/ToneDeviation.h"
#include "core/ParameterIds.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <utility>
#include <vector>

// The working state of one assistant run, which every stage reads and extends, and the stages in
// the order the run calls them. One file per stage; each stage is a function over this record.

namespace Assistant
{
struct HarmonicZone
{
    const char* name;
    int zone;
    float lowHz, highHz;
};

inline constexpr std::array<HarmonicZone, 4> harmonicZones{{
    {"LOW WARMTH", 0, 60.0f, 800.0f},
    {"MID WARMTH", 1, 200.0f, 3000.0f},
    {"HIGH EDGE", 2, 1000.0f, 10000.0f},
    {"PRESENCE EDGE", 3, 3000.0f, 16000.0f},
}};

// Band numbers the run works with: the four fixed EQ slots, and the highest band it may take.
struct RunBands
{
    static constexpr int firstOwnBand = 6;
    static constexpr int lastOwnBand = 15;
    static constexpr int lowShelfSlot = 0, highShelfSlot = 3;
};

// Reports progress and tells whether the run may go on.
class StageTracker
{
public:
    StageTracker(Engine::Progress progressCallback, const std::atomic<bool>& cancelFlag)
        : progress(std::move(progressCallback)), cancel(cancelFlag)
    {
    }

    // False once the run is cancelled.
    bool advance(float fraction, const juce::String& stage)
    {
        if (progress)
            progress(fraction, stage);
        return !cancel.load();
    }

    bool cancelled() const noexcept { return cancel.load(); }
    const std::atomic<bool>* flag() const noexcept { return &cancel; }

private:
    Engine::Progress progress;
    const std::atomic<bool>& cancel;
};

struct RunState
{
    RunState(Engine& e, const juce::AudioBuffer<float>& passage, const Settings& workingSettings,
             float goalLufs, Outcome& result, StageTracker& stages)
        : engine(e), input(passage), settings(workingSettings), workingTarget(workingSettings.targetLufs),
          givenTargetLufs(goalLufs), outcome(result), tracker(stages)
    {
    }

    Engine& engine;
    const juce::AudioBuffer<float>& input;
    const Settings& settings; // targetLufs already raised to workingTarget
    const float workingTarget;
    const float givenTargetLufs; // the goal as the caller gave it, for the limiter line
    Outcome& outcome;
    StageTracker& tracker;

    ParameterMap proposal;
    int nextFreeBand = RunBands::firstOwnBand;
    std::set<int> usedEqSlots;
    std::set<int> usedHarmonicZones;
    std::vector<float> cutFrequencies;
    std::vector<JumpCandidate> jumpingBells;
    std::vector<Excursion> thinRegions;
    std::vector<ToneFix> fixes;
    std::set<int> reportedLowEdges;     // the low-end shortfall notes already written
    juce::AudioBuffer<float> preRender; // equalised passage without the master section
    float inputLufs = -70.0f;           // the untreated passage

    bool cancelled() const noexcept { return tracker.cancelled(); }
    // For the long analyses, which stop early once it is set.
    const std::atomic<bool>* cancelFlag() const noexcept { return tracker.flag(); }
    void addDetail(const juce::String& line) { outcome.details.add(line); }

    // The run's default render of a map: no space, clipper, compressor or limiter; tape and master
    // harmonics as the map says. Ask only for what is read.
    Render render(const ParameterMap& map, Engine::Needs needs = Engine::spectrumOnly)
    {
        return engine.render(input, map, true, true, needs);
    }
    Render renderProposal(Engine::Needs needs = Engine::spectrumOnly) { return render(proposal, needs); }

    // The clamped value of a parameter written into the proposal.
    float set(const juce::String& id, float value)
    {
        return proposal[id] = engine.clampToParameter(id, value);
    }
    float valueOr(const juce::String& id, float fallback) const
    {
        const auto it = proposal.find(id);
        return it != proposal.end() ? it->second : fallback;
    }
    // The "active_bands" a trial of `band` renders with: enough for it and every band handed out.
    float activeBandsWith(int band) const
    {
        return (float)std::max((int)valueOr(ParamIds::activeBands, 0.0f), std::max(nextFreeBand, band) + 1);
    }
    // How a region's gain search reads a render: a low region by its corridor alone, as both tones.
    Tones regionTones(const Render& render, bool lowRegion) const
    {
        if (!lowRegion)
            return engine.measureTones(render);
        const auto corridor = engine.corridorDeviation(render);
        return Tones{corridor, corridor};
    }
};

// "band" + index + "_" + suffix, for example "band4_dynon".
inline juce::String bandKey(int band, const char* suffix)
{
    return "band" + juce::String(band) + "_" + suffix;
}
inline juce::String bandPrefix(int band)
{
    return "band" + juce::String(band) + "_";
}

// Takes a static band from its trial into the proposal at gainDb, with the band count the trial
// had, and marks the band used: a fixed slot is taken, or the next free band moves on.
inline void takeTrialBand(RunState& run, int band, const ParameterMap& trialValues, float gainDb)
{
    for (const auto& [id, value] : trialValues)
        if (id.startsWith(bandPrefix(band)) || id == ParamIds::activeBands)
            run.proposal[id] = value;
    run.set(bandKey(band, "gain"), gainDb);
    if (band == run.nextFreeBand)
        ++run.nextFreeBand;
    else
        run.usedEqSlots.insert(band);
}

// The stages, in run order, one file each. Each returns false when it stopped for a cancel.
bool measureInputStage(RunState& run);     // input gain, style and target lines, thin regions
bool jumpingFrequencyStage(RunState& run); // pre-EQ dynamic bells on what jumps out on hits
bool lowEndStage(RunState& run);           // tape (Analog) or warmth (Clean) for the bottom
bool cutStage(RunState& run);              // regions over the target, then what is still short
bool boostStage(RunState& run);            // regions short of the target
bool harmonicFillStage(RunState& run); // input harmonics for what EQ left short, re-check of capped boosts
bool masterChainStage(RunState& run);  // clipper and stereo space
bool compressorStage(RunState& run);
bool limiterStage(RunState& run);
bool verifyStage(RunState& run); // final render, explanation, summary, ok
} // namespace Assistant
