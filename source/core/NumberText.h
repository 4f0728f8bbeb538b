#pragma once

#include <juce_core/juce_core.h>

// Numbers as every readout, value box and sentence of the plug-in writes them.
namespace NumberText
{
// Exactly n decimals, "-3.0"; a value that rounds to zero reads "0.0", never "-0.0".
juce::String decimals(float x, int n);
// The same with a sign in front of what is not negative: "+0.0", "+2.5", "-2.5".
juce::String signedDecimals(float x, int n);
// Whether the value reads above zero at n decimals (a "+" that does not print "+0.0").
bool readsAboveZero(float x, int n);
} // namespace NumberText
