#pragma once

#include "core/NumberText.h"

#include <cmath>

// A gain reduction as its readouts write it: tenths below 10 dB, whole decibels from there, where a
// tenth no longer tells anything and the narrow box under a bar has no room for it. Negative values
// (a reduction written as a cut) keep their sign.
inline juce::String reductionText(float db)
{
    if (!(std::abs(db) >= 9.95f))
        return NumberText::decimals(db, 1);
    return juce::String((int)std::lround(db));
}
