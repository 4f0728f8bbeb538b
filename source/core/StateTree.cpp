/*
 * Reads, repairs and extends saved parameter trees: it looks up and edits PARAM entries, converts
 * the entries of older layouts and fits stored numbers to the live parameters. The migrations
 * recognise a current tree by the entries it already has, so they must run before
 * addCurrentValuesOfMissingParams, which could add those very entries and make an old tree look
 * current. fitValuesToParameters replaces values that are not finite, and normalisedValuesIn then
 * converts values without checking that again. Every edit passes a null undo manager, so none of
 * them enters an undo history.
 */
#include "core/StateTree.h"

#include "core/ParameterIds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_set>

namespace StateKeys
{
const juce::Identifier stateType{"Parameters"};
const juce::Identifier abSlotIndex{"abSlotIndex"};
const juce::Identifier currentABSlot{"currentABSlot"};
const juce::Identifier autoGainDb{"autoGainDb"};
const juce::Identifier lastView{"lastView"};
const juce::Identifier lastFafoTab{"lastFafoTab"};
const juce::Identifier wowActive{"wowActive"};
// The stored text has an underscore that the C++ name lacks; a search through a saved state has to
// use the text.
const juce::Identifier wowSavedWarmth{"wowSaved_warmth"};
const juce::Identifier wowSavedEdge{"wowSaved_edge"};
const juce::Identifier wowSavedWThd{"wowSaved_wThd"};
const juce::Identifier wowSavedEThd{"wowSaved_eThd"};
const juce::Identifier wowSavedBalance{"wowSaved_balance"};
const juce::Identifier wowSavedWFilt{"wowSaved_wFilt"};
const juce::Identifier wowSavedEFilt{"wowSaved_eFilt"};
const juce::Identifier wowSavedWMS{"wowSaved_wMS"};
const juce::Identifier wowSavedEMS{"wowSaved_eMS"};
const juce::Identifier wowSavedOn{"wowSaved_on"};
const juce::Identifier wowSavedHard{"wowSaved_hard"};
const juce::Identifier drumsLearnDb{"drumsLearnDb"};
const juce::Identifier drumsNoteHz{"drumsNoteHz"};
const juce::Identifier drumsPeakDb{"drumsPeakDb"};
const juce::Identifier drumsInitialized{"drumsInitialized"};
} // namespace StateKeys

namespace
{
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idProperty{"id"};
const juce::Identifier valueProperty{"value"};

constexpr int numBands = 22;
constexpr double fullBandType = 4.0;
// Older versions kept a spectral band's target choice under this band suffix.
const char* const legacySpecRefSuffix = "_specref";

// Walks the children in order, so the first of several entries with one id wins. The result is a
// handle to the tree's own node, not a copy of it: setting a property on it changes the tree. An
// invalid tree has no children and gives an invalid result.
juce::ValueTree findParam(const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.getProperty(idProperty).toString() == id)
            return child;
    return {};
}

// The settings that a spectral band of older versions gets from its threshold, range and density.
void addSpectralSettingsFromLegacy(juce::ValueTree& tree, int band, float tonalBalanceIndex)
{
    // A band without the spectral switch, or with it off, gets no new entries.
    if (getParamValue(tree, bandSpectralId(band), 0.0f) < 0.5f)
        return;
    const float thresholdDb = getParamValue(tree, bandSpecThreshId(band), 0.0f);
    const float rangeDb = getParamValue(tree, bandDynRangeId(band), 3.0f);
    const float density = std::clamp(getParamValue(tree, bandSpectDensId(band), 0.5f), 0.0f, 1.0f);

    // The old range becomes the depth, capped at 18: a threshold of -10 with a range of 24 gives
    // 18. A threshold from -0.5 upwards gives 0, and so does a missing one, which reads as 0.
    const float depthDb = (thresholdDb >= -0.5f || rangeDb <= 0.0f) ? 0.0f : std::min(rangeDb, 18.0f);
    // Falls in a straight line from 12 at a threshold of -0.5 to 2 at -12 and is held at those
    // ends. A threshold of -6.25 lies halfway: 12 - 10 * 0.5 = 7.
    const float selectivity = 12.0f - 10.0f * std::clamp((-0.5f - thresholdDb) / 11.5f, 0.0f, 1.0f);
    const bool followsTarget = density <= 0.1f && tonalBalanceIndex > 0.5f;

    // Only gaps are filled, so an entry that the tree already holds keeps its value.
    addParamIfMissing(tree, bandSpecDepthId(band), depthDb);
    addParamIfMissing(tree, bandSpecSelId(band), selectivity);
    addParamIfMissing(tree, bandSpecAtkId(band), 2.0f);
    addParamIfMissing(tree, bandSpecRelId(band), 80.0f);
    // The density was clamped to 0..1 above, so this stays within 5..10; the fallback density of
    // 0.5 gives 7.5.
    addParamIfMissing(tree, bandSpecSharpId(band), 5.0f + 5.0f * density);
    addParamIfMissing(tree, bandSpecTiltDbId(band), 0.0f);
    addParamIfMissing(tree, bandSpecTargetId(band), followsTarget ? 1.0f : 0.0f);
}
} // namespace

