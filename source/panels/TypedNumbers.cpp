/*
 * Scans a text by hand for its leading number, and wraps a slider's text reader so that a
 * not-a-number result becomes the value the slider already has.
 */
#include "panels/TypedNumbers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
bool startsWithWord(const juce::String& text, int at, const char* word)
{
    return text.substring(at, at + (int)std::strlen(word)).equalsIgnoreCase(word);
}
} // namespace

std::optional<double> leadingNumber(const juce::String& text)
{
    const auto isDigit = [&text](int i) { return juce::CharacterFunctions::isDigit(text[i]); };
    int at = 0;
    while (text[at] == ' ' || text[at] == '\t')
        ++at;
    const int start = at;
    double sign = 1.0;
    if (text[at] == '-' || text[at] == '+')
        sign = text[at++] == '-' ? -1.0 : 1.0;
    if (startsWithWord(text, at, "inf"))
        return sign * std::numeric_limits<double>::infinity();
    if (startsWithWord(text, at, "nan"))
        return std::nullopt;

    bool hasDigits = false;
    for (; isDigit(at); ++at)
        hasDigits = true;
    if (text[at] == '.')
        for (++at; isDigit(at); ++at)
            hasDigits = true;
    // A lone sign or point, or text such as abc, reads as 0.
    if (!hasDigits)
        return 0.0;
    if (text[at] == 'e' || text[at] == 'E')
    {
        // The e counts only with a digit after it: 1e3 gives 1000, while 2e or 2e- gives 2.
        int exponent = at + 1;
        if (text[exponent] == '-' || text[exponent] == '+')
            ++exponent;
        if (isDigit(exponent))
        {
            while (isDigit(exponent))
                ++exponent;
            at = exponent;
        }
    }
    return text.substring(start, at).getDoubleValue();
}

void keepValueOnNotANumber(juce::Slider& slider)
{
    // Keeps the reader already installed and calls it from the new one; a null reader falls back
    // to getDoubleValue().
    auto reading = slider.valueFromTextFunction;
    juce::Component::SafePointer<juce::Slider> knob(&slider);
    slider.valueFromTextFunction = [reading, knob](const juce::String& text)
    {
        // The SafePointer turns null if the slider is deleted before the function is.
        const double current = knob != nullptr ? knob->getValue() : 0.0;
        const double value = reading != nullptr ? reading(text) : text.getDoubleValue();
        return std::isnan(value) ? current : value;
    };
}
