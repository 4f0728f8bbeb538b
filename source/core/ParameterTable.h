#pragma once

#include "core/ParameterIds.h"

#include <array>
#include <span>

// Every parameter's kind, range, default and texts, declared once as data. The layout is built from
// these tables; code that needs a default or a range outside a processor reads them here too.
namespace ParamTable
{
inline constexpr int numGlobals = 84;
inline constexpr int numZones = 4;
inline constexpr int numZoneParams = 4;
inline constexpr int numBands = 22;
inline constexpr int numBandParams = 39;
inline constexpr int firstZoneParam = numGlobals;
inline constexpr int firstBandParam = firstZoneParam + numZones * numZoneParams;
inline constexpr int numParameters = firstBandParam + numBands * numBandParams;
static_assert(numParameters == 958);

enum class Kind
{
    floating,
    integer,
    toggle,
    choice
};

// How a value turns into text and back.
enum class TextRule
{
    standard, // the framework's text for the kind
    cutDepth  // a positive depth shown as a negative level: 1.5 is "-1.5 dB"
};

struct Spec
{
    Kind kind = Kind::floating;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.0f;
    float skew = 1.0f;         // 1 is linear; never the symmetric skew
    float defaultValue = 0.0f; // plain value; a choice's index; 0 or 1 for a switch
    std::span<const char* const> choices{};
    TextRule text = TextRule::standard;

    constexpr Spec withSkew(float skewFactor) const
    {
        auto copy = *this;
        copy.skew = skewFactor;
        return copy;
    }
    constexpr Spec withText(TextRule rule) const
    {
        auto copy = *this;
        copy.text = rule;
        return copy;
    }
    constexpr Spec withRange(float minimumValue, float maximumValue, float defaultPlain) const
    {
        auto copy = *this;
        copy.minimum = minimumValue;
        copy.maximum = maximumValue;
        copy.defaultValue = defaultPlain;
        return copy;
    }
    constexpr Spec withDefault(float defaultPlain) const
    {
        auto copy = *this;
        copy.defaultValue = defaultPlain;
        return copy;
    }
};

constexpr Spec floating(float minimum, float maximum, float step, float defaultValue)
{
    return {Kind::floating, minimum, maximum, step, 1.0f, defaultValue};
}
constexpr Spec integer(int minimum, int maximum, int defaultValue)
{
    return {Kind::integer, (float)minimum, (float)maximum, 1.0f, 1.0f, (float)defaultValue};
}
constexpr Spec toggle(bool on)
{
    return {Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f, on ? 1.0f : 0.0f};
}
constexpr Spec choice(std::span<const char* const> texts, int defaultIndex)
{
    return {Kind::choice, 0.0f, (float)texts.size() - 1.0f, 1.0f, 1.0f, (float)defaultIndex, texts};
}

struct GlobalParam
{
    const juce::String* id;
    const char* name;
    Spec spec;
};

// Band parameters whose default depends on the band.
enum class PerBand
{
    none,
    frequency,
    q,
    type,
    zoneOrder
};

struct BandParam
{
    BandIdBuilder id;
    Spec spec;
    PerBand perBand = PerBand::none;
};

struct BandDefaults
{
    float frequencyHz;
    float q;
    int type;
};

using ZoneIdBuilder = juce::String (*)(int zone);

struct ZoneParam
{
    ZoneIdBuilder id;
    const char* nameSuffix;
    Spec spec;
    bool zoneFrequency = false; // range and default come from the zone
};

struct ZoneFrequency
{
    float minimumHz;
    float maximumHz;
    float defaultHz;
};

// In the order of creation, which is the order hosts list them.
extern const std::array<GlobalParam, numGlobals> globalParams;
extern const std::array<ZoneParam, numZoneParams> zoneParams;
extern const std::array<ZoneFrequency, numZones> zoneFrequencies;
extern const std::array<BandParam, numBandParams> bandParamTable;
extern const std::array<BandDefaults, numBands> bandDefaults;

// The record with the zone's or band's own range and default filled in.
Spec specFor(const ZoneParam& param, int zone);
Spec specFor(const BandParam& param, int band);

// The band's display suffix (" Freq"), from the builder table.
const char* displaySuffixOf(BandIdBuilder builder);

juce::String cutDepthToText(float depthDb);
float cutDepthFromText(const juce::String& text);
} // namespace ParamTable
