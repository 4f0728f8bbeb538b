#include "core/PluginProcessor.h"

#include "core/StateBlob.h"
#include "core/StateTree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace
{
constexpr int defaultABSlot = 0;
constexpr int defaultView = 0;
constexpr int defaultFafoTab = 2;
constexpr int lastFafoTabIndex = 4;
constexpr double lowestRestoredAutoGainDb = -24.0;
constexpr double highestRestoredAutoGainDb = 12.0;

bool isSlotIndex(int slot)
{
    return (unsigned)slot <= 1u;
}

// Whole numbers as stored; anything that is no number within the int range gives the fallback.
int readInt(const juce::var& value, int fallback)
{
    const auto number = (double)value;
    if (!std::isfinite(number) || number < (double)std::numeric_limits<int>::min() ||
        number > (double)std::numeric_limits<int>::max())
        return fallback;
    return (int)number;
}

WowSnapshot readWowSnapshot(const juce::ValueTree& tree)
{
    WowSnapshot wow;
    wow.warmth = toFiniteFloat(tree.getProperty(StateKeys::wowSavedWarmth), 0.0f);
    wow.edge = toFiniteFloat(tree.getProperty(StateKeys::wowSavedEdge), 0.0f);
    wow.wThd = toFiniteFloat(tree.getProperty(StateKeys::wowSavedWThd), 0.0f);
    wow.eThd = toFiniteFloat(tree.getProperty(StateKeys::wowSavedEThd), 0.0f);
    wow.balance = toFiniteFloat(tree.getProperty(StateKeys::wowSavedBalance), 0.0f);
    wow.wFilt = readInt(tree.getProperty(StateKeys::wowSavedWFilt), 0);
    wow.eFilt = readInt(tree.getProperty(StateKeys::wowSavedEFilt), 0);
    wow.wMS = readInt(tree.getProperty(StateKeys::wowSavedWMS), 0);
    wow.eMS = readInt(tree.getProperty(StateKeys::wowSavedEMS), 0);
    wow.on = (bool)tree.getProperty(StateKeys::wowSavedOn, false);
    wow.hard = (bool)tree.getProperty(StateKeys::wowSavedHard, false);
    return wow;
}

void writeWowSnapshot(juce::ValueTree& tree, const WowSnapshot& wow)
{
    tree.setProperty(StateKeys::wowSavedWarmth, (double)wow.warmth, nullptr);
    tree.setProperty(StateKeys::wowSavedEdge, (double)wow.edge, nullptr);
    tree.setProperty(StateKeys::wowSavedWThd, (double)wow.wThd, nullptr);
    tree.setProperty(StateKeys::wowSavedEThd, (double)wow.eThd, nullptr);
    tree.setProperty(StateKeys::wowSavedBalance, (double)wow.balance, nullptr);
    tree.setProperty(StateKeys::wowSavedWFilt, wow.wFilt, nullptr);
    tree.setProperty(StateKeys::wowSavedEFilt, wow.eFilt, nullptr);
    tree.setProperty(StateKeys::wowSavedWMS, wow.wMS, nullptr);
    tree.setProperty(StateKeys::wowSavedEMS, wow.eMS, nullptr);
    tree.setProperty(StateKeys::wowSavedOn, wow.on, nullptr);
    tree.setProperty(StateKeys::wowSavedHard, wow.hard, nullptr);
}

// These keys are written from the processor's members at every save. A tree kept in memory (the
// live state, a slot) does not carry them, so a stale or damaged value cannot ride along in it.
void removeMemberProperties(juce::ValueTree& tree)
{
    for (const auto* key :
         {&StateKeys::abSlotIndex, &StateKeys::currentABSlot, &StateKeys::autoGainDb, &StateKeys::lastView,
          &StateKeys::lastFafoTab, &StateKeys::wowActive, &StateKeys::wowSavedWarmth,
          &StateKeys::wowSavedEdge, &StateKeys::wowSavedWThd, &StateKeys::wowSavedEThd,
          &StateKeys::wowSavedBalance, &StateKeys::wowSavedWFilt, &StateKeys::wowSavedEFilt,
          &StateKeys::wowSavedWMS, &StateKeys::wowSavedEMS, &StateKeys::wowSavedOn, &StateKeys::wowSavedHard})
        tree.removeProperty(*key, nullptr);
}

void migrate(juce::ValueTree& tree)
{
    migrateLegacySpecRef(tree);
    migrateLegacyBandParams(tree);
}
} // namespace

void VorelundAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    {
        const juce::ScopedLock lock(wholeStateLock);
        state = stateForSaving();
        for (int slot = 0; slot < 2; ++slot)
        {
            if (!abSlots[slot].isValid())
                continue;
            auto copy = abSlots[slot].createCopy();
            copy.setProperty(StateKeys::abSlotIndex, slot, nullptr);
            state.appendChild(copy, nullptr);
        }

        state.setProperty(StateKeys::currentABSlot, currentABSlot.load(), nullptr);
        const float gainDb = autoGainDb.load();
        if (autoGainValid.load() && std::isfinite(gainDb))
            state.setProperty(StateKeys::autoGainDb, (double)gainDb, nullptr);
        else
            state.removeProperty(StateKeys::autoGainDb, nullptr);
        state.setProperty(StateKeys::lastView, lastView.load(), nullptr);
        state.setProperty(StateKeys::lastFafoTab, lastFafoTab.load(), nullptr);
        state.setProperty(StateKeys::wowActive, wowActive.load(), nullptr);
        writeWowSnapshot(state, wowSavedValues.load());
    }

    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void VorelundAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(StateKeys::stateType.toString()))
        return;
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid())
        return;

    const int restoredSlot =
        readInt(tree.getProperty(StateKeys::currentABSlot, defaultABSlot), defaultABSlot);
    const int restoredTab = readInt(tree.getProperty(StateKeys::lastFafoTab, defaultFafoTab), defaultFafoTab);

    std::optional<juce::ValueTree> restoredSlots[2];
    juce::Array<juce::ValueTree> slotChildren;
    for (const auto& child : tree)
    {
        if (!child.hasProperty(StateKeys::abSlotIndex))
            continue;
        slotChildren.add(child);
        const int index = readInt(child.getProperty(StateKeys::abSlotIndex), -1);
        if (!isSlotIndex(index))
            continue;
        auto slot = child.createCopy();
        removeMemberProperties(slot);
        migrate(slot);
        fitValuesToParameters(slot, apvts);
        restoredSlots[index] = slot;
    }
    for (const auto& child : slotChildren)
        tree.removeChild(child, nullptr);

    migrate(tree);
    fitValuesToParameters(tree, apvts);

    std::optional<float> restoredAutoGainDb;
    const auto storedAutoGainDb = (double)tree.getProperty(StateKeys::autoGainDb, std::nan(""));
    if (std::isfinite(storedAutoGainDb))
        restoredAutoGainDb =
            (float)std::clamp(storedAutoGainDb, lowestRestoredAutoGainDb, highestRestoredAutoGainDb);

    {
        const juce::ScopedLock lock(wholeStateLock);
        // A slot index the A/B buttons cannot show would make them drop the live settings.
        currentABSlot.store(isSlotIndex(restoredSlot) ? restoredSlot : defaultABSlot);
        lastView.store(readInt(tree.getProperty(StateKeys::lastView, defaultView), defaultView));
        lastFafoTab.store(restoredTab >= 0 && restoredTab <= lastFafoTabIndex ? restoredTab : defaultFafoTab);
        wowActive.store((bool)tree.getProperty(StateKeys::wowActive, false));
        wowSavedValues.store(readWowSnapshot(tree));
        for (int slot = 0; slot < 2; ++slot)
            if (restoredSlots[slot].has_value())
                abSlots[slot] = *restoredSlots[slot];

        if (restoredAutoGainDb.has_value())
        {
            autoGainRestoreDb.store(*restoredAutoGainDb);
            autoGainRestorePending.store(true);
        }

        abandonCalibration();
        replaceLiveState(tree);
        fetStartFallback.triggerAsyncUpdate();
        stateChangeCount.fetch_add(1);
    }
    postEditorRefresh();
}

void VorelundAudioProcessor::replaceLiveState(juce::ValueTree newState)
{
    if (!newState.isValid())
        return;

    // A private copy of the right type: the caller's tree never becomes the live one, and a slot or
    // preset of another type would otherwise be saved under a root that no restore accepts.
    juce::ValueTree tree(StateKeys::stateType);
    tree.copyPropertiesAndChildrenFrom(newState, nullptr);
    // The saved auto-gain value, for one, is handed over through its atomics: the tree must not keep
    // it, or a value no longer valid would be saved again.
    removeMemberProperties(tree);
    fitValuesToParameters(tree, apvts);

    const juce::ScopedLock lock(wholeStateLock);
    // The framework would reset a parameter without a PARAM child to its default.
    addCurrentValuesOfMissingParams(tree, apvts);
    const auto values = normalisedValuesIn(tree, apvts);
    apvts.replaceState(tree);
    setNotifyingHost(values);
    // The host learns the new settings' latency now, not only once audio flows again; while it
    // bypasses the plug-in that stays 0 until its first processed block.
    if (prepared.load() && !hostBypassing.load(std::memory_order_relaxed))
        reportLatencyOfSettings();
}
