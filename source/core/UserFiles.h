#pragma once

#include <juce_core/juce_core.h>

// Per-user preference files in the maker folder of the roaming application data.
juce::File getAssistFadeFile();
// The assistant's fade-in time in seconds: 2 unless the file holds a value within 0.5 to 5.
float loadAssistFadeSeconds();
