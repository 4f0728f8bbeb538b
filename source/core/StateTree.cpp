#include "core/StateTree.h"

bool hasParam(const juce::ValueTree&, const juce::String&)
{
    return false;
}
float getParamValue(const juce::ValueTree&, const juce::String&, float defaultValue)
{
    return defaultValue;
}
void addParamIfMissing(juce::ValueTree&, const juce::String&, float) {}
void setParamInTree(juce::ValueTree&, const juce::String&, float) {}
void migrateLegacySpecRef(juce::ValueTree&) {}
void migrateLegacyBandParams(juce::ValueTree&) {}
