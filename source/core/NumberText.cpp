#include "core/NumberText.h"

#include <cmath>

namespace
{
// What is nearer zero than half the last digit prints as zero, without the sign.
float withoutNegativeZero(float x, int n)
{
    return std::abs(x) < 0.5f * std::pow(10.0f, (float)-n) ? 0.0f : x;
}
} // namespace

namespace NumberText
{
juce::String decimals(float x, int n)
{
    return juce::String(withoutNegativeZero(x, n), n);
}

juce::String signedDecimals(float x, int n)
{
    const float shown = withoutNegativeZero(x, n);
    return (shown < 0.0f ? "" : "+") + juce::String(shown, n);
}

bool readsAboveZero(float x, int n)
{
    return withoutNegativeZero(x, n) > 0.0f;
}
} // namespace NumberText
