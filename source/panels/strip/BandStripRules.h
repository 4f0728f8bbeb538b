#pragma once

#include "panels/BandParameters.h"

#include <optional>

// The rules that tie one band's settings to each other and to the other bands. Plain functions over
// the band parameters, so that a test can run them without a window.
namespace vrl::strip
{
// The type a character suggests for a band at this frequency; the style is the engine's style code
// (bandStyle of the band's and the global choice).
std::optional<int> suggestBandType(int style, float frequencyHz);

// The notch width knob runs from 10 to 40 over the whole "_q" range.
float notchKnobFromQ(float q);
float qFromNotchKnob(float knobValue);

// The style a band plays: its own choice, or the global one for "Global".
int styleInForce(const BandParameters& bands, int band, int globalStyle);

// Whether the band's Q follows its gain (the Auto-Q type, or a bell of the Auto-Q character) rather
// than the knob, as long as the user has not taken it over.
bool hasAutomaticQ(const BandParameters& bands, int band, int globalStyle);

// Only one band may be a high shelf and one a low shelf: the others of that type become bells.
void keepShelfUnique(const BandParameters& bands, int band, int type);
bool anotherBandHasType(const BandParameters& bands, int band, int type);

// "Clean" picked as a band's character: overrides off, the suggested or default type, default Q.
void applyCleanCharacter(const BandParameters& bands, int band, int globalStyle);

// Ratio, attack and release that SPEC and DYN each keep for a band while the other one is on.
struct ModeMemory
{
    bool saved = false;
    float ratio = 2.0f;
    float attackMs = 10.0f;
    float releaseMs = 150.0f;
};

void saveModeSettings(const BandParameters& bands, int band, ModeMemory& memory);
void restoreModeSettings(const BandParameters& bands, int band, const ModeMemory& memory);

// The memories of each band, for SPEC and DYN, and the rules of the two switches. The memories
// belong to the bands as the user left them: any replacement of the state or change of the band
// count forgets them, so that no band is given the values of another or of an earlier state.
class ModeMemories
{
public:
    void specSwitched(const BandParameters& bands, int band, bool nowOn);
    void dynSwitched(const BandParameters& bands, int band, bool nowOn);

    // Forgets everything unless neither the state was replaced nor the band count changed since
    // the last call.
    void forgetUnlessSame(int stateGeneration, int bandCountChanges);

    const ModeMemory& spec(int band) const { return specMemory[(size_t)band]; }
    const ModeMemory& dyn(int band) const { return dynMemory[(size_t)band]; }

private:
    std::array<ModeMemory, BandParameters::numBands> specMemory{}, dynMemory{};
    int knownGeneration = -1;
    int knownCountChanges = -1;
};
} // namespace vrl::strip