bool isFiniteFloat(double number)
{
    // Being finite is not enough: 1e39 is a finite double, but converting it to a float that
    // cannot hold it is undefined.
    return std::isfinite(number) && std::abs(number) <= (double)std::numeric_limits<float>::max();
}

float toFiniteFloat(const juce::var& value, float fallback)
{
    const auto number = (double)value;
    return isFiniteFloat(number) ? (float)number : fallback;
}

bool hasParam(const juce::ValueTree& tree, const juce::String& id)
{
    return findParam(tree, id).isValid();
}

float getParamValue(const juce::ValueTree& tree, const juce::String& id, float defaultValue)
{
    const auto child = findParam(tree, id);
    if (!child.isValid())
        return defaultValue;
    return toFiniteFloat(child.getProperty(valueProperty), defaultValue);
}

void addParamIfMissing(juce::ValueTree& tree, const juce::String& id, float value)
{
    // A second entry with the same id would never be read, since lookups stop at the first.
    if (!tree.isValid() || hasParam(tree, id))
        return;
    juce::ValueTree child(paramType);
    child.setProperty(idProperty, id, nullptr);
    child.setProperty(valueProperty, (double)value, nullptr);
    tree.appendChild(child, nullptr);
}

void setParamInTree(juce::ValueTree& tree, const juce::String& id, float value)
{
    // Changes existing entries only; an id that the tree lacks is ignored, where addParamIfMissing
    // would create it.
    auto child = findParam(tree, id);
    if (child.isValid())
        child.setProperty(valueProperty, (double)value, nullptr);
}

void setParamsInTree(juce::ValueTree& tree, const std::vector<std::pair<juce::String, float>>& values)
{
    // The first entry of an id is the one a single lookup finds.
    std::map<juce::String, juce::ValueTree> entries;
    for (const auto& child : tree)
        entries.emplace(child.getProperty(idProperty).toString(), child);
    for (const auto& [id, value] : values)
        if (const auto entry = entries.find(id); entry != entries.end())
        {
            // Copying the handle gives a non-const one to the same node, so the write reaches the
            // tree. An id listed twice ends with its last value.
            auto child = entry->second;
            child.setProperty(valueProperty, (double)value, nullptr);
        }
}

void migrateLegacySpecRef(juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    // Band 0 speaks for the whole tree. Selectivity and target together mark the current layout;
    // selectivity alone means that just the target is derived; without selectivity, all spectral
    // settings are derived from the older ones.
    const bool hasSelectivity = hasParam(tree, bandSpecSelId(0));
    if (hasSelectivity && hasParam(tree, bandSpecTargetId(0)))
        return;

    const float tonalBalanceIndex = getParamValue(tree, ParamIds::tonalBalance, 0.0f);
    for (int band = 0; band < numBands; ++band)
    {
        if (hasSelectivity)
        {
            // Versions with a selectivity but no target switch kept the choice in "_specref".
            const float reference =
                getParamValue(tree, "band" + juce::String(band) + legacySpecRefSuffix, 0.0f);
            addParamIfMissing(tree, bandSpecTargetId(band), reference > 0.5f ? 1.0f : 0.0f);
        }
        else
        {
            // If band 0 is not spectral it gains no selectivity, so a later call comes through
            // here again; the entries added the first time then stay as they are.
            addSpectralSettingsFromLegacy(tree, band, tonalBalanceIndex);
        }
    }
}

