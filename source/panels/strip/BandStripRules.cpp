/*
 * Ties a band's type, Q, overrides and mode settings together, reading and writing them through
 * BandParameters. The free functions keep no state of their own; what has to last between calls
 * sits in ModeMemories, one SPEC and one DYN record per band. Its two switch handlers write only
 * the opposite switch and leave the one they are named after to the caller. forgetUnlessSame has
 * to run before a handler for outdated records to be gone when that handler restores.
 */
#include "panels/strip/BandStripRules.h"

#include "engine/bands/BandStyles.h"

#include <algorithm>

using vrl::dsp::BandType;
using vrl::dsp::EqStyle;

namespace vrl::strip
{
// Limits belong to the upper range: british at exactly 1000 Hz gives a high shelf, and hybrid
// gives autoQ from 200 Hz and a bell from 6000 Hz. An empty result means no suggestion, and the
// caller picks its own fallback.
std::optional<int> suggestBandType(int style, float frequencyHz)
{
    switch (style)
    {
    case EqStyle::tube:
        return frequencyHz < 1000.0f ? BandType::lowShelf : BandType::bell;
    case EqStyle::british:
        return frequencyHz < 1000.0f ? BandType::lowShelf : BandType::highShelf;
    case EqStyle::hybrid:
        if (frequencyHz >= 6000.0f)
            return BandType::bell;
        if (frequencyHz >= 200.0f)
            return BandType::autoQ;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

float notchKnobFromQ(float q)
{
    return std::clamp(vrl::dsp::notchQ(q), 10.0f, 40.0f);
}

// Maps 10..40 linearly onto 0.1..10: a knob at 25 gives 15 / 30 * 9.9 + 0.1 = 5.05. The clamp
// comes first, so a knob value beyond either end cannot leave that range.
float qFromNotchKnob(float knobValue)
{
    return (std::clamp(knobValue, 10.0f, 40.0f) - 10.0f) / 30.0f * 9.9f + 0.1f;
}

int styleInForce(const BandParameters& bands, int band, int globalStyle)
{
    return vrl::dsp::bandStyle(bands.index(BandSlot::eqStyle, band), globalStyle);
}

// The override is tested first, so it wins even over the autoQ type.
bool hasAutomaticQ(const BandParameters& bands, int band, int globalStyle)
{
    if (bands.isOn(BandSlot::qOverride, band))
        return false;
    const int type = bands.index(BandSlot::type, band);
    if (type == BandType::autoQ)
        return true;
    // The engine gives a bell of the Auto-Q character the same gain-dependent Q.
    return type == BandType::bell && styleInForce(bands, band, globalStyle) == EqStyle::autoQ;
}

bool anotherBandHasType(const BandParameters& bands, int band, int type)
{
    for (int other = 0; other < BandParameters::numBands; ++other)
        if (other != band && bands.index(BandSlot::type, other) == type)
            return true;
    return false;
}

// The given band keeps its shelf and the others give way; its own slot is never written here.
void keepShelfUnique(const BandParameters& bands, int band, int type)
{
    if (type != BandType::highShelf && type != BandType::lowShelf)
        return;
    // Every slot, in use or not: a band added later must not bring a second shelf of the kind.
    for (int other = 0; other < BandParameters::numBands; ++other)
        if (other != band && bands.index(BandSlot::type, other) == type)
            bands.write(BandSlot::type, other, (float)BandType::bell);
}

void applyCleanCharacter(const BandParameters& bands, int band, int globalStyle)
{
    bands.write(BandSlot::qOverride, band, 0.0f);
    bands.write(BandSlot::typeOverride, band, 0.0f);
    const int current = bands.index(BandSlot::type, band);
    // A full band keeps its type; only the overrides above are cleared for it.
    if (current != BandType::full)
    {
        // The band's own style choice is not written here, so the suggestion follows whatever
        // style is stored at the time of the call.
        const auto suggested =
            suggestBandType(styleInForce(bands, band, globalStyle), bands.value(BandSlot::frequency, band));
        int type = suggested.value_or((int)bands.defaultValue(BandSlot::type, band));
        // Here the picked band gives way, the reverse of keepShelfUnique: with a low shelf already
        // on band 3, a tube band 5 at 500 Hz becomes a bell and band 3 stays as it is.
        if ((type == BandType::highShelf || type == BandType::lowShelf) &&
            anotherBandHasType(bands, band, type))
            type = BandType::bell;
        bands.write(BandSlot::type, band, (float)type);
    }
    // Read again because the block above may have changed the type. Types other than these three,
    // such as autoQ, keep their stored Q.
    const int type = bands.index(BandSlot::type, band);
    if (type == BandType::bell || type == BandType::highShelf || type == BandType::lowShelf)
        bands.write(BandSlot::q, band, bands.defaultValue(BandSlot::q, band));
}

void saveModeSettings(const BandParameters& bands, int band, ModeMemory& memory)
{
    memory.saved = true;
    memory.ratio = bands.value(BandSlot::ratio, band);
    memory.attackMs = bands.value(BandSlot::attack, band);
    memory.releaseMs = bands.value(BandSlot::release, band);
}

void restoreModeSettings(const BandParameters& bands, int band, const ModeMemory& memory)
{
    bands.write(BandSlot::ratio, band, memory.ratio);
    bands.write(BandSlot::attack, band, memory.attackMs);
    bands.write(BandSlot::release, band, memory.releaseMs);
}

void ModeMemories::specSwitched(const BandParameters& bands, int band, bool nowOn)
{
    if (band < 0 || band >= BandParameters::numBands)
        return;
    auto& spec = specMemory[(size_t)band];
    if (!nowOn)
    {
        saveModeSettings(bands, band, spec);
        return;
    }
    // With DYN still on, the current ratio and times are DYN's, so they are saved before the
    // restore below overwrites them. If DYN ran at ratio 4 and SPEC remembers 2, the band goes to
    // 2 and the 4 waits in dynMemory.
    if (bands.isOn(BandSlot::dynamicOn, band))
    {
        saveModeSettings(bands, band, dynMemory[(size_t)band]);
        bands.write(BandSlot::dynamicOn, band, 0.0f);
    }
    // Without a saved record the band keeps its current values, not the defaults of ModeMemory.
    if (spec.saved)
        restoreModeSettings(bands, band, spec);
}

void ModeMemories::dynSwitched(const BandParameters& bands, int band, bool nowOn)
{
    if (band < 0 || band >= BandParameters::numBands)
        return;
    auto& dyn = dynMemory[(size_t)band];
    if (!nowOn)
    {
        saveModeSettings(bands, band, dyn);
        return;
    }
    if (bands.isOn(BandSlot::spectral, band))
    {
        saveModeSettings(bands, band, specMemory[(size_t)band]);
        bands.write(BandSlot::spectral, band, 0.0f);
    }
    // The first switch-on records the current values, so the restore below writes the same ones
    // back instead of the ModeMemory defaults. Coming from SPEC, DYN thus starts with SPEC's
    // settings.
    if (!dyn.saved)
        saveModeSettings(bands, band, dyn);
    restoreModeSettings(bands, band, dyn);
}

void ModeMemories::forgetUnlessSame(int stateGeneration, int bandCountChanges)
{
    if (stateGeneration == knownGeneration && bandCountChanges == knownCountChanges)
        return;
    knownGeneration = stateGeneration;
    knownCountChanges = bandCountChanges;
    // Fresh records have saved false, so the next switch-on starts from the band's current values.
    specMemory.fill(ModeMemory{});
    dynMemory.fill(ModeMemory{});
}
} // namespace vrl::strip
