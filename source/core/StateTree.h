#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// Names of the properties that the saved state carries beside its parameters. They are stored in
// every project: their text never changes.
namespace StateKeys
{
extern const juce::Identifier stateType;
extern const juce::Identifier abSlotIndex;
extern const juce::Identifier currentABSlot;
extern const juce::Identifier autoGainDb;
extern const juce::Identifier lastView;
extern const juce::Identifier lastFafoTab;
extern const juce::Identifier wowActive;
extern const juce::Identifier wowSavedWarmth;
extern const juce::Identifier wowSavedEdge;
extern const juce::Identifier wowSavedWThd;
extern const juce::Identifier wowSavedEThd;
extern const juce::Identifier wowSavedBalance;
extern const juce::Identifier wowSavedWFilt;
extern const juce::Identifier wowSavedEFilt;
extern const juce::Identifier wowSavedWMS;
extern const juce::Identifier wowSavedEMS;
extern const juce::Identifier wowSavedOn;
extern const juce::Identifier wowSavedHard;
extern const juce::Identifier drumsLearnDb;
extern const juce::Identifier drumsNoteHz;
extern const juce::Identifier drumsPeakDb;
extern const juce::Identifier drumsInitialized;
} // namespace StateKeys

// A damaged tree can hold "nan", "inf" or a number no float can carry; such a value says no more
// than a missing one, so readers take the fallback.
bool isFiniteFloat(double number);
float toFiniteFloat(const juce::var& value, float fallback);

// Operations on a parameter-state tree: a "Parameters" tree with one "PARAM" child ("id", "value")
// per parameter. All of them do nothing and give the default on an invalid tree.
bool hasParam(const juce::ValueTree& tree, const juce::String& id);
// A value that is not a finite float ("nan", "inf") counts as missing.
float getParamValue(const juce::ValueTree& tree, const juce::String& id, float defaultValue);
void addParamIfMissing(juce::ValueTree& tree, const juce::String& id, float value);
void setParamInTree(juce::ValueTree& tree, const juce::String& id, float value);
// Many at once, in order, each found through one index of the tree's entries: a walk through them
// all for each would make a whole preset cost the square of their number.
void setParamsInTree(juce::ValueTree& tree, const std::vector<std::pair<juce::String, float>>& values);

// Migrations of trees written by older versions; applied to restored states, slots and presets.
void migrateLegacySpecRef(juce::ValueTree& tree);
void migrateLegacyBandParams(juce::ValueTree& tree);

// Every parameter value becomes the one the parameter takes from it: clamped into its range and
// snapped to its step. The framework rewrites a value only when the parameter moves, so one outside
// the range would otherwise be saved again beside a parameter that never had it. A damaged project
// may store "nan" or "inf": such a value becomes the parameter's default, and such a drum-learning
// property is dropped, so that it reads as its default.
void fitValuesToParameters(juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters);
// Gives every parameter that the tree does not name a PARAM child holding the parameter's current
// value, so that installing the tree leaves that parameter as it is.
void addCurrentValuesOfMissingParams(juce::ValueTree& tree,
                                     const juce::AudioProcessorValueTreeState& parameters);
// The framework rewrites only parameters whose stored value changed, so one that a host left between
// steps (a toggle at 0.19) would keep the host's number. These are the snapped normalised values of
// every parameter the tree names, read before the tree is installed, and afterwards set on every
// one of them with the host told, whether or not the value changed.
struct ParameterValue
{
    juce::RangedAudioParameter* parameter;
    float normalised;
};
std::vector<ParameterValue> normalisedValuesIn(const juce::ValueTree& tree,
                                               juce::AudioProcessorValueTreeState& parameters);
void setNotifyingHost(const std::vector<ParameterValue>& values);
