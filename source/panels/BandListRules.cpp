/*
 * Holds the band list's rules apart from its drawing: reading typed numbers, formatting values,
 * applying a global style and giving bands that join a zone their place. The functions keep no
 * state and work on the BandParameters they are handed. ZoneOrderKeeper instead remembers routings
 * and counters between calls, so it must be updated regularly to tell a user's move from a
 * replaced state.
 */
#include "panels/BandListRules.h"

#include "core/NumberText.h"
#include "engine/bands/BandStyles.h"
#include "panels/TypedNumbers.h"

#include <algorithm>
#include <cmath>
#include <limits>

using vrl::dsp::BandType;
using vrl::dsp::EqStyle;

namespace vrl::bandlist
{
namespace
{
constexpr float lowestFrequencyHz = 20.0f, highestFrequencyHz = 20000.0f;
constexpr float largestGainDb = 18.0f;

// The corner frequencies between which a picked style moves the shelves of the first four bands.
struct ShelfMove
{
    int type;
    float fromHz, toHz;
};
// The two tables mirror each other, so leaving the american style brings back the corners that
// picking it moved.
constexpr std::array<ShelfMove, 2> americanShelves{
    {{BandType::lowShelf, 100.0f, 40.0f}, {BandType::highShelf, 10000.0f, 15000.0f}}};
constexpr std::array<ShelfMove, 2> otherShelves{
    {{BandType::lowShelf, 40.0f, 100.0f}, {BandType::highShelf, 15000.0f, 10000.0f}}};
constexpr int shelfSlots = 4;
} // namespace

// Gives no value when the text has no leading number. "1.5k" becomes 1500, "30k" is limited to
// 20000 and "5" is raised to 20.
std::optional<float> typedFrequencyHz(const juce::String& text)
{
    auto number = leadingNumber(text);
    if (!number.has_value())
        return std::nullopt;
    if (text.endsWithIgnoreCase("k"))
        *number *= 1000.0;
    return (float)std::clamp(*number, (double)lowestFrequencyHz, (double)highestFrequencyHz);
}

std::optional<float> typedGainDb(const juce::String& text)
{
    const auto number = leadingNumber(text);
    if (!number.has_value())
        return std::nullopt;
    return (float)std::clamp(*number, -(double)largestGainDb, (double)largestGainDb);
}

// Reading and writing a row's level both go through here, so they agree on the slot for a full
// band.
int levelSlot(const BandParameters& bands, int band)
{
    return bands.index(BandSlot::type, band) == BandType::full ? BandSlot::dynMakeup : BandSlot::gain;
}

// Below 1000 Hz the fraction is cut off, not rounded: 999.9 gives "999", while 1000 gives "1.0k".
juce::String frequencyText(float frequencyHz)
{
    if (frequencyHz < 1000.0f)
        return juce::String((int)frequencyHz);
    return juce::String(frequencyHz / 1000.0f, 1) + "k";
}

juce::String gainText(float gainDb)
{
    return NumberText::signedDecimals(gainDb, 1) + "dB";
}

// Resets all slots, in use or not. Types are written before the corner frequencies move, because
// the last loop looks at the types just set.
void applyGlobalStyle(const BandParameters& bands, int globalStyle)
{
    constexpr int numBands = BandParameters::numBands;
    for (int band = 0; band < numBands; ++band)
    {
        bands.write(BandSlot::eqStyle, band, 0.0f);
        bands.write(BandSlot::qOverride, band, 0.0f);
    }

    // One low and one high shelf survive among the first bands: the lowest and the highest.
    int lowKeeper = -1, highKeeper = -1;
    for (int band = 0; band < shelfSlots; ++band)
    {
        // Default types choose the candidates, so a shelf the user turned into another type can
        // still be kept. On equal frequencies the earlier band wins.
        const int defaultType = (int)bands.defaultValue(BandSlot::type, band);
        const float frequency = bands.value(BandSlot::frequency, band);
        if (defaultType == BandType::lowShelf &&
            (lowKeeper < 0 || frequency < bands.value(BandSlot::frequency, lowKeeper)))
            lowKeeper = band;
        if (defaultType == BandType::highShelf &&
            (highKeeper < 0 || frequency > bands.value(BandSlot::frequency, highKeeper)))
            highKeeper = band;
    }

    for (int band = 0; band < numBands; ++band)
    {
        // Full bands keep their type and their type override.
        if (bands.index(BandSlot::type, band) == BandType::full)
            continue;
        int type = (int)bands.defaultValue(BandSlot::type, band);
        // Keepers come from the first four slots, so a later slot whose default is a shelf becomes
        // a bell too.
        if ((type == BandType::lowShelf && band != lowKeeper) ||
            (type == BandType::highShelf && band != highKeeper))
            type = BandType::bell;
        bands.write(BandSlot::type, band, (float)type);
        bands.write(BandSlot::typeOverride, band, 0.0f);
    }

    const auto& moves = globalStyle == EqStyle::american ? americanShelves : otherShelves;
    for (int band = 0; band < shelfSlots; ++band)
        for (const auto& move : moves)
            if (bands.index(BandSlot::type, band) == move.type &&
                std::abs(bands.value(BandSlot::frequency, band) - move.fromHz) < 1.0f)
                bands.write(BandSlot::frequency, band, move.toHz);
}

// Compares each routing with that of the previous call and puts a band that entered a zone at its
// end. After a replaced state it only records the routings, so the loaded zone orders survive.
void ZoneOrderKeeper::update(const BandParameters& bands, int stateGeneration, int bandCountChanges,
                             int activeBands)
{
    activeBands = std::clamp(activeBands, 0, BandParameters::numBands);
    // Only a single added band counts: a removal moves every later band down a slot.
    const bool countUnchanged = bandCountChanges == knownCountChanges;
    // For example, the change counter goes from 7 to 8 and the bands from 4 to 5. Two changes
    // between calls, or one that lowers the count, are treated as a replacement.
    const bool oneBandAdded =
        bandCountChanges == knownCountChanges + 1 && activeBands == knownActiveBands + 1;
    const bool replaced = stateGeneration != knownGeneration || !(countUnchanged || oneBandAdded);
    // Stored before the early return, or the next call would see the same replacement again.
    knownGeneration = stateGeneration;
    knownCountChanges = bandCountChanges;
    knownActiveBands = activeBands;
    if (!routingsKnown || replaced)
    {
        // Every slot, in use or not: a slot that a load leaves beyond the count keeps what it has.
        for (int band = 0; band < BandParameters::numBands; ++band)
            lastRouting[(size_t)band] = bands.index(BandSlot::routing, band);
        routingsKnown = true;
        return;
    }
    if (oneBandAdded)
        lastRouting[(size_t)(activeBands - 1)] = -1; // the new band joins its zone like a moved one

    for (int band = 0; band < activeBands; ++band)
    {
        const int routing = bands.index(BandSlot::routing, band);
        if (routing == lastRouting[(size_t)band])
            continue;
        if (routing == BandRouting::pre || routing == BandRouting::post)
        {
            // Starting at -1 gives the first band of an empty zone order 0; beside orders 0, 1 and
            // 4 a newcomer gets 5. If two bands join in one call, the later slot counts the
            // earlier one and lands behind it.
            float lastOrder = -1.0f;
            for (int other = 0; other < activeBands; ++other)
                if (other != band && bands.index(BandSlot::routing, other) == routing)
                    lastOrder = std::max(lastOrder, bands.value(BandSlot::zoneOrder, other));
            bands.write(BandSlot::zoneOrder, band, lastOrder + 1.0f);
        }
        // Also recorded for a move to the main routing, so that a later return to the same zone
        // counts as a new move.
        lastRouting[(size_t)band] = routing;
    }
}
} // namespace vrl::bandlist
