/*
 * Offers the built-in presets to the host as programs and loads the chosen one into the live
 * state. The names, calibration targets and embedded documents sit in parallel tables joined by
 * preset index. Selecting a program stores its number, then parses the document, strips and
 * migrates it, and lays it over a copy of the default state. That finished tree replaces the live
 * one under wholeStateLock.
 */
#include "core/FactoryPresets.h"

#include "core/PluginProcessor.h"
#include "core/StateTree.h"

#include <VorelundPresetData.h>

#include <algorithm>

// Entry i here, in presetCalibrationTargets and in factoryPresets must describe the same preset,
// so a reorder touches all three. Index 7, for example, joins "VOCAL CHAIN", -26.3 and
// VocalChain_xml.
const std::array<const char*, numFactoryPresets> factoryPresetNames{
    "Tom Gate", "DUAL COMP",    "FET COMP",       "OPTO COMP",
    "VCA COMP", "VARI-MU COMP", "MASTER SECTION", "VOCAL CHAIN",
};

// -99 lies under noCalibrationBelowDb (-90), so the first seven presets ask for no calibration and
// only the last has a real target.
const std::array<float, numFactoryPresets> presetCalibrationTargets{
    -99.0f, -99.0f, -99.0f, -99.0f, -99.0f, -99.0f, -99.0f, -26.3f,
};

namespace
{
// Refers to the embedded text without owning it; copying an entry copies only the pointer and the
// size.
struct PresetDocument
{
    const char* text;
    int sizeInBytes;
};

const std::array<PresetDocument, numFactoryPresets> factoryPresets{{
    {VorelundPresetData::TomGate_xml, VorelundPresetData::TomGate_xmlSize},
    {VorelundPresetData::DualComp_xml, VorelundPresetData::DualComp_xmlSize},
    {VorelundPresetData::FetComp_xml, VorelundPresetData::FetComp_xmlSize},
    {VorelundPresetData::OptoComp_xml, VorelundPresetData::OptoComp_xmlSize},
    {VorelundPresetData::VcaComp_xml, VorelundPresetData::VcaComp_xmlSize},
    {VorelundPresetData::VariMuComp_xml, VorelundPresetData::VariMuComp_xmlSize},
    {VorelundPresetData::MasterSection_xml, VorelundPresetData::MasterSection_xmlSize},
    {VorelundPresetData::VocalChain_xml, VorelundPresetData::VocalChain_xmlSize},
}};

bool isPresetIndex(int presetIndex)
{
    return presetIndex >= 0 && presetIndex < numFactoryPresets;
}

// A preset carries settings only; slot copies and the selected slot stay the user's own.
void dropSlotData(juce::ValueTree& document)
{
    // Runs backwards because a removal moves the later children down one place; a forward loop
    // would skip the child after each removed one. With no children, i drops to -1 and the body
    // never runs.
    for (int i = document.getNumChildren(); --i >= 0;)
        if (document.getChild(i).hasProperty(StateKeys::abSlotIndex))
            document.removeChild(i, nullptr);
    // If this property stayed, the property loop in applyFactoryPreset would copy it onto the new
    // state.
    document.removeProperty(StateKeys::currentABSlot, nullptr);
}
} // namespace

float presetCalibrationTargetDb(int presetIndex)
{
    return presetCalibrationTargets[(size_t)std::clamp(presetIndex, 0, numFactoryPresets - 1)];
}

juce::String factoryPresetDocument(int presetIndex)
{
    // Unlike presetCalibrationTargetDb, which clamps 8 to entry 7, a bad index yields an empty
    // string here.
    if (!isPresetIndex(presetIndex))
        return {};
    const auto& document = factoryPresets[(size_t)presetIndex];
    return juce::String::fromUTF8(document.text, document.sizeInBytes);
}

int VorelundAudioProcessor::getNumPrograms()
{
    return numFactoryPresets + 1;
}

int VorelundAudioProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void VorelundAudioProcessor::setCurrentProgram(int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    currentProgram.store(index);
    // Program 0 changes the number only and leaves the settings alone; program 1 loads preset 0.
    if (index > 0)
        applyFactoryPreset(index - 1);
}

const juce::String VorelundAudioProcessor::getProgramName(int index)
{
    // Compared before subtracting, so that no index a host passes can overflow.
    if (index >= 1 && index <= numFactoryPresets)
        return factoryPresetNames[(size_t)(index - 1)];
    return "No preset";
}

void VorelundAudioProcessor::applyFactoryPreset(int presetIndex)
{
    if (!isPresetIndex(presetIndex))
        return;
    // An empty or malformed document parses to null. This check and the tag check return before
    // the lock is taken, so a rejected document leaves the live state as it was.
    const auto xml = juce::parseXML(factoryPresetDocument(presetIndex));
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(StateKeys::stateType.toString()))
        return;

    auto document = juce::ValueTree::fromXml(*xml);
    // These three steps edit the document in place and must precede the loops below, which read
    // its children and properties as they then stand.
    dropSlotData(document);
    migrateLegacySpecRef(document);
    migrateLegacyBandParams(document);

    // Preset, view members and the abandoned calibration change together: a host may select a program
    // on its own thread while the message thread restores a slot or a calibration snapshot.
    {
        const juce::ScopedLock lock(wholeStateLock);
        // A document without this property leaves the current view as it is.
        if (document.hasProperty(StateKeys::lastView))
            lastView.store((int)document[StateKeys::lastView]);
        if (document.hasProperty(StateKeys::lastFafoTab))
            lastFafoTab.store((int)document[StateKeys::lastFafoTab]);
        wowActive.store(false);

        // Everything the preset does not name starts from its default, except the user's own settings.
        auto newState = defaultState.createCopy();
        const juce::String keptUserSettings[] = {"assist_style", ParamIds::analyzerRange,
                                                 ParamIds::analyzerSpeed};
        // The user's current values go in first and the document's entries behind them, read from
        // the live parameters before the tree is replaced.
        std::vector<std::pair<juce::String, float>> values;
        for (const auto& id : keptUserSettings)
            if (const auto* value = apvts.getRawParameterValue(id))
                values.emplace_back(id, value->load());

        static const juce::Identifier idKey{"id"};
        static const juce::Identifier valueKey{"value"};
        for (const auto& entry : document)
            if (entry.hasProperty(idKey) && entry.hasProperty(valueKey))
                values.emplace_back(entry[idKey].toString(), (float)entry[valueKey]);
        setParamsInTree(newState, values);

        // Root properties of the document overwrite those of the same name in the default copy;
        // the ones it lacks keep their defaults.
        for (int i = 0; i < document.getNumProperties(); ++i)
        {
            const auto name = document.getPropertyName(i);
            newState.setProperty(name, document[name], nullptr);
        }

        replaceLiveState(newState);
        fetStartFallback.triggerAsyncUpdate();
        stateChangeCount.fetch_add(1);
        // Dropped, not restored: the snapshot belongs to the settings the preset has just replaced.
        calibrating.store(false);
        toneMatchActive.store(false);
        calSavedState = juce::ValueTree();
    }
    // Posted after the block closes, so wholeStateLock is no longer held by this scope.
    postEditorRefresh();
}
