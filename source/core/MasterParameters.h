#pragma once

#include "engine/gate/DrumGate.h"
#include "engine/input/InputHarmonics.h"
#include "engine/master/MasterSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The parameters of the master section, the gate and the input harmonics, resolved once to their
// atomic values, so that the processing block reads them with plain loads and no string lookups.
// The offline render and the real-time block share readMaster, so both hear the same settings.
class MasterParameters
{
public:
    // Message thread, before any read: looks every identifier up once.
    void resolve(juce::AudioProcessorValueTreeState& state);

    // Any thread; never allocates.
    MasterSettings readMaster() const noexcept;
    // The gate's own parameters; the learned drum and the learning flag are the caller's.
    DrumGate::Settings readGate() const noexcept;
    InputHarmonics::Settings readInputHarmonics() const noexcept;

private:
    using Value = const std::atomic<float>*;
    static float get(Value v, float fallback) noexcept { return v != nullptr ? v->load() : fallback; }
    static bool on(Value v, bool fallback) noexcept { return get(v, fallback ? 1.0f : 0.0f) > 0.5f; }
    static int choice(Value v, int fallback) noexcept { return static_cast<int>(get(v, (float)fallback)); }

    Value spaceOn{}, spaceWidth{}, spaceMonoHz{}, spaceStz{}, spaceSize{}, spaceWidthHz{};
    Value clipOn{}, clipCeiling{}, clipSoft{};
    Value harmOn{}, harmWarmth{}, harmEdge{}, harmMix{}, harmWarmthThd{}, harmEdgeThd{}, harmBalance{},
        harmWarmthFilter{}, harmEdgeFilter{}, harmWarmthMs{}, harmEdgeMs{}, harmHardClip{}, harmDelta{};
    Value compOn{}, compModel{}, compThr{}, compRatio{}, compAtk{}, compRel{}, compKnee{}, compMakeup{},
        compMix{}, compLow{}, compHigh{}, compOutput{}, compSchp{};
    Value limOn{}, limCeiling{}, limThresh{};
    Value tapeOn{}, tapeDrive{}, tapeMix{}, tapeDepth{}, tapeSpeed{}, tapeAuto{};
    Value chainOrder{};
    Value gateOn{}, gateThresh{}, gateHysteresis{}, gateRange{}, gateAttack{}, gateHold{}, gateRelease{},
        gateRatio{}, deBleedOn{}, deBleedAtk{}, deBleedThresh{};
    Value ihOn{}, ihDelta{};
    std::array<Value, InputHarmonics::numZones> ihFreq{}, ihDrive{}, ihMix{}, ihRoute{};
};
