#pragma once

#include "panels/BandParameters.h"

#include <optional>

// The band list's texts and the rules it applies to the bands, as plain functions.
namespace vrl::bandlist
{
// A typed frequency: the number, times 1000 for a trailing "k", clamped to 20..20000 Hz.
std::optional<float> typedFrequencyHz(const juce::String& text);
// A typed gain, clamped to -18..+18 dB.
std::optional<float> typedGainDb(const juce::String& text);

// The parameter whose value a band's gain text shows and sets: the level the band plays. A Full
// band plays its make-up, and its "_gain" has no part in the sound.
int levelSlot(const BandParameters& bands, int band);

juce::String frequencyText(float frequencyHz); // "999", "1.0k", "12.5k"
juce::String gainText(float gainDb);           // "+0.0dB", "-12.0dB"

// A newly picked global EQ style (0..7) applied to every band: styles back to "Global", overrides
// off, the default types with one low and one high shelf, and the shelves moved to the style's
// corner frequencies.
void applyGlobalStyle(const BandParameters& bands, int globalStyle);

// Gives bands that moved into a zone the place after the last band of that zone. Routings that a
// replaced state or a band removal brought are taken as they are: those are not moves. A band added
// into a zone is a move.
class ZoneOrderKeeper
{
public:
    // One look at the active bands.
    void update(const BandParameters& bands, int stateGeneration, int bandCountChanges, int activeBands);

private:
    std::array<int, BandParameters::numBands> lastRouting{
        []
        {
            std::array<int, BandParameters::numBands> unknown{};
            unknown.fill(-1);
            return unknown;
        }()};
    bool routingsKnown = false;
    int knownGeneration = 0;
    int knownCountChanges = 0;
    int knownActiveBands = 0;
};
} // namespace vrl::bandlist