void migrateLegacyBandParams(juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    // One make-up entry on any band marks the tree as already converted. This also keeps a second
    // call from appending duplicate entries for the bands it moved before.
    for (int band = 0; band < numBands; ++band)
        if (hasParam(tree, bandDynMakeupId(band)))
            return;

    // Older "Full" bands applied their gain directly; it now lives in the make-up gain.
    for (int band = 0; band < numBands; ++band)
    {
        const auto typeChild = findParam(tree, bandTypeId(band));
        auto gainChild = findParam(tree, bandGainId(band));
        if (!typeChild.isValid() || !gainChild.isValid())
            continue;
        // The fraction is dropped before comparing, so a stored 4.6 still counts as type 4, while
        // a NaN matches no type.
        if (std::trunc((double)typeChild.getProperty(valueProperty)) != fullBandType)
            continue;
        juce::ValueTree makeup(paramType);
        makeup.setProperty(idProperty, bandDynMakeupId(band), nullptr);
        makeup.setProperty(valueProperty, (double)gainChild.getProperty(valueProperty), nullptr);
        tree.appendChild(makeup, nullptr);
        // Has to follow the copy above, because gainChild is the tree's own entry. A gain of 5
        // ends as a make-up of 5 and a gain of 0; left in place, it would be stored in both.
        gainChild.setProperty(valueProperty, 0.0, nullptr);
    }
}

void fitValuesToParameters(juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    if (!tree.isValid())
        return;
    for (auto child : tree)
    {
        const auto* parameter = parameters.getParameter(child.getProperty(idProperty).toString());
        if (parameter == nullptr || !child.hasProperty(valueProperty))
            continue;
        const auto stored = (double)child.getProperty(valueProperty);
        if (!isFiniteFloat(stored))
        {
            // getDefaultValue is normalised to 0..1, whereas the tree stores values in the
            // parameter's own units.
            child.setProperty(valueProperty, (double)parameter->convertFrom0to1(parameter->getDefaultValue()),
                              nullptr);
            continue;
        }
        // A value the parameter holds comes back from its range with a rounding error at most;
        // that value stays as it was written.
        const float fitted = parameter->convertFrom0to1(parameter->convertTo0to1((float)stored));
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.000001 for a
        // stored 0.3, but 0.001 for a stored 1000, where float rounding is coarser. In a range of
        // 0..1, a stored 1.5 differs by 0.5 and is rewritten as 1.
        if (std::abs((double)fitted - stored) > 1.0e-6 * std::max(1.0, std::abs(stored)))
            child.setProperty(valueProperty, (double)fitted, nullptr);
    }
    for (const auto* key : {&StateKeys::drumsLearnDb, &StateKeys::drumsNoteHz, &StateKeys::drumsPeakDb})
        if (tree.hasProperty(*key) && !isFiniteFloat((double)tree.getProperty(*key)))
            tree.removeProperty(*key, nullptr);
}

void addCurrentValuesOfMissingParams(juce::ValueTree& tree,
                                     const juce::AudioProcessorValueTreeState& parameters)
{
    if (!tree.isValid())
        return;
    // Collected once up front, so that each parameter needs one set lookup instead of a walk
    // through the tree.
    std::unordered_set<juce::String> named;
    for (const auto& child : tree)
        if (child.hasProperty(idProperty))
            named.insert(child.getProperty(idProperty).toString());

    for (const auto* parameter : parameters.processor.getParameters())
    {
        // The id is reached through the ranged type; a parameter of another kind is passed over.
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || named.count(ranged->paramID) != 0)
            continue;
        juce::ValueTree child(paramType);
        child.setProperty(idProperty, ranged->paramID, nullptr);
        // The raw value is in the parameter's own units, as the tree's other entries are, not
        // normalised.
        child.setProperty(valueProperty, (double)parameters.getRawParameterValue(ranged->paramID)->load(),
                          nullptr);
        tree.appendChild(child, nullptr);
    }
}

// Ids without a live parameter and entries without a value are skipped. The list holds plain
// numbers and borrowed parameter pointers: later changes to the tree do not affect it, but it must
// not outlive the parameters.
std::vector<ParameterValue> normalisedValuesIn(const juce::ValueTree& tree,
                                               juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<ParameterValue> values;
    for (const auto& child : tree)
        if (auto* parameter = parameters.getParameter(child.getProperty(idProperty).toString());
            parameter != nullptr && child.hasProperty(valueProperty))
            values.push_back(
                {parameter, parameter->convertTo0to1((float)(double)child.getProperty(valueProperty))});
    return values;
}

void setNotifyingHost(const std::vector<ParameterValue>& values)
{
    // Listeners are called during the loop, so one that reads other parameters may still see old
    // values for those later in the list.
    for (const auto& [parameter, normalised] : values)
        parameter->setValueNotifyingHost(normalised);
}
