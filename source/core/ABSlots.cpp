#include "core/PluginProcessor.h"

#include "core/StateTree.h"
#include "core/UserFiles.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isSlotIndex(int slot)
{
    return (unsigned)slot <= 1u;
}

// Settings that the assistant's result must not take away from the user.
const char* const keptByAssistant[] = {"processing_mode", "oversampling_mode", "global_eq_style",
                                       "assist_style",    "analyzer_range",    "analyzer_speed"};
constexpr float deepestFadeStartDb = -24.0f;
} // namespace

void VorelundAudioProcessor::storeABSlot(int slot)
{
    if (!isSlotIndex(slot))
        return;
    auto copy = apvts.copyState();
    abSlots[slot] = copy;
}

void VorelundAudioProcessor::recallABSlot(int slot)
{
    if (!isSlotIndex(slot) || !abSlots[slot].isValid())
        return;
    currentABSlot.store(slot);
    replaceLiveState(abSlots[slot].createCopy());
    stateChangeCount.fetch_add(1);
}

void VorelundAudioProcessor::copyABSlot(int from, int to)
{
    if (!isSlotIndex(from) || !isSlotIndex(to))
        return;
    if (abSlots[from].isValid())
        abSlots[to] = abSlots[from].createCopy();
}

void VorelundAudioProcessor::applyAssistantOutcome(const std::map<juce::String, float>& params,
                                                   int tonalBalance, float levelDifferenceDb)
{
    auto newState = defaultState.createCopy();
    setParamInTree(newState, ParamIds::tonalBalance, (float)tonalBalance);
    for (const auto* id : keptByAssistant)
        if (auto* value = apvts.getRawParameterValue(id))
            setParamInTree(newState, id, value->load());
    for (const auto& [id, value] : params)
        setParamInTree(newState, id, value);
    abSlots[1] = newState;

    const float startDb = std::max(deepestFadeStartDb, -std::abs(levelDifferenceDb));
    recallABSlot(1);
    assistFadeStartDb.store(startDb);
    const auto length = std::max(1, (int)(loadAssistFadeSeconds() * currentSampleRate.load()));
    assistFadeLength.store(length);
    assistFadeSamplesLeft.store(length);
}
