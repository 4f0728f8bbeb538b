/*
 * Checks the number formatters at the edge where rounding reaches zero, and readsAboveZero, which
 * has to agree with the text they show.
 */
#include "core/NumberText.h"
#include "core/ParameterTable.h"

#include <gtest/gtest.h>

#include <functional>

// Whatever rounds to zero at the shown precision reads as zero, without a minus sign, in every
// formatter that writes a signed number.
TEST(NumberText, WhatRoundsToZeroReadsZero)
{
    // Each row runs its formatter through a common signature. The signed form writes a plus even
    // for zero, while a cut depth is negated before it is shown: 1.5 reads "-1.5 dB", but 0.01
    // rounds to zero and reads "0.0 dB".
    const struct
    {
        const char* formatter;
        std::function<juce::String(float)> format;
        float value;
        const char* text;
    } cases[] = {
        {"decimals", [](float x) { return NumberText::decimals(x, 1); }, -0.04f, "0.0"},
        {"decimals", [](float x) { return NumberText::decimals(x, 1); }, -0.0f, "0.0"},
        {"decimals", [](float x) { return NumberText::decimals(x, 1); }, -0.06f, "-0.1"},
        {"decimals", [](float x) { return NumberText::decimals(x, 2); }, -0.004f, "0.00"},
        {"decimals", [](float x) { return NumberText::decimals(x, 1); }, -3.04f, "-3.0"},
        {"signed", [](float x) { return NumberText::signedDecimals(x, 1); }, -0.04f, "+0.0"},
        {"signed", [](float x) { return NumberText::signedDecimals(x, 1); }, 0.0f, "+0.0"},
        {"signed", [](float x) { return NumberText::signedDecimals(x, 1); }, 2.46f, "+2.5"},
        {"signed", [](float x) { return NumberText::signedDecimals(x, 1); }, -2.46f, "-2.5"},
        {"cut depth", [](float x) { return ParamTable::cutDepthToText(x); }, 0.01f, "0.0 dB"},
        {"cut depth", [](float x) { return ParamTable::cutDepthToText(x); }, 1.5f, "-1.5 dB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.format(c.value), c.text) << c.formatter << " of " << c.value;
    // The test is on the rounded value: at one decimal 0.04 shows as 0.0 and 0.06 as 0.1.
    EXPECT_FALSE(NumberText::readsAboveZero(0.04f, 1));
    EXPECT_TRUE(NumberText::readsAboveZero(0.06f, 1));
}
