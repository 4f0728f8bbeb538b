#pragma once

#include <juce_core/juce_core.h>

// Per-user preference files in the maker folder of the roaming application data. Each holds one
// number as plain text; a missing folder or file, or a value out of range, reads as the default.
// Without an application-data folder nothing is read or written and the defaults hold.

// Writes beside the target and then swaps the file in, so a reader never sees half a file and a
// failed write leaves the old one in place.
bool replaceFileWithText(const juce::File& target, const juce::String& text, const char* lineEnd);

juce::File getAssistFadeFile();
// The assistant's fade-in time in seconds: 2 unless the file holds a value within 0.5 to 5.
float loadAssistFadeSeconds();
void saveAssistFadeSeconds(float seconds);

juce::File uiScaleFile();
// The interface scale: 1 unless the file holds a value within 0.5 to 1.5.
float loadUiScale();
void saveUiScale(float scale);

// The EQ display's half range in dB: exactly 18, 12 or 6, else 18.
float loadEqRange();
void saveEqRange(float rangeDb);
