#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Operations on a parameter-state tree: a "Parameters" tree with one "PARAM" child ("id", "value")
// per parameter. All of them do nothing and give the default on an invalid tree.
bool hasParam(const juce::ValueTree& tree, const juce::String& id);
float getParamValue(const juce::ValueTree& tree, const juce::String& id, float defaultValue);
void addParamIfMissing(juce::ValueTree& tree, const juce::String& id, float value);
void setParamInTree(juce::ValueTree& tree, const juce::String& id, float value);

// Migrations of trees written by older versions; applied to restored states, slots and presets.
void migrateLegacySpecRef(juce::ValueTree& tree);
void migrateLegacyBandParams(juce::ValueTree& tree);
