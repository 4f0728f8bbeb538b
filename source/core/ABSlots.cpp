/*
 * Keeps two whole plug-in states to switch between, and delivers the assistant's result through
 * the second of them. Each operation holds wholeStateLock from its first access to the slots to
 * its last; applyAssistantOutcome takes it again through recallABSlot, which works because the
 * lock is re-entrant.
 */
#include "core/PluginProcessor.h"

#include "core/StateTree.h"
#include "core/UserFiles.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isSlotIndex(int slot)
{
    // The cast turns negative numbers into huge ones, so one comparison rejects both sides.
    return (unsigned)slot <= 1u;
}

const juce::String assistStyleId{"assist_style"};
// Settings that the assistant's result must not take away from the user.
const juce::String* const keptByAssistant[] = {&ParamIds::processingMode, &ParamIds::oversamplingMode,
                                               &ParamIds::globalEqStyle,  &assistStyleId,
                                               &ParamIds::analyzerRange,  &ParamIds::analyzerSpeed};
constexpr float deepestFadeStartDb = -24.0f;
} // namespace

void VorelundAudioProcessor::storeABSlot(int slot)
{
    if (!isSlotIndex(slot))
        return;
    const juce::ScopedLock lock(wholeStateLock);
    // During a calibration this stores the values from before the run, not the switched-off
    // modules.
    abSlots[slot] = stateForSaving();
}

void VorelundAudioProcessor::recallABSlot(int slot)
{
    if (!isSlotIndex(slot))
        return;
    const juce::ScopedLock lock(wholeStateLock);
    if (!abSlots[slot].isValid())
        return;
    currentABSlot.store(slot);
    // Dropped first, so that a run still in progress cannot later put its snapshot over the
    // recalled state.
    abandonCalibration();
    // Trees share their data when assigned; the copy keeps later live edits out of the slot.
    replaceLiveState(abSlots[slot].createCopy());
    stateChangeCount.fetch_add(1);
}

void VorelundAudioProcessor::copyABSlot(int from, int to)
{
    if (!isSlotIndex(from) || !isSlotIndex(to))
        return;
    const juce::ScopedLock lock(wholeStateLock);
    if (abSlots[from].isValid())
        abSlots[to] = abSlots[from].createCopy();
}

void VorelundAudioProcessor::applyAssistantOutcome(const std::map<juce::String, float>& params,
                                                   int tonalBalanceIndex, float levelDifferenceDb)
{
    const juce::ScopedLock lock(wholeStateLock);
    // Starting from the defaults resets whatever the proposal does not mention.
    auto newState = defaultState.createCopy();
    setParamInTree(newState, ParamIds::tonalBalance, (float)tonalBalanceIndex);
    for (const auto* id : keptByAssistant)
        if (auto* value = apvts.getRawParameterValue(*id))
            setParamInTree(newState, *id, value->load());
    for (const auto& [id, value] : params)
        setParamInTree(newState, id, value);
    // Slot B is saved with the project: a proposal value that is no number must not reach it.
    fitValuesToParameters(newState, apvts);
    abSlots[1] = newState;

    // The sign is dropped: differences of +3 and -3 dB both start at -3, and 40 dB stops at -24.
    const float startDb = std::max(deepestFadeStartDb, -std::abs(levelDifferenceDb));
    recallABSlot(1);
    assistFadeStartDb.store(startDb);
    const auto length = std::max(1, (int)(loadAssistFadeSeconds() * currentSampleRate.load()));
    assistFadeLength.store(length);
    assistFadeSamplesLeft.store(length);
}
