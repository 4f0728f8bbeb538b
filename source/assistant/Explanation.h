#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// What the assistant tells the user at the end of a run: two or three plain sentences on what it
// found and did, graded by a verdict, and the small formatters its detail lines use. Pure
// functions of their arguments.

namespace Assistant
{
struct ToneFix;

// Frequency regions the explanation speaks of: sub, low end, low mids, mids, presence, top end.
inline constexpr int regionCount = 6;
inline constexpr int genreCount = 9; // one row per target curve, row 0 the generic one

extern const std::array<const char*, regionCount> regionNames;
extern const std::array<const char*, regionCount> regionQualities;
extern const std::array<const char*, regionCount> regionOverdoneWords;
// Column 0: typical masters of the genre; columns 1..6: what lives in regions 0..5 there.
extern const std::array<std::array<const char*, 1 + regionCount>, genreCount> genrePhrases;
extern const std::array<const char*, genreCount> genreCompliments;

// Verdict grades: 0 nothing beyond the master section, 1 all fixed, 2 one only partly, 3 one too
// large to fix here (the panel warns from 3 up).
struct Verdict
{
    static constexpr int clean = 0, fixed = 1, partly = 2, backToMix = 3;
};

// 0 below 60 Hz, 1 below 150, 2 below 500, 3 below 2000, 4 below 6000, 5 above.
int regionIndex(float hz);

// "a", "a and b", "a, b and c".
juce::String joinWithAnd(const juce::StringArray& items);

// "250 Hz" (nearest, halves to even) below 1 kHz, "2.5 kHz" from there.
juce::String formatHz(float hz);
// "250" (nearest, halves away from zero) below 1 kHz, "2.5k" from there.
juce::String formatHzShort(float hz);
// Exactly one decimal, "-3.0"; a value that rounds to zero reads "0.0".
juce::String formatOneDecimal(float x);
// Exactly n decimals, with the same care for zero.
juce::String formatDecimals(float x, int decimals);
// The nearest whole number, halves away from zero.
juce::String formatWhole(float x);

// The paragraph for the panel and its verdict, from the run's fixes, the target curve (clamped to
// a row of the tables), whether jumping frequencies got dynamic bells, and the loudness to quote.
juce::String buildExplanation(int tonalBalance, const std::vector<ToneFix>& fixes, bool hasDynamicBells,
                              float reportedLufs, int& verdict);
} // namespace Assistant
